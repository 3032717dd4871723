// The checks before a run starts, in the order the user meets them, against an observer that
// answers only what the checks may ask.
#include "run/check_request.h"

#include "common/text.h"
#include "output/json_report.h"
#include "output/results_log.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int64_t MIB = 1024 * 1024;

// Answers the gate, the window's closing and the open check, and records them in order;
// anything else a check asks fails the test.
class StrictObserver : public RunObserver {
  public:
    // Each question the observer answers appends its name here, so a test can compare the exact
    // order of gate, closing and open.
    std::vector<std::string> calls;
    // The gate's answer: false makes the check stop right after the gate and fail.
    bool gateAgrees = true;
    // When set, the gate call turns isClosing on, so the closing() call that follows reports a
    // window that closed while the gate's box was up.
    bool closesDuringGate = false;
    // The answer closing() gives; a test sets it directly for a window that is already closing
    // before any check.
    bool isClosing = false;
    // What checkTargetOpens returns; NO_ERROR lets the check go on, and any other value must be
    // said as the reason the target did not open.
    DWORD openError = NO_ERROR;
    // Reported as the target's size; 64 MiB passes the size checks of the default request, which
    // needs one 512-byte sector.
    int64_t size = 64 * MIB;
    // Copied unchanged into the storage out-parameter, so a test can see it reach
    // CheckedTarget.storage.
    uint32_t storage = 0;
    // What the gate and the open check were asked about.
    std::wstring gateTarget;
    bool gateSkip = false;
    bool gateScripted = false;
    // What the open check was asked about, compared against the fixture's target and the mode code
    // expected for the row.
    std::wstring openedTarget;
    uint32_t openedMode = 0;

    // Records the call and its arguments, then latches isClosing if closesDuringGate is set,
    // before it returns gateAgrees.
    bool confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation,
                          bool scripted) override {
        calls.push_back("gate");
        gateTarget = targetPath;
        gateSkip = skipConfirmation;
        gateScripted = scripted;
        // The OR keeps a window that was already closing closed; the gate can only turn closing
        // on, never off.
        isClosing = isClosing || closesDuringGate;
        return gateAgrees;
    }
    bool closing() override {
        calls.push_back("closing");
        return isClosing;
    }
    // The size and storage are written through the out-pointers even when an error is returned;
    // refusal tests therefore look at the fixture's checked value, not at these fields.
    DWORD checkTargetOpens(const wchar_t* targetPath, uint32_t modeCode, int64_t* targetSize,
                           uint32_t* storageWarnings) override {
        calls.push_back("open");
        openedTarget = targetPath;
        openedMode = modeCode;
        *targetSize = size;
        *storageWarnings = storage;
        return openError;
    }

    // Every remaining override reports an unexpected call; its return value exists only to satisfy
    // the signature.
    DeviceFacts deviceFacts(const wchar_t*) override {
        unexpected("deviceFacts");
        return UnknownDeviceFacts();
    }
    bool scanning() override { return unexpected("scanning"); }
    bool deleteFile(const wchar_t*) override { return unexpected("deleteFile"); }
    HWND boxOwner() override {
        unexpected("boxOwner");
        return nullptr;
    }
    void startTimer(UINT_PTR, UINT) override { unexpected("startTimer"); }
    void stopTimer(UINT_PTR) override { unexpected("stopTimer"); }
    void drainWorkerMessages() override { unexpected("drainWorkerMessages"); }
    void discardRunFinished() override { unexpected("discardRunFinished"); }
    void runStarted(bool) override { unexpected("runStarted"); }
    void slotShown(const TestSample&, bool) override { unexpected("slotShown"); }
    void durationShown(int32_t) override { unexpected("durationShown"); }
    void blockSizeMoved(uint32_t, bool) override { unexpected("blockSizeMoved"); }
    void runEnded() override { unexpected("runEnded"); }
    void runStateChanged() override { unexpected("runStateChanged"); }
    void averageText(wchar_t*, size_t) override { unexpected("averageText"); }
    RateUnit rateUnit() override {
        unexpected("rateUnit");
        return {1024, false};
    }
    void updateNow() override { unexpected("updateNow"); }
    void postClose() override { unexpected("postClose"); }

  private:
    // ADD_FAILURE is non-fatal, so the test goes on and reports every stray question; returning
    // false lets the bool overrides return this result directly.
    bool unexpected(const char* method) {
        ADD_FAILURE() << "a check before a start asked the observer for " << method;
        return false;
    }
};

using Calls = std::vector<std::string>;

// Each test gets a fresh temporary folder holding a 4096-byte target, a strict observer, the list
// of texts the check said, and a CheckedTarget preset to sentinels.
class CheckRequestTest : public ::testing::Test {
  protected:
    TempDir folder;
    // Members initialise in declaration order, so folder exists before its file path is taken
    // here.
    const std::wstring target = folder.file(L"target.bin");
    StrictObserver observer;
    std::vector<std::wstring> said;
    // The sentinels are -1 for the size and all ones for storage, which no observer in these tests
    // reports, so an unchanged value shows the check handed nothing out.
    CheckedTarget checked{-1, 0xFFFFFFFF};

    void SetUp() override {
        // The target is a real 4096-byte file; the ASSERT ends the test at once if it cannot be
        // written.
        ASSERT_TRUE(writeFileBytes(target, std::vector<uint8_t>(4096, 7)));
        // ResultsLog is global state, so each test starts with no log path unless it calls setLog.
        ResultsLog.path[0] = L'\0';
    }
    // The log is the output library's own: no test leaves it set for the next.
    void TearDown() override { ResultsLog.path[0] = L'\0'; }

    // Builds a TEST run on the fixture's target with 64 KiB blocks and one stream;
    // value-initialisation leaves the report path empty, consent and scripted false, and the start
    // percent 0.
    RunRequest request(uint32_t modeRow) const {
        RunRequest r{};
        r.purpose = RunPurpose::TEST;
        CopyBounded(r.record.targetPath, TARGET_PATH_UNITS, target.c_str());
        r.record.modeIndex = modeRow;
        r.record.blockSize = 65536;
        r.record.streamCount = 1;
        return r;
    }
    // Each text the check says is collected in said, and a passing check fills the fixture's
    // checked.
    bool check(const RunRequest& r) {
        return CheckRequest(
            r, observer, [&](const wchar_t* text) { said.emplace_back(text); }, &checked);
    }
    // The copy is bounded by the global array's own size; an empty path leaves an empty string,
    // which means no log.
    void setLog(const std::wstring& path) {
        CopyBounded(ResultsLog.path, std::size(ResultsLog.path), path.c_str());
    }
};

// Where the log and the report go is checked first, the log before the report: a problem
// there is said, and nothing else is asked.
TEST_F(CheckRequestTest, ALogOrReportPathProblemIsSaidBeforeAnythingIsAsked) {
    struct Case {
        const char* name;
        std::wstring log; // empty: no log
        std::wstring report;
        const wchar_t* said;
    };
    const std::wstring besideLog = folder.file(L"log.txt");
    const std::wstring besideReport = folder.file(L"report.json");
    // In the first case both the log and the report are wrong, but only the log's text is
    // expected: the log is checked first, and the check stops at its first problem.
    const Case cases[] = {
        {"the log on a device, the report too", L"\\\\.\\X:", L"\\\\.\\Y:", LOG_ON_DEVICE_TEXT},
        {"the log on the target", target, besideReport, LOG_ON_TARGET_TEXT},
        {"the report on a device", besideLog, L"NUL", REPORT_ON_DEVICE_TEXT},
        {"the report on the target, no log", L"", target, REPORT_ON_TARGET_TEXT},
        {"the report on the log", besideLog, besideLog, REPORT_ON_LOG_TEXT},
    };
    // Each case is run for a read and for a write: path problems come before the gate, so even a
    // write asks the observer nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t modeRow : {MODE_ROW_READ, MODE_ROW_WRITE}) {
            // A fresh observer resets the call list and every answer between iterations.
            observer = StrictObserver{};
            said.clear();
            setLog(c.log);
            RunRequest r = request(modeRow);
            CopyBounded(r.report, REQUEST_REPORT_UNITS, c.report.c_str());
            EXPECT_FALSE(check(r));
            EXPECT_TRUE(observer.calls.empty());
            EXPECT_EQ(said, std::vector<std::wstring>{c.said});
        }
    }
}

// Then the gate, only for a run that writes; then whether the window is closing (a box of
// the gate may have been open while it was closed); last the target itself. The gate's
// refusal is said by its own boxes.
TEST_F(CheckRequestTest, TheGateForWritesThenTheClosingWindowThenTheTarget) {
    // Each kind of user maps onto the observer's three flags below.
    enum class User { AGREES, REFUSES, CLOSES_DURING_GATE, CLOSED_BEFORE };
    struct Case {
        const char* name;
        uint32_t modeRow;
        User user;
        bool passes;
        Calls calls;
    };
    // The read case uses a refusing user: if the gate were asked for a read, its refusal would
    // fail the check.
    const Case cases[] = {
        {"read: no gate", MODE_ROW_READ, User::REFUSES, true, {"closing", "open"}},
        {"write", MODE_ROW_WRITE, User::AGREES, true, {"gate", "closing", "open"}},
        {"write+read", 2, User::AGREES, true, {"gate", "closing", "open"}},
        {"write+read+verify",
         MODE_ROW_WRITE_READ_VERIFY,
         User::AGREES,
         true,
         {"gate", "closing", "open"}},
        {"the gate refuses", MODE_ROW_WRITE, User::REFUSES, false, {"gate"}},
        {"closed while the gate asked",
         MODE_ROW_WRITE,
         User::CLOSES_DURING_GATE,
         false,
         {"gate", "closing"}},
        {"closing before a read", MODE_ROW_READ, User::CLOSED_BEFORE, false, {"closing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report is either a file in the folder or "-" copied verbatim; both must pass the
        // path check, so the expected calls are the same for each.
        for (const wchar_t* report : {L"report.json", L"-"}) {
            observer = StrictObserver{};
            observer.gateAgrees = c.user != User::REFUSES;
            observer.closesDuringGate = c.user == User::CLOSES_DURING_GATE;
            observer.isClosing = c.user == User::CLOSED_BEFORE;
            said.clear();
            setLog(folder.file(L"log.txt"));
            RunRequest r = request(c.modeRow);
            CopyBounded(r.report, REQUEST_REPORT_UNITS,
                        report[0] == L'-' ? report : folder.file(report).c_str());
            EXPECT_EQ(check(r), c.passes);
            EXPECT_EQ(observer.calls, c.calls);
            // Neither a refusal by the gate nor a closing window says anything through the
            // callback.
            EXPECT_TRUE(said.empty());
        }
    }
}

// The gate asks about the run's own target, with the consent and the console the request
// carries; the open check opens that target for the run's mode.
TEST_F(CheckRequestTest, TheGateAndTheOpenCheckAreAskedAboutTheRequestsOwnTarget) {
    struct Case {
        uint32_t modeRow;
        bool consent;
        bool scripted;
        uint32_t modeCode;
    };
    // Row 2 has no named constant here; it is expected to be opened with MODE_WRITE_READ.
    const Case cases[] = {
        {MODE_ROW_WRITE, false, false, MODE_WRITE},
        {MODE_ROW_WRITE, true, false, MODE_WRITE},
        {2, false, true, MODE_WRITE_READ},
        {MODE_ROW_WRITE_READ_VERIFY, true, true, MODE_WRITE_READ_VERIFY},
        {MODE_ROW_READ, true, true, MODE_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode row " << c.modeRow << " consent " << c.consent
                                        << " scripted " << c.scripted);
        observer = StrictObserver{};
        // The size and storage differ from the defaults and from the sentinels, so equality below
        // proves both were copied from the open check into checked.
        observer.size = 3 * MIB;
        observer.storage = 0x5;
        RunRequest r = request(c.modeRow);
        r.consent = c.consent;
        r.scripted = c.scripted;
        ASSERT_TRUE(check(r));
        // A read asks no gate, so the recorded gate arguments keep their defaults and are checked
        // only for modes that write.
        if (c.modeCode != MODE_READ) {
            EXPECT_EQ(observer.gateTarget, target);
            EXPECT_EQ(observer.gateSkip, c.consent);
            EXPECT_EQ(observer.gateScripted, c.scripted);
        }
        EXPECT_EQ(observer.openedTarget, target);
        EXPECT_EQ(observer.openedMode, c.modeCode);
        EXPECT_EQ(checked.size, 3 * MIB);
        EXPECT_EQ(checked.storage, 0x5u);
    }
}

// "Cannot open <path> for this test: <the system's reason> (error N)", on one line.
TEST_F(CheckRequestTest, ATargetThatDoesNotOpenIsSaidWithTheSystemsReason) {
    // Three different system errors show that the number and the reason come from the error
    // itself.
    for (DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION},
                        DWORD{ERROR_FILE_NOT_FOUND}}) {
        SCOPED_TRACE(error);
        observer = StrictObserver{};
        observer.openError = error;
        said.clear();
        EXPECT_FALSE(check(request(MODE_ROW_READ)));
        EXPECT_EQ(observer.calls, (Calls{"closing", "open"}));
        ASSERT_EQ(said.size(), 1u);
        const std::wstring& line = said[0];
        const std::wstring head = L"Cannot open " + target + L" for this test: ";
        const std::wstring tail = L" (error " + std::to_wstring(error) + L")";
        // The strict comparison means the reason holds at least one character, so front() and
        // back() below are valid.
        ASSERT_GT(line.size(), head.size() + tail.size()) << narrow(line);
        EXPECT_EQ(line.substr(0, head.size()), head) << narrow(line);
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << narrow(line);
        const std::wstring reason =
            line.substr(head.size(), line.size() - head.size() - tail.size());
        // The system's reason must have lost any line break and the spaces around it, so the
        // message stays on one line.
        EXPECT_EQ(reason.find_first_of(L"\r\n"), std::wstring::npos) << narrow(line);
        EXPECT_NE(reason.front(), L' ') << narrow(line);
        EXPECT_NE(reason.back(), L' ') << narrow(line);
    }
}

// One sector is the least a run needs; a map needs one of its blocks after its start.
TEST_F(CheckRequestTest, ATargetOrAMapRegionTooSmallForOneTransferIsRefused) {
    struct Case {
        const char* name;
        RunPurpose purpose;
        uint32_t block;
        uint32_t startPercent;
        int64_t size;
        const wchar_t* said; // nullptr: it may start
    };
    // Auto blocks are expected to be 1 MiB here: a map on exactly 1 MiB passes and one on 1 MiB
    // minus 512 bytes fails; at 50 % of 2 MiB the region starts at 1 MiB, leaving exactly one
    // block.
    const Case cases[] = {
        {"an empty target", RunPurpose::TEST, 65536, 0, 0, NOTHING_TO_TRANSFER_TEXT},
        {"less than a sector", RunPurpose::TEST, 65536, 0, 511, NOTHING_TO_TRANSFER_TEXT},
        {"one sector", RunPurpose::TEST, 65536, 0, 512, nullptr},
        {"a capacity check of one sector", RunPurpose::CAPACITY, 65536, 0, 512, nullptr},
        {"a map of less than a sector", RunPurpose::SURFACE_MAP, 4096, 0, 511,
         NOTHING_TO_TRANSFER_TEXT},
        {"a map of Auto blocks on one block", RunPurpose::SURFACE_MAP, 0, 0, MIB, nullptr},
        {"a map of Auto blocks on less", RunPurpose::SURFACE_MAP, 0, 0, MIB - 512,
         NOTHING_TO_MAP_TEXT},
        {"a map of Auto blocks from the middle of two", RunPurpose::SURFACE_MAP, 0, 50, 2 * MIB,
         nullptr},
        // 51 % of 2 MiB starts at 1,069,056 bytes: less than 1 MiB is left.
        {"a map of Auto blocks from past the middle", RunPurpose::SURFACE_MAP, 0, 51, 2 * MIB,
         NOTHING_TO_MAP_TEXT},
        {"a map of 4 KB blocks on 8 KB from 50 %", RunPurpose::SURFACE_MAP, 4096, 50, 8192,
         nullptr},
        // 60 % of 8 KB starts at 4,608 bytes.
        {"a map of 4 KB blocks on 8 KB from 60 %", RunPurpose::SURFACE_MAP, 4096, 60, 8192,
         NOTHING_TO_MAP_TEXT},
        {"a map's block on a test", RunPurpose::TEST, 4096, 60, 8192, nullptr},
    };
    // The map of 511 bytes with 4 KB blocks is refused as nothing to transfer, not nothing to map,
    // so the sector check comes first; a TEST ignores the start percent and needs only a sector,
    // and 8192 bytes pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer = StrictObserver{};
        observer.size = c.size;
        said.clear();
        // A passing case fills checked, so it is reset to the sentinels before each case.
        checked = CheckedTarget{-1, 0xFFFFFFFF};
        RunRequest r = request(MODE_ROW_READ);
        r.purpose = c.purpose;
        r.record.blockSize = c.block;
        r.record.startPercent = c.startPercent;
        EXPECT_EQ(check(r), c.said == nullptr);
        // Size is known only after the open check, so closing and open are asked whether or not
        // the target is refused.
        EXPECT_EQ(observer.calls, (Calls{"closing", "open"}));
        if (c.said) {
            EXPECT_EQ(said, std::vector<std::wstring>{c.said});
            EXPECT_EQ(checked.size, -1) << "a refused target is not handed out";
        } else {
            EXPECT_TRUE(said.empty());
            EXPECT_EQ(checked.size, c.size);
        }
    }
}

// The texts a script's user reads.
TEST(CheckRequestTexts, SayWhyNothingRuns) {
    // The texts are pinned word for word, since a script's user reads them exactly as written.
    EXPECT_STREQ(NOTHING_TO_TRANSFER_TEXT,
                 L"The target is smaller than one sector: nothing to transfer");
    EXPECT_STREQ(NOTHING_TO_MAP_TEXT,
                 L"The region to map is smaller than one block: nothing to map");
}

} // namespace
