#include "engine/capacity_check.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t readLittleEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Stamps sit at the head of every 512-byte unit: offset, then the run's identity.
constexpr uint32_t STAMP_UNIT = 512;

} // namespace

CapacityGrid PlanCapacityGrid(int64_t size, uint32_t sectorSize, bool full) {
    CapacityGrid grid{};
    if (size <= 0 || sectorSize == 0 || size < int64_t{sectorSize})
        return grid;
    uint64_t block = CAPACITY_BLOCK_SIZE;
    // A small target: the largest power of two of sectors that still gives enough blocks.
    while (block > sectorSize && static_cast<uint64_t>(size) / block < CAPACITY_QUICK_POSITIONS)
        block /= 2;
    if (block < sectorSize)
        block = sectorSize;
    grid.blockSize = static_cast<uint32_t>(block);
    grid.blocks = static_cast<uint64_t>(size) / block;
    grid.full = full || grid.blocks <= CAPACITY_QUICK_POSITIONS;
    if (grid.full)
        return grid;
    std::vector<uint64_t>& positions = grid.positions;
    positions.reserve(CAPACITY_QUICK_POSITIONS + 64);
    for (uint64_t i = 0; i < CAPACITY_QUICK_POSITIONS; ++i)
        positions.push_back(i * (grid.blocks - 1) / (CAPACITY_QUICK_POSITIONS - 1));
    // Where a wrap lands: at a power of two of bytes.
    for (uint64_t bytes = block; bytes < static_cast<uint64_t>(size); bytes *= 2)
        if (bytes / block < grid.blocks)
            positions.push_back(bytes / block);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return grid;
}

BlockOutcome ClassifyReadBack(const uint8_t* read, const uint8_t* expected, uint32_t length,
                              int64_t offset, uint64_t runIdentity) {
    if (memcmp(read, expected, length) == 0)
        return BlockOutcome::OK;
    // Any unit of it stamped by this run for some other place: that write landed here.
    for (uint32_t unit = 0; unit + 16 <= length; unit += STAMP_UNIT) {
        const uint64_t stampedOffset = readLittleEndian64(read + unit);
        const uint64_t stampedRun = readLittleEndian64(read + unit + 8);
        if (stampedRun == runIdentity && stampedOffset != static_cast<uint64_t>(offset + unit))
            return BlockOutcome::OVERWRITTEN;
    }
    return BlockOutcome::LOST;
}

CapacityResult JudgeCapacity(const CapacityGrid& grid, const std::vector<BlockOutcome>& outcomes,
                             int64_t claimedBytes, bool finished) {
    CapacityResult result{};
    result.present = true;
    result.full = grid.full;
    result.claimedBytes = claimedBytes;
    result.firstBadOffset = -1;
    result.blocksWritten = outcomes.size();
    uint64_t trailingBad = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const BlockOutcome outcome = outcomes[i];
        if (outcome == BlockOutcome::OK) {
            ++result.blocksOk;
            trailingBad = 0;
            continue;
        }
        if (outcome == BlockOutcome::OVERWRITTEN)
            ++result.blocksOverwritten;
        else if (outcome == BlockOutcome::LOST)
            ++result.blocksLost;
        ++trailingBad;
        if (result.firstBadOffset < 0)
            result.firstBadOffset = static_cast<int64_t>(grid.index(i) * grid.blockSize);
    }
    const bool allRead = finished && outcomes.size() == grid.count() && grid.count() != 0;
    if (!allRead) {
        result.verdict = CapacityVerdict::NONE;
        result.usableBytes = -1;
        return result;
    }
    if (result.firstBadOffset < 0) {
        result.verdict = CapacityVerdict::GENUINE;
        result.usableBytes = claimedBytes;
    } else if (result.blocksOverwritten != 0 || trailingBad >= 2) {
        result.verdict = CapacityVerdict::FAKE;
        result.usableBytes = result.firstBadOffset;
    } else {
        result.verdict = CapacityVerdict::DAMAGED;
        result.usableBytes = claimedBytes;
    }
    return result;
}

const char* CapacityVerdictName(CapacityVerdict verdict) {
    switch (verdict) {
    case CapacityVerdict::GENUINE:
        return "genuine";
    case CapacityVerdict::FAKE:
        return "fake";
    case CapacityVerdict::DAMAGED:
        return "damaged";
    default:
        return "none";
    }
}
