// The history of slot samples behind the graph.
#pragma once
#include <cstdint>

struct ThroughputHistoryData {
    uint32_t* samples; // capacity entries, kilobytes per 500 ms slot
    uint32_t capacity;
    int32_t writeIndex;
    uint32_t validCount;
    uint32_t sinceStart;
};
extern ThroughputHistoryData ThroughputHistory;

void CreateThroughputHistory(uint32_t capacity);
void FreeThroughputHistory();
