// The results log: start, result, block-size and stop lines, buffered in 64 KiB and
// appended to a UTF-8 file at each stop, on overflow, when logging is turned off and at exit.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "engine/run_types.h"

constexpr size_t RESULTS_LOG_BUFFER_BYTES = 65536;
constexpr size_t LOG_LINE_UNITS = 1024;
// A results log path, NUL included: the log is opened with the plain Win32 calls, and the
// default one is built from GetModuleFileNameW, so a path never needs more than MAX_PATH.
constexpr size_t LOG_PATH_UNITS = MAX_PATH;

struct ResultsLogData {
    wchar_t path[LOG_PATH_UNITS]; // empty: logging is off
    HANDLE mutex;
    int32_t pendingBytes;
    bool lost; // some text could not be written since the last TakeLogLost
    uint8_t buffer[RESULTS_LOG_BUFFER_BYTES];
};
extern ResultsLogData ResultsLog;

// printf-style, wide; appends one line to the buffer while logging is on.
void LogLine(const wchar_t* format, ...);
// UTF-8 of one formatted line into capacity bytes (always NUL-terminated); returns the byte
// count. A line that does not fit (or that textWasCut already shortened) loses whole
// characters from its end, never part of one; when keepLineEnd is set it still ends with
// CR LF, so that the next line starts on a line of its own.
size_t EncodeLogLine(const wchar_t* text, bool textWasCut, bool keepLineEnd, uint8_t* out,
                     size_t capacity);
void FlushLog(bool holdingMutex);
// Whether some text could not be written since it was last asked; no longer said lost after.
bool TakeLogLost();
// "Quorvane Log.txt" in the folder of exePath (the root of the current drive when the path
// names no folder), cut to LOG_PATH_UNITS - 1 units and the NUL.
void DefaultLogPath(const wchar_t* exePath, wchar_t* path /* LOG_PATH_UNITS units */);
// Why the results log may not go to logPath during a test of targetPath: it names a device
// (any spelling that is not a plain file), or the very file under test. nullptr when it may.
const wchar_t* LogPathProblem(const wchar_t* logPath, const wchar_t* targetPath);
extern const wchar_t LOG_ON_DEVICE_TEXT[];
extern const wchar_t LOG_ON_TARGET_TEXT[];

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
                     const RunRecord& run);
void FormatResultLine(wchar_t* buffer, size_t n, const TestSample& sample);
void FormatBlockSizeLine(wchar_t* buffer, size_t n, uint32_t bytes);
void FormatStopLine(wchar_t* buffer, size_t n, const wchar_t* timeStamp, uint32_t errors,
                    const wchar_t* media);
