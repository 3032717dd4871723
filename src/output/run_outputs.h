// Where a run's lines and report go: the results log, the wall clock of its stamps, the
// report's clock and program, and the report's way out to a file.
#pragma once
#include <windows.h>
#include <string>

#include "output/json_report.h"
#include "output/run_end.h"

class RunOutputs {
  public:
    virtual ~RunOutputs() = default;
    // The window's log box at a start: checked, the log goes to its file (the default one
    // beside the program when none is set); unchecked, what is pending is written and no more.
    virtual void setLogging(bool on) = 0;
    // One finished line of the results log.
    virtual void logLine(LogKind kind, const wchar_t* line) = 0;
    virtual void timeStamp(wchar_t* buffer /* 64 units */) = 0;
    virtual void reportStamp(ReportStamp* stamp) = 0;
    // The document replaces the file whole.
    virtual DWORD writeReportFile(const wchar_t* path, const std::string& document) = 0;
    // The log could not be written since it was last asked (and is no longer said lost).
    virtual bool takeLogLost() = 0;
};

// The real ones: the results log's file, the system's clocks, files on disk.
class FileOutputs : public RunOutputs {
  public:
    void setLogging(bool on) override;
    void logLine(LogKind kind, const wchar_t* line) override;
    void timeStamp(wchar_t* buffer) override;
    void reportStamp(ReportStamp* stamp) override;
    DWORD writeReportFile(const wchar_t* path, const std::string& document) override;
    bool takeLogLost() override;
};
