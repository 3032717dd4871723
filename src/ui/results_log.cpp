#include "ui/results_log.h"

ResultsLogData ResultsLog;

// Filled in with the results log; these keep the program linking meanwhile.
void LogLine(const wchar_t*, ...) {}
void FlushLog(bool) {}
void TurnLoggingOn() {}
void TurnLoggingOff() {}
void FormatTimeStamp(wchar_t* buffer) { buffer[0] = L'\0'; }
void TrimSpaces(wchar_t*) {}
void FormatStartLine(wchar_t* buffer, size_t, const wchar_t*, const TestSettingsData&) {
    buffer[0] = L'\0';
}
void FormatResultLine(wchar_t* buffer, size_t, const TestSample&) { buffer[0] = L'\0'; }
void FormatBlockSizeLine(wchar_t* buffer, size_t, uint32_t) { buffer[0] = L'\0'; }
void FormatStopLine(wchar_t* buffer, size_t, const wchar_t*, uint32_t, const wchar_t*) {
    buffer[0] = L'\0';
}

void CloseResultsLog() {
    if (ResultsLog.path[0])
        FlushLog(false);
    ResultsLog.path[0] = L'\0';
    if (ResultsLog.mutex)
        CloseHandle(ResultsLog.mutex);
    ResultsLog.mutex = nullptr;
}
