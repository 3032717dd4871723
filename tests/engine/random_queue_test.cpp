// Random access and transfers in flight, on the fake device: where the offsets fall, whether
// a queue really keeps its depth without reusing a buffer, and whether verify still sees a
// block that landed in the wrong place.
#include "engine_fixture.h"

#include "engine/random_offsets.h"
#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * KB;

struct AccessCase {
    const char* name;
    bool random;
    uint32_t depth;
    uint32_t modeRow;
    uint32_t streams;
    uint32_t block;
};

class AccessAndDepth : public EngineTest, public ::testing::WithParamInterface<AccessCase> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const AccessCase& c = GetParam();
        device.size = 4 * MB;
        device.content.assign(4 * MB, 0);
        // Opened without buffering, as every target is: misaligned transfers fail.
        engineRun.record.modeIndex = c.modeRow;
        engineRun.record.streamCount = c.streams;
        engineRun.record.blockSize = c.block;
        engineRun.record.randomAccess = c.random;
        engineRun.record.queueDepth = c.depth;
        engineRun.record.randomSeed = 7;
        engineRun.record.startPercent = 25; // the region is the last 3 MiB
        // As a device under Windows: a queued transfer is still running when its call returns.
        device.pends = [&c](const FakeTransfer&) { return c.depth > 1; };
    }
};

TEST_P(AccessAndDepth, OffsetsStayAlignedInTheRegionAndNoBufferIsReusedInFlight) {
    const AccessCase& c = GetParam();
    runSlots(2);
    const uint32_t inFlight = c.streams * c.depth;
    EXPECT_EQ(device.ambiguousHandleWaits, 0);
    if (c.depth > 1) {
        EXPECT_TRUE(device.portCreated) << "the first transfer still running ties the port";
        EXPECT_EQ(device.maxInFlight, inFlight);
        EXPECT_EQ(device.minInFlightAtDequeue, inFlight) << "a transfer is issued when one ends";
        EXPECT_EQ(device.buffersReused, 0);
        EXPECT_EQ(device.recordsReused, 0);
    } else {
        EXPECT_FALSE(device.portCreated) << "depth 1 runs as it always has";
    }
    const SampleValues last = reporter.samples().back();
    EXPECT_EQ(last.errors, 0u);
    EXPECT_GT(last.bytes, 0u);

    const int64_t regionStart = 1 * MB;
    std::set<int64_t> writes;
    std::set<int64_t> reached;
    bool outOfOrder = false;
    int64_t previous = -1;
    for (const FakeTransfer& t : device.transfers) {
        EXPECT_EQ(t.offset % c.block, 0) << t.offset;
        EXPECT_GE(t.offset, c.random ? regionStart : 0) << t.offset;
        EXPECT_LE(t.offset + t.length, 4 * MB) << t.offset;
        EXPECT_EQ(t.length, c.block);
        if (t.write) {
            writes.insert(t.offset);
        } else if (c.modeRow >= 2) {
            EXPECT_TRUE(writes.count(t.offset)) << "a read-back reads what was just written";
        }
        reached.insert(t.offset);
        outOfOrder = outOfOrder || t.offset < previous;
        previous = t.offset;
    }
    if (c.random && c.block == 64 * KB) {
        EXPECT_TRUE(outOfOrder);
        // The fake's 1 ms transfers give hundreds per slot: every block of the region shows.
        EXPECT_EQ(reached.size(), size_t((4 * MB - regionStart) / c.block));
    }
    closeTarget(engineRun);
    EXPECT_EQ(device.queuedInFlight(), 0u) << "nothing in flight once the target is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, AccessAndDepth,
    ::testing::Values(
        AccessCase{"SequentialReadDepth1", false, 1, 0, 1, 64 * KB},
        AccessCase{"RandomReadDepth1", true, 1, 0, 1, 64 * KB},
        AccessCase{"RandomReadTwoStreamsDepth1", true, 1, 0, 2, 64 * KB},
        AccessCase{"SequentialReadDepth8", false, 8, 0, 1, 64 * KB},
        AccessCase{"RandomReadDepth32", true, 32, 0, 1, 64 * KB},
        AccessCase{"RandomReadFourStreamsDepth4", true, 4, 0, 4, 64 * KB},
        AccessCase{"RandomWriteDepth1", true, 1, 1, 1, 64 * KB},
        AccessCase{"RandomWriteDepth32", true, 32, 1, 1, 64 * KB},
        AccessCase{"SequentialWriteReadDepth8", false, 8, 2, 1, 64 * KB},
        AccessCase{"RandomWriteReadDepth1", true, 1, 2, 1, 64 * KB},
        AccessCase{"RandomWriteReadDepth16", true, 16, 2, 2, 64 * KB},
        AccessCase{"RandomVerifyDepth1", true, 1, 3, 1, 64 * KB},
        AccessCase{"RandomVerifyDepth32", true, 32, 3, 1, 64 * KB},
        AccessCase{"RandomVerifyFourKilobytesDepth32", true, 32, 3, 1, 4 * KB}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// A drive that stores one block at the wrong place: under random access and with transfers in
// flight, verify still reads it back as an error.
class MisplacedWrite : public EngineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MisplacedWrite, VerifyCatchesIt) {
    device.size = 1 * MB;
    device.content.assign(1 * MB, 0);
    device.place = [](const FakeTransfer& t) {
        return t.write && t.offset == 5 * 64 * KB ? t.offset + 64 * KB : t.offset;
    };
    engineRun.record.modeIndex = 3;
    engineRun.record.randomAccess = true;
    engineRun.record.queueDepth = GetParam();
    engineRun.record.randomSeed = 99;
    runSlots(2);
    const SampleValues last = reporter.samples().back();
    EXPECT_GT(last.errors, 0u);
    EXPECT_GT(last.bytes, 0u) << "the other blocks verify";
}

INSTANTIATE_TEST_SUITE_P(Engine, MisplacedWrite, ::testing::Values(1u, 8u));

TEST_F(EngineTest, QueuedReadsCountEveryTransferAndItsLatency) {
    device.size = 4 * MB;
    engineRun.record.blockSize = 4 * KB;
    engineRun.record.randomAccess = true;
    engineRun.record.queueDepth = 32;
    engineRun.record.timeTransfers = true;
    runSlots(1);
    const SampleValues sample = reporter.samples().back();
    // One transfer ends per fake millisecond: a 500 ms slot counts about 500 of them.
    EXPECT_GE(sample.transfers, 490u);
    EXPECT_LE(sample.transfers, 500u);
    EXPECT_EQ(sample.bytes, uint64_t{sample.transfers} * 4 * KB);
    EXPECT_EQ(engineRun.latency.total, sample.transfers);
    EXPECT_EQ(engineRun.latency.cycleTimed, 0u) << "each transfer is timed on its own";
    EXPECT_EQ(runSummary(engineRun).queueDepth, 32u);
}

// Every transfer that ends counts in the slot in which it ended, and a timed run posts all its
// slots on time, however many transfers are in flight: 1 GiB of them here, issued as under
// Wine (each done inside its call) or ending only when the engine waits for one.
struct DeepQueueCase {
    const char* name;
    uint32_t streams;
    uint32_t depth;
    uint32_t block;
    uint32_t costMs; // per transfer
    bool endsInCall;
    uint32_t seconds;
};

class DeepQueue : public EngineTest, public ::testing::WithParamInterface<DeepQueueCase> {};

TEST_P(DeepQueue, CountsEachTransferInTheSlotItEndedInAndPostsEverySlot) {
    const DeepQueueCase& c = GetParam();
    struct Slot {
        uint64_t closedAt;
        uint64_t bytes;
        uint32_t transfers;
    };
    struct ClockedReporter : EngineReporter {
        FakePlatform* device;
        std::vector<Slot> slots;
        void postSample(TestSample* sample) override {
            slots.push_back({device->clock, sample->bytes, sample->transfers});
            freeTestSample(sample);
        }
        void postBlockSizeChanged(uint32_t) override {}
        void postRunFinished() override {}
    } clocked;
    clocked.device = &device;
    shared.reporter = &clocked;
    device.size = 4096 * MB;
    device.queuedEndInCall = c.endsInCall;
    // Where transfers do not end inside their calls, the first one shows it and ties the
    // target to the port.
    device.pends = [&c](const FakeTransfer&) { return !c.endsInCall; };
    device.cost = [&c](const FakeTransfer&, size_t) {
        return uint64_t{c.costMs} * FakePlatform::TICKS_PER_MS;
    };
    engineRun.record.streamCount = c.streams;
    engineRun.record.queueDepth = c.depth;
    engineRun.record.blockSize = c.block;
    engineRun.record.durationSeconds = c.seconds;
    startTestRun(engineRun, engineRun.record);
    ASSERT_EQ(engineRun.queue.depth, c.depth);
    while (runSlot(engineRun)) {
    }
    ASSERT_EQ(clocked.slots.size(), 2 * c.seconds);
    EXPECT_EQ(device.portCreated, !c.endsInCall);
    EXPECT_EQ(engineRun.slotsRun, 2 * c.seconds);
    uint64_t openedAt = 0;
    for (size_t i = 0; i < clocked.slots.size(); ++i) {
        const Slot& slot = clocked.slots[i];
        uint32_t ended = 0;
        for (uint64_t end : device.transferEnds)
            if (end != UINT64_MAX && end > openedAt && end <= slot.closedAt)
                ++ended;
        EXPECT_EQ(slot.transfers, ended) << "slot " << i;
        EXPECT_EQ(slot.bytes, uint64_t{slot.transfers} * c.block) << "slot " << i;
        // Each slot closes on time: at its deadline, or within one transfer of it.
        EXPECT_LE(slot.closedAt, ((i + 1) * SLOT_MS + c.costMs) * FakePlatform::TICKS_PER_MS)
            << "slot " << i;
        openedAt = slot.closedAt;
    }
    // The device is never idle: each slot moves what the device does in 500 ms.
    EXPECT_GE(clocked.slots.front().transfers, SLOT_MS / c.costMs - 1);
    EXPECT_GE(clocked.slots.back().transfers, SLOT_MS / c.costMs - 1);
    shared.reporter = &reporter;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, DeepQueue,
    ::testing::Values(
        DeepQueueCase{"OneGibibyteAsUnderWineOneSecond", 16, 64, 1 * MB, 1, true, 1},
        DeepQueueCase{"OneGibibyteAsUnderWineThreeSeconds", 16, 64, 1 * MB, 1, true, 3},
        DeepQueueCase{"OneGibibyteEndingWhenAwaited", 16, 64, 1 * MB, 1, false, 2},
        DeepQueueCase{"SlowLargeBlocksAsUnderWine", 4, 16, 4 * MB, 7, true, 2},
        DeepQueueCase{"SmallBlocksDeepAsUnderWine", 16, 64, 4 * KB, 1, true, 1}),
    [](const ::testing::TestParamInfo<DeepQueueCase>& info) { return info.param.name; });

// Where transfers end inside their calls the queue goes without a port; the first one seen
// still running after its call is awaited on its handle, alone in flight, and ties the target
// to the port; where no port can be had, each such transfer is awaited in its turn. Every case
// moves data without errors, meets no bytes in flight and never waits on the handle while
// another transfer runs.
class PortlessQueue : public FakePlatform {
  public:
    bool portsRefused = false;
    HANDLE createCompletionPort(HANDLE file) override {
        if (portsRefused) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return FakePlatform::createCompletionPort(file);
    }
};

TEST_F(EngineTest, AQueueTakesAPortOnlyOnceATransferIsSeenRunning) {
    struct Case {
        const char* name;
        uint32_t pendsAfterMs; // UINT32_MAX: never
        bool portsRefused;
        uint32_t modeRow;
        bool port; // expected
    } cases[] = {
        {"every transfer ends in its call", UINT32_MAX, false, 0, false},
        {"every transfer ends in its call, verified", UINT32_MAX, false, 3, false},
        {"transfers run on from the first one", 0, false, 0, true},
        {"transfers run on from the middle of the first slot", 200, false, 3, true},
        {"transfers run on and no port can be had", 0, true, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortlessQueue queueDevice;
        queueDevice.portsRefused = c.portsRefused;
        queueDevice.size = 4 * MB;
        queueDevice.content.assign(4 * MB, 0);
        queueDevice.pends = [&](const FakeTransfer&) {
            return queueDevice.clock >= uint64_t{c.pendsAfterMs} * FakePlatform::TICKS_PER_MS;
        };
        setDevicePlatform(&queueDevice);
        engineRun.record.modeIndex = c.modeRow;
        engineRun.record.randomAccess = true;
        engineRun.record.blockSize = 4 * KB;
        engineRun.record.queueDepth = 8;
        engineRun.record.randomSeed = 3;
        const size_t samplesBefore = reporter.sampleCount();
        runSlots(2);
        closeTarget(engineRun);
        EXPECT_EQ(queueDevice.portCreated, c.port);
        EXPECT_EQ(queueDevice.ambiguousHandleWaits, 0);
        EXPECT_EQ(queueDevice.overlapsInFlight, 0);
        EXPECT_EQ(queueDevice.buffersReused, 0);
        EXPECT_EQ(shared.errorCount, 0u);
        const std::vector<SampleValues> all = reporter.samples();
        ASSERT_EQ(all.size(), samplesBefore + 2);
        for (size_t i = samplesBefore; i < all.size(); ++i) {
            const SampleValues& sample = all[i];
            EXPECT_GT(sample.transfers, 0u);
            EXPECT_EQ(sample.bytes, uint64_t{sample.transfers} * 4 * KB);
        }
        setDevicePlatform(&device);
    }
}

// A transfer that ended inside its call is timed to the end of that call, not to when the
// queue took it: 3 ms each here, where the eighth waited for seven others to be issued.
TEST_F(EngineTest, ATransferThatEndedInItsCallIsTimedByItsCall) {
    device.size = 4 * MB;
    device.cost = [](const FakeTransfer&, size_t) { return 3 * FakePlatform::TICKS_PER_MS; };
    engineRun.record.queueDepth = 8;
    engineRun.record.timeTransfers = true;
    runSlots(1);
    ASSERT_FALSE(device.portCreated);
    ASSERT_GT(engineRun.latency.total, 100u);
    EXPECT_EQ(engineRun.latency.maxTicks, 3 * FakePlatform::TICKS_PER_MS);
    EXPECT_EQ(engineRun.latency.cycleTimed, 0u);
}

TEST_F(EngineTest, QueuedTransfersThatFailAreCountedAndTheRunGoesOn) {
    device.size = 1 * MB;
    engineRun.record.randomAccess = true;
    engineRun.record.queueDepth = 4;
    device.fails = [](const FakeTransfer& t) { return t.offset == 0; };
    runSlots(1);
    const SampleValues sample = reporter.samples().back();
    EXPECT_GT(sample.errors, 0u);
    EXPECT_GT(sample.bytes, 0u);
}

TEST_F(EngineTest, QueuedRunOnAGoneTargetRestsOutTheSlot) {
    device.size = 1 * MB;
    engineRun.record.queueDepth = 8;
    device.fails = [](const FakeTransfer&) { return true; };
    device.failError = ERROR_DEVICE_NOT_CONNECTED;
    runSlots(1);
    EXPECT_GT(device.sleeps, 0) << "the slot sleeps instead of spinning on failures";
    EXPECT_LT(reporter.samples().back().errors, 200u);
}

TEST_F(EngineTest, WarmUpSlotsAreNeitherPostedNorCounted) {
    device.size = 1 * MB;
    engineRun.record.durationSeconds = 1;
    engineRun.record.warmupSlots = 2;
    engineRun.record.timeTransfers = true;
    device.fails = [this](const FakeTransfer&) { return device.clock < 400 * FakePlatform::TICKS_PER_MS; };
    startTestRun(engineRun, engineRun.record);
    int slots = 1;
    while (runSlot(engineRun))
        ++slots;
    EXPECT_EQ(slots, 4) << "two slots of warm-up, then the run's own two";
    EXPECT_EQ(reporter.samples().size(), 2u);
    const RunSummary summary = runSummary(engineRun);
    EXPECT_EQ(summary.slots, 2u);
    EXPECT_TRUE(summary.ranItsDuration);
    EXPECT_EQ(summary.errors, 0u) << "the warm-up's errors are not the run's";
    EXPECT_EQ(summary.latency.total, reporter.samples()[0].transfers + reporter.samples()[1].transfers);
}

// Stopped in its warm-up, a run has counted nothing, and what it timed is no latency of it.
TEST_F(EngineTest, ARunStoppedInItsWarmUpHasNoLatency) {
    device.size = 1 * MB;
    engineRun.record.warmupSlots = 2;
    engineRun.record.timeTransfers = true;
    engineRun.record.queueDepth = 8;
    startTestRun(engineRun, engineRun.record);
    EXPECT_TRUE(runSlot(engineRun));
    device.cost = [this](const FakeTransfer&, size_t) {
        if (device.clock >= 700 * FakePlatform::TICKS_PER_MS) // in the second warm-up slot
            shared.pendingCommand = CMD_STOP;
        return FakePlatform::TICKS_PER_MS;
    };
    EXPECT_FALSE(runSlot(engineRun));
    device.cost = nullptr; // closing waits for what is in flight: no Stop comes after the test
    shared.pendingCommand = CMD_NONE;
    EXPECT_GT(engineRun.latency.total, 0u) << "the warm-up was timed";
    const RunSummary summary = runSummary(engineRun);
    EXPECT_EQ(summary.slots, 0u);
    EXPECT_EQ(summary.latency.total, 0u);
    EXPECT_EQ(summary.latency.maxTicks, 0u);
    EXPECT_TRUE(reporter.samples().empty());
}

TEST_F(EngineTest, ASeedRepeatsItsOffsetsAndAnotherSeedDoesNot) {
    auto offsetsOf = [this](uint32_t seed) {
        device.transfers.clear();
        device.clock = 0;
        engineRun.record.randomAccess = true;
        engineRun.record.randomSeed = seed;
        device.size = 64 * MB;
        startTestRun(engineRun, engineRun.record);
        for (int i = 0; i < 50; ++i)
            runCycle(engineRun);
        return device.offsets(false);
    };
    const std::vector<int64_t> first = offsetsOf(1234);
    EXPECT_EQ(offsetsOf(1234), first);
    EXPECT_NE(offsetsOf(1235), first);
}

TEST_F(EngineTest, RandomBurstRepeatsTheSameBlocks) {
    device.size = 64 * MB;
    engineRun.record.randomAccess = true;
    engineRun.record.burst = true;
    engineRun.record.streamCount = 2;
    startTestRun(engineRun, engineRun.record);
    for (int i = 0; i < 10; ++i)
        runCycle(engineRun);
    const std::vector<int64_t> offsets = device.offsets(false);
    ASSERT_EQ(offsets.size(), 20u);
    EXPECT_NE(offsets[0], offsets[1]) << "each stream has its own block";
    for (size_t i = 2; i < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], offsets[i % 2]);
}

// The generator over 64 equal buckets: a chi-square far above its 63 degrees of freedom (here,
// above the 1-in-100,000 level) would show draws that favour some part of the disk.
TEST(RandomOffsets, DrawsSpreadEvenlyOverTheBlocks) {
    for (uint32_t seed : {0u, 1u, 4294967295u}) {
        uint64_t state = StreamRandomSeed(seed, 3);
        constexpr int BUCKETS = 64;
        constexpr int DRAWS = 64000;
        int counts[BUCKETS] = {};
        for (int i = 0; i < DRAWS; ++i)
            ++counts[RandomBelow(state, 1000003) * BUCKETS / 1000003];
        double chi = 0;
        const double expected = double(DRAWS) / BUCKETS;
        for (int n : counts)
            chi += (n - expected) * (n - expected) / expected;
        EXPECT_LT(chi, 120.0) << "seed " << seed;
    }
}

struct RegionCase {
    int64_t start;
    int64_t size;
    uint32_t block;
    int64_t first;
    uint64_t count;
};

TEST(RandomOffsets, RegionIsTheWholeAlignedBlocksFromTheStart) {
    const RegionCase cases[] = {
        {0, 1 * MB, 64 * KB, 0, 16},
        {512, 1 * MB, 64 * KB, 64 * KB, 15},        // the start rounds up to a block
        {0, 1 * MB + 4096, 64 * KB, 0, 16},         // a partial block at the end is left out
        {768 * KB, 800 * KB, 64 * KB, 768 * KB, 0}, // less than one block: its start
        {0, 0, 4096, 0, 0},
    };
    for (const RegionCase& c : cases) {
        const BlockRegion region = RandomRegion(c.start, c.size, c.block);
        EXPECT_EQ(region.first, c.first) << c.start << " " << c.size;
        EXPECT_EQ(region.count, c.count) << c.start << " " << c.size;
    }
}

TEST(QueueDepth, StaysWithinItsRangeAndTheMemoryOfAStream) {
    const struct {
        uint32_t asked, block, depth;
    } cases[] = {
        {0, 4096, 1},         {1, 4096, 1},          {32, 4096, 32},
        {200, 4096, 64},      {8, 1 << 20, 8},       {64, 1 << 20, 64},
        {64, 2 << 20, 32},    {8, 16 << 20, 4},      {2, 64u << 20, 1},
        {8, 0, 4}, // unknown block: as the largest
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueueDepthForBlock(c.asked, c.block), c.depth) << c.asked << " x " << c.block;
}

} // namespace
