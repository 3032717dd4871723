// The command handshake with the real worker thread, on the fake device.
#include "engine_fixture.h"
#include "engine/transfer_loop.h"

#include <algorithm>

namespace {

class WorkerHandshake : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        device.keepTransfers = false;
        device.size = 64 * 1024 * 1024;
        commandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ackEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override {
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT)
            SendEngineCommand(CMD_QUIT);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(commandEvent);
        CloseHandle(ackEvent);
        commandEvent = ackEvent = nullptr;
        EngineTest::TearDown();
    }
    // Sends a command; true when it was acknowledged exactly once.
    bool sendOnce(uint32_t command) {
        SendEngineCommand(command);
        return WaitForSingleObject(ackEvent, 50) == WAIT_TIMEOUT;
    }
    void waitForSamples(size_t count) {
        for (int i = 0; i < 1000 && reporter.sampleCount() < count; ++i)
            Sleep(5);
    }
    HANDLE thread = nullptr;
};

TEST_F(WorkerHandshake, EachCommandIsTakenOnceAndQuitEndsTheThread) {
    const RunRecord run = engineRun.record;
    EXPECT_TRUE(sendOnce(CMD_STOP)); // idle: closes nothing and stays idle
    pendingRun = run;
    EXPECT_TRUE(sendOnce(CMD_START));
    waitForSamples(3);
    EXPECT_TRUE(sendOnce(CMD_STOP));
    const size_t afterStop = reporter.sampleCount();
    EXPECT_GE(afterStop, 3u);
    EXPECT_TRUE(sendOnce(CMD_START));
    EXPECT_TRUE(sendOnce(CMD_START)); // a start while running closes and starts again
    EXPECT_TRUE(sendOnce(CMD_QUIT));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), DWORD(WAIT_OBJECT_0));
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    EXPECT_EQ(exitCode, 0u);

    // Three starts opened the target three times; stop, restart and quit closed it each time.
    EXPECT_EQ(device.opened.size(), 3u);
    EXPECT_EQ(std::count(device.closed.begin(), device.closed.end(), FakePlatform::targetHandle()),
              3);
    EXPECT_EQ(streamSlots[0].handle, INVALID_HANDLE_VALUE);
    EXPECT_GT(reporter.sampleCount(), afterStop); // every start runs its first slot at once
}

TEST_F(WorkerHandshake, QuitWhileIdleEndsTheThread) {
    EXPECT_TRUE(sendOnce(CMD_QUIT));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(device.opened.empty());
    EXPECT_EQ(reporter.sampleCount(), 0u);
}

} // namespace
