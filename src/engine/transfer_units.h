// What the cycle loop and the queued loop share about a single transfer: its sizes in whole
// sectors, whether its failure means the target is gone, and whether it is timed.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine_run.h"

constexpr uint32_t DEFAULT_SECTOR_SIZE = 512;

// Whether a transfer failed in a way that says the target itself is gone.
bool targetGone(DWORD error);
// Whether the next transfer's latency is timed (a share of them once slots run many).
bool sampleTransfer(EngineRunState& run);
// The same on a draw of its own (a stream's), halving the share after timedPerSlot.
bool sampleTransfer(uint32_t& shift, uint64_t& draw, uint32_t& timedInSlot,
                    uint32_t timedPerSlot);
// Every offset and length is a whole number of this many bytes.
int64_t transferUnit(const EngineRunState& run);
int64_t roundDownToUnit(const EngineRunState& run, int64_t bytes);
// The block of one transfer in whole sectors.
uint32_t blockInSectors(const EngineRunState& run, uint32_t blockSize);
// Fewer than one sector left between position and size.
bool atEnd(const EngineRunState& run, int64_t position, int64_t size);
