// What a write test sends: no two blocks of a run alike, nothing a compressing or
// deduplicating drive could save, and read-backs that still verify where two transfers in
// flight happen to share a block.
#include "engine_fixture.h"

#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"
#include "test_files.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int64_t KB = 1024;

struct WrittenCase {
    const char* name;
    uint32_t modeRow;
    bool random;
    uint32_t streams;
    uint32_t depth;
    bool burst;
};

class WrittenBlocks : public EngineTest, public ::testing::WithParamInterface<WrittenCase> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const WrittenCase& c = GetParam();
        engineRun.record.modeIndex = c.modeRow;
        engineRun.record.streamCount = c.streams;
        engineRun.record.blockSize = 4096;
        engineRun.record.randomAccess = c.random;
        engineRun.record.queueDepth = c.depth;
        engineRun.record.burst = c.burst;
        engineRun.record.randomSeed = 11;
    }
};

TEST_P(WrittenBlocks, NoTwoWritesOfARunAreAlike) {
    // 64 blocks: a slot of the fake's 1 ms transfers goes round them several times.
    device.size = 256 * KB;
    device.content.assign(256 * KB, 0);
    std::set<std::string> seen;
    size_t writes = 0;
    device.sawWrite = [&](const FakeTransfer& t, const uint8_t* data) {
        ++writes;
        EXPECT_TRUE(seen.emplace(reinterpret_cast<const char*>(data), t.length).second)
            << "the write at " << t.offset << " repeats an earlier block";
    };
    runSlots(1);
    closeTarget(engineRun); // the last transfers in flight land while seen still stands
    device.sawWrite = nullptr;
    EXPECT_GT(writes, 3u * 64);
    EXPECT_EQ(shared.errorCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AccessModesAndDepths, WrittenBlocks,
    ::testing::Values(WrittenCase{"InOrder", 1, false, 1, 1, false},
                      WrittenCase{"InOrderFourStreamsReadBack", 2, false, 4, 1, false},
                      WrittenCase{"InOrderQueuedVerify", 3, false, 1, 8, false},
                      WrittenCase{"Random", 1, true, 1, 1, false},
                      WrittenCase{"RandomFourStreams", 1, true, 4, 1, false},
                      WrittenCase{"RandomQueued", 1, true, 2, 8, false},
                      WrittenCase{"Burst", 1, false, 2, 1, true}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return info.param.name; });

// Where streams, or transfers in flight, draw the same block at once in a mode that reads
// back, they write the same bytes: each read-back finds what it wrote, and verify counts no
// error.
TEST_F(EngineTest, BlocksSharedByTransfersAtOnceStillVerify) {
    struct Case {
        const char* name;
        uint32_t streams;
        uint32_t depth;
    };
    const Case cases[] = {{"FourStreams", 4, 1}, {"InFlight", 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.size = 16 * KB; // four blocks: draws collide all the time
        device.content.assign(16 * KB, 0);
        device.transfers.clear();
        engineRun.record.modeIndex = 3;
        engineRun.record.blockSize = 4096;
        engineRun.record.streamCount = c.streams;
        engineRun.record.queueDepth = c.depth;
        engineRun.record.randomAccess = true;
        runSlots(1);
        closeTarget(engineRun);
        EXPECT_GT(device.transfers.size(), 100u);
        EXPECT_EQ(shared.errorCount, 0u);
    }
}


TEST_F(EngineTest, NoSixtyFourKilobytesOfWrittenDataRepeatThemselves) {
    struct Case {
        const char* name;
        uint32_t block;
        uint32_t cycles;
    };
    // Small blocks side by side, and one pass written over the first.
    const Case cases[] = {{"FourKilobyteBlocks", 4096, 256}, {"SecondPass", 4096, 300},
                          {"SixtyFourKilobyteBlocks", 65536, 16},
                          {"OneBlockOfTwoPatterns", 1024 * 1024, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.size = 1024 * KB;
        device.content.assign(1024 * KB, 0);
        engineRun.record.modeIndex = 1;
        engineRun.record.blockSize = c.block;
        startTestRun(engineRun, engineRun.record);
        for (uint32_t i = 0; i < c.cycles; ++i)
            runCycle(engineRun);
        for (size_t at = 0; at < device.content.size(); at += 64 * KB)
            EXPECT_FALSE(RepeatsAStretch(device.content.data() + at, 64 * KB)) << at;
        // Nor does anything within the length of the pattern, wherever it starts: a
        // compressor that works on records of up to that size finds nothing to save.
        for (size_t at = 0; at + PATTERN_BYTES <= device.content.size(); at += 128 * KB)
            EXPECT_FALSE(RepeatsAStretch(device.content.data() + at, PATTERN_BYTES)) << at;
    }
}

// The sweep's largest blocks run whole on one stream: each is one transfer, every unit stamped
// and of the pattern, read back as written. With several streams a block stays within the
// 16 MiB the other streams' buffers hold.
TEST_F(EngineTest, ASixtyFourMebibyteBlockRunsWholeOnOneStream) {
    constexpr int64_t MB = 1024 * KB;
    device.size = 128 * MB;
    device.content.assign(128 * MB, 0);
    engineRun.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
    engineRun.record.blockSize = 64 * MB;
    engineRun.record.wholeSectorsOnly = true;
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(runCycle(engineRun), uint32_t(64 * MB));
    EXPECT_EQ(shared.errorCount, 0u);
    ASSERT_EQ(device.transfers.size(), 2u);
    EXPECT_EQ(device.transfers[0].length, DWORD(64 * MB));
    EXPECT_TRUE(device.transfers[0].write);
    EXPECT_EQ(device.transfers[1].length, DWORD(64 * MB));
    expectWrittenBlock(device.content.data(), 64 * MB, 0);
    closeTarget(engineRun);

    device.transfers.clear();
    engineRun.record.modeIndex = MODE_ROW_READ;
    engineRun.record.streamCount = 2;
    startTestRun(engineRun, engineRun.record);
    runCycle(engineRun);
    ASSERT_FALSE(device.transfers.empty());
    for (const FakeTransfer& t : device.transfers)
        EXPECT_EQ(t.length, DWORD(16 * MB));
}

// A block the target's sectors do not hold whole, asked to run as it is, runs no slot: the
// run ends at once and its summary says the sector size.
TEST_F(EngineTest, ABlockThatMustRunAsItIsEndsARunOfLargerSectorsAtOnce) {
    device.size = 1024 * KB;
    device.useSectors(4096);
    engineRun.record.blockSize = 2048;
    engineRun.record.wholeSectorsOnly = true;
    startTestRun(engineRun, engineRun.record);
    EXPECT_FALSE(runSlot(engineRun));
    EXPECT_TRUE(device.transfers.empty());
    EXPECT_TRUE(reporter.samples().empty());
    const RunSummary summary = runSummary(engineRun);
    EXPECT_EQ(summary.slots, 0u);
    EXPECT_EQ(summary.sectorSize, 4096u);
    closeTarget(engineRun);
    // Without the demand, the block is raised to the sector, as it always was.
    engineRun.record.wholeSectorsOnly = false;
    startTestRun(engineRun, engineRun.record);
    EXPECT_TRUE(runSlot(engineRun));
    ASSERT_FALSE(device.transfers.empty());
    EXPECT_EQ(device.transfers[0].length, 4096u);
}

TEST(PatternSlice, StartsWhereTheOffsetPointsInThePatternRoundedToFourKilobytesOrTheSector) {
    struct Case {
        int64_t offset;
        uint32_t sector;
        size_t start;
    };
    const Case cases[] = {
        {0, 512, 0},
        {4096 + 512, 512, 4096},
        {(512ll << 10) - 1, 512, (512u << 10) - 4096},
        {(512ll << 10) + 8192, 512, 8192},
        {(16ll << 20) + 8192, 512, 8192},
        // 5 TiB is a whole number of patterns.
        {(5ll << 40) + 12345, 4096, 12288},
        {96 * 1024, 65536, 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatternSliceStart(c.offset, c.sector), c.start) << c.offset;
}

} // namespace

// A run of one pass (the filling of a new test file, a long write) writes every block from its
// start position to the end once, in order, nothing of a next pass, and ends with that slot,
// cut to the time it ran; a queue first takes the ends of the pass's last transfers.
struct SinglePassCase {
    const char* name;
    uint32_t depth;
    uint32_t startPercent;
    bool pends; // queued transfers still running after their calls, as on Windows
};

class SinglePass : public EngineTest, public ::testing::WithParamInterface<SinglePassCase> {};

TEST_P(SinglePass, WritesEveryBlockOnceAndEnds) {
    const SinglePassCase& c = GetParam();
    device.size = 1024 * KB;
    device.content.assign(1024 * KB, 0);
    device.queuedEndInCall = !c.pends;
    device.pends = [&c](const FakeTransfer&) { return c.pends; };
    engineRun.record.modeIndex = 1;
    engineRun.record.blockSize = 65536;
    engineRun.record.singlePass = true;
    engineRun.record.queueDepth = c.depth;
    engineRun.record.startPercent = c.startPercent;
    // Every start of the table lies on a block.
    const int64_t start = int64_t{c.startPercent} * device.size / 100;
    startTestRun(engineRun, engineRun.record);
    // The fake's 1 ms transfers: 16 blocks take 16 ms of a 500 ms slot.
    EXPECT_FALSE(runSlot(engineRun)) << "the run ends with its pass";
    EXPECT_TRUE(runSummary(engineRun).passComplete);
    closeTarget(engineRun);
    const size_t blocks = static_cast<size_t>((device.size - start) / (64 * KB));
    std::vector<int64_t> offsets;
    for (const FakeTransfer& t : device.transfers) {
        EXPECT_TRUE(t.write);
        offsets.push_back(t.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    ASSERT_EQ(offsets.size(), blocks);
    for (size_t i = 0; i < blocks; ++i)
        EXPECT_EQ(offsets[i], start + int64_t(i) * 64 * KB);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, uint64_t(device.size - start));
    EXPECT_LT(samples[0].ms, SLOT_MS);
    for (int64_t at = start; at < device.size; at += 64 * KB)
        expectWrittenBlock(device.content.data() + at, 64 * KB, at);
}

INSTANTIATE_TEST_SUITE_P(
    DepthsAndStarts, SinglePass,
    ::testing::Values(SinglePassCase{"OneAtATime", 1, 0, false},
                      SinglePassCase{"OneAtATimeFromHalfWay", 1, 50, false},
                      SinglePassCase{"QueuedEndingInCalls", 4, 0, false},
                      SinglePassCase{"QueuedPendingFromHalfWay", 4, 50, true},
                      SinglePassCase{"QueueDeeperThanTheRegion", 32, 75, true}),
    [](const ::testing::TestParamInfo<SinglePassCase>& info) { return info.param.name; });

// A sound target verifies clean, however the transfers meet: no transfer is in flight over a
// write in flight with other bytes (reads may overlap reads), even where a start that is not a
// whole number of blocks makes the blocks of one pass straddle those of the next, where a
// region holds fewer blocks than are in flight, or where streams draw one block at once.
struct InFlightCase {
    const char* name;
    uint32_t modeRow;
    uint32_t depth;
    uint32_t streams;
    bool random;
    bool burst;
    uint32_t startPercent;
    int64_t size;
    // As under Wine: each transfer is done inside its call (plain ones let the other streams'
    // threads in meanwhile); else plain transfers of several streams stay in flight until the
    // engine waits for them.
    bool endsInCall;
};

class SoundTarget : public EngineTest, public ::testing::WithParamInterface<InFlightCase> {};

TEST_P(SoundTarget, VerifiesCleanAndNoWriteInFlightMeetsOtherBytes) {
    const InFlightCase& c = GetParam();
    device.size = c.size;
    device.content.assign(static_cast<size_t>(c.size), 0);
    device.queuedEndInCall = c.endsInCall;
    // Plain transfers of several streams stay in flight until the engine waits for them, and
    // so do those of a queue, where they do not end inside their calls.
    device.pends = [&c](const FakeTransfer&) {
        return !c.endsInCall && (c.streams > 1 || c.depth > 1);
    };
    if (c.endsInCall)
        device.duringCall = [](const FakeTransfer&) { SwitchToThread(); };
    device.cost = [](const FakeTransfer&, size_t) { return 4 * FakePlatform::TICKS_PER_MS; };
    engineRun.record.modeIndex = c.modeRow;
    engineRun.record.blockSize = 1024 * KB;
    engineRun.record.queueDepth = c.depth;
    engineRun.record.streamCount = c.streams;
    engineRun.record.randomAccess = c.random;
    engineRun.record.burst = c.burst;
    engineRun.record.startPercent = c.startPercent;
    engineRun.record.randomSeed = 5;
    runSlots(2);
    closeTarget(engineRun);
    EXPECT_EQ(device.overlapsInFlight, 0);
    EXPECT_EQ(shared.errorCount, 0u);
    uint64_t transfers = 0;
    for (const SampleValues& s : reporter.samples())
        transfers += s.transfers;
    EXPECT_GT(transfers, 30u);
}

constexpr int64_t TEN_MB = 10 * 1024 * KB;
// Half of it from 50 %: 1.5 MiB and a sector, fewer blocks than are in flight.
constexpr int64_t SHORT_REGION = 3 * 1024 * KB + 512;

INSTANTIATE_TEST_SUITE_P(
    DepthsStreamsAndStarts, SoundTarget,
    ::testing::Values(
        InFlightCase{"InOrderOneAtATime", 3, 1, 1, false, false, 33, TEN_MB, false},
        InFlightCase{"InOrderStreams", 3, 1, 4, false, false, 33, TEN_MB, false},
        InFlightCase{"InOrderStreamsAsUnderWine", 3, 1, 4, false, false, 33, TEN_MB, true},
        InFlightCase{"InOrderStreamsShortRegion", 3, 1, 4, false, false, 50, SHORT_REGION, false},
        InFlightCase{"InOrderStreamsShortRegionAsUnderWine", 3, 1, 4, false, false, 50,
                     SHORT_REGION, true},
        InFlightCase{"InOrderWriteOnlyStreamsShortRegion", 1, 1, 4, false, false, 50,
                     SHORT_REGION, false},
        InFlightCase{"InOrderWriteReadStreamsShortRegionAsUnderWine", 2, 1, 4, false, false, 50,
                     SHORT_REGION, true},
        InFlightCase{"InOrderQueuedUnalignedAsUnderWine", 3, 32, 1, false, false, 33, TEN_MB, true},
        InFlightCase{"InOrderQueuedUnaligned", 3, 32, 1, false, false, 33, TEN_MB, false},
        InFlightCase{"InOrderQueuedStreamsUnaligned", 3, 8, 4, false, false, 33, TEN_MB, true},
        InFlightCase{"InOrderQueuedAligned", 3, 32, 2, false, false, 0, TEN_MB, true},
        InFlightCase{"InOrderQueuedShortRegion", 3, 8, 2, false, false, 50, SHORT_REGION, true},
        InFlightCase{"InOrderQueuedWriteReadUnaligned", 2, 16, 1, false, false, 33, TEN_MB, false},
        InFlightCase{"InOrderQueuedWriteOnlyShortRegion", 1, 8, 2, false, false, 50, SHORT_REGION, false},
        InFlightCase{"RandomOneAtATime", 3, 1, 1, true, false, 33, TEN_MB, false},
        InFlightCase{"RandomStreams", 3, 1, 4, true, false, 33, TEN_MB, false},
        InFlightCase{"RandomStreamsAsUnderWine", 3, 1, 4, true, false, 33, TEN_MB, true},
        InFlightCase{"RandomStreamsShortRegion", 3, 1, 4, true, false, 50, SHORT_REGION, false},
        InFlightCase{"RandomWriteOnlyStreams", 1, 1, 4, true, false, 0, 4 * 1024 * KB, false},
        InFlightCase{"RandomWriteOnlyStreamsAsUnderWine", 1, 1, 4, true, false, 0, 4 * 1024 * KB,
                     true},
        InFlightCase{"RandomWriteOnlyStreamsShortRegion", 1, 1, 4, true, false, 50, SHORT_REGION,
                     false},
        InFlightCase{"RandomQueued", 3, 32, 2, true, false, 33, TEN_MB, true},
        InFlightCase{"RandomQueuedWriteOnly", 1, 16, 2, true, false, 33, TEN_MB, false},
        InFlightCase{"RandomQueuedShortRegion", 3, 8, 2, true, false, 50, SHORT_REGION, false},
        InFlightCase{"BurstStreams", 3, 1, 4, false, true, 33, TEN_MB, false},
        InFlightCase{"BurstWriteOnlyStreams", 1, 1, 4, false, true, 33, TEN_MB, false},
        InFlightCase{"BurstStreamsShortRegionAsUnderWine", 3, 1, 4, false, true, 50, SHORT_REGION,
                     true},
        InFlightCase{"RandomBurstStreams", 3, 1, 4, true, true, 0, TEN_MB, false},
        InFlightCase{"RandomBurstWriteOnlyStreamsShortRegion", 1, 1, 4, true, true, 50,
                     SHORT_REGION, false},
        InFlightCase{"BurstQueued", 3, 16, 2, false, true, 33, TEN_MB, true},
        InFlightCase{"BurstQueuedWriteOnly", 1, 16, 2, false, true, 33, TEN_MB, false},
        InFlightCase{"RandomBurstQueued", 3, 8, 2, true, true, 0, TEN_MB, false}),
    [](const ::testing::TestParamInfo<InFlightCase>& info) { return info.param.name; });
