// What a run leaves when it ends: the lines of a map's regions and of a capacity verdict, the
// stop line, the report's document and a script's average line. It reads the run's plain
// results and writes through a sink; it knows neither the run nor a window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/run_types.h"
#include "output/json_report.h"

// The four lines of the results log, the line of each row of a disk profile, and the lines
// of a map's regions and of a capacity check's verdict.
enum class LogKind { Start, Result, BlockSize, Stop, Profile, Surface };

class RunEndSink {
  public:
    virtual ~RunEndSink() = default;
    // One finished line of the results log, its line end included.
    virtual void logLine(LogKind kind, const wchar_t* line) = 0;
    // A line for a script's console (nothing without a script), without its line end.
    virtual void scriptLine(const wchar_t* text) = 0;
};

// A map's slow, unreadable and mismatched regions and its summary line, and a capacity
// check's verdict line: each in the results log and on a script's console.
void WriteSurfaceEnd(const RunSummary& summary, uint32_t unitBase, RunEndSink& sink);
// The results log's stop line.
void WriteStopLine(const wchar_t* timeStamp, uint32_t errors, const wchar_t* average,
                   RunEndSink& sink);
// The report's document; a run whose slots went faster than the bus is warned of first.
std::string ReportDocumentOf(ReportRecord& report);
// "average: 117.7 MB" and its line end: what a script reads of a run without a report on the
// output.
void FormatAverageLine(wchar_t* buffer, size_t n, const wchar_t* average);
