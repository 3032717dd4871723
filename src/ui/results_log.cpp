#include "ui/results_log.h"

ResultsLogData ResultsLog;

void FlushLog(bool) {}

void CloseResultsLog() {
    if (ResultsLog.path[0])
        FlushLog(false);
    ResultsLog.path[0] = L'\0';
    if (ResultsLog.mutex)
        CloseHandle(ResultsLog.mutex);
    ResultsLog.mutex = nullptr;
}
