// The worker's test: the start sequence, one 500 ms slot of transfers, and the Auto block-size
// tuner, each on the run it is handed. Runs on the worker thread, which lets the streams of a
// plain run go through each slot side by side on threads of their own; exposed so that tests
// can drive slots directly with a fake platform and clock.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

#include "engine/engine_run.h"

constexpr uint32_t AUTO_NOT_MEASURED = 0xFFFFFFFFu;

// Takes the record of a new run: closes what an earlier run left, opens and measures the
// target, places the start position, settles the block size and starts the first slot's clock.
void startTestRun(EngineRunState& run, const RunRecord& record);
// Runs one slot, posts its sample and tunes Auto. A slot ends early, with its
// real length, when a command is waiting. False once a timed run has run all its slots.
bool runSlot(EngineRunState& run);
// One step of every stream in turn, on the calling thread (a run whose streams have no threads
// of their own goes so); returns the bytes it counts. Each stream's failed step counts one
// error and no bytes.
uint32_t runCycle(EngineRunState& run);
// Ends the threads of the run's streams; the target's close does it first.
void EndStreamThreads(EngineRunState& run);
// After a slot that moved slotKilobytes: may move the block size one row.
void tuneAuto(EngineRunState& run, uint32_t slotKilobytes);
// The run's summary as it stands.
RunSummary runSummary(const EngineRunState& run);
// Slots a timed run of this many seconds has.
uint32_t slotsForDuration(uint32_t seconds);

