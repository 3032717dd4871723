#include "engine/random_offsets.h"

#include "engine/stream_buffers.h"

uint64_t NextRandom(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t RandomBelow(uint64_t& state, uint64_t count) {
    // The bias of the product is below count / 2^64: nothing a disk's block count can show.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(NextRandom(state)) * count) >> 64);
}

uint64_t StreamRandomSeed(uint32_t runSeed, uint32_t stream) {
    uint64_t state = (uint64_t{runSeed} << 8) ^ stream;
    return NextRandom(state);
}

BlockRegion RandomRegion(int64_t start, int64_t size, uint32_t block) {
    BlockRegion region{start, 0};
    if (block == 0 || start < 0 || size <= start)
        return region;
    const int64_t first = (start + block - 1) / block * block;
    region.first = first;
    region.count = size > first ? static_cast<uint64_t>((size - first) / block) : 0;
    if (region.count == 0)
        region.first = start;
    return region;
}

void SeedRandomStreams(EngineRunState& run) {
    for (uint32_t i = 0; i < MAX_STREAMS; ++i) {
        run.randomState[i] = StreamRandomSeed(run.record.randomSeed, i);
        run.randomStart[i] = run.randomState[i];
    }
}

int64_t NextRandomOffset(EngineRunState& run, uint32_t stream, uint32_t block) {
    const BlockRegion region = RandomRegion(run.startPosition, run.targetSize, block);
    if (region.count == 0)
        return region.first;
    const uint64_t index = RandomBelow(run.randomState[stream % MAX_STREAMS], region.count);
    return region.first + static_cast<int64_t>(index * block);
}

bool RedrawsBusyBlocks(const EngineRunState& run) {
    return run.record.randomAccess && !run.record.burst &&
           modeCodeOfRow(run.record.modeIndex) == MODE_WRITE && !writeBuffersHoldZeros(*run.shared);
}
