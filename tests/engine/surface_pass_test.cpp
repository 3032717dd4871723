// The surface map and the capacity check on fake devices that misbehave: slow, unreadable,
// wrapping, dropping writes or handing back other data in places; and the arithmetic under
// them (buckets, grid, verdicts).
#include "engine_fixture.h"

#include "engine/capacity_check.h"
#include "engine/stream_buffers.h"
#include "engine/surface_map.h"
#include "engine/surface_pass.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <string>

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * 1024;

// ---- Buckets: whole blocks, at most 1,000, covering the region exactly ----

struct BucketCase {
    const char* name;
    int64_t start;
    int64_t end;
    uint32_t block;
    int64_t bucketBytes;
    size_t buckets;
    int64_t lastBucketBytes;
};

class MapBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(MapBuckets, CoverTheRegionInWholeBlocks) {
    const BucketCase& c = GetParam();
    SurfaceMap map;
    StartSurfaceMap(map, c.start, c.end, c.block, 1000);
    ASSERT_EQ(map.bucketBytes, c.bucketBytes);
    ASSERT_EQ(map.bucketBytes % c.block, 0);
    // The pass as the worker makes it: whole blocks, the last one shortened to what remains.
    for (int64_t at = c.start; at < c.end; at += c.block)
        AddMapTransfer(map, at, static_cast<uint32_t>(std::min<int64_t>(c.block, c.end - at)), 1);
    ASSERT_EQ(map.buckets.size(), c.buckets);
    ASSERT_LE(map.buckets.size(), MAP_MAX_BUCKETS);
    int64_t at = c.start;
    for (const MapBucket& bucket : map.buckets) {
        EXPECT_EQ(bucket.offset, at);
        at += bucket.bytes;
    }
    EXPECT_EQ(at, c.end);
    EXPECT_EQ(map.buckets.back().bytes, c.lastBucketBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, MapBuckets,
    ::testing::Values(
        BucketCase{"OneBucketPerBlock", 0, 64 * MB, 1 << 20, 1 * MB, 64, 1 * MB},
        BucketCase{"ExactlyAThousandBlocks", 0, 1000 * MB, 1 << 20, 1 * MB, 1000, 1 * MB},
        BucketCase{"OneBlockMoreDoublesTheBucket", 0, 1001 * MB, 1 << 20, 2 * MB, 501, 1 * MB},
        BucketCase{"ShortLastBlock", 0, 10 * MB + 3 * 512, 1 << 20, 1 * MB, 11, 3 * 512},
        BucketCase{"LargeDisk", 0, 1000LL * 1000 * MB + 512, 1 << 20, 1001 * MB, 1000,
                   1000LL * 1000 * MB + 512 - 999 * 1001 * MB},
        BucketCase{"FromAStartPosition", 3 * MB, 7 * MB, 64 * 1024, 64 * KB, 64, 64 * KB},
        BucketCase{"RegionSmallerThanABlock", 0, 4096, 1 << 20, 1 * MB, 1, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapRegions, TouchingUnreadableRangesMergeAndSlowNeedsBothReadings) {
    SurfaceMap map;
    StartSurfaceMap(map, 0, 8 * MB, 1 << 20, 1000);
    AddUnreadable(map, 2 * MB, 512);
    AddUnreadable(map, 2 * MB + 512, 512);
    AddUnreadable(map, 5 * MB, 4096);
    ASSERT_EQ(map.unreadableRegions.size(), 2u);
    EXPECT_EQ(map.unreadableRegions[0].offset, 2 * MB);
    EXPECT_EQ(map.unreadableRegions[0].length, 1024);
    EXPECT_EQ(map.buckets[2].errors, 2u);

    // Eight buckets at 1 MB per tick but 3, 4 and 6, which are read again: 3 and 4 are slow
    // again beside a bucket that is not; 6 is fast, and so is 7 read after 2 beside a
    // neighbour that was as slow (the machine stalled).
    StartSurfaceMap(map, 0, 8 * MB, 1 << 20, 1);
    for (int i = 0; i < 8; ++i)
        AddMapTransfer(map, i * MB, 1 << 20, i == 3 || i == 4 || i == 6 ? 10 : 1);
    const double median = MedianBucketRate(map);
    EXPECT_DOUBLE_EQ(median, double(MB));
    const std::vector<size_t> candidates = SlowCandidates(map, median);
    ASSERT_EQ(candidates, (std::vector<size_t>{3, 4, 6}));
    EXPECT_EQ(ReferenceBucket(map, candidates, 3), 2u);
    EXPECT_EQ(ReferenceBucket(map, candidates, 4), 5u);
    EXPECT_EQ(ReferenceBucket(map, candidates, 6), 7u);
    EXPECT_TRUE(SlowAgain(double(MB) / 10, double(MB), median));
    EXPECT_FALSE(SlowAgain(double(MB), double(MB), median));
    EXPECT_FALSE(SlowAgain(double(MB) / 10, double(MB) / 8, median)); // all slow: the machine
    EXPECT_TRUE(SlowAgain(double(MB) / 10, 0.0, median));             // no neighbour to ask
    map.buckets[3].slow = map.buckets[4].slow = true;
    FindSlowRegions(map);
    ASSERT_EQ(map.slowRegions.size(), 1u);
    EXPECT_EQ(map.slowRegions[0].offset, 3 * MB);
    EXPECT_EQ(map.slowRegions[0].length, 2 * MB);
    EXPECT_DOUBLE_EQ(map.slowRegions[0].rateMean, double(MB) / 10);
}

// ---- The capacity grid ----

struct GridCase {
    const char* name;
    int64_t size;
    uint32_t sector;
    bool full;
    uint32_t block;
    uint64_t blocks;
    bool readWhole;
};

class CapacityGridPlan : public ::testing::TestWithParam<GridCase> {};

TEST_P(CapacityGridPlan, SpreadsOverTheWholeClaimedSize) {
    const GridCase& c = GetParam();
    const CapacityGrid grid = PlanCapacityGrid(c.size, c.sector, c.full);
    EXPECT_EQ(grid.blockSize, c.block);
    EXPECT_EQ(grid.blocks, c.blocks);
    EXPECT_EQ(grid.full, c.readWhole);
    if (grid.blocks == 0) {
        EXPECT_EQ(grid.count(), 0u);
        return;
    }
    if (grid.full) {
        EXPECT_EQ(grid.count(), grid.blocks);
        return;
    }
    // Quick: 1,024 positions from the first block to the last, plus every power of two.
    const std::vector<uint64_t>& p = grid.positions;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end());
    EXPECT_EQ(p.front(), 0u);
    EXPECT_EQ(p.back(), grid.blocks - 1);
    for (uint64_t bytes = grid.blockSize; bytes < uint64_t(c.size); bytes *= 2)
        EXPECT_TRUE(std::binary_search(p.begin(), p.end(), bytes / grid.blockSize)) << bytes;
    EXPECT_GE(p.size(), CAPACITY_QUICK_POSITIONS - 64);
    EXPECT_LE(p.size(), CAPACITY_QUICK_POSITIONS + 64);
    EXPECT_LT(p.size() * uint64_t(grid.blockSize), 270 * uint64_t(MB));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CapacityGridPlan,
    ::testing::Values(
        GridCase{"Stick32G", 32LL << 30, 512, false, 256 * 1024, (32LL << 30) / (256 * 1024), false},
        GridCase{"OddSize", (1LL << 30) + 12345 * 512, 512, false, 256 * 1024, 4120, false},
        GridCase{"FullAsked", 1LL << 30, 512, true, 256 * 1024, 4096, true},
        GridCase{"SmallImageShrinksTheBlock", 64 * MB, 512, false, 64 * 1024, 1024, true},
        GridCase{"TinyTargetInSectors", 100 * KB, 512, false, 512, 200, true},
        GridCase{"TinyTargetOfLargeSectors", 300 * KB, 4096, false, 4096, 75, true},
        GridCase{"LessThanASector", 300, 512, false, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Verdicts ----

struct VerdictCase {
    const char* name;
    // One per grid block, lowest first: o ok, w overwritten, l lost, x unreadable, - unread.
    std::string outcomes;
    int64_t aliasBlocks; // the smallest alias an overwritten block showed, in blocks; 0: none
    bool finished;
    bool full;
    CapacityVerdict verdict;
    int64_t usableBlocks;   // -1: null
    int64_t firstBadBlocks; // -1: null
    uint64_t lostBelowFake = 0;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class CapacityVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CapacityVerdicts, FollowFromTheBlocksReadBack) {
    const VerdictCase& c = GetParam();
    constexpr int64_t BLOCK = 4096;
    CapacityGrid grid{};
    grid.blockSize = BLOCK;
    grid.blocks = c.outcomes.size();
    grid.full = c.full;
    for (uint64_t i = 0; !c.full && i < grid.blocks; ++i)
        grid.positions.push_back(i);
    std::vector<BlockOutcome> outcomes;
    for (char o : c.outcomes)
        outcomes.push_back(o == 'o'   ? BlockOutcome::OK
                           : o == 'w' ? BlockOutcome::OVERWRITTEN
                           : o == 'l' ? BlockOutcome::LOST
                           : o == 'x' ? BlockOutcome::UNREADABLE
                                      : BlockOutcome::UNREAD);
    const CapacityResult r = JudgeCapacity(grid, outcomes, c.aliasBlocks * BLOCK,
                                           int64_t(grid.blocks) * BLOCK, c.finished);
    EXPECT_EQ(r.verdict, c.verdict) << CapacityVerdictName(r.verdict);
    EXPECT_EQ(r.usableBytes, c.usableBlocks < 0 ? -1 : c.usableBlocks * BLOCK);
    EXPECT_EQ(r.firstBadOffset, c.firstBadBlocks < 0 ? -1 : c.firstBadBlocks * BLOCK);
    EXPECT_EQ(r.lostBelowFake, c.lostBelowFake);
    const auto tally = [&c](const char* kinds) {
        return uint64_t(std::count_if(c.outcomes.begin(), c.outcomes.end(),
                                      [kinds](char o) { return strchr(kinds, o) != nullptr; }));
    };
    EXPECT_EQ(r.blocksRead, tally("owlx"));
    EXPECT_EQ(r.blocksUnreadable, tally("x"));
    EXPECT_EQ(r.blocksLost, tally("l"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CapacityVerdicts,
    ::testing::Values(
        VerdictCase{"AllOk", "oooooooo", 0, true, true, CapacityVerdict::GENUINE, 8, -1},
        VerdictCase{"AllOkOfASample", "oooooooo", 0, true, false, CapacityVerdict::LIKELY_GENUINE,
                    8, -1},
        VerdictCase{"Wrapped", "oooowwww", 4, true, true, CapacityVerdict::FAKE, 4, 4},
        // Blocks past the wrap that nothing wrote over read back as their own.
        VerdictCase{"WrapShownByOneBlock", "oooowooo", 4, true, false, CapacityVerdict::FAKE, 4, 4},
        // The alias is where the addresses meet, below the first block found overwritten.
        VerdictCase{"AliasBelowTheFirstOverwritten", "oooooowo", 3, true, false,
                    CapacityVerdict::FAKE, 3, 3},
        VerdictCase{"OneOverwrittenAnywhere", "oowooooo", 0, true, true, CapacityVerdict::FAKE, 2,
                    2},
        VerdictCase{"LostToTheEnd", "ooooolll", 0, true, true, CapacityVerdict::FAKE, 5, 5},
        VerdictCase{"LostThenWrapped", "olooowww", 5, true, true, CapacityVerdict::FAKE, 5, 5, 1},
        // Dropped from block 3 on, where an alias of 6 is no size the check saw hold.
        VerdictCase{"AliasBeyondWhatHeld", "ooolllww", 6, true, true, CapacityVerdict::FAKE, 3, 3},
        VerdictCase{"LastBlockAloneLost", "oooooool", 0, true, true, CapacityVerdict::DAMAGED, 8, 7},
        VerdictCase{"Scattered", "oloooloo", 0, true, true, CapacityVerdict::DAMAGED, 8, 1},
        VerdictCase{"UnreadableAtTheEnd", "oooooxxx", 0, true, true, CapacityVerdict::DAMAGED, 8, 5},
        VerdictCase{"NothingReadable", "xxxxxxxx", 0, true, true, CapacityVerdict::DAMAGED, 8, 0},
        VerdictCase{"StoppedWhileWriting", "--------", 0, false, true, CapacityVerdict::NONE, -1, -1},
        VerdictCase{"StoppedWhileReading", "oooow---", 4, false, true, CapacityVerdict::NONE, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapacityReadBack, TellsItsOwnBlockFromAnotherOffsetsAndFromAnythingElse) {
    std::vector<uint8_t> expected(4096, 0x5A), read(4096, 0x5A);
    constexpr uint64_t RUN = 0x1234;
    int64_t alias = -1;
    StampBlock(expected.data(), 8192, expected.size(), RUN, 0);
    read = expected;
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN, &alias),
              BlockOutcome::OK);
    EXPECT_EQ(alias, 0);
    StampBlock(read.data(), 0, read.size(), RUN, 0);
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN, &alias),
              BlockOutcome::OVERWRITTEN);
    EXPECT_EQ(alias, 8192);
    // Half of it from a block 1.5 KiB further on: the nearest alias counts.
    StampBlock(read.data() + 2048, 8192 + 2048 + 1536, 2048, RUN, 0);
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN, &alias),
              BlockOutcome::OVERWRITTEN);
    EXPECT_EQ(alias, 1536);
    StampBlock(read.data(), 0, read.size(), RUN + 1, 0); // an earlier run's block
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN, &alias),
              BlockOutcome::LOST);
    EXPECT_EQ(alias, 0);
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN, &alias),
              BlockOutcome::LOST);
}

// ---- Both runs on misbehaving devices ----

constexpr int64_t DEVICE_SIZE = 8 * MB;

struct Misbehaviour {
    const char* name;
    int64_t wrapAt = 0;       // addresses wrap at this size
    int64_t dropFrom = 0;     // writes from here are accepted and lost; reads give zeros
    int64_t otherFrom = 0;    // reads of this range give other data
    int64_t otherLength = 0;
    int64_t failFrom = 0;     // reads touching this range fail
    int64_t failLength = 0;
    int64_t slowFrom = 0;     // reads touching this range take 20 ms instead of 1
    int64_t slowLength = 0;
    bool slowOnlyOnce = false; // ... the first time only: a hiccup, not the disk
    size_t stallFrom = 0;      // every read from this transfer on is as slow: the machine
    // The map (64 KB blocks):
    std::vector<MapRegion> slow = {};
    std::vector<MapRegion> unreadable = {};
    // The quick capacity check:
    CapacityVerdict verdict = CapacityVerdict::GENUINE;
    int64_t usable = DEVICE_SIZE;
};

void PrintTo(const Misbehaviour& m, std::ostream* out) {
    *out << m.name;
}

bool touches(const FakeTransfer& t, int64_t from, int64_t length) {
    return length != 0 && t.offset < from + length && t.offset + t.length > from;
}

class MisbehavingDevice : public EngineTest, public ::testing::WithParamInterface<Misbehaviour> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const Misbehaviour& m = GetParam();
        device.size = DEVICE_SIZE;
        device.content.assign(size_t(DEVICE_SIZE), 0);
        device.place = [m](const FakeTransfer& t) -> int64_t {
            if (t.write && m.dropFrom && t.offset >= m.dropFrom)
                return -1;
            if (!t.write && m.dropFrom && t.offset >= m.dropFrom)
                return DEVICE_SIZE - t.length; // never written: still zeros
            return m.wrapAt ? t.offset % m.wrapAt : t.offset;
        };
        device.alterReadAt = [m](const FakeTransfer& t, uint8_t* data) {
            for (int64_t i = 0; i < int64_t(t.length); ++i)
                if (t.offset + i >= m.otherFrom && t.offset + i < m.otherFrom + m.otherLength)
                    data[i] = 0xA5;
        };
        device.fails = [m](const FakeTransfer& t) {
            return !t.write && touches(t, m.failFrom, m.failLength);
        };
        device.cost = [this, m](const FakeTransfer& t, size_t index) {
            const bool slow = (!t.write && touches(t, m.slowFrom, m.slowLength) &&
                               (!m.slowOnlyOnce || slowSeen.insert(t.offset).second)) ||
                              (m.stallFrom && index >= m.stallFrom);
            return (slow ? 20 : 1) * FakePlatform::TICKS_PER_MS;
        };
    }

    RunSummary runToTheEnd(RunPurpose purpose) {
        engineRun.record.purpose = purpose;
        engineRun.record.blockSize = 64 * 1024;
        engineRun.record.modeIndex = MODE_ROW_READ;
        startTestRun(engineRun, engineRun.record);
        for (int slot = 0; slot < 10000 && runSlot(engineRun); ++slot) {
        }
        return runSummary(engineRun);
    }

    std::set<int64_t> slowSeen;
};

void expectRegions(const std::vector<MapRegion>& got, const std::vector<MapRegion>& want,
                   const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << what << " " << i;
        EXPECT_EQ(got[i].length, want[i].length) << what << " " << i;
    }
}

TEST_P(MisbehavingDevice, MapNamesItsSlowAndUnreadableRegionsAndCoversTheTarget) {
    const Misbehaviour& m = GetParam();
    const RunSummary summary = runToTheEnd(RunPurpose::SURFACE_MAP);
    ASSERT_TRUE(summary.map);
    const SurfaceMap& map = *summary.map;
    EXPECT_TRUE(summary.passComplete);
    EXPECT_TRUE(map.complete);
    int64_t at = 0;
    for (const MapBucket& bucket : map.buckets) {
        EXPECT_EQ(bucket.offset, at);
        at += bucket.bytes;
    }
    EXPECT_EQ(at, DEVICE_SIZE);
    expectRegions(map.slowRegions, m.slow, "slow");
    expectRegions(map.unreadableRegions, m.unreadable, "unreadable");
    EXPECT_EQ(summary.errors != 0, !m.unreadable.empty());
    // Nothing written by a map that reads.
    EXPECT_TRUE(device.offsets(true).empty());
}

TEST_P(MisbehavingDevice, CapacityCheckGivesItsVerdict) {
    const Misbehaviour& m = GetParam();
    const RunSummary summary = runToTheEnd(RunPurpose::CAPACITY);
    ASSERT_TRUE(summary.capacity);
    const CapacityResult& r = *summary.capacity;
    EXPECT_TRUE(summary.passComplete);
    EXPECT_EQ(r.verdict, m.verdict) << CapacityVerdictName(r.verdict);
    EXPECT_EQ(r.usableBytes, m.usable);
    EXPECT_EQ(r.claimedBytes, DEVICE_SIZE);
    EXPECT_EQ(r.blocksOk + r.blocksOverwritten + r.blocksLost + r.blocksUnreadable,
              r.blocksWritten);
    EXPECT_EQ(r.blocksRead, r.blocksWritten);
    // Written from the top down, flushed, reopened, read from the bottom up.
    const std::vector<int64_t> writes = device.offsets(true);
    const std::vector<int64_t> reads = device.offsets(false);
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(std::is_sorted(writes.rbegin(), writes.rend()));
    EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end()));
    EXPECT_EQ(device.flushes, 1);
    EXPECT_EQ(device.opened.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MisbehavingDevice,
    ::testing::Values(
        Misbehaviour{"Sound"},
        [] {
            Misbehaviour m{"WrapsAt2MB"};
            m.wrapAt = 2 * MB;
            m.verdict = CapacityVerdict::FAKE;
            m.usable = 2 * MB;
            return m;
        }(),
        [] {
            Misbehaviour m{"DropsWritesFrom3MB"};
            m.dropFrom = 3 * MB;
            m.verdict = CapacityVerdict::FAKE;
            m.usable = 3 * MB;
            return m;
        }(),
        [] {
            Misbehaviour m{"OtherDataInARange"};
            m.otherFrom = 1 * MB + 100;
            m.otherLength = 10;
            m.verdict = CapacityVerdict::DAMAGED;
            return m;
        }(),
        [] {
            Misbehaviour m{"UnreadableSectors"};
            m.failFrom = 5 * MB + 4096;
            m.failLength = 1024;
            m.unreadable = {{5 * MB + 4096, 1024, 0}};
            m.verdict = CapacityVerdict::DAMAGED;
            return m;
        }(),
        [] {
            Misbehaviour m{"WholeBlockUnreadable"};
            m.failFrom = 6 * MB;
            m.failLength = 64 * KB;
            m.unreadable = {{6 * MB, 64 * KB, 0}};
            m.verdict = CapacityVerdict::DAMAGED;
            return m;
        }(),
        [] {
            Misbehaviour m{"SlowRange"};
            m.slowFrom = 2 * MB;
            m.slowLength = 256 * KB;
            m.slow = {{2 * MB, 256 * KB, 0}};
            return m;
        }(),
        [] {
            Misbehaviour m{"SlowOnceIsAHiccup"};
            m.slowFrom = 2 * MB;
            m.slowLength = 256 * KB;
            m.slowOnlyOnce = true;
            return m;
        }(),
        [] {
            // Slow once in a range, then the whole machine as slow while it is read again.
            Misbehaviour m{"MachineStallsOnTheSecondReading"};
            m.slowFrom = 2 * MB;
            m.slowLength = 256 * KB;
            m.slowOnlyOnce = true;
            m.stallFrom = DEVICE_SIZE / (64 * KB);
            return m;
        }()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Capacity checks of fake drives that claim more than a quick check writes ----

// 1,200 grid blocks of 256 KiB: quick samples them, and leaves one in seven or so out.
constexpr int64_t CLAIMED = 300 * MB;
// 4,096 blocks: quick writes one in four.
constexpr int64_t CLAIMED_LARGE = 1024 * MB;
constexpr int64_t GRID_BLOCK = 256 * KB;

// What the drive keeps: 64 KiB pieces of its real space, made as they are written; what was
// never written reads as zeros. It holds only what a check writes, not what it claims.
class SparseStore {
  public:
    void write(int64_t at, const uint8_t* data, int64_t length) {
        for (int64_t done = 0; done < length;) {
            const int64_t inPiece = (at + done) % PIECE;
            const int64_t n = std::min(length - done, PIECE - inPiece);
            std::vector<uint8_t>& piece = pieces[(at + done) / PIECE];
            piece.resize(size_t(PIECE));
            memcpy(piece.data() + inPiece, data + done, size_t(n));
            done += n;
        }
    }
    void read(int64_t at, uint8_t* data, int64_t length) const {
        for (int64_t done = 0; done < length;) {
            const int64_t inPiece = (at + done) % PIECE;
            const int64_t n = std::min(length - done, PIECE - inPiece);
            const auto piece = pieces.find((at + done) / PIECE);
            if (piece == pieces.end())
                memset(data + done, 0, size_t(n));
            else
                memcpy(data + done, piece->second.data() + inPiece, size_t(n));
            done += n;
        }
    }

  private:
    static constexpr int64_t PIECE = 64 * KB;
    std::map<int64_t, std::vector<uint8_t>> pieces;
};

enum class StopAt { END, WRITING, READING };

struct FakeCapacity {
    const char* name;
    int64_t claimed = CLAIMED;
    int64_t wrapAt = 0;    // addresses wrap at this size
    int64_t dropFrom = 0;  // writes from here are accepted and lost; reads give zeros
    int64_t garbleAt = -1; // the block here reads back as garbage
    int64_t failFrom = -1; // reads from here to the end fail
    StopAt stop = StopAt::END;
    // Expected of a quick and of a full check: verdict, usable size, first bad offset (-1:
    // null), lost blocks below the fake part.
    struct Expected {
        CapacityVerdict verdict;
        int64_t usable;
        int64_t firstBad;
        uint64_t lostBelowFake = 0;
    } quick, full;
};

void PrintTo(const FakeCapacity& f, std::ostream* out) {
    *out << f.name;
}

// The grid block a quick check samples at or above block, and at or below it; the spread
// positions fall on whole blocks, so these are where a quick check sees a fault begin.
int64_t sampledFrom(int64_t block, int64_t claimed = CLAIMED) {
    const CapacityGrid grid = PlanCapacityGrid(claimed, 512, false);
    return int64_t(
        *std::lower_bound(grid.positions.begin(), grid.positions.end(), uint64_t(block)));
}
bool sampled(int64_t block, int64_t claimed = CLAIMED) {
    return sampledFrom(block, claimed) == block;
}

// An unsampled block whose neighbours are sampled, at or above block.
int64_t gapFrom(int64_t block) {
    while (sampled(block) || !sampled(block - 1) || !sampled(block + 1))
        ++block;
    return block;
}

TEST(CapacityQuickSample, LeavesOutTheBlocksTheDevicesBelowRelyOn) {
    EXPECT_FALSE(sampled(1023, CLAIMED_LARGE)) << "just below the wrap at 256 MiB";
    EXPECT_FALSE(sampled(1022, CLAIMED_LARGE));
    EXPECT_TRUE(sampled(1020, CLAIMED_LARGE));
    EXPECT_TRUE(sampled(1024, CLAIMED_LARGE));
    EXPECT_TRUE(sampled(1000));
    EXPECT_TRUE(sampled(720));
}

class FakeCapacityDevice : public EngineTest,
                           public ::testing::WithParamInterface<std::tuple<FakeCapacity, bool>> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const FakeCapacity& f = std::get<0>(GetParam());
        device.size = f.claimed;
        // Each 512-byte unit goes where the drive really puts it.
        auto placeOf = [f](int64_t at) { return f.wrapAt ? at % f.wrapAt : at; };
        device.sawWrite = [this, f, placeOf](const FakeTransfer& t, const uint8_t* data) {
            for (int64_t unit = 0; unit < int64_t(t.length); unit += 512)
                if (!f.dropFrom || t.offset + unit < f.dropFrom)
                    store.write(placeOf(t.offset + unit), data + unit, 512);
        };
        device.alterReadAt = [this, f, placeOf](const FakeTransfer& t, uint8_t* data) {
            for (int64_t unit = 0; unit < int64_t(t.length); unit += 512)
                store.read(placeOf(t.offset + unit), data + unit, 512);
            if (f.dropFrom)
                for (int64_t unit = 0; unit < int64_t(t.length); unit += 512)
                    if (t.offset + unit >= f.dropFrom)
                        memset(data + unit, 0, 512);
            if (t.offset == f.garbleAt)
                memset(data, 0xA5, t.length);
        };
        device.fails = [f](const FakeTransfer& t) {
            return !t.write && f.failFrom >= 0 && t.offset + int64_t(t.length) > f.failFrom;
        };
        device.keepTransfers = false;
    }

    RunSummary check(bool full) {
        const StopAt stop = std::get<0>(GetParam()).stop;
        engineRun.record.purpose = RunPurpose::CAPACITY;
        engineRun.record.capacityFull = full;
        startTestRun(engineRun, engineRun.record);
        const CapacityPassState& pass = engineRun.capacityPass;
        for (int slot = 0; slot < 100000 && runSlot(engineRun); ++slot) {
            if (stop == StopAt::WRITING && pass.next < pass.grid.count() / 2)
                break;
            if (stop == StopAt::READING && pass.phase == CapacityPassState::Phase::READING &&
                pass.next > pass.grid.count() / 2)
                break;
        }
        return runSummary(engineRun);
    }

    SparseStore store;
};

TEST_P(FakeCapacityDevice, ClaimsOnlyWhatTheCheckProved) {
    const FakeCapacity& f = std::get<0>(GetParam());
    const bool full = std::get<1>(GetParam());
    const FakeCapacity::Expected& want = full ? f.full : f.quick;
    const RunSummary summary = check(full);
    ASSERT_TRUE(summary.capacity);
    const CapacityResult& r = *summary.capacity;
    EXPECT_EQ(r.verdict, want.verdict) << CapacityVerdictName(r.verdict);
    EXPECT_EQ(r.usableBytes, want.usable);
    EXPECT_EQ(r.firstBadOffset, want.firstBad);
    EXPECT_EQ(r.lostBelowFake, want.lostBelowFake);
    EXPECT_EQ(r.full, full);
    EXPECT_EQ(summary.blockSize, uint32_t(GRID_BLOCK));
    EXPECT_EQ(r.blocksOk + r.blocksOverwritten + r.blocksLost + r.blocksUnreadable, r.blocksRead);
    if (f.stop == StopAt::WRITING) {
        EXPECT_EQ(r.blocksRead, 0u);
    }
    if (f.stop == StopAt::READING) {
        EXPECT_GT(r.blocksRead, 0u);
    }
    if (f.stop == StopAt::END) {
        EXPECT_EQ(r.blocksRead, r.blocksWritten);
    }
    if (f.failFrom >= 0) {
        EXPECT_EQ(r.blocksLost, 0u) << "a read the drive refused is unreadable, not lost";
    }
    if (want.verdict == CapacityVerdict::FAKE) {
        EXPECT_LE(r.usableBytes, r.firstBadOffset + GRID_BLOCK);
    }
}

using Want = FakeCapacity::Expected;
constexpr CapacityVerdict LIKELY = CapacityVerdict::LIKELY_GENUINE;
constexpr CapacityVerdict GENUINE = CapacityVerdict::GENUINE;
constexpr CapacityVerdict FAKE = CapacityVerdict::FAKE;
constexpr CapacityVerdict DAMAGED = CapacityVerdict::DAMAGED;
constexpr CapacityVerdict NONE = CapacityVerdict::NONE;

FakeCapacity fake(const char* name, Want quick, Want full) {
    FakeCapacity f{};
    f.name = name;
    f.quick = quick;
    f.full = full;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Drives, FakeCapacityDevice,
    ::testing::Combine(
        ::testing::Values(
            fake("Sound", {LIKELY, CLAIMED, -1}, {GENUINE, CLAIMED, -1}),
            [] {
                // The blocks just below 256 MiB are not sampled: the size is the alias.
                FakeCapacity f = fake("WrapsAtAPowerOfTwo", {FAKE, 256 * MB, 256 * MB},
                                      {FAKE, 256 * MB, 256 * MB});
                f.claimed = CLAIMED_LARGE;
                f.wrapAt = 256 * MB;
                return f;
            }(),
            [] {
                // Block 1000 is sampled: it reads back block 0.
                const int64_t at = 1000 * GRID_BLOCK;
                FakeCapacity f = fake("WrapsAtASampledSize", {FAKE, at, at}, {FAKE, at, at});
                f.wrapAt = at;
                return f;
            }(),
            [] {
                // Quick never writes the block where it wraps, but blocks above it read back
                // the sampled blocks below, and the alias tells the size.
                const int64_t at = gapFrom(700) * GRID_BLOCK;
                FakeCapacity f =
                    fake("WrapsAtASizeQuickDoesNotSample", {FAKE, at, at}, {FAKE, at, at});
                f.wrapAt = at;
                return f;
            }(),
            [] {
                // Neither the block where it wraps nor the one below are sampled; block 1024
                // reads back block 2.
                const int64_t at = 1022 * GRID_BLOCK;
                FakeCapacity f = fake("WrapsBelowAGapOfTheSample", {FAKE, at, at}, {FAKE, at, at});
                f.claimed = CLAIMED_LARGE;
                f.wrapAt = at;
                return f;
            }(),
            [] {
                // Within a block: its first 64 KiB hold, the rest is block 0's.
                const int64_t at = 720 * GRID_BLOCK + 64 * KB;
                FakeCapacity f = fake("WrapsWithinABlock", {FAKE, at, 720 * GRID_BLOCK},
                                      {FAKE, at, 720 * GRID_BLOCK});
                f.wrapAt = at;
                return f;
            }(),
            [] {
                // Dropped from inside a block quick does not sample: quick can only say that
                // the blocks up to its last sampled one held.
                const int64_t gap = gapFrom(800);
                FakeCapacity f = fake("DropsBeyondASizeQuickDoesNotSample",
                                      {FAKE, gap * GRID_BLOCK, (gap + 1) * GRID_BLOCK},
                                      {FAKE, gap * GRID_BLOCK, gap * GRID_BLOCK});
                f.dropFrom = gap * GRID_BLOCK + 100 * KB;
                return f;
            }(),
            [] {
                FakeCapacity f = fake("OneLostBlockThenAWrap", {FAKE, 128 * MB, 128 * MB, 1},
                                      {FAKE, 128 * MB, 128 * MB, 1});
                f.garbleAt = 16 * MB;
                f.wrapAt = 128 * MB;
                return f;
            }(),
            [] {
                // The last 1 MiB unreadable: four blocks, of which quick reads those it wrote.
                const int64_t from = CLAIMED - 1 * MB;
                FakeCapacity f =
                    fake("FailingReadsAtTheEnd",
                         {DAMAGED, CLAIMED, sampledFrom(from / GRID_BLOCK) * GRID_BLOCK},
                         {DAMAGED, CLAIMED, from});
                f.failFrom = from;
                return f;
            }(),
            [] {
                FakeCapacity f =
                    fake("EveryReadFails", {DAMAGED, CLAIMED, 0}, {DAMAGED, CLAIMED, 0});
                f.failFrom = 0;
                return f;
            }(),
            [] {
                FakeCapacity f = fake("StoppedWhileWriting", {NONE, -1, -1}, {NONE, -1, -1});
                f.wrapAt = 128 * MB;
                f.stop = StopAt::WRITING;
                return f;
            }(),
            [] {
                FakeCapacity f = fake("StoppedWhileReading", {NONE, -1, -1}, {NONE, -1, -1});
                f.wrapAt = 128 * MB;
                f.stop = StopAt::READING;
                return f;
            }()),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Full" : "_Quick");
    });

using SurfacePassTest = EngineTest;

// A block whose every sector fails costs its retry and at most 64 more reads, then counts as
// unreadable whole; the pass goes on past it.
TEST_F(SurfacePassTest, AHopelessBlockCostsAtMostSixtyFiveExtraReads) {
    device.size = 4 * MB;
    device.fails = [](const FakeTransfer& t) { return !t.write && touches(t, 1 * MB, 1 * MB); };
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.blockSize = 1 << 20;
    startTestRun(engineRun, engineRun.record);
    while (runSlot(engineRun)) {
    }
    const RunSummary summary = runSummary(engineRun);
    const std::vector<int64_t> reads = device.offsets(false);
    const auto inBlock = std::count_if(reads.begin(), reads.end(),
                                       [](int64_t at) { return at >= 1 * MB && at < 2 * MB; });
    EXPECT_LE(inBlock, 2 + int64_t(MAP_MAX_EXTRA_READS));
    ASSERT_EQ(summary.map->unreadableRegions.size(), 1u);
    EXPECT_EQ(summary.map->unreadableRegions[0].offset, 1 * MB);
    EXPECT_EQ(summary.map->unreadableRegions[0].length, 1 * MB);
    EXPECT_EQ(summary.map->buckets.back().offset + summary.map->buckets.back().bytes, 4 * MB);
}

// A device that goes away mid-pass ends the map where it got to, with an error.
TEST_F(SurfacePassTest, ADeviceThatGoesEndsTheMapWithWhatWasMeasured) {
    device.size = 4 * MB;
    device.fails = [this](const FakeTransfer& t) {
        if (t.offset < 3 * MB)
            return false;
        device.size = 0; // gone: it no longer answers its size
        return true;
    };
    device.failError = ERROR_DEVICE_NOT_CONNECTED;
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.blockSize = 1 << 20;
    startTestRun(engineRun, engineRun.record);
    int slots = 0;
    while (runSlot(engineRun) && ++slots < 100) {
    }
    const RunSummary summary = runSummary(engineRun);
    EXPECT_LT(slots, 100);
    EXPECT_FALSE(summary.passComplete);
    EXPECT_NE(summary.errors, 0u);
    EXPECT_EQ(summary.map->buckets.size(), 3u);
    EXPECT_TRUE(summary.map->unreadableRegions.empty());
}

// /t caps a map: it covers what was read, and is not complete.
TEST_F(SurfacePassTest, ATimedMapCoversWhatItRead) {
    device.size = 64 * MB;
    device.cost = [](const FakeTransfer&, size_t) { return 100 * FakePlatform::TICKS_PER_MS; };
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.blockSize = 1 << 20;
    engineRun.record.durationSeconds = 1;
    startTestRun(engineRun, engineRun.record);
    int slots = 0;
    while (runSlot(engineRun))
        ++slots;
    const RunSummary summary = runSummary(engineRun);
    EXPECT_EQ(slots + 1, 2);
    EXPECT_FALSE(summary.passComplete);
    EXPECT_FALSE(summary.map->complete);
    EXPECT_EQ(summary.map->buckets.size(), 10u);
    EXPECT_EQ(summary.errors, 0u);
}

// Stopped halfway, a capacity check has no verdict.
TEST_F(SurfacePassTest, AStoppedCapacityCheckHasNoVerdict) {
    device.size = 8 * MB;
    engineRun.record.purpose = RunPurpose::CAPACITY;
    startTestRun(engineRun, engineRun.record);
    runSlot(engineRun);
    const RunSummary summary = runSummary(engineRun);
    ASSERT_TRUE(summary.capacity);
    EXPECT_EQ(summary.capacity->verdict, CapacityVerdict::NONE);
    EXPECT_EQ(summary.capacity->usableBytes, -1);
    EXPECT_FALSE(summary.passComplete);
    EXPECT_GT(summary.capacity->blocksWritten, 0u);
    EXPECT_LT(summary.capacity->blocksWritten, 1024u);
}

// A map in a write mode writes each block, reads it back and compares it; what it wrote is
// the stamped pattern of its offset.
TEST_F(SurfacePassTest, AWriteMapWritesStampedBlocksAndVerifiesThem) {
    device.size = 2 * MB;
    device.content.assign(size_t(2 * MB), 0);
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
    engineRun.record.blockSize = 256 * 1024;
    startTestRun(engineRun, engineRun.record);
    while (runSlot(engineRun)) {
    }
    const RunSummary summary = runSummary(engineRun);
    EXPECT_TRUE(summary.passComplete);
    EXPECT_EQ(summary.errors, 0u);
    EXPECT_EQ(device.offsets(true).size(), 8u);
    expectWrittenBlock(device.content.data() + 512 * 1024, 256 * 1024, 512 * 1024);
}

// A sound disk whose size is no whole number of blocks: the pass ends with a short transfer,
// which costs more per byte on any disk (a fixed cost per transfer, then 100 MB/s), and which
// names no slow region.
struct OddSize {
    const char* name;
    int64_t size;
    uint32_t block;
};

void PrintTo(const OddSize& c, std::ostream* out) {
    *out << c.name;
}

class SoundDiskOfOddSize : public EngineTest, public ::testing::WithParamInterface<OddSize> {};

TEST_P(SoundDiskOfOddSize, MapsWithNoSlowRegion) {
    const OddSize& c = GetParam();
    device.size = c.size;
    device.keepTransfers = false;
    device.cost = [](const FakeTransfer& t, size_t) {
        return FakePlatform::TICKS_PER_MS / 2 +
               uint64_t(t.length) * FakePlatform::TICKS_PER_MS / 100000;
    };
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.blockSize = c.block;
    startTestRun(engineRun, engineRun.record);
    while (runSlot(engineRun)) {
    }
    const RunSummary summary = runSummary(engineRun);
    ASSERT_TRUE(summary.map);
    const SurfaceMap& map = *summary.map;
    EXPECT_TRUE(map.complete);
    EXPECT_EQ(map.buckets.back().offset + map.buckets.back().bytes, c.size);
    EXPECT_TRUE(map.slowRegions.empty()) << map.slowRegions[0].offset;
    EXPECT_TRUE(map.buckets.back().partial) << "its rate leaves out a short transfer";
    EXPECT_FALSE(map.buckets.front().partial);
    EXPECT_EQ(summary.errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SoundDiskOfOddSize,
    ::testing::Values(OddSize{"ImageOf64MBAnd4KB", 64 * MB + 4 * KB, 1 << 20},
                      OddSize{"TailOf24KBInSmallBlocks", 10 * MB + 24 * KB, 64 * 1024},
                      OddSize{"TailSharingABucket", 1001 * MB + 24 * KB, 1 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A verifying map of a disk that hands back other data in one place and cannot read another:
// the first is a mismatch, to the sector, the second unreadable; each an error.
TEST_F(SurfacePassTest, AVerifyingMapTellsMismatchesFromUnreadableRanges) {
    device.size = 4 * MB;
    device.content.assign(size_t(4 * MB), 0);
    device.alterReadAt = [](const FakeTransfer& t, uint8_t* data) {
        for (int64_t i = 0; i < int64_t(t.length); ++i)
            if (t.offset + i >= 1 * MB + 100 && t.offset + i < 1 * MB + 110)
                data[i] ^= 0xFF;
    };
    device.fails = [](const FakeTransfer& t) { return !t.write && touches(t, 3 * MB, 4096); };
    engineRun.record.purpose = RunPurpose::SURFACE_MAP;
    engineRun.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
    engineRun.record.blockSize = 256 * 1024;
    startTestRun(engineRun, engineRun.record);
    while (runSlot(engineRun)) {
    }
    const RunSummary summary = runSummary(engineRun);
    ASSERT_TRUE(summary.map);
    expectRegions(summary.map->mismatchedRegions, {{1 * MB, 512, 0}}, "mismatched");
    expectRegions(summary.map->unreadableRegions, {{3 * MB, 4096, 0}}, "unreadable");
    // Every sector found unreadable is an error, and so is the range that differed.
    EXPECT_GE(summary.errors, 2u);
    EXPECT_TRUE(summary.map->complete);
}

} // namespace
