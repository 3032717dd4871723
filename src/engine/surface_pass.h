// The two runs that go over the target once, block by block, instead of measuring for a time:
// the surface map (rate by position, slow and unreadable regions) and the capacity check
// (stamped blocks written from the top down, read back from the bottom up). Both run one
// transfer at a time on one handle and time every transfer; the worker calls a step per block
// within its usual slots, so the window sees their progress as any run's.
#pragma once
#include <cstdint>

#include "engine/engine_run.h"

// The record as the run goes: a map or a capacity check runs over the target once, in its own
// order, one transfer at a time on one handle, timing each; Auto maps in 1 MiB blocks; a
// capacity check always writes and reads back its stamped blocks, from the start, untimed.
// Any other record stands as it is.
RunRecord SurfaceRecordOf(const RunRecord& record);

// After the target of a map or capacity run is open and measured.
void StartSurfacePass(EngineRunState& run);
// One block of the pass; returns the bytes it moved (and sets the cycle's transfer count).
uint32_t RunSurfaceStep(EngineRunState& run);
// The pass has nothing left to do.
bool SurfacePassDone(const EngineRunState& run);
// Percent of the pass done: a capacity check goes down, then up, so its position says little.
int32_t SurfaceProgressPercent(const EngineRunState& run);
// The map or the verdict as it stands, into the run's summary.
void SummariseSurfacePass(const EngineRunState& run, RunSummary& summary);
