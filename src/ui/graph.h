// The throughput graph: the sample history, the two averages, the rate unit and the
// readouts. Layout is a pure function of the history; PaintGraph only draws it.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "ui/graph_layout.h"

// The main window's graph: its history of samples and the rate unit chosen in the unit combo.
struct ThroughputGraph {
    explicit ThroughputGraph(uint32_t capacity); // zero-filled, counters 0
    ~ThroughputGraph();
    ThroughputGraph(const ThroughputGraph&) = delete;
    ThroughputGraph& operator=(const ThroughputGraph&) = delete;

    ThroughputHistoryData history{};
    uint32_t unitBase = 1024; // or 1000
    bool showBits = false;
};

void ResetThroughputHistory(ThroughputHistoryData& history); // every counter back to 0
// Store, advance, grow both counts.
void AppendThroughputSample(ThroughputHistoryData& history, uint32_t kilobytes);


// Window side.
void PaintGraph(HWND mainWindow, const ThroughputGraph& graph);
void ShowRate(HWND mainWindow, int controlId, int64_t rate, const ThroughputGraph& graph);
