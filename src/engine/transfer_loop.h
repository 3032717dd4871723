// The worker's test: the start sequence, one 500 ms slot of transfer cycles, and the Auto
// block-size tuner. Runs on the worker thread only; exposed so that tests can drive slots
// directly with a fake platform and clock.
#pragma once
#include <cstdint>

#include "common/latency_histogram.h"
#include "engine/test_state.h"

constexpr uint32_t SLOT_MS = 500;
constexpr uint32_t AUTO_NOT_MEASURED = 0xFFFFFFFFu;
constexpr uint32_t AUTO_START_BLOCK_SIZE = 65536;
// Above this many transfers in a slot, the next slot times a random sample of its transfers.
constexpr uint32_t LATENCY_TIMED_PER_SLOT = 16384;

// Private to the worker thread while a test runs.
struct EngineRunState {
    int64_t position;   // where the next cycle starts
    int64_t targetSize; // bytes
    uint32_t sectorSize;
    uint32_t deadline; // end of the current slot, in timeGetTime milliseconds
    uint32_t autoAverages[BLOCK_SIZE_ROWS];
    uint32_t autoRow; // kept from one test to the next
    // Differs from one test to the next; part of the stamps of verified writes.
    uint64_t runIdentity;
    int64_t startPosition;
    // Written only by the worker while a test runs; the window reads it once the stop has been
    // acknowledged, when the worker is idle.
    LatencyHistogram latency;
};
extern EngineRunState engineRun;

// Closes, opens and measures the target, places the start position, settles the block size
// and starts the first slot's clock.
void startTestRun();
// Runs the cycles of one slot, posts its sample and tunes Auto.
void runSlot();
// One cycle; returns the bytes it counts (0 when it failed, which also counts one error).
uint32_t runCycle();
// After a slot that moved slotKilobytes: may move the block size one row.
void tuneAuto(uint32_t slotKilobytes);
