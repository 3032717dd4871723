// The results log: start, result, block-size and stop lines, buffered in 64 KiB and
// appended to a UTF-8 file at each stop, on overflow, when logging is turned off and at exit.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "engine/test_state.h"

constexpr size_t RESULTS_LOG_BUFFER_BYTES = 65536;
constexpr size_t LOG_LINE_UNITS = 1024;

struct ResultsLogData {
    wchar_t path[260]; // empty: logging is off
    HANDLE mutex;
    int32_t pendingBytes;
    uint8_t buffer[RESULTS_LOG_BUFFER_BYTES];
};
extern ResultsLogData ResultsLog;

// printf-style, wide; appends one line to the buffer while logging is on.
void LogLine(const wchar_t* format, ...);
void FlushLog(bool holdingMutex);
// Start with the box checked: default path beside the exe when none is set, mutex ready.
void TurnLoggingOn();
// Start with the box unchecked: flush, then forget the path and the mutex.
void TurnLoggingOff();
// Shut-down: flush what is pending, then forget the path and the mutex.
void CloseResultsLog();

// Local short date, a space, local time; at most 63 characters.
void FormatTimeStamp(wchar_t* buffer /* 64 units */);
void TrimSpaces(wchar_t* text);

// The four lines, exactly as they go into the file.
void FormatStartLine(wchar_t* buffer, size_t n, const wchar_t* timeStamp,
                     const TestSettingsData& settings);
void FormatResultLine(wchar_t* buffer, size_t n, const TestSample& sample);
void FormatBlockSizeLine(wchar_t* buffer, size_t n, uint32_t bytes);
void FormatStopLine(wchar_t* buffer, size_t n, const wchar_t* timeStamp, uint32_t errors,
                    const wchar_t* media);
