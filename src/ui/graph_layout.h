// Where every line of the throughput graph goes, worked out without a device context so that
// the geometry can be checked on its own; PaintGraph only draws what this returns.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

// The samples the graph shows, a ring of the newest slots. The window side fills it
// (ui/graph.h); everything here only reads it.
struct ThroughputHistoryData {
    uint32_t* samples; // capacity entries, kilobytes per 500 ms slot
    uint32_t capacity;
    int32_t writeIndex;  // where the next sample goes
    uint32_t validCount; // newest slots holding samples
    uint32_t sinceStart; // samples since the last Start
};

// Mean of the min(sinceStart, n) newest samples, 0 when there are none.
uint32_t NewestAverage(const ThroughputHistoryData& history, uint32_t n);

constexpr uint32_t GRAPH_MIN_PEAK = 100;     // the grid never zooms in further than this
constexpr uint32_t GRAPH_MINOR_SPACING = 10; // pixels between minor vertical lines
constexpr uint32_t GRAPH_MAJOR_SPACING = 50;
constexpr uint32_t GRAPH_MIN_GRID_PIXELS = 8;
constexpr uint32_t CURRENT_RATE_SAMPLES = 2;  // the last second
constexpr uint32_t AVERAGE_RATE_SAMPLES = 20; // the last ten seconds

// A line as MoveToEx(from) + LineTo(to) draws it: the end point itself stays unpainted, which
// matches the exclusive right and bottom edges of the graph rectangle.
struct GraphLine {
    POINT from;
    POINT to;
};

struct GraphLayout {
    RECT fill;                         // the whole graph rectangle, painted black
    uint32_t peak;                     // largest shown sample, at least GRAPH_MIN_PEAK
    uint32_t current;                  // mean of the newest CURRENT_RATE_SAMPLES since Start
    uint32_t average;                  // mean of the newest AVERAGE_RATE_SAMPLES since Start
    uint64_t scale;                    // sample units per pixel, at least 1
    uint64_t gridStep;                 // sample units between minor horizontal lines
    std::vector<GraphLine> minorLines; // horizontal first, then vertical
    std::vector<GraphLine> majorLines;
    bool hasAverageMarker;
    GraphLine averageMarker;
    bool hasCurrentMarker;
    GraphLine currentMarker;
    std::vector<POINT> curve; // newest sample first, at the right edge
};

// The graph of history inside area (client coordinates, right and bottom exclusive).
// An area without height or width gets its fill and averages but nothing drawn inside.
GraphLayout LayoutGraph(const ThroughputHistoryData& history, const RECT& area);

// Pixel row of value v: 0 sits on the lowest row of the area.
LONG GraphRowOf(const RECT& area, uint64_t scale, uint64_t value);
// Smallest step of 1, 10, 100, 1024, 10240, ... sample units that is at least 8 pixels high.
uint64_t GraphGridStep(uint64_t scale);
