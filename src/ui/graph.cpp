#include "ui/graph.h"

#include <cstdlib>

ThroughputHistoryData ThroughputHistory;

void CreateThroughputHistory(uint32_t capacity) {
    FreeThroughputHistory();
    ThroughputHistory.samples = static_cast<uint32_t*>(calloc(capacity ? capacity : 1, 4));
    ThroughputHistory.capacity = ThroughputHistory.samples ? capacity : 0;
    ThroughputHistory.writeIndex = 0;
    ThroughputHistory.validCount = 0;
    ThroughputHistory.sinceStart = 0;
}

void FreeThroughputHistory() {
    free(ThroughputHistory.samples);
    ThroughputHistory = ThroughputHistoryData{};
}
