// The results log: start, result, block-size and stop lines, buffered and appended to a
// UTF-8 file.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr size_t RESULTS_LOG_BUFFER_BYTES = 65536;

struct ResultsLogData {
    wchar_t path[260]; // empty: logging is off
    HANDLE mutex;
    int32_t pendingBytes;
    uint8_t buffer[RESULTS_LOG_BUFFER_BYTES];
};
extern ResultsLogData ResultsLog;

void FlushLog(bool holdingMutex);
// Shut-down: flush what is pending, then forget the path and the mutex.
void CloseResultsLog();
