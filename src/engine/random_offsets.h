// Offsets for random access: every stream draws from a generator of its own (no lock, no
// shared state), all of them seeded from the run's one seed, so that a seed repeats a run.
#pragma once
#include <cstdint>

#include "engine/engine_run.h"

// splitmix64: one 64-bit add and a mix per number, and every seed gives a full-period stream.
uint64_t NextRandom(uint64_t& state);
// Uniform in 0..count-1 (count > 0), by the high half of a 128-bit product.
uint64_t RandomBelow(uint64_t& state, uint64_t count);
// The starting state of a stream's generator for a run seed.
uint64_t StreamRandomSeed(uint32_t runSeed, uint32_t stream);

// The whole blocks that random access draws from: aligned to the block size, from the first
// one at or after start to the last that ends within size.
struct BlockRegion {
    int64_t first; // byte offset of the first block
    uint64_t count;
};
BlockRegion RandomRegion(int64_t start, int64_t size, uint32_t block);

// Seeds every stream's generator from the run's seed.
void SeedRandomStreams(EngineRunState& run);
// The next offset of a stream under random access, a whole block inside the region; a
// region of less than one block gives its start (the caller shortens the transfer).
int64_t NextRandomOffset(EngineRunState& run, uint32_t stream, uint32_t block);
// At random in a test that only writes, each write carries bytes of its own, so no two may be
// in flight over one block: a draw that lands on a block being written is drawn again, up to
// BUSY_BLOCK_REDRAWS times (a region of fewer blocks than are in flight leaves some waiting).
// Modes that read back, and bursts, write one block's bytes once for all who draw it instead.
constexpr int BUSY_BLOCK_REDRAWS = 64;
bool RedrawsBusyBlocks(const EngineRunState& run);
