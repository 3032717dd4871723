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
#include <set>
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
    std::string outcomes; // o ok, w overwritten, l lost, one per block, lowest first
    bool finished;
    CapacityVerdict verdict;
    int64_t usableBlocks; // -1: none
};

class CapacityVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CapacityVerdicts, FollowFromTheBlocksReadBack) {
    const VerdictCase& c = GetParam();
    CapacityGrid grid{};
    grid.blockSize = 4096;
    grid.blocks = c.outcomes.size();
    grid.full = true;
    std::vector<BlockOutcome> outcomes;
    for (char o : c.outcomes)
        outcomes.push_back(o == 'o' ? BlockOutcome::OK
                           : o == 'w' ? BlockOutcome::OVERWRITTEN
                                      : BlockOutcome::LOST);
    const CapacityResult r = JudgeCapacity(grid, outcomes, int64_t(grid.blocks) * 4096, c.finished);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.usableBytes, c.usableBlocks < 0 ? -1 : c.usableBlocks * 4096);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CapacityVerdicts,
    ::testing::Values(
        VerdictCase{"AllOk", "oooooooo", true, CapacityVerdict::GENUINE, 8},
        VerdictCase{"Wrapped", "oooowwww", true, CapacityVerdict::FAKE, 4},
        VerdictCase{"OneOverwrittenAnywhere", "oowooooo", true, CapacityVerdict::FAKE, 2},
        VerdictCase{"LostToTheEnd", "oooooll" "l", true, CapacityVerdict::FAKE, 5},
        VerdictCase{"LastBlockAloneLost", "ooooooo" "l", true, CapacityVerdict::DAMAGED, 8},
        VerdictCase{"Scattered", "olooolo" "o", true, CapacityVerdict::DAMAGED, 8},
        VerdictCase{"Stopped", "oooooooo", false, CapacityVerdict::NONE, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapacityReadBack, TellsItsOwnBlockFromAnotherOffsetsAndFromAnythingElse) {
    std::vector<uint8_t> expected(4096, 0x5A), read(4096, 0x5A);
    constexpr uint64_t RUN = 0x1234;
    StampBlock(expected.data(), 8192, expected.size(), RUN, 0);
    read = expected;
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN), BlockOutcome::OK);
    StampBlock(read.data(), 0, read.size(), RUN, 0);
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN),
              BlockOutcome::OVERWRITTEN);
    StampBlock(read.data(), 0, read.size(), RUN + 1, 0); // an earlier run's block
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN), BlockOutcome::LOST);
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(ClassifyReadBack(read.data(), expected.data(), 4096, 8192, RUN), BlockOutcome::LOST);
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
    EXPECT_EQ(r.blocksOk + r.blocksOverwritten + r.blocksLost, r.blocksWritten);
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

} // namespace
