// The throughput graph: the sample history, the two averages, the rate unit and the
// readouts. Layout is a pure function of the history; PaintGraph only draws it.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "ui/graph_layout.h"

extern ThroughputHistoryData ThroughputHistory;

// Rate unit chosen in the unit combo.
extern uint32_t unitBase; // 1024 or 1000
extern bool showBits;

void CreateThroughputHistory(uint32_t capacity); // zero-filled, counters 0
void FreeThroughputHistory();
void ResetThroughputHistory();                   // every counter back to 0 (drive scan)
void AppendThroughputSample(uint32_t kilobytes); // store, advance, grow both counts
void AppendThroughputSample(ThroughputHistoryData& history, uint32_t kilobytes);


// Window side.
void PaintGraph(HWND mainWindow);
void ShowRate(HWND mainWindow, int controlId, int64_t rate);
