#include "output/run_end.h"

#include <cwchar>
#include <iterator>

#include "common/text.h"
#include "output/results_log.h"
#include "output/surface_lines.h"

namespace {

void writeSurfaceLine(const wchar_t* text, RunEndSink& sink) {
    sink.scriptLine(text);
    wchar_t line[LOG_LINE_UNITS];
    FormatBounded(line, std::size(line), L"%s\r\n", text);
    sink.logLine(LogKind::Surface, line);
}

} // namespace

void WriteSurfaceEnd(const RunSummary& summary, uint32_t unitBase, RunEndSink& sink) {
    wchar_t line[LOG_LINE_UNITS - 2];
    if (const SurfaceMap* map = summary.map.get()) {
        for (const MapRegion& region : map->slowRegions) {
            FormatSlowRegionLine(line, std::size(line), region, unitBase);
            writeSurfaceLine(line, sink);
        }
        for (const MapRegion& region : map->unreadableRegions) {
            FormatUnreadableRegionLine(line, std::size(line), region, unitBase);
            writeSurfaceLine(line, sink);
        }
        for (const MapRegion& region : map->mismatchedRegions) {
            FormatMismatchedRegionLine(line, std::size(line), region, unitBase);
            writeSurfaceLine(line, sink);
        }
        FormatMapLine(line, std::size(line), *map, unitBase);
        writeSurfaceLine(line, sink);
    }
    if (const CapacityResult* capacity = summary.capacity.get()) {
        FormatCapacityLine(line, std::size(line), *capacity, unitBase);
        writeSurfaceLine(line, sink);
    }
}

void WriteStopLine(const wchar_t* timeStamp, uint32_t errors, const wchar_t* average,
                   RunEndSink& sink) {
    wchar_t line[LOG_LINE_UNITS];
    FormatStopLine(line, LOG_LINE_UNITS, timeStamp, errors, average);
    sink.logLine(LogKind::Stop, line);
}

std::string ReportDocumentOf(ReportRecord& report) {
    if (AnySlotOverBusLimit(report))
        report.warnings.push_back({"cache_suspected", CACHE_SUSPECTED_TEXT});
    return FormatJsonReport(report);
}

void FormatAverageLine(wchar_t* buffer, size_t n, const wchar_t* average) {
    FormatBounded(buffer, n, L"average: %s\r\n", average);
}
