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

uint32_t CapacityBlockSize(int64_t size, uint32_t sectorSize) {
    if (size <= 0 || sectorSize == 0 || size < int64_t{sectorSize})
        return 0;
    uint64_t block = CAPACITY_BLOCK_SIZE;
    // A small target: the largest power of two of sectors that still gives enough blocks.
    while (block > sectorSize && static_cast<uint64_t>(size) / block < CAPACITY_QUICK_POSITIONS)
        block /= 2;
    return static_cast<uint32_t>(block < sectorSize ? sectorSize : block);
}

CapacityGrid PlanCapacityGrid(int64_t size, uint32_t sectorSize, bool full) {
    CapacityGrid grid{};
    const uint64_t block = CapacityBlockSize(size, sectorSize);
    if (block == 0)
        return grid;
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
                              int64_t offset, uint64_t runIdentity, int64_t* alias) {
    *alias = 0;
    if (memcmp(read, expected, length) == 0)
        return BlockOutcome::OK;
    // Any unit of it stamped by this run for some other place: that write landed here.
    for (uint32_t unit = 0; unit + 16 <= length; unit += STAMP_UNIT) {
        const int64_t readAt = offset + unit;
        const int64_t stampedAt = static_cast<int64_t>(readLittleEndian64(read + unit));
        const uint64_t stampedRun = readLittleEndian64(read + unit + 8);
        if (stampedRun != runIdentity || stampedAt == readAt || stampedAt < 0)
            continue;
        const int64_t distance = readAt > stampedAt ? readAt - stampedAt : stampedAt - readAt;
        if (*alias == 0 || distance < *alias)
            *alias = distance;
    }
    return *alias != 0 ? BlockOutcome::OVERWRITTEN : BlockOutcome::LOST;
}

namespace {

bool cameBackWrong(BlockOutcome outcome) {
    return outcome == BlockOutcome::LOST || outcome == BlockOutcome::OVERWRITTEN;
}

void count(CapacityResult& result, BlockOutcome outcome) {
    switch (outcome) {
    case BlockOutcome::OK:
        ++result.blocksOk;
        break;
    case BlockOutcome::OVERWRITTEN:
        ++result.blocksOverwritten;
        break;
    case BlockOutcome::LOST:
        ++result.blocksLost;
        break;
    case BlockOutcome::UNREADABLE:
        ++result.blocksUnreadable;
        break;
    default:
        return;
    }
    ++result.blocksRead;
}

// Where the fake part of the target starts: the first overwritten block, the first of at
// least two blocks that came back wrong and last to the end, or the smallest alias, whichever
// is lowest; -1 when there is none.
int64_t fakePartStart(const CapacityGrid& grid, const std::vector<BlockOutcome>& outcomes,
                      int64_t smallestAlias) {
    int64_t start = smallestAlias > 0 ? smallestAlias : -1;
    auto lower = [&start](int64_t offset) {
        if (start < 0 || offset < start)
            start = offset;
    };
    auto offsetOf = [&grid](size_t i) {
        return static_cast<int64_t>(grid.index(i) * grid.blockSize);
    };
    for (size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i] == BlockOutcome::OVERWRITTEN) {
            lower(offsetOf(i));
            break;
        }
    size_t run = outcomes.size();
    while (run > 0 && cameBackWrong(outcomes[run - 1]))
        --run;
    if (outcomes.size() - run >= 2)
        lower(offsetOf(run));
    return start;
}

// A fake drive: what holds below its fake part, and the lost blocks found there.
void judgeFake(CapacityResult& result, const CapacityGrid& grid,
               const std::vector<BlockOutcome>& outcomes, int64_t fakeStart,
               int64_t smallestAlias) {
    result.verdict = CapacityVerdict::FAKE;
    result.firstBadOffset = fakeStart;
    // An alias that falls in the block where the fake part starts says where the addresses
    // meet; one beyond it would claim blocks that came back wrong, so then only what the check
    // saw hold counts.
    const bool aliasTells = smallestAlias > 0 && smallestAlias < fakeStart + grid.blockSize;
    result.usableBytes = aliasTells ? smallestAlias : 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const int64_t offset = static_cast<int64_t>(grid.index(i) * grid.blockSize);
        if (offset >= fakeStart)
            break;
        if (outcomes[i] == BlockOutcome::OK && !aliasTells)
            result.usableBytes = std::min<int64_t>(offset + grid.blockSize, fakeStart);
        if (outcomes[i] == BlockOutcome::LOST) {
            if (result.lostBelowFake++ == 0)
                result.firstLostOffset = offset;
        }
    }
}

} // namespace

CapacityResult JudgeCapacity(const CapacityGrid& grid, const std::vector<BlockOutcome>& outcomes,
                             int64_t smallestAlias, int64_t claimedBytes, bool finished) {
    CapacityResult result{};
    result.present = true;
    result.full = grid.full;
    result.claimedBytes = claimedBytes;
    result.firstBadOffset = -1;
    result.firstLostOffset = -1;
    result.usableBytes = -1;
    result.blocksWritten = outcomes.size();
    int64_t firstNotOk = -1;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        count(result, outcomes[i]);
        if (firstNotOk < 0 && outcomes[i] != BlockOutcome::OK)
            firstNotOk = static_cast<int64_t>(grid.index(i) * grid.blockSize);
    }
    // Blocks not yet read are not bad: a check that did not read them all says nothing.
    const bool allRead = finished && outcomes.size() == grid.count() && grid.count() != 0 &&
                         result.blocksRead == outcomes.size();
    if (!allRead) {
        result.verdict = CapacityVerdict::NONE;
        return result;
    }
    const int64_t fakeStart = fakePartStart(grid, outcomes, smallestAlias);
    if (fakeStart >= 0) {
        judgeFake(result, grid, outcomes, fakeStart, smallestAlias);
    } else if (firstNotOk >= 0) {
        result.verdict = CapacityVerdict::DAMAGED;
        result.usableBytes = claimedBytes;
        result.firstBadOffset = firstNotOk;
    } else {
        result.verdict = grid.full ? CapacityVerdict::GENUINE : CapacityVerdict::LIKELY_GENUINE;
        result.usableBytes = claimedBytes;
    }
    return result;
}

const char* CapacityVerdictName(CapacityVerdict verdict) {
    switch (verdict) {
    case CapacityVerdict::GENUINE:
        return "genuine";
    case CapacityVerdict::LIKELY_GENUINE:
        return "likely_genuine";
    case CapacityVerdict::FAKE:
        return "fake";
    case CapacityVerdict::DAMAGED:
        return "damaged";
    default:
        return "none";
    }
}
