// What the tool windows read of the session rather than format themselves: the profile table
// they copy, a capacity check's verdict, and the rate of a check's first writes, from which
// the capacity window tells how long the check of every block would take. A real session on
// a fake engine and a quiet observer.
#include "run/run_session.h"

#include "fake_engine.h"
#include "scripted_user.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Answers every question so that a run may start, shows nothing and keeps no line.
class QuietObserver : public RunObserver, public RunOutputs {
  public:
    int64_t targetSize = 512 * 1024;
    int gateCalls = 0;
    // Latency ticks per second, as the report's stamp gives them.
    int64_t counterFrequency = 1000;

    bool confirmWriteTest(const wchar_t*, bool, bool) override {
        ++gateCalls;
        return true;
    }
    DWORD checkTargetOpens(const wchar_t*, uint32_t, int64_t* size, uint32_t* storage) override {
        *size = targetSize;
        *storage = 0;
        return NO_ERROR;
    }
    DeviceFacts deviceFacts(const wchar_t*) override { return UnknownDeviceFacts(); }
    bool closing() override { return false; }
    bool scanning() override { return false; }
    bool deleteFile(const wchar_t*) override { return false; }
    HWND boxOwner() override { return nullptr; }
    void startTimer(UINT_PTR, UINT) override {}
    void stopTimer(UINT_PTR) override {}
    void drainWorkerMessages() override {}
    void discardRunFinished() override {}
    void setLogging(bool) override {}
    void logLine(LogKind, const wchar_t*) override {}
    void timeStamp(wchar_t* buffer) override { wcscpy(buffer, L"STAMP"); }
    void reportStamp(ReportStamp* stamp) override {
        *stamp = ReportStamp{};
        stamp->counterFrequency = counterFrequency;
    }
    DWORD writeReportFile(const wchar_t*, const std::string&) override { return NO_ERROR; }
    bool takeLogLost() override { return false; }
    void runStarted(bool) override {}
    void slotShown(const TestSample&, bool) override {}
    void durationShown(int32_t) override {}
    void blockSizeMoved(uint32_t, bool) override {}
    void runEnded() override {}
    void runStateChanged() override {}
    void averageText(wchar_t* buffer, size_t capacity) override {
        wcsncpy(buffer, L"0 MB", capacity);
    }
    RateUnit rateUnit() override { return {1024, false}; }
    void updateNow() override {}
    void postClose() override {}
};

// Every step it stops hands back transfers timed at three ticks each.
class TimedEngine : public FakeEngine {
  public:
    bool stop(RunSummary* summary, DWORD timeoutMs) override {
        const bool answered = FakeEngine::stop(summary, timeoutMs);
        if (summary) {
            ClearLatency(summary->latency);
            for (int i = 0; i < 10; ++i)
                AddLatency(summary->latency, 3, false);
        }
        return answered;
    }
    using FakeEngine::stop;
};

class SessionTexts : public ::testing::Test {
  protected:
    ScriptedUser user; // the verdict's box
    QuietObserver observer;
    TimedEngine engine;
    RunSession session{engine, observer, observer, L""};

    RunRequest request(RunPurpose purpose, bool profile) const {
        RunRequest r{};
        r.purpose = purpose;
        r.profile = profile;
        wcscpy(r.record.targetPath, L"disk.img");
        r.record.streamCount = 1;
        r.fromToolWindow = true;
        return r;
    }

    // One slot of a step: bytes and transfers over a whole slot, at a place in the pass.
    void slot(uint64_t bytes, uint32_t transfers, int32_t percent = 0) {
        TestSample* sample = allocTestSample();
        *sample = {static_cast<uint32_t>(bytes / 1024), percent, 0, 0, bytes, transfers, 4096,
                   SLOT_MS};
        session.onSample(sample);
    }

    std::wstring verdict() const {
        wchar_t text[256];
        session.capacityVerdictText(text, std::size(text), 1024);
        return text;
    }

    void TearDown() override { session.stop(); }
};

// The text the profile window copies: the console's lines, the rows the target cannot hold
// among them, latency in the ticks of the counter the report states, CR LF after each.
TEST_F(SessionTexts, TheProfileTableIsTheConsoleLinesEachEndedByCrLf) {
    EXPECT_EQ(session.profileTableText(), L"");
    ASSERT_TRUE(session.start(request(RunPurpose::TEST, true)));
    ASSERT_TRUE(session.profileRunning());
    // 512 KiB holds no 1 MiB block: only the two rows of 4 KiB blocks run.
    slot(2000000, 500);
    session.onRunFinished();
    ASSERT_TRUE(session.profileRunning());
    slot(1000000, 250);
    session.onRunFinished();
    EXPECT_FALSE(session.profileRunning());
    EXPECT_EQ(session.profileTableText(),
              L"SEQ1M Q8T1 read: the target is smaller than one block, nothing measured\r\n"
              L"SEQ1M Q1T1 read: the target is smaller than one block, nothing measured\r\n"
              L"RND4K Q32T1 read: 4.0 MB/s 1000 IOPS p99 3000 us\r\n"
              L"RND4K Q1T1 read: 2.0 MB/s 500 IOPS p99 3000 us\r\n");
}

// The capacity window's figures: the mean rate of the first four slots a check writes, kept
// after the check and through a map, replaced by the next check's; its verdict as the box
// says it, until the next map or check starts.
TEST_F(SessionTexts, ACheckLeavesItsFirstWriteRateAndItsVerdict) {
    observer.targetSize = int64_t{64} << 20;
    EXPECT_EQ(session.firstWriteRate(), 0u);
    EXPECT_EQ(verdict(), L"");

    ASSERT_TRUE(session.start(request(RunPurpose::CAPACITY, false)));
    EXPECT_EQ(observer.gateCalls, 1) << "a check always writes";
    slot(5000000, 5, 1);  // 10 MB/s
    EXPECT_EQ(session.firstWriteRate(), 10000000u);
    slot(10000000, 10, 2);
    slot(15000000, 15, 3);
    slot(20000000, 20, 4);
    slot(50000000, 50, 5); // a fifth slot: not among the first
    slot(90000000, 90, 60); // reading back
    EXPECT_EQ(session.firstWriteRate(), 25000000u);
    EXPECT_EQ(session.firstWriteTargetSize(), int64_t{64} << 20);
    EXPECT_EQ(verdict(), L"") << "no verdict while the check runs";

    auto capacity = std::make_shared<CapacityResult>();
    capacity->present = true;
    capacity->verdict = CapacityVerdict::GENUINE;
    capacity->claimedBytes = int64_t{64} << 20;
    engine.pass.capacity = capacity;
    engine.pass.passComplete = true;
    session.onRunFinished();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(verdict(), L"Capacit\u00e0 autentica: l'unit\u00e0 contiene i 64.0 MB che dichiara.");
    EXPECT_EQ(session.firstWriteRate(), 25000000u) << "the estimate outlives its check";
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, verdict());

    engine.pass = RunSummary{};
    ASSERT_TRUE(session.start(request(RunPurpose::SURFACE_MAP, false)));
    EXPECT_EQ(verdict(), L"") << "a map under way leaves no verdict";
    slot(1000000, 1, 1);
    session.stop();
    EXPECT_EQ(session.firstWriteRate(), 25000000u) << "a map's reads tell nothing of writing";

    observer.targetSize = int64_t{32} << 20;
    ASSERT_TRUE(session.start(request(RunPurpose::CAPACITY, false)));
    slot(40000000, 40, 1);
    EXPECT_EQ(session.firstWriteRate(), 80000000u);
    EXPECT_EQ(session.firstWriteTargetSize(), int64_t{32} << 20);
}

} // namespace
