// The command handshake of the Engine with its real worker thread, on the fake device.
#include "engine_fixture.h"
#include "engine/engine.h"
#include "engine/transfer_loop.h"

#include <algorithm>
#include <memory>

namespace {

// A real Engine, launched for one stream with the fixture's reporter; the tests look into the
// state it shares with its worker.
class WorkerHandshake : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        device.keepTransfers = false;
        device.size = 64 * 1024 * 1024;
        launchEngine();
    }
    void TearDown() override {
        // A transfer left hanging would keep the worker, and the test process, forever.
        device.releaseHungTransfers();
        engine.reset(); // quits a worker that is still there
        EngineTest::TearDown();
    }
    // A new engine in place of the last one, which goes (an abandoned one leaves its state).
    void launchEngine(uint32_t streams = 1) {
        engine = std::make_unique<Engine>();
        ASSERT_TRUE(engine->launch(reporter, streams, FIXTURE_SEED, false));
        ASSERT_NE(thread(), nullptr);
    }
    const EngineShared& state() const { return engine->shared(); }
    HANDLE thread() const { return state().workerThread; }
    // True when the command just sent was acknowledged exactly once.
    bool takenOnce() const { return WaitForSingleObject(state().ackEvent, 50) == WAIT_TIMEOUT; }
    bool startOnce(const RunRecord& record) {
        engine->start(record);
        return takenOnce();
    }
    bool stopOnce() { return engine->stop(nullptr, 10000) && takenOnce(); }
    bool quitOnce() {
        engine->quit();
        return !engine->abandoned() && takenOnce();
    }
    void waitForSamples(size_t count) {
        for (int i = 0; i < 1000 && reporter.sampleCount() < count; ++i)
            Sleep(5);
    }
    std::unique_ptr<Engine> engine;
};

TEST_F(WorkerHandshake, EachCommandIsTakenOnceAndQuitEndsTheThread) {
    const RunRecord run = engineRun.record;
    EXPECT_TRUE(stopOnce()); // idle: closes nothing and stays idle
    EXPECT_TRUE(startOnce(run));
    waitForSamples(3);
    EXPECT_TRUE(stopOnce());
    const size_t afterStop = reporter.sampleCount();
    EXPECT_GE(afterStop, 3u);
    EXPECT_TRUE(startOnce(run));
    EXPECT_TRUE(startOnce(run)); // a start while running closes and starts again
    EXPECT_TRUE(quitOnce());
    ASSERT_EQ(WaitForSingleObject(thread(), 10000), DWORD(WAIT_OBJECT_0));
    DWORD exitCode = 1;
    GetExitCodeThread(thread(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    // Three starts opened the target three times; stop, restart and quit closed it each time.
    EXPECT_EQ(device.opened.size(), 3u);
    EXPECT_EQ(std::count(device.closed.begin(), device.closed.end(), FakePlatform::targetHandle()),
              3);
    EXPECT_EQ(state().slots[0].handle, INVALID_HANDLE_VALUE);
    EXPECT_GT(reporter.sampleCount(), afterStop); // every start runs its first slot at once

    // Ended, the worker is sent nothing more.
    engine->quit();
    EXPECT_FALSE(engine->stop(nullptr, 10000));
    EXPECT_FALSE(engine->abandoned());
}

TEST_F(WorkerHandshake, QuitWhileIdleEndsTheThread) {
    EXPECT_TRUE(quitOnce());
    EXPECT_EQ(WaitForSingleObject(thread(), 10000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(device.opened.empty());
    EXPECT_EQ(reporter.sampleCount(), 0u);
}

TEST_F(WorkerHandshake, AStopReturnsOnceTheTargetIsClosed) {
    engine->start(engineRun.record);
    waitForSamples(2);
    RunSummary summary{};
    ASSERT_TRUE(engine->stop(&summary, 10000));
    // Nothing waited for: the handle is closed by the time the stop returns, so that a file
    // the run made can be removed at once.
    EXPECT_EQ(std::count(device.closed.begin(), device.closed.end(), FakePlatform::targetHandle()),
              1);
    EXPECT_EQ(state().slots[0].handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(summary.targetSize, device.size);
    EXPECT_FALSE(summary.workerLost);
    EXPECT_FALSE(engine->abandoned());
}

// Two engines side by side, each with its own worker: commands reach only the engine's own.
// (One runs at a time: the fake device serves one worker.)
TEST_F(WorkerHandshake, TwoEnginesAnswerApart) {
    Engine other;
    ASSERT_TRUE(other.launch(reporter, 1, FIXTURE_SEED, false));
    engine->start(engineRun.record);
    waitForSamples(2);
    other.quit();
    EXPECT_FALSE(other.abandoned());
    EXPECT_EQ(WaitForSingleObject(other.shared().workerThread, 10000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(thread(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_NE(state().slots[0].handle, INVALID_HANDLE_VALUE) << "the first one still runs";
    const size_t samples = reporter.sampleCount();
    waitForSamples(samples + 1);
    EXPECT_GT(reporter.sampleCount(), samples);
    RunSummary summary{};
    ASSERT_TRUE(engine->stop(&summary, 10000));
    EXPECT_EQ(state().slots[0].handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(summary.targetSize, device.size);
    EXPECT_EQ(std::count(device.closed.begin(), device.closed.end(), FakePlatform::targetHandle()),
              1);
}

// A read that never returns: within the limit the stop asks for it to be cancelled, and
// either the cancel ends it (the worker comes back with the failed transfer counted) or the
// worker is abandoned where it is. Either way the stop returns within its limit. One at a time,
// or queued where transfers end inside their calls (as under Wine), the worker is stuck in the
// read's call, or, with streams side by side, waits at the slot's end for the stream stuck in
// it; queued through the port (a device under Windows), the run goes on around the reads that
// do not come back, and the stop's close of the target waits for them. Each case has an
// engine of its own: an abandoned one is never sent a command again.
TEST_F(WorkerHandshake, AStopWaitsForAHangingTransferNoLongerThanItsLimit) {
    struct Case {
        const char* name;
        uint32_t depth;
        bool cancelEndsHang;
        uint32_t streams;
        bool pends; // transfers are still running when their calls return
    } cases[] = {{"in its call, the cancel ends it", 1, true, 1, false},
                 {"in its call, the drive ignores the cancel", 1, false, 1, false},
                 {"one of four streams, the cancel ends it", 1, true, 4, false},
                 {"one of four streams, the drive ignores the cancel", 1, false, 4, false},
                 {"queued, the cancel ends them", 8, true, 1, true},
                 {"queued, the drive ignores the cancel", 8, false, 1, true},
                 {"queued, in its call, the cancel ends it", 8, true, 1, false},
                 {"queued, in its call, the drive ignores the cancel", 8, false, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launchEngine(c.streams);
        device.cancels = 0;
        device.cancelEndsHang = c.cancelEndsHang;
        // Streams side by side go on past a block that hangs: only that one does.
        if (c.streams > 1)
            device.hangs = [](const FakeTransfer& t) { return t.offset == 8 * 1024 * 1024; };
        else
            device.hangs = [](const FakeTransfer& t) { return t.offset >= 8 * 1024 * 1024; };
        device.pends = [&c](const FakeTransfer&) { return c.pends; };
        engineRun.record.queueDepth = c.depth;
        engineRun.record.streamCount = c.streams;
        const size_t samplesBefore = reporter.sampleCount();
        engine->start(engineRun.record);
        const bool inItsCall = c.depth == 1 || !c.pends;
        if (inItsCall) {
            for (int i = 0; i < 2000 && device.callsHanging == 0; ++i)
                Sleep(5);
            ASSERT_EQ(device.callsHanging, 1);
        } else {
            waitForSamples(samplesBefore + 3); // past the reads that do not come back
            ASSERT_EQ(device.callsHanging, 0) << "a queued run waits for none of them";
        }

        constexpr DWORD LIMIT_MS = 600;
        RunSummary summary{};
        summary.slots = 12345; // left as it was by a worker that does not answer
        const DWORD before = GetTickCount();
        const bool answered = engine->stop(&summary, LIMIT_MS);
        const DWORD took = GetTickCount() - before;
        EXPECT_LT(took, LIMIT_MS + 400);
        EXPECT_GE(device.cancels, 1) << "the transfers in flight were asked to end";
        EXPECT_EQ(answered, c.cancelEndsHang);
        EXPECT_EQ(engine->abandoned(), !c.cancelEndsHang);
        if (answered) {
            // Queued, the cancelled reads end in the close, after the run's figures.
            if (inItsCall) {
                EXPECT_GE(summary.errors, 1u) << "the cancelled read failed";
            }
            EXPECT_EQ(state().slots[0].handle, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(summary.slots, 12345u);
            EXPECT_EQ(device.callsHanging, 1) << "the worker still waits for its read";
            // Released at last, it takes the stop it missed and closes the target.
            device.releaseHungTransfers();
            ASSERT_EQ(WaitForSingleObject(state().ackEvent, 10000), DWORD(WAIT_OBJECT_0));
            EXPECT_EQ(state().slots[0].handle, INVALID_HANDLE_VALUE);
            // Abandoned it stays: no stop nor quit reaches it again.
            EXPECT_FALSE(engine->stop(&summary, LIMIT_MS));
            EXPECT_EQ(summary.slots, 12345u);
            engine->quit();
            EXPECT_EQ(WaitForSingleObject(state().ackEvent, 50), DWORD(WAIT_TIMEOUT));
            EXPECT_EQ(WaitForSingleObject(thread(), 0), DWORD(WAIT_TIMEOUT));
        }
        device.hangs = nullptr;
        device.pends = nullptr;
        device.closed.clear();
    }
}

TEST(WorkerWaitLimit, TwiceTheSlowestTransferWithinFiveAndSixtySeconds) {
    struct Case {
        uint32_t slowestMs;
        DWORD limitMs;
    } cases[] = {
        {0, 5000},       {2500, 5000},    {2600, 5200},         {29999, 59998},
        {30001, 60000},  {1000000, 60000}, {0xFFFFFFFFu, 60000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkerWaitLimitMs(c.slowestMs), c.limitMs) << c.slowestMs;
}

// Every way a run moves data tells the engine how long its slowest transfer took.
struct SlowestCase {
    const char* name;
    uint32_t streams;
    uint32_t depth;
    RunPurpose purpose;
    uint32_t modeRow;
};

class SlowestTransfer : public EngineTest, public ::testing::WithParamInterface<SlowestCase> {};

TEST_P(SlowestTransfer, IsTheLongestOneTheRunCompleted) {
    const SlowestCase& c = GetParam();
    device.keepTransfers = false;
    device.size = 16 * 1024 * 1024;
    constexpr uint64_t SLOW_MS = 1700;
    // Once: the pass comes round to that block again and again.
    bool slowYet = false;
    device.cost = [&slowYet](const FakeTransfer& t, size_t) {
        const bool slow = t.offset == 2 * 1024 * 1024 && !slowYet;
        slowYet = slowYet || slow;
        return (slow ? SLOW_MS : 1) * FakePlatform::TICKS_PER_MS;
    };
    engineRun.record.streamCount = c.streams;
    engineRun.record.queueDepth = c.depth;
    engineRun.record.purpose = c.purpose;
    engineRun.record.modeIndex = c.modeRow;
    engineRun.record.blockSize = 1024 * 1024;
    shared.slowestTransferMs = 0;
    runSlots(8);
    EXPECT_GE(shared.slowestTransferMs.load(), SLOW_MS);
    // Others in flight beside it may take as long as it, plus their own time.
    EXPECT_LT(shared.slowestTransferMs.load(), SLOW_MS + 100);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfMovingData, SlowestTransfer,
    ::testing::Values(SlowestCase{"OneStream", 1, 1, RunPurpose::TEST, 0},
                      SlowestCase{"FourStreamsWriteRead", 4, 1, RunPurpose::TEST, 2},
                      SlowestCase{"Queued", 1, 8, RunPurpose::TEST, 0},
                      SlowestCase{"Map", 1, 1, RunPurpose::SURFACE_MAP, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
