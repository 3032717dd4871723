#include "ui/graph_layout.h"

namespace {

// The i-th newest sample (0 = newest), walking back from the write index around the ring.
uint32_t NewestSample(const ThroughputHistoryData& history, uint32_t i) {
    int64_t capacity = history.capacity;
    int64_t index = (static_cast<int64_t>(history.writeIndex) - 1 - i) % capacity;
    if (index < 0)
        index += capacity;
    return history.samples[index];
}

uint32_t ShownCount(const ThroughputHistoryData& history) {
    if (!history.samples || history.capacity == 0)
        return 0;
    return history.validCount < history.capacity ? history.validCount : history.capacity;
}

uint32_t PeakOf(const ThroughputHistoryData& history) {
    uint32_t peak = 0;
    for (uint32_t i = 0, count = ShownCount(history); i < count; ++i) {
        uint32_t sample = NewestSample(history, i);
        if (sample > peak)
            peak = sample;
    }
    return peak < GRAPH_MIN_PEAK ? GRAPH_MIN_PEAK : peak;
}

// Vertical lines every spacing pixels, phase following the write index so that the grid
// scrolls left together with the curve.
void AddVerticalLines(std::vector<GraphLine>& lines, const RECT& area, int32_t writeIndex,
                      uint32_t spacing) {
    int64_t phase = writeIndex % static_cast<int64_t>(spacing);
    if (phase < 0)
        phase += spacing;
    for (int64_t x = area.right - 1 - phase; x >= area.left; x -= spacing)
        lines.push_back({{static_cast<LONG>(x), area.top}, {static_cast<LONG>(x), area.bottom}});
}

void AddHorizontalLines(std::vector<GraphLine>& lines, const RECT& area, uint64_t scale,
                        uint64_t step) {
    for (uint64_t j = 0;; ++j) {
        LONG y = GraphRowOf(area, scale, j * step);
        if (y < area.top)
            break;
        lines.push_back({{area.left, y}, {area.right, y}});
    }
}

GraphLine MarkerAt(const RECT& area, uint64_t scale, uint32_t value) {
    LONG y = GraphRowOf(area, scale, value);
    return {{area.left, y}, {area.right, y}};
}

} // namespace

uint32_t NewestAverage(const ThroughputHistoryData& h, uint32_t n) {
    uint32_t k = h.sinceStart < n ? h.sinceStart : n;
    if (k == 0 || h.capacity == 0)
        return 0;
    uint64_t sum = 0;
    int32_t index = h.writeIndex;
    for (uint32_t i = 0; i < k; ++i) {
        index = index == 0 ? static_cast<int32_t>(h.capacity) - 1 : index - 1;
        sum += h.samples[index];
    }
    return static_cast<uint32_t>(sum / k);
}

LONG GraphRowOf(const RECT& area, uint64_t scale, uint64_t value) {
    uint64_t above = value / scale;
    int64_t height = static_cast<int64_t>(area.bottom) - area.top;
    if (above > static_cast<uint64_t>(height)) // far out of the area: one row above it
        return area.top - 1;
    return static_cast<LONG>(area.bottom - static_cast<int64_t>(above) - 1);
}

uint64_t GraphGridStep(uint64_t scale) {
    uint64_t step = 1;
    uint64_t limit = 1000;
    while (step / scale < GRAPH_MIN_GRID_PIXELS) {
        step *= 10;
        if (step == limit) {
            step = step / 1000 * 1024;
            limit = step * 1000;
        }
    }
    return step;
}

GraphLayout LayoutGraph(const ThroughputHistoryData& history, const RECT& area) {
    GraphLayout layout{};
    layout.fill = area;
    layout.peak = PeakOf(history);
    if (history.samples && history.capacity) {
        layout.current = NewestAverage(history, CURRENT_RATE_SAMPLES);
        layout.average = NewestAverage(history, AVERAGE_RATE_SAMPLES);
    }
    int64_t width = static_cast<int64_t>(area.right) - area.left;
    int64_t height = static_cast<int64_t>(area.bottom) - area.top;
    layout.scale = 1;
    if (width <= 0 || height <= 0) {
        layout.gridStep = GraphGridStep(layout.scale);
        return layout;
    }

    // 64-bit so that a peak above 42,949,672 cannot wrap the scale and push the curve out
    // of the area; the peak then sits at about 80 % of the height.
    uint64_t span = static_cast<uint64_t>(height) * 80;
    layout.scale = (static_cast<uint64_t>(layout.peak) * 100 + span - 1) / span;
    if (layout.scale == 0)
        layout.scale = 1;
    layout.gridStep = GraphGridStep(layout.scale);

    AddHorizontalLines(layout.minorLines, area, layout.scale, layout.gridStep);
    AddVerticalLines(layout.minorLines, area, history.writeIndex, GRAPH_MINOR_SPACING);
    AddHorizontalLines(layout.majorLines, area, layout.scale, layout.gridStep * 5);
    AddVerticalLines(layout.majorLines, area, history.writeIndex, GRAPH_MAJOR_SPACING);

    layout.hasAverageMarker = layout.average != 0;
    if (layout.hasAverageMarker)
        layout.averageMarker = MarkerAt(area, layout.scale, layout.average);
    layout.hasCurrentMarker = layout.current != 0;
    if (layout.hasCurrentMarker)
        layout.currentMarker = MarkerAt(area, layout.scale, layout.current);

    // One column per sample; a history wider than the area (a resized placeholder) is cut at
    // the left edge rather than drawn over the neighbouring controls.
    uint32_t count = ShownCount(history);
    if (count > width)
        count = static_cast<uint32_t>(width);
    layout.curve.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        layout.curve.push_back({area.right - 1 - static_cast<LONG>(i),
                                GraphRowOf(area, layout.scale, NewestSample(history, i))});
    return layout;
}
