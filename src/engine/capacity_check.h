// Does a drive hold what it claims? Stamped blocks are written over a grid of the claimed
// size from the highest down, then read back from the lowest up: a drive whose addresses wrap
// hands back, past its real size, blocks stamped with the offsets of others. Pure arithmetic:
// the grid, what a block read back is, and the verdict.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t CAPACITY_BLOCK_SIZE = 256 * 1024;
// Positions a quick check spreads evenly over the claimed size (besides the powers of two).
constexpr uint32_t CAPACITY_QUICK_POSITIONS = 1024;

// LIKELY_GENUINE: a quick check that found nothing wrong in the blocks it wrote, which are not
// all the blocks there are; only a check of every block says GENUINE.
enum class CapacityVerdict : uint32_t {
    NONE = 0,
    GENUINE = 1,
    FAKE = 2,
    DAMAGED = 3,
    LIKELY_GENUINE = 4
};
// UNREADABLE: the drive reported an error for the block's transfer (its write or its read);
// LOST: its read succeeded but gave back neither its own bytes nor another block's.
enum class BlockOutcome : uint8_t { UNREAD = 0, OK = 1, OVERWRITTEN = 2, LOST = 3, UNREADABLE = 4 };

// The block of the grid on a target of size bytes with sectors of sectorSize; 0 when it holds
// no whole sector.
uint32_t CapacityBlockSize(int64_t size, uint32_t sectorSize);

// The grid a check writes on a target of size bytes with sectors of sectorSize.
struct CapacityGrid {
    uint32_t blockSize; // 0: the target holds no whole sector
    uint64_t blocks;    // whole grid blocks in the claimed size
    bool full;          // every grid block, not a sample
    std::vector<uint64_t> positions; // of a quick check: grid indices, lowest first
    uint64_t count() const { return full ? blocks : positions.size(); }
    // Grid index of the i-th block written, lowest first.
    uint64_t index(uint64_t i) const { return full ? i : positions[static_cast<size_t>(i)]; }
};
CapacityGrid PlanCapacityGrid(int64_t size, uint32_t sectorSize, bool full);

struct CapacityResult {
    bool present; // this run was a capacity check
    bool full;
    CapacityVerdict verdict;
    int64_t claimedBytes;
    int64_t usableBytes;
    uint64_t blocksWritten;
    uint64_t blocksOk;
    uint64_t blocksOverwritten;
    uint64_t blocksLost;
    // Where the fake part starts (fake), or the first block not ok (damaged); -1: none.
    int64_t firstBadOffset;
    uint64_t blocksRead;       // read back, or found unreadable, so far
    uint64_t blocksUnreadable; // the drive reported an error for their transfer
    // Lost blocks below the fake part of a fake drive, and the first of them (-1: none).
    uint64_t lostBelowFake;
    int64_t firstLostOffset;
};

// What a block read back at offset is: its own bytes (ok), a block this run wrote for
// another offset (overwritten: the address wrapped), or anything else (lost). expected is what
// was written there. Overwritten, alias receives the smallest distance between where a unit
// was read and where the unit it holds was written: the two addresses reach the same place.
BlockOutcome ClassifyReadBack(const uint8_t* read, const uint8_t* expected, uint32_t length,
                              int64_t offset, uint64_t runIdentity, int64_t* alias);
// The verdict of a finished check from each written block's outcome, lowest first, and the
// smallest alias any overwritten block showed (0: none); finished false gives NONE with the
// counts as they stand.
CapacityResult JudgeCapacity(const CapacityGrid& grid, const std::vector<BlockOutcome>& outcomes,
                             int64_t smallestAlias, int64_t claimedBytes, bool finished);
const char* CapacityVerdictName(CapacityVerdict verdict);
