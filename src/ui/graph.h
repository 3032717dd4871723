// The throughput graph: the sample history, the two averages, the rate unit and the
// readouts. Layout is a pure function of the history; PaintGraph only draws it.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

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

// Rate text of a value in sample units (kilobytes per 500 ms) in the chosen unit,
// e.g. "117.7 MB"; 64 units are enough.
void FormatRate(int64_t rate, wchar_t* buffer, size_t n, uint32_t base, bool bits);
// "%02i:%02i" of whole minutes and seconds.
void FormatDuration(int32_t milliseconds, wchar_t* buffer, size_t n);

// Window side.
void PaintGraph(HWND mainWindow);
void ShowRate(HWND mainWindow, int controlId, int64_t rate);
