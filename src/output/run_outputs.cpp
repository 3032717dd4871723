#include "output/run_outputs.h"

#include "output/results_log.h"

void FileOutputs::setLogging(bool on) {
    if (on)
        TurnLoggingOn();
    else
        TurnLoggingOff();
}

void FileOutputs::logLine(LogKind, const wchar_t* line) {
    LogLine(L"%s", line);
}

void FileOutputs::timeStamp(wchar_t* buffer) {
    FormatTimeStamp(buffer);
}

void FileOutputs::reportStamp(ReportStamp* stamp) {
    TakeReportStamp(stamp);
}

DWORD FileOutputs::writeReportFile(const wchar_t* path, const std::string& document) {
    return WriteReportFile(path, document);
}

bool FileOutputs::takeLogLost() {
    return TakeLogLost();
}
