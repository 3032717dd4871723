// Streams side by side: each stream of a plain run goes through the whole slot on a thread of
// its own, on the fake device, which several threads call at once.
#include "engine_fixture.h"

#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * KB;

// The first fifty transfers of each stream meet in their calls: the n-th of each waits there
// until the n-th of every stream has come. Streams that took turns would never get there; the
// wait gives up after two seconds.
TEST_F(EngineTest, EveryStreamHasATransferInFlightAtOnce) {
    struct Case {
        const char* name;
        uint32_t modeRow;
        bool random;
    };
    const Case cases[] = {{"Reads", 0, false}, {"WritesAtRandom", 1, true}, {"Verify", 3, false}};
    constexpr int MEETINGS = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.transfers.clear();
        device.size = 64 * MB;
        device.content.assign(64 * MB, 0);
        engineRun.record.streamCount = 4;
        engineRun.record.modeIndex = c.modeRow;
        engineRun.record.randomAccess = c.random;
        std::mutex lock;
        std::map<HANDLE, int> calls;
        std::atomic<int> arrived[MEETINGS] = {};
        std::atomic<bool> gaveUp{false};
        device.duringCall = [&](const FakeTransfer& t) {
            int n = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                n = calls[t.handle]++;
            }
            if (n >= MEETINGS)
                return;
            ++arrived[n];
            const DWORD start = GetTickCount();
            while (arrived[n] < 4 && !gaveUp) {
                if (GetTickCount() - start > 2000)
                    gaveUp = true;
                SwitchToThread();
            }
        };
        runSlots(1);
        closeTarget(engineRun);
        device.duringCall = nullptr;
        EXPECT_FALSE(gaveUp) << "a stream waited for the others in vain";
        EXPECT_EQ(calls.size(), 4u) << "each stream on its own handle";
        for (const auto& [handle, count] : calls)
            EXPECT_GE(count, MEETINGS);
        EXPECT_EQ(device.overlapsInFlight, 0);
        EXPECT_EQ(shared.errorCount, 0u);
    }
}

// In order the streams share the target block after block: each pass writes every block once,
// stamped with that pass, however the streams meet, also where a start that is not a whole
// number of blocks makes the first pass's blocks straddle the others, and where the target
// holds fewer blocks than there are streams.
struct CoverCase {
    const char* name;
    int64_t size;
    uint32_t startPercent;
    bool pends; // else each transfer ends inside its call, which lets other threads in
};

class StreamsInOrder : public EngineTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(StreamsInOrder, WriteEveryBlockOncePerPass) {
    const CoverCase& c = GetParam();
    constexpr uint32_t BLOCK = 64 * KB;
    device.size = c.size;
    device.content.assign(static_cast<size_t>(c.size), 0);
    device.keepTransfers = false;
    if (c.pends)
        device.pends = [](const FakeTransfer&) { return true; };
    else
        device.duringCall = [](const FakeTransfer&) { SwitchToThread(); };
    // Pass by pass, the offsets written and how often.
    std::map<uint64_t, std::map<int64_t, int>> written;
    device.sawWrite = [&](const FakeTransfer& t, const uint8_t* data) {
        uint64_t stamp[3];
        memcpy(stamp, data, sizeof stamp);
        EXPECT_EQ(stamp[0], uint64_t(t.offset));
        ++written[stamp[2]][t.offset];
    };
    engineRun.record.modeIndex = 2; // write and read back
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = BLOCK;
    engineRun.record.startPercent = c.startPercent;
    runSlots(1);
    closeTarget(engineRun);
    device.sawWrite = nullptr;

    const int64_t start = engineRun.startPosition;
    const auto blocksFrom = [&](int64_t from) {
        std::vector<int64_t> offsets;
        for (int64_t at = from; c.size - at >= 512; at += BLOCK)
            offsets.push_back(at);
        return offsets;
    };
    ASSERT_GE(written.size(), 3u) << "the slot goes round the target more than twice";
    uint64_t blocks = 0;
    for (const auto& [pass, offsets] : written) {
        const std::vector<int64_t> expected = blocksFrom(pass == 0 ? start : 0);
        const bool last = pass == written.rbegin()->first;
        // The last pass, cut by the slot's end, covers the first of its blocks.
        ASSERT_LE(offsets.size(), expected.size()) << "pass " << pass;
        if (!last) {
            EXPECT_EQ(offsets.size(), expected.size()) << "pass " << pass;
        }
        for (size_t i = 0; i < offsets.size(); ++i) {
            const auto found = offsets.find(expected[i]);
            ASSERT_NE(found, offsets.end()) << "pass " << pass << " block " << i;
            EXPECT_EQ(found->second, 1) << "pass " << pass << " block " << i;
        }
        blocks += offsets.size();
    }
    EXPECT_EQ(reporter.samples()[0].transfers, blocks);
    // The next slot starts where the streams left off.
    const uint64_t lastPass = written.rbegin()->first;
    const size_t lastCount = written.rbegin()->second.size();
    const std::vector<int64_t> lastBlocks = blocksFrom(lastPass == 0 ? start : 0);
    if (lastCount < lastBlocks.size()) {
        EXPECT_EQ(engineRun.position, lastBlocks[lastCount]);
        EXPECT_EQ(engineRun.pass, lastPass);
    } else {
        EXPECT_EQ(engineRun.position, 0);
        EXPECT_EQ(engineRun.pass, lastPass + 1);
    }
    EXPECT_EQ(device.overlapsInFlight, 0);
    EXPECT_EQ(shared.errorCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, StreamsInOrder,
    ::testing::Values(CoverCase{"FromTheStart", 1 * MB, 0, true},
                      CoverCase{"FromTheStartInCall", 1 * MB, 0, false},
                      CoverCase{"UnalignedStart", 1 * MB + 1536, 33, true},
                      CoverCase{"UnalignedStartInCall", 1 * MB + 1536, 33, false},
                      // Three blocks and a half: streams lap each other all the time.
                      CoverCase{"FewerBlocksThanStreams", 224 * KB, 0, true},
                      CoverCase{"FewerBlocksThanStreamsInCall", 224 * KB, 0, false}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

// Streams that read small blocks in order take several at a time from their shared counter.
// Blocks a stream took and had not read when its slot ended are read at the start of its next
// slot, so that slot after slot every block is read once per pass, none left out and none
// twice: each block's reads, with the blocks still carried after the last slot, come to the
// passes that reached it.
class StreamsReadInOrder : public EngineTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(StreamsReadInOrder, ReadEveryBlockOncePerPassAcrossSlots) {
    const CoverCase& c = GetParam();
    constexpr uint32_t BLOCK = 4 * KB;
    device.size = c.size;
    if (c.pends)
        device.pends = [](const FakeTransfer&) { return true; };
    else
        device.duringCall = [](const FakeTransfer&) { SwitchToThread(); };
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = BLOCK;
    engineRun.record.startPercent = c.startPercent;
    runSlots(3);
    closeTarget(engineRun);

    std::map<int64_t, int> count;
    for (const FakeTransfer& t : device.transfers) {
        ASSERT_FALSE(t.write);
        ++count[t.offset];
    }
    bool carried = false;
    for (uint32_t i = 0; i < 4; ++i) {
        const StreamLane& lane = engineRun.crew->lanes[i];
        for (uint32_t k = lane.carriedUsed; k < lane.carriedCount; ++k, carried = true)
            ++count[lane.carried[k].offset];
    }
    EXPECT_TRUE(carried) << "some stream ended its slot with blocks still to read";

    std::map<int64_t, int> expected;
    const int64_t start = engineRun.startPosition;
    for (uint64_t pass = 0; pass <= engineRun.pass; ++pass)
        for (int64_t at = pass == 0 ? start : 0; c.size - at >= 512; at += BLOCK)
            if (pass < engineRun.pass || at < engineRun.position)
                ++expected[at];
    ASSERT_GE(engineRun.pass, 2u) << "the slots go round the target more than twice";
    EXPECT_EQ(count, expected);
    uint64_t sampled = 0;
    for (const SampleValues& sample : reporter.samples())
        sampled += sample.transfers;
    EXPECT_EQ(sampled, device.transfers.size());
    EXPECT_EQ(shared.errorCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, StreamsReadInOrder,
    ::testing::Values(CoverCase{"FromTheStart", 1 * MB, 0, true},
                      CoverCase{"FromTheStartInCall", 1 * MB, 0, false},
                      CoverCase{"UnalignedStart", 1 * MB + 1536, 33, true},
                      CoverCase{"UnalignedStartInCall", 1 * MB + 1536, 33, false},
                      // Fewer blocks than the streams take at once between them.
                      CoverCase{"FewerBlocksThanTaken", 40 * KB, 0, true}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

// A single pass with several streams writes every block once, nothing beyond, and ends.
TEST_F(EngineTest, ASinglePassOfStreamsWritesEveryBlockOnceAndEnds) {
    device.size = 1024 * KB;
    device.content.assign(1024 * KB, 0);
    engineRun.record.modeIndex = 1;
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = 64 * KB;
    engineRun.record.singlePass = true;
    startTestRun(engineRun, engineRun.record);
    EXPECT_FALSE(runSlot(engineRun)) << "the run ends with its pass";
    std::multiset<int64_t> offsets;
    for (const FakeTransfer& t : device.transfers) {
        EXPECT_TRUE(t.write);
        offsets.insert(t.offset);
    }
    ASSERT_EQ(offsets.size(), 16u);
    for (int64_t at = 0; at < 1024 * KB; at += 64 * KB) {
        EXPECT_EQ(offsets.count(at), 1u) << at;
        EXPECT_EQ(expectWrittenBlock(device.content.data() + at, 64 * KB, at), 0u);
    }
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, 1024u * KB);
    EXPECT_LT(samples[0].ms, SLOT_MS);
    EXPECT_EQ(engineRun.pass, 1u);
}

// Stop comes in the middle of a slot: each stream issues nothing after it saw it (at most the
// transfer it was about to issue), and the slot is reported with the time it really ran.
TEST_F(EngineTest, StopCutsTheSlotOfEveryStreamShort) {
    device.size = 64 * MB;
    engineRun.record.streamCount = 4;
    size_t transfersAtStop = 0;
    device.cost = [&](const FakeTransfer&, size_t index) {
        if (index == 700) {
            shared.pendingCommand = CMD_STOP;
            transfersAtStop = index + 1;
        }
        return FakePlatform::TICKS_PER_MS;
    };
    startTestRun(engineRun, engineRun.record);
    EXPECT_TRUE(runSlot(engineRun));
    EXPECT_FALSE(runSlot(engineRun));
    shared.pendingCommand = CMD_NONE;
    EXPECT_GE(device.transfers.size(), transfersAtStop);
    EXPECT_LE(device.transfers.size(), transfersAtStop + 3);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].ms, SLOT_MS);
    EXPECT_EQ(samples[1].ms, device.now() - SLOT_MS); // 1 ms a transfer
    EXPECT_LT(samples[1].ms, SLOT_MS);
    EXPECT_EQ(samples[0].transfers + samples[1].transfers, device.transfers.size());
    EXPECT_FALSE(runSummary(engineRun).ranItsDuration);
    // A stop that comes before a slot has begun posts no empty slot.
    shared.pendingCommand = CMD_STOP;
    EXPECT_FALSE(runSlot(engineRun));
    shared.pendingCommand = CMD_NONE;
    EXPECT_EQ(reporter.samples().size(), 2u);
}

// Every failure counts once: one error for each failed transfer, and one for a slot in which
// the target is gone, however many streams found it so. The slots keep their length.
struct StreamErrorCase {
    const char* name;
    DWORD error;
    std::function<bool(const FakeTransfer&)> fails;
    bool gone;
};

class StreamErrors : public EngineTest, public ::testing::WithParamInterface<StreamErrorCase> {};

TEST_P(StreamErrors, CountOnce) {
    const StreamErrorCase& c = GetParam();
    device.size = 16 * MB;
    device.failError = c.error;
    engineRun.record.streamCount = 4;
    std::atomic<int> failed{0};
    const auto fails = c.fails;
    device.fails = [&failed, fails](const FakeTransfer& t) {
        const bool fail = fails(t);
        failed += fail;
        return fail;
    };
    runSlots(3);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 3u);
    for (const SampleValues& s : samples)
        EXPECT_EQ(s.ms, SLOT_MS);
    if (c.gone) {
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].errors, uint32_t(i + 1)) << "slot " << i;
            EXPECT_EQ(samples[i].kilobytes, 0u) << "slot " << i;
        }
        EXPECT_LE(device.transfers.size(), 3u * 4) << "each stream fails once a slot at most";
    } else {
        EXPECT_EQ(samples.back().errors, uint32_t(failed.load()));
        uint64_t moved = 0;
        for (const SampleValues& s : samples)
            moved += s.transfers;
        EXPECT_EQ(moved + failed, device.transfers.size());
    }
    EXPECT_GT(failed, 0);
    // A stream that looked for the others' failure just before it came may still make its
    // call: one more transfer's millisecond each.
    EXPECT_GE(device.now(), 3 * SLOT_MS);
    EXPECT_LE(device.now(), 3 * SLOT_MS + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StreamErrors,
    ::testing::Values(StreamErrorCase{"TargetGone", ERROR_DEVICE_REMOVED,
                                      [](const FakeTransfer&) { return true; }, true},
                      StreamErrorCase{"EveryTransferFails", ERROR_CRC,
                                      [](const FakeTransfer&) { return true; }, false},
                      StreamErrorCase{"OneBlockFails", ERROR_CRC,
                                      [](const FakeTransfer& t) { return t.offset == 3 * MB; },
                                      false}),
    [](const ::testing::TestParamInfo<StreamErrorCase>& info) { return info.param.name; });

// Each stream times its transfers into a histogram of its own; the slot's end gathers them all
// into the run's.
TEST_F(EngineTest, EveryStreamsLatenciesReachTheRun) {
    device.size = 64 * MB;
    engineRun.record.streamCount = 4;
    engineRun.record.timeTransfers = true;
    runSlots(2);
    uint64_t transfers = 0;
    for (const SampleValues& s : reporter.samples())
        transfers += s.transfers;
    EXPECT_EQ(engineRun.latency.total, transfers);
    EXPECT_EQ(engineRun.latency.cycleTimed, 0u) << "each transfer is timed on its own";
    EXPECT_GE(LatencyPercentileTicks(engineRun.latency, 5000), FakePlatform::TICKS_PER_MS);
}

// A burst repeats each stream's own block. Streams that drew one block write it one at a time:
// a write burst leaves the later ones out, while reads of one block go together.
TEST_F(EngineTest, BurstStreamsThatDrewOneBlockWriteItOnce) {
    struct Case {
        const char* name;
        uint32_t modeRow;
        size_t streamsMoving;
    };
    const Case cases[] = {{"Reads", 0, 4}, {"Writes", 1, 1}, {"Verify", 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.transfers.clear();
        device.size = 1 * MB; // one block to draw from
        device.content.assign(1 * MB, 0);
        device.pends = [](const FakeTransfer&) { return true; };
        engineRun.record.modeIndex = c.modeRow;
        engineRun.record.streamCount = 4;
        engineRun.record.blockSize = 1 * MB;
        engineRun.record.randomAccess = true;
        engineRun.record.burst = true;
        runSlots(1);
        closeTarget(engineRun);
        std::set<HANDLE> handles;
        for (const FakeTransfer& t : device.transfers) {
            EXPECT_EQ(t.offset, 0);
            handles.insert(t.handle);
        }
        EXPECT_EQ(handles.size(), c.streamsMoving);
        EXPECT_EQ(device.overlapsInFlight, 0);
        EXPECT_EQ(shared.errorCount, 0u);
        EXPECT_GT(reporter.samples().back().transfers, 30u);
    }
}

} // namespace
