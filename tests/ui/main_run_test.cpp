// The main window's run part: start, samples and stop against a fake window and a fake
// engine, through the real session.
#include "ui/main_run.h"

#include "common/app_messages.h"
#include "common/command_line_request.h"
#include "drives/drive_list.h"
#include "engine/target.h"
#include "resource.h"
#include "ui/graph.h"
#include "output/results_log.h"
#include "engine/random_offsets.h"
#include "common/text.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "temperature_answers.h"
#include "scripted_user.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A combo box as the fake keeps it: one item-data value per row. selection is the row picked, and
// -1 means nothing is selected, as with a real combo box.
struct FakeCombo {
    std::vector<uint32_t> data;
    int selection = -1;
};

// The window, and the outputs its runs write to.
class FakeWindow : public WindowOps, public RunOutputs {
  public:
    // Each map is keyed by control id and fills in on first use. A control the test never set
    // reads as empty text, unchecked or an empty combo, and the tests rely on that to model
    // untouched controls.
    std::map<int, std::wstring> text;
    std::map<int, bool> checked;
    // An id gets an entry only once the program calls enable on it. That is why tests use
    // count(id) == 0 to prove a control was never disabled, rather than reading its value.
    std::map<int, bool> enabled;
    std::map<int, FakeCombo> combos;
    // Running timers by id, each with its period in milliseconds. stopTimer erases the entry, so
    // an empty map means no timer is left running.
    std::map<UINT_PTR, UINT> timers;
    std::vector<std::pair<LogKind, std::wstring>> log;
    // Messages wait here until drainWorkerMessages hands them to control in the order they were
    // queued. Tests fill the queue through post, postSlot or emplace_back directly.
    std::deque<std::pair<UINT, LPARAM>> queue; // what the worker has posted
    // gateAnswer is what confirmWriteTest returns. gateCalls counts the asks, and gateSkips and
    // gateScripted record, ask by ask, whether the questions were waived and whether the run was
    // scripted.
    bool gateAnswer = false;
    int gateCalls = 0;
    std::vector<bool> gateSkips;
    std::vector<bool> gateScripted;
    // checkTargetOpens reports these for any path. openError makes the target fail to open. A
    // small targetSize leaves nothing to transfer: 0 and 511 are refused, 512 is accepted. storage
    // raises the sparse and compressed warnings.
    DWORD openError = NO_ERROR;
    int64_t targetSize = 1 << 20;
    uint32_t storage = 0; // STORAGE_ flags of the target
    // Returned for every target. Tests set its bus fields to steer the cache-suspicion check in
    // the report.
    DeviceFacts device = UnknownDeviceFacts();
    DeviceFacts deviceFacts(const wchar_t*) override { return device; }
    // Who takes the worker's messages.
    MainRun* control = nullptr;
    // The graph and the results log are the program's own.
    bool takeLogLost() override { return TakeLogLost(); }
    // The results log's file is the program's own.
    void setLogging(bool on) override {
        if (on)
            TurnLoggingOn();
        else
            TurnLoggingOff();
    }
    // The main window's graph.
    ThroughputGraph graph{100};
    // Zeroing sinceStart marks a new start in the graph's history. The start test sets it to 7
    // first, to see it reset.
    void resetGraphStart() override { graph.history.sinceStart = 0; }
    // Samples go through the program's own append, so the count and the last sample can be checked
    // as the window would hold them.
    void appendGraphSample(uint32_t kilobytes) override {
        AppendThroughputSample(graph.history, kilobytes);
    }
    // The targets the gate and the open check were asked about.
    std::vector<std::wstring> gateTargets;
    // The paths handed to checkTargetOpens, in call order.
    std::vector<std::wstring> checkedTargets;
    // Every path the program asked to remove, whether or not deleteFails made the removal fail.
    std::vector<std::wstring> deleted;
    bool deleteFails = false; // the file is still held open, or its folder refuses
    // The path is recorded before success or failure is returned, so a test can see a removal was
    // tried even when it failed.
    bool deleteFile(const wchar_t* path) override {
        deleted.emplace_back(path);
        return !deleteFails;
    }
    int openChecks = 0;
    // closeDuringGate marks the window as closing while the gate's question is up. duringGate runs
    // test code at that same moment, which is how tests try other starts while one start waits at
    // the gate.
    bool closeDuringGate = false;
    std::function<void()> duringGate;
    // isClosing is what closing() returns. closes counts postClose calls, which is how a scripted
    // run ends the program.
    bool isClosing = false;
    int closes = 0;
    // Counts invalidate calls: one for each repaint the program asks for.
    int invalidations = 0;

    bool isChecked(int id) override { return checked[id]; }
    int comboSelection(int id) override { return combos[id].selection; }
    // An index of -1 (nothing selected) or one past the end returns false and leaves *data
    // untouched. That lets the program fall back for an empty or unselected combo.
    bool comboItemData(int id, int index, uint32_t* data) override {
        FakeCombo& combo = combos[id];
        if (index < 0 || index >= static_cast<int>(combo.data.size()))
            return false;
        *data = combo.data[index];
        return true;
    }
    void selectComboItem(int id, int index) override { combos[id].selection = index; }
    // Only a run of plain digits is read. "", " 7", "-7" and "12x" all read 0, which is how tests
    // give a box non-numeric text; "150" reads 150.
    uint32_t readUnsigned(int id) override {
        const std::wstring& value = text[id];
        if (value.empty() || value.find_first_not_of(L"0123456789") != std::wstring::npos)
            return 0;
        return static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 10));
    }
    void writeUnsigned(int id, uint32_t value) override { text[id] = std::to_wstring(value); }
    // Copies at most capacity - 1 characters and always ends the buffer with a terminator. A text
    // longer than the buffer is cut: capacity 4 and text "12345" give "123".
    void readText(int id, wchar_t* buffer, size_t capacity) override {
        size_t n = std::min(text[id].size(), capacity - 1);
        text[id].copy(buffer, n);
        buffer[n] = L'\0';
    }
    void setText(int id, const wchar_t* value) override { text[id] = value; }
    void enable(int id, bool on) override { enabled[id] = on; }
    void startTimer(UINT_PTR id, UINT milliseconds) override { timers[id] = milliseconds; }
    void stopTimer(UINT_PTR id) override { timers.erase(id); }
    void invalidate() override { ++invalidations; }
    void updateNow() override {}
    // Pops from the front, so samples and block-size changes reach control in the order posted.
    // Any other message code is popped and dropped.
    void drainWorkerMessages() override {
        while (!queue.empty()) {
            auto [message, lParam] = queue.front();
            queue.pop_front();
            // The sample's pointer travels in lParam, as the worker posts it, and goes straight to
            // onSample.
            if (message == WM_TEST_SAMPLE)
                control->onSample(reinterpret_cast<TestSample*>(lParam));
            else if (message == WM_BLOCK_SIZE_CHANGED)
                control->onBlockSizeChanged(static_cast<uint32_t>(lParam));
        }
    }
    // Whatever the path, this reports targetSize and storage and returns openError. It also counts
    // and records the path, so tests see which target was checked and how often.
    DWORD checkTargetOpens(const wchar_t* path, uint32_t, int64_t* size,
                           uint32_t* storageWarnings) override {
        checkedTargets.emplace_back(path);
        ++openChecks;
        *size = targetSize;
        *storageWarnings = storage;
        return openError;
    }
    // Each ask is recorded before anything else. closeDuringGate and duringGate then act while the
    // question is still open, before gateAnswer is returned, so tests can observe the program's
    // state mid-question.
    bool confirmWriteTest(const wchar_t* path, bool skipConfirmation, bool scripted,
                          const wchar_t**) override {
        gateTargets.emplace_back(path);
        gateScripted.push_back(scripted);
        ++gateCalls;
        gateSkips.push_back(skipConfirmation);
        if (closeDuringGate)
            isClosing = true; // the window was closed while the gate's box was open
        if (duringGate)
            duringGate(); // what the user does in other windows while the box waits
        return gateAnswer;
    }
    void postClose() override { ++closes; }
    bool closing() override { return isClosing; }
    // What scanning() returns. true stands for a drive list still being built, and while it is
    // true every kind of start is refused.
    bool isScanning = false;
    bool scanning() override { return isScanning; }
    // The window in front, which owns the boxes.
    HWND front = reinterpret_cast<HWND>(uintptr_t{0x4242});
    // A fixed handle that tests compare box owners against. It is never used as a real window.
    HWND boxOwner() override { return front; }
    void logLine(LogKind kind, const wchar_t* line) override { log.emplace_back(kind, line); }
    // A fixed stamp, so the tests can format the expected start and stop lines with the same text.
    void timeStamp(wchar_t* buffer) override { wcscpy(buffer, L"STAMP"); }
    // A fixed start time and a 1 MHz counter frequency, so the report's timing fields come out the
    // same on every run.
    void reportStamp(ReportStamp* stamp) override {
        *stamp = ReportStamp{};
        // The fields are in SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
        // milliseconds. The standard-output report test expects its start_time built from exactly
        // these.
        stamp->start = SYSTEMTIME{2026, 1, 0, 2, 3, 4, 5, 0};
        stamp->counterFrequency = 1000000;
    }
    // Records the path and the whole document and returns reportError. Tests read reports from
    // reportFiles and can make the write fail.
    DWORD writeReportFile(const wchar_t* path, const std::string& document) override {
        reportFiles.emplace_back(path, document);
        return reportError;
    }
    std::vector<std::pair<std::wstring, std::string>> reportFiles;
    DWORD reportError = NO_ERROR;

    // The log's kinds in order, so a test can check the sequence of lines without their text.
    std::vector<LogKind> kinds() const {
        std::vector<LogKind> result;
        for (const auto& entry : log)
            result.push_back(entry.first);
        return result;
    }
};

// Rows of the IDC_MODE combo: row 0 reads and row 1 writes. Rows 2 and 3 also write, as the
// write-zeros test shows.
constexpr int ROW_READ = 0;
constexpr int ROW_WRITE = 1;

// Wires one MainRun to the fake window, the fake engine and the global CommandLineRequest. The
// window is passed twice: once as its controls and once as the run's outputs.
class MainRunTest : public ::testing::Test {
  protected:
    // Whom the program asks and tells: its boxes, its console, its output.
    ScriptedUser user;
    FakeWindow window;
    FakeEngine engine;
    // Short names for fields of the fake engine. commands is the START/STOP sequence sent,
    // startedRuns holds each run record handed over, and errorCount is the error count at stop.
    // The rest control whether stop is answered, record abandonment and set the slowest transfer.
    std::vector<uint32_t>& commands = engine.commands;
    std::vector<RunRecord>& startedRuns = engine.started;
    uint32_t& errorCount = engine.errors;
    RunSummary& stubPass = engine.pass;
    bool& stubAnswersStop = engine.answersStop;
    bool& workerAbandoned = engine.lost;
    uint32_t& slowestTransferMs = engine.slowest;
    // Declared after window and engine, so both are built before control, since members are
    // initialised in declaration order.
    MainRun control{window, engine, window, CommandLineRequest};

    // One drive, PHYSICALDRIVE0, is selected; block row 0 (Auto) and read mode are chosen; the
    // start position is 0. "117.7 MB" is the average box text that the console's average line
    // repeats.
    void SetUp() override {
        // Set before anything runs, so every record reports one stream unless a test changes it.
        control.settings().streamCount = 1;
        // CommandLineRequest is global. Clearing it here and in TearDown keeps one test's command
        // line from reaching the next.
        CommandLineRequest = CommandLineRequestData{};
        CreateDriveList();
        DriveInfo drive{};
        wcscpy(drive.path, L"\\\\.\\PHYSICALDRIVE0");
        DriveList->append(drive);

        // One item, whose data 0 indexes the single drive in DriveList, and it is selected.
        window.combos[IDC_DRIVE] = {{0}, 0};
        // The block-size combo holds the program's own table in table order, so a row index means
        // the same byte count as in the real window.
        for (const BlockSizeEntry& row : blockSizeTable)
            window.combos[IDC_BLOCK_SIZE].data.push_back(row.bytes);
        window.combos[IDC_BLOCK_SIZE].selection = 0;
        window.combos[IDC_MODE] = {{0, 1, 2, 3}, ROW_READ};
        window.text[IDC_POSITION] = L"0";
        window.text[IDC_AVERAGE] = L"117.7 MB";
        // Must be set before any drain, because drainWorkerMessages calls through control.
        window.control = &control;
        user.output.clear();
    }

    // A new program on the same window and engine: the command line as the test has set it,
    // nothing of it used yet.
    void newProgram() {
        // Destroys control and builds it again in place. The new program reads the current
        // CommandLineRequest with its once-only waiver and pending fill unspent, and carries no
        // exit status from before. The address is unchanged, but control is set again for the new
        // object.
        control.~MainRun();
        new (&control) MainRun(window, engine, window, CommandLineRequest);
        window.control = &control;
    }

    // Stops any run a test left going before the drive list it targets is destroyed.
    void TearDown() override {
        control.stop();
        DestroyDriveList();
        CommandLineRequest = CommandLineRequestData{};
    }

    // A full-length sample carrying kilobytes, percent, byte position and errors. The report's
    // byte and transfer fields are zero and its length is SLOT_MS.
    void post(uint32_t kilobytes, int32_t percent, int64_t position, uint32_t errors) {
        TestSample* sample = allocTestSample();
        *sample = {kilobytes, percent, position, errors, 0, 0, 0, SLOT_MS};
        window.queue.emplace_back(WM_TEST_SAMPLE, reinterpret_cast<LPARAM>(sample));
    }

    // A slot as the engine counts it for the report.
    void postSlot(uint64_t bytes, uint32_t transfers, uint32_t errors) {
        // A sample with the report fields filled in. kilobytes is bytes / 1024 truncated (65536
        // gives 64), and percent 1 with position 0, so report totals can be checked by bytes and
        // transfers.
        TestSample* sample = allocTestSample();
        *sample = {static_cast<uint32_t>(bytes / 1024), 1, 0, errors, bytes, transfers, 65536,
                   SLOT_MS};
        window.queue.emplace_back(WM_TEST_SAMPLE, reinterpret_cast<LPARAM>(sample));
    }

    // Builds the expected line with the program's own formatter from the values post sends, so
    // tests compare text without fixing its format.
    static std::wstring resultLine(uint32_t kilobytes, int32_t percent, int64_t position,
                                   uint32_t errors) {
        TestSample sample{kilobytes, percent, position, errors, 0, 0, 0, SLOT_MS};
        wchar_t line[LOG_LINE_UNITS];
        FormatResultLine(line, LOG_LINE_UNITS, sample);
        return line;
    }
};

// The table pins parseDuration. "m:s" is m * 60 + s and a bare number is seconds; a missing side
// counts 0, so "2:" is 120 and ":45" is 45. "35791:23" is 35791 * 60 + 23 = 2147483. Signs and
// spaces are read as the other rows show.
TEST(ParseDuration, MinutesSecondsOrPlainSeconds) {
    struct Case {
        const wchar_t* text;
        int64_t seconds;
    } cases[] = {
        {L"1:30", 90},
        {L"90", 90},
        {L":45", 45},
        {L"2:", 120},
        {L"", 0},
        {L"-5", -5},
        {L"abc", 0},
        {L" - -1:+30", 90},
        {L"1:-30", 30},
        {L"0:0", 0},
        {L"35791:23", 2147483},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDuration(c.text), c.seconds) << std::wstring(c.text).c_str();
}

// Digit runs far beyond 64 bits must still come out positive rather than wrap to a negative or
// small value.
TEST(ParseDuration, LongDigitRunsDoNotWrap) {
    EXPECT_GT(parseDuration(L"9999999999999999999999999:99"), 0);
    EXPECT_GT(parseDuration(L"99999999999999999999999999999"), 0);
}

// Unlike the fake's readUnsigned, the program's parser accepts surrounding spaces (" 7 " is 7). It
// refuses signs, inner spaces, letters and anything above 4294967295.
TEST(UnsignedBoxText, DigitsWithinThirtyTwoBitsOnly) {
    struct Case {
        const wchar_t* text;
        bool number;
        uint32_t value;
    } cases[] = {
        {L"150", true, 150},
        {L" 7 ", true, 7},
        {L"4294967295", true, 4294967295u},
        {L"4294967296", false, 0},
        {L"99999999999999", false, 0},
        {L"", false, 0},
        {L"abc", false, 0},
        {L"-7", false, 0},
        {L"+7", false, 0},
        {L"12x", false, 0},
        {L"1 2", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 12345 so that a true return which left value unwritten would show. value is
        // checked only when the text is a number.
        uint32_t value = 12345;
        EXPECT_EQ(c.number, ParseUnsignedBoxText(c.text, &value)) << std::wstring(c.text).size();
        if (c.number) {
            EXPECT_EQ(c.value, value);
        }
    }
}

// A negative duration clamps to 0, meaning no limit. The timer period is seconds * 1000 plus
// DURATION_FALLBACK_MS, capped at USER_TIMER_MAXIMUM: 4294967 s is 4,294,967,000 ms, well past
// that cap.
TEST(DurationLimits, NegativeMeansNoLimitAndTimerNeverWraps) {
    EXPECT_EQ(ClampDuration(-5), 0u);
    EXPECT_EQ(ClampDuration(90), 90u);
    EXPECT_EQ(ClampDuration(30LL * 24 * 3600), MAX_TIMED_SECONDS);
    EXPECT_EQ(DurationTimerPeriod(90), 90000u + DURATION_FALLBACK_MS);
    // 50 days in milliseconds does not fit 32 bits; the period must not become a short one.
    EXPECT_EQ(DurationTimerPeriod(50u * 24 * 3600), static_cast<UINT>(USER_TIMER_MAXIMUM));
    EXPECT_EQ(DurationTimerPeriod(4294967u), static_cast<UINT>(USER_TIMER_MAXIMUM));
    EXPECT_LE(DurationTimerPeriod(MAX_TIMED_SECONDS), static_cast<UINT>(USER_TIMER_MAXIMUM));
}

// 0 maps to row 0. Other sizes take their exact row or the largest row below it, never below row
// 1: 1024 is row 1, 65536 row 7 and 16 MiB row 15. So 100 KiB falls to 64 KiB (row 7) and 3 MiB to
// row 12.
TEST(BlockSizeRow, ExactRowElseLargestRowBelowAtLeastOneKilobyte) {
    struct Case {
        uint32_t bytes;
        int row;
    } cases[] = {
        {0, 0},    {65536, 7}, {102400, 7},    {262144, 9},     {100, 1},
        {1024, 1}, {1536, 1},  {3u << 20, 12}, {16u << 20, 15}, {0xFFFFFC00u, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockSizeRowFor(c.bytes), c.row) << c.bytes;
}

// Each case runs a start and a stop. The box is parsed, stored and shown again as mm:ss, and only
// a timed run gets the duration timer and the one-second clock timer.
TEST_F(MainRunTest, DurationBoxSetsTimersAndShowsMinutesSeconds) {
    struct Case {
        const wchar_t* box;
        uint32_t seconds;
        const wchar_t* shown;
    } cases[] = {
        {L"1:30", 90, L"01:30"}, {L"90", 90, L"01:30"}, {L":45", 45, L"00:45"},
        {L"2:", 120, L"02:00"},  {L"", 0, L"00:00"},    {L"-5", 0, L"00:00"},
    };
    // The same control serves every case, so stop must clear both timers each time or the next
    // case's empty check would fail.
    for (const Case& c : cases) {
        window.text[IDC_DURATION] = c.box;
        ASSERT_TRUE(control.requestStart());
        EXPECT_EQ(control.settings().duration, c.seconds) << c.box;
        EXPECT_EQ(window.text[IDC_DURATION], c.shown) << c.box;
        if (c.seconds) {
            // The worker ends a timed run itself; the timer is a fallback a little later.
            EXPECT_EQ(window.timers[TIMER_DURATION], c.seconds * 1000 + DURATION_FALLBACK_MS)
                << c.box;
            EXPECT_EQ(startedRuns.back().durationSeconds, c.seconds) << c.box;
            EXPECT_EQ(window.timers[TIMER_CLOCK], 1000u) << c.box;
        } else {
            EXPECT_TRUE(window.timers.empty()) << c.box;
        }
        control.stop();
        EXPECT_TRUE(window.timers.empty()) << c.box;
        EXPECT_EQ(window.text[IDC_DURATION], c.shown) << c.box;
    }
}

// One clock tick takes 01:30 to 01:29, and an unknown timer id, 99, is ignored. The duration timer
// stops the run and the box shows the whole duration again.
TEST_F(MainRunTest, ClockCountsDownAndDurationTimerStops) {
    window.text[IDC_DURATION] = L"1:30";
    ASSERT_TRUE(control.requestStart());
    control.onTimer(TIMER_CLOCK);
    EXPECT_EQ(window.text[IDC_DURATION], L"01:29");
    control.onTimer(99);
    EXPECT_TRUE(control.running());
    control.onTimer(TIMER_DURATION);
    EXPECT_FALSE(control.running());
    EXPECT_EQ(window.text[IDC_DURATION], L"01:30");
    EXPECT_EQ(commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
}

// 50000 minutes is 3,000,000 s. It clamps to MAX_TIMED_SECONDS, whose timer falls between 24 days
// (2,073,600,000 ms) and USER_TIMER_MAXIMUM, and whose milliseconds still fit in int32.
TEST_F(MainRunTest, DurationBeyondTimerRangeIsClamped) {
    window.text[IDC_DURATION] = L"50000:00"; // about 35 days
    ASSERT_TRUE(control.requestStart());
    EXPECT_EQ(control.settings().duration, MAX_TIMED_SECONDS);
    EXPECT_LE(window.timers[TIMER_DURATION], static_cast<UINT>(USER_TIMER_MAXIMUM));
    EXPECT_GT(window.timers[TIMER_DURATION], 24u * 24 * 3600 * 1000);
    EXPECT_EQ(control.session().remainingMs(), static_cast<int32_t>(MAX_TIMED_SECONDS * 1000));
}

// The position is a percent: 150 is lowered to 99, text and empty read as 0, and the box is
// rewritten with the stored value.
TEST_F(MainRunTest, StartPositionIsClampedAndNonNumbersReadZero) {
    struct Case {
        const wchar_t* box;
        uint32_t stored;
    } cases[] = {{L"150", 99}, {L"99", 99}, {L"42", 42}, {L"text", 0}, {L"", 0}};
    for (const Case& c : cases) {
        window.text[IDC_POSITION] = c.box;
        ASSERT_TRUE(control.requestStart());
        EXPECT_EQ(control.settings().startPercent, c.stored) << c.box;
        EXPECT_EQ(window.text[IDC_POSITION], std::to_wstring(c.stored)) << c.box;
        control.stop();
    }
}

// A second drive whose path is 214 characters long checks that the path is copied whole into the
// settings and the run record. Block row 9 gives 262144 bytes.
TEST_F(MainRunTest, StartCollectsSettingsAndWholeTargetPath) {
    DriveInfo file{};
    std::wstring longPath = L"C:\\" + std::wstring(200, L'd') + L"\\target.bin";
    wcscpy(file.path, longPath.c_str());
    DriveList->append(file);
    window.combos[IDC_DRIVE] = {{0, 1}, 1};
    window.combos[IDC_BLOCK_SIZE].selection = 9;
    window.checked[IDC_BURST] = true;
    window.checked[IDC_WRITE_ZEROS] = true;
    window.graph.history.sinceStart = 7;

    ASSERT_TRUE(control.requestStart());
    EXPECT_EQ(std::wstring(control.settings().targetPath), longPath);
    EXPECT_EQ(control.settings().blockSizeIndex, 9);
    EXPECT_EQ(control.settings().blockSize, 262144u);
    EXPECT_TRUE(control.settings().burst);
    EXPECT_TRUE(control.settings().writeZeros);
    EXPECT_EQ(control.settings().modeIndex, 0u);
    // sinceStart was 7 before the start.
    EXPECT_EQ(window.graph.history.sinceStart, 0u);
    // The start button now carries the stop action's text.
    EXPECT_EQ(window.text[IDC_START_STOP], L"Interrompi");
    ASSERT_EQ(window.log.size(), 1u);
    // The worker got one record of exactly these settings, and the log's start line is its.
    ASSERT_EQ(startedRuns.size(), 1u);
    const RunRecord& run = startedRuns[0];
    EXPECT_EQ(std::wstring(run.targetPath), longPath);
    EXPECT_EQ(run.blockSize, 262144u);
    EXPECT_TRUE(run.burst);
    EXPECT_TRUE(run.writeZeros);
    EXPECT_EQ(run.modeIndex, 0u);
    EXPECT_EQ(run.streamCount, 1u);
    EXPECT_FALSE(run.timeTransfers);
    wchar_t start[LOG_LINE_UNITS];
    FormatStartLine(start, LOG_LINE_UNITS, L"STAMP", run);
    EXPECT_EQ(window.log[0], std::make_pair(LogKind::Start, std::wstring(start)));
}

// With no drive selected, the stale path is cleared rather than kept. With no block row, the index
// and size are both 0.
TEST_F(MainRunTest, NoDriveSelectedLeavesTargetEmptyAndNoBlockRowMeansAuto) {
    window.combos[IDC_DRIVE].selection = -1;
    window.combos[IDC_BLOCK_SIZE].selection = -1;
    wcscpy(control.settings().targetPath, L"stale");
    ASSERT_TRUE(control.requestStart());
    EXPECT_EQ(control.settings().targetPath[0], L'\0');
    EXPECT_EQ(control.settings().blockSizeIndex, 0);
    EXPECT_EQ(control.settings().blockSize, 0u);
}

// Only the first sample is drained while running. The rest are still queued when stop runs, and
// stop must drain them first, so they and the block-size change land in order before the stop
// line.
TEST_F(MainRunTest, EveryQueuedResultIsLoggedBeforeTheStopLine) {
    window.text[IDC_POSITION] = L"10";
    ASSERT_TRUE(control.requestStart());
    post(100, 11, 11 * 1024, 0);
    window.drainWorkerMessages(); // one delivered by the message loop while running
    EXPECT_EQ(window.text[IDC_POSITION], L"11");
    post(200, 12, 12 * 1024 + 5, 0);
    window.queue.emplace_back(WM_BLOCK_SIZE_CHANGED, 131072);
    post(300, 13, 13 * 1024, 2);
    // The engine's count at stop, which the errors box then shows.
    errorCount = 2;
    control.stop();

    EXPECT_TRUE(window.queue.empty());
    EXPECT_EQ(window.kinds(),
              (std::vector<LogKind>{LogKind::Start, LogKind::Result, LogKind::Result,
                                    LogKind::BlockSize, LogKind::Result, LogKind::Stop}));
    EXPECT_EQ(window.log[2].second, resultLine(200, 12, 12 * 1024 + 5, 0));
    wchar_t blockLine[LOG_LINE_UNITS];
    FormatBlockSizeLine(blockLine, LOG_LINE_UNITS, 131072);
    EXPECT_EQ(window.log[3].second, blockLine);
    EXPECT_EQ(window.log[4].second, resultLine(300, 13, 13 * 1024, 2));
    // "media" is the mean of the test's three slots, the ones still queued included.
    wchar_t media[64];
    // (100 + 200 + 300) / 3 = 200 KB per slot, formatted as the program formats it.
    FormatRate(200, media, 64, 1024, false);
    wchar_t stopLine[LOG_LINE_UNITS];
    FormatStopLine(stopLine, LOG_LINE_UNITS, L"STAMP", 2, media);
    EXPECT_EQ(window.log[5].second, stopLine);

    EXPECT_EQ(window.graph.history.validCount, 3u);
    EXPECT_EQ(window.graph.history.samples[2], 300u);
    EXPECT_EQ(window.text[IDC_ERRORS], L"2");
    EXPECT_EQ(window.text[IDC_POSITION], L"10"); // the start position again, not the live one
    EXPECT_EQ(window.text[IDC_START_STOP], L"Avvia");
    EXPECT_EQ(commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
}

// The worker says when a timed run has run all its slots: that is its end, with status 0, and
// a late word (after the user's Stop) changes nothing.
TEST_F(MainRunTest, TheWorkersEndOfATimedRunStopsItAsCompleted) {
    CommandLineRequest.exitAfterTest = true;
    window.text[IDC_DURATION] = L"1";
    ASSERT_TRUE(control.requestStart(true));
    post(100, 1, 0, 0);
    post(100, 2, 0, 0);
    // onRunFinished is the worker's word that the run is over. A second word after the run has
    // ended sends no further STOP.
    control.onRunFinished();
    EXPECT_FALSE(control.running());
    EXPECT_EQ(commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
    EXPECT_EQ(control.exitStatus(), EXIT_RAN_CLEAN);
    control.onRunFinished();
    EXPECT_EQ(commands.size(), 2u);
}

// A slot that Stop cut short weighs the time it ran: the average, the graph and the line
// all count the rate over its own length.
TEST_F(MainRunTest, ASlotCutShortCountsOverItsOwnLength) {
    ASSERT_TRUE(control.requestStart());
    post(1000, 1, 0, 0); // 500 ms
    // A slot cut to 250 ms carrying 500 KB. Scaled to a full 500 ms slot that is 1000 KB, the
    // graph's value, and its line reads 2000 KB/s.
    TestSample* cut = allocTestSample();
    *cut = {500, 2, 0, 0, 0, 0, 0, 250};
    window.queue.emplace_back(WM_TEST_SAMPLE, reinterpret_cast<LPARAM>(cut));
    control.stop();
    // 1,500 KB over 750 ms: 1,000 KB a slot.
    wchar_t media[64];
    FormatRate(1000, media, 64, 1024, false);
    wchar_t stopLine[LOG_LINE_UNITS];
    FormatStopLine(stopLine, LOG_LINE_UNITS, L"STAMP", 0, media);
    EXPECT_EQ(window.log.back().second, stopLine);
    EXPECT_EQ(window.graph.history.samples[window.graph.history.validCount - 1], 1000u);
    EXPECT_NE(window.log[window.log.size() - 2].second.find(L"risultato: 2000KB/s"),
              std::wstring::npos);
}

// 65536 is row 7. 12345 has no exact row, so the selection stays, unlike BlockSizeRowFor, which
// would pick a row below it. Stop restores the user's row 0, and after stop the message is ignored
// without a log line.
TEST_F(MainRunTest, BlockSizeRowFollowsAutoAndIsRestoredAtStop) {
    ASSERT_TRUE(control.requestStart());
    control.onBlockSizeChanged(65536);
    EXPECT_EQ(window.combos[IDC_BLOCK_SIZE].selection, 7);
    control.onBlockSizeChanged(12345); // no such row: the selection stays
    EXPECT_EQ(window.combos[IDC_BLOCK_SIZE].selection, 7);
    control.stop();
    EXPECT_EQ(window.combos[IDC_BLOCK_SIZE].selection, 0);

    size_t lines = window.log.size();
    control.onBlockSizeChanged(131072); // idle: ignored
    EXPECT_EQ(window.log.size(), lines);
    EXPECT_EQ(window.combos[IDC_BLOCK_SIZE].selection, 0);
}

// A sample arriving with no run is still logged, graphed and counted in the errors box, and one
// repaint is asked for. The position box keeps the user's 5.
TEST_F(MainRunTest, SampleWhileIdleIsLoggedButLeavesThePosition) {
    window.text[IDC_POSITION] = L"5";
    post(50, 77, 1 << 20, 4);
    window.drainWorkerMessages();
    ASSERT_EQ(window.log.size(), 1u);
    EXPECT_EQ(window.log[0], std::make_pair(LogKind::Result, resultLine(50, 77, 1 << 20, 4)));
    EXPECT_EQ(window.text[IDC_POSITION], L"5");
    EXPECT_EQ(window.text[IDC_ERRORS], L"4");
    EXPECT_EQ(window.graph.history.validCount, 1u);
    EXPECT_EQ(window.invalidations, 1);
}

// The gate refuses a write test. requestStart returns false, nothing is logged or started, and no
// control is ever disabled. Without /x the window does not close.
TEST_F(MainRunTest, RefusedWriteTestLogsNothingAndKeepsControlsEnabled) {
    window.combos[IDC_MODE].selection = ROW_WRITE;
    window.gateAnswer = false;
    EXPECT_FALSE(control.requestStart());
    EXPECT_EQ(window.gateCalls, 1);
    EXPECT_TRUE(window.log.empty());
    EXPECT_FALSE(control.running());
    EXPECT_TRUE(commands.empty());
    for (int id : {IDC_POSITION, IDC_RESET, IDC_BURST, IDC_DRIVE, IDC_MODE, IDC_BLOCK_SIZE,
                   IDC_DURATION, IDC_LOG_TO_FILE})
        EXPECT_EQ(window.enabled.count(id), 0u) << id; // never disabled
    EXPECT_EQ(window.closes, 0);
}

// destroyData lets only the first command-line start skip the gate's questions; the user's later
// start asks in full. The parsed request keeps its flag throughout.
TEST_F(MainRunTest, DestroyDataWaivesTheQuestionsOfTheCommandLineTestOnly) {
    window.combos[IDC_MODE].selection = ROW_WRITE;
    window.gateAnswer = true;
    CommandLineRequest.destroyData = true;
    EXPECT_TRUE(control.requestStart(true));
    control.stop();
    // Every later Start, the user's own, goes through the whole gate again.
    EXPECT_TRUE(control.requestStart(false));
    control.stop();
    EXPECT_EQ(window.gateSkips, (std::vector<bool>{true, false}));
    EXPECT_TRUE(CommandLineRequest.destroyData) << "the parsed command line is never written";

    // Refused or not, the waiver is spent on the test it came with.
    window.gateSkips.clear();
    window.gateAnswer = false;
    // A fresh program brings the waiver back. It is used, and refused, on the first command-line
    // start, and the second start asks in full.
    newProgram();
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_EQ(window.gateSkips, (std::vector<bool>{true, false}));

    // A read test spends it too; a click of the user's own never had it.
    window.gateSkips.clear();
    window.combos[IDC_MODE].selection = ROW_READ;
    // A read test never asks the gate, yet it spends the waiver, so the write after it asks in
    // full. Setting destroyData again does not help a start of the user's own.
    newProgram();
    EXPECT_TRUE(control.requestStart(true));
    control.stop();
    window.combos[IDC_MODE].selection = ROW_WRITE;
    EXPECT_FALSE(control.requestStart(true));
    CommandLineRequest.destroyData = true;
    EXPECT_FALSE(control.requestStart(false));
    EXPECT_EQ(window.gateSkips, (std::vector<bool>{false, false}));
}

// The user confirms, but the window closed meanwhile: nothing starts and nothing is logged.
TEST_F(MainRunTest, WindowClosedDuringTheGateStartsNothing) {
    window.combos[IDC_MODE].selection = ROW_WRITE;
    window.gateAnswer = true; // the user still answers Yes and types the phrase
    window.closeDuringGate = true;
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_FALSE(control.running());
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(window.log.empty());
}

// Uses a real 4096-byte file of 7s in a temporary folder as the only drive, with logging to file
// on, so refusals can be shown to leave the target untouched.
class LogPathRefusal : public MainRunTest {
  protected:
    TempDir folder;
    std::wstring target = folder.file(L"target.bin");

    void SetUp() override {
        MainRunTest::SetUp();
        ASSERT_TRUE(writeFileBytes(target, std::vector<uint8_t>(4096, 7)));
        DriveList->clear();
        DriveInfo file{};
        CopyBounded(file.path, std::size(file.path), target.c_str());
        DriveList->append(file);
        window.checked[IDC_LOG_TO_FILE] = true;
    }
    // ResultsLog is global, so logging is turned off and its path cleared before the next test.
    void TearDown() override {
        TurnLoggingOff();
        ResultsLog.path[0] = L'\0';
        MainRunTest::TearDown();
    }
    std::vector<uint8_t> targetBytes() { return readFileBytes(target); }
};

// Each bad log path is tried twice. Under /x the reason goes to the console, the program closes
// and the exit status is 2. In the window the reason is one box and the window stays open.
TEST_F(LogPathRefusal, LogOnADeviceOrOnTheTargetNeverStarts) {
    struct Case {
        std::wstring log;
        const wchar_t* said;
    };
    const Case cases[] = {
        {L"\\\\.\\X:", LOG_ON_DEVICE_TEXT},
        {L"\\\\.\\PHYSICALDRIVE0", LOG_ON_DEVICE_TEXT},
        {L"//./X:", LOG_ON_DEVICE_TEXT},
        {L"\\\\.\\COM1", LOG_ON_DEVICE_TEXT},
        {L"NUL", LOG_ON_DEVICE_TEXT},
        {target, LOG_ON_TARGET_TEXT},
        {L"\\\\?\\" + target, LOG_ON_TARGET_TEXT},
    };
    for (const Case& c : cases) {
        const std::wstring& log = c.log;
        const std::wstring said = c.said;
        for (bool scripted : {false, true}) {
            CommandLineRequest.exitAfterTest = scripted;
            user.boxes.clear();
            user.output.clear();
            window.closes = 0;
            // The log path is set directly on ResultsLog, where the start reads it from.
            CopyBounded(ResultsLog.path, std::size(ResultsLog.path), log.c_str());
            EXPECT_FALSE(control.requestStart(true)) << narrow(log);
            EXPECT_TRUE(commands.empty());
            EXPECT_TRUE(window.log.empty());
            if (scripted) {
                EXPECT_EQ(user.output, std::vector<std::wstring>{said + L"\r\n"}) << narrow(log);
                EXPECT_TRUE(user.boxes.empty());
                EXPECT_EQ(window.closes, 1);
                EXPECT_EQ(control.exitStatus(), 2);
            } else {
                EXPECT_EQ(user.boxTexts(), std::vector<std::wstring>{said}) << narrow(log);
                EXPECT_TRUE(user.output.empty());
                EXPECT_EQ(window.closes, 0);
            }
        }
    }
    EXPECT_EQ(targetBytes(), std::vector<uint8_t>(4096, 7));
}

// The log and the report on one file: refused before the test, like a log on the target.
TEST_F(LogPathRefusal, TheReportMayNotBeTheLog) {
    // The report's name differs from the log's only in letter case and is still refused. The log
    // file is never created.
    const std::wstring log = folder.file(L"hist.txt");
    CopyBounded(ResultsLog.path, std::size(ResultsLog.path), log.c_str());
    CommandLineRequest.exitAfterTest = true;
    CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, folder.file(L"HIST.TXT").c_str());
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(user.output, std::vector<std::wstring>{std::wstring(REPORT_ON_LOG_TEXT) + L"\r\n"});
    EXPECT_EQ(control.exitStatus(), 2);
    EXPECT_FALSE(fileExists(log));
}

// A log in the target's own folder, but a different file, starts without any box.
TEST_F(LogPathRefusal, AnotherFileBesideTheTargetIsFine) {
    const std::wstring log = folder.file(L"log.txt");
    CopyBounded(ResultsLog.path, std::size(ResultsLog.path), log.c_str());
    EXPECT_TRUE(control.requestStart(true));
    EXPECT_TRUE(user.boxes.empty());
}

// While running, every setting is disabled and the Stop stays enabled. IDC_UNIT, IDC_INFO,
// IDC_SHIELD and IDCANCEL are never touched, and stop enables the settings again.
TEST_F(MainRunTest, SettingControlsAreFixedWhileRunning) {
    window.combos[IDC_MODE].selection = 2;
    window.gateAnswer = true;
    ASSERT_TRUE(control.requestStart());
    for (int id : {IDC_POSITION, IDC_RESET, IDC_BURST, IDC_DRIVE, IDC_MODE, IDC_BLOCK_SIZE,
                   IDC_DURATION, IDC_LOG_TO_FILE, IDC_WRITE_ZEROS})
        EXPECT_FALSE(window.enabled[id]) << id;
    for (int id : {IDC_UNIT, IDC_INFO, IDC_SHIELD, IDCANCEL})
        EXPECT_EQ(window.enabled.count(id), 0u) << id;
    EXPECT_TRUE(window.enabled[IDC_START_STOP]) << "it is the Stop now";
    control.stop();
    for (int id : {IDC_POSITION, IDC_RESET, IDC_BURST, IDC_DRIVE, IDC_MODE, IDC_BLOCK_SIZE,
                   IDC_DURATION, IDC_LOG_TO_FILE, IDC_WRITE_ZEROS})
        EXPECT_TRUE(window.enabled[id]) << id;
}

// Write-zeros is enabled only when the mode writes. Rows 1 to 3 enable it; row 0 and no selection
// (-1) disable it.
TEST_F(MainRunTest, WriteZerosOnlyForModesThatWrite) {
    for (int row = 0; row < 4; ++row) {
        window.combos[IDC_MODE].selection = row;
        control.updateWriteZerosEnable();
        EXPECT_EQ(window.enabled[IDC_WRITE_ZEROS], row != ROW_READ) << row;
    }
    window.combos[IDC_MODE].selection = -1;
    control.updateWriteZerosEnable();
    EXPECT_FALSE(window.enabled[IDC_WRITE_ZEROS]);
}

// Stop with no run sends nothing. While a run is going, every other start is refused without a
// second START or log line.
TEST_F(MainRunTest, StartAndStopDoNothingInTheWrongState) {
    control.stop();
    EXPECT_TRUE(commands.empty());
    ASSERT_TRUE(control.requestStart());
    EXPECT_FALSE(control.requestStart());
    EXPECT_FALSE(control.requestProfileStart());
    EXPECT_FALSE(control.requestSurfaceStart(RunPurpose::SURFACE_MAP));
    EXPECT_EQ(commands, (std::vector<uint32_t>{FakeEngine::START}));
    EXPECT_EQ(window.log.size(), 1u);
}

// Without /x the status stays 0 and nothing is printed or closed. With /x, a run gives 0, or 1 if
// there were errors, and a test never started gives 2. The average line copies the average box.
TEST_F(MainRunTest, ExitStatusAndConsoleLineOfCommandLineRuns) {
    struct Case {
        bool exitAfterTest;
        bool run;
        uint32_t errors;
        int status;
    } cases[] = {
        {false, true, 3, 0}, {false, false, 0, 0}, {true, true, 0, 0},
        {true, true, 3, 1},  {true, false, 0, 2},
    };
    for (const Case& c : cases) {
        CommandLineRequest.exitAfterTest = c.exitAfterTest;
        // A fresh program for each case, so no status from the case before carries over.
        newProgram();
        user.output.clear();
        window.closes = 0;
        if (c.run) {
            ASSERT_TRUE(control.requestStart(true));
            errorCount = c.errors;
            control.stop();
        }
        EXPECT_EQ(control.exitStatus(), c.status) << c.exitAfterTest << c.run << c.errors;
        if (c.exitAfterTest && c.run) {
            EXPECT_EQ(user.output, std::vector<std::wstring>{L"average: 117.7 MB\r\n"});
            EXPECT_EQ(window.closes, 1);
        } else {
            EXPECT_TRUE(user.output.empty());
            EXPECT_EQ(window.closes, 0);
        }
    }
}

// gateAnswer is still false. Under /x the refusal closes the program with status 2, while the
// user's own start afterwards leaves the window open.
TEST_F(MainRunTest, CommandLineWriteTestThatIsRefusedClosesWithStatus2) {
    CommandLineRequest.exitAfterTest = true;
    window.combos[IDC_MODE].selection = ROW_WRITE;
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_EQ(window.closes, 1);
    EXPECT_EQ(control.exitStatus(), 2);

    window.closes = 0;
    EXPECT_FALSE(control.requestStart(false)); // a click of the user's own keeps the window
    EXPECT_EQ(window.closes, 0);
}

// Open failures and targets of 0 or 511 bytes are refused once, either in a box or on the console
// ending in CRLF, never both. A scripted run closes with status 2.
TEST_F(MainRunTest, ATargetThatCannotBeUsedSaysWhyOnceAndNeverStarts) {
    struct Case {
        DWORD openError;
        int64_t size;
        const wchar_t* said; // the start of what is said
    };
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION, 0, L"Cannot open \\\\.\\PHYSICALDRIVE0 for this test: "},
        {ERROR_ACCESS_DENIED, 0, L"Cannot open \\\\.\\PHYSICALDRIVE0 for this test: "},
        {NO_ERROR, 0, NOTHING_TO_TRANSFER_TEXT},
        {NO_ERROR, 511, NOTHING_TO_TRANSFER_TEXT},
    };
    for (const Case& c : cases) {
        for (bool scripted : {false, true}) {
            CommandLineRequest.exitAfterTest = scripted;
            window.openError = c.openError;
            window.targetSize = c.size;
            user.boxes.clear();
            user.output.clear();
            window.closes = 0;
            EXPECT_FALSE(control.requestStart(true));
            EXPECT_TRUE(commands.empty());
            const std::vector<std::wstring>& said = scripted ? user.output : user.boxTexts();
            ASSERT_EQ(said.size(), 1u);
            // rfind(text, 0) == 0 checks that the line begins with text.
            EXPECT_EQ(said[0].rfind(c.said, 0), 0u) << narrow(said[0]);
            EXPECT_EQ((scripted ? user.boxTexts() : user.output).size(), 0u);
            EXPECT_EQ(window.closes, scripted ? 1 : 0);
            if (scripted) {
                EXPECT_EQ(control.exitStatus(), 2);
                EXPECT_EQ(said[0].substr(said[0].size() - 2), L"\r\n");
            }
        }
    }
    window.openError = NO_ERROR;
    window.targetSize = 512;
    EXPECT_TRUE(control.requestStart(true)) << "one sector is enough";
}

// A duration run to its end gives 0, or 1 with errors or a lost log. Stop before the end gives 3
// even with errors, and stopping a run without a duration gives 0.
TEST_F(MainRunTest, ExitStatusTellsHowTheTestEnded) {
    struct Case {
        const char* name;
        const wchar_t* duration;
        bool byTimer;
        uint32_t errors;
        bool logLost;
        int status;
    };
    const Case cases[] = {
        {"WholeDuration", L"0:5", true, 0, false, 0},
        {"WholeDurationWithErrors", L"0:5", true, 4, false, 1},
        {"WholeDurationLogLost", L"0:5", true, 0, true, 1},
        {"StoppedEarly", L"0:5", false, 0, false, 3},
        {"StoppedEarlyWithErrors", L"0:5", false, 4, false, 3},
        {"NoDurationStopped", L"", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        CommandLineRequest.exitAfterTest = true;
        user.boxes.clear();
        user.output.clear();
        window.text[IDC_DURATION] = c.duration;
        ASSERT_TRUE(control.requestStart(true)) << c.name;
        post(1000, 1, 0, c.errors);
        errorCount = c.errors;
        // Set in every case, since ResultsLog is global and the previous case may have left it
        // true.
        ResultsLog.lost = c.logLost;
        if (c.byTimer)
            control.onTimer(TIMER_DURATION);
        else
            control.stop();
        EXPECT_EQ(control.exitStatus(), c.status) << c.name;
        // The average is printed whatever the outcome; a lost log is said once, before it.
        ASSERT_FALSE(user.output.empty()) << c.name;
        EXPECT_EQ(user.output.back().rfind(L"average: ", 0), 0u) << c.name;
        EXPECT_EQ(user.output.size(), c.logLost ? 2u : 1u) << c.name;
        if (c.logLost) {
            EXPECT_EQ(user.output[0], std::wstring(LOG_LOST_TEXT) + L"\r\n");
        }
    }
}

// All four samples are still queued at Stop and all count: (1000 + 2000 + 3000 + 6000) / 4 = 3000
// KB per slot, on the console and in the stop line.
TEST_F(MainRunTest, TheAverageIsTheMeanOfEverySlotTheTestRan) {
    CommandLineRequest.exitAfterTest = true;
    ASSERT_TRUE(control.requestStart(true));
    // Still queued at Stop: they belong to the test and to its average.
    for (uint32_t kilobytes : {1000u, 2000u, 3000u, 6000u})
        post(kilobytes, 1, 0, 0);
    control.stop();
    wchar_t expected[64];
    FormatRate(3000, expected, 64, 1024, false);
    EXPECT_EQ(user.output,
              std::vector<std::wstring>{L"average: " + std::wstring(expected) + L"\r\n"});
    ASSERT_FALSE(window.log.empty());
    EXPECT_NE(window.log.back().second.find(expected), std::wstring::npos)
        << narrow(window.log.back().second);
}

// /repeat: the test runs again each time it ran its time; the median run (by mean rate) is the
// test's average and report results, a line before the average says how the runs spread, the
// log has every run, and the report keeps them all. Stop ends the runs: the median is then
// chosen among the runs that ran longest.
TEST_F(MainRunTest, ARepeatedTestStandsOnItsMedianRunAndKeepsEveryRun) {
    // In "three runs" the runs average 3, 1 and 2 million bytes a slot, so the median is run 2.
    // When stopped, the first run has two slots and the second only one, so only the first ran
    // longest: it is the median, and Stop gives status 3.
    struct Case {
        const char* name;
        std::vector<std::vector<uint64_t>> runs; // bytes of each slot of each run
        bool stoppedInLast;
        size_t median;
        int status;
    } cases[] = {
        {"three runs", {{3000000, 3000000}, {1000000, 1000000}, {2000000, 2000000}}, false, 2, 0},
        {"stopped in the second", {{3000000, 3000000}, {9000000}}, true, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request and program for each case, since the repeats and the report path come
        // from the command line.
        CommandLineRequest = CommandLineRequestData{};
        CommandLineRequest.exitAfterTest = true;
        CommandLineRequest.settings.repeats = 3;
        wcscpy(CommandLineRequest.report, L"repeats.json");
        window.text[IDC_DURATION] = L"1";
        window.reportFiles.clear();
        window.log.clear();
        newProgram();
        user.output.clear();
        const size_t startedBefore = startedRuns.size();
        ASSERT_TRUE(control.requestStart(true));
        for (size_t r = 0; r < c.runs.size(); ++r) {
            for (uint64_t bytes : c.runs[r])
                postSlot(bytes, 10, 0);
            // The stopped case's last run ends by Stop. Every other run ends by the worker's word,
            // which starts the next repeat.
            if (c.stoppedInLast && r + 1 == c.runs.size())
                control.stop();
            else
                control.onRunFinished();
        }
        EXPECT_FALSE(control.session().running());
        ASSERT_EQ(startedRuns.size() - startedBefore, c.runs.size());
        // Consecutive repeats draw different seeds.
        EXPECT_NE(startedRuns[startedBefore].randomSeed, startedRuns[startedBefore + 1].randomSeed);
        EXPECT_EQ(control.exitStatus(), c.status);

        // In the readouts' units: kilobytes per slot.
        auto rateText = [](uint64_t bytes) {
            wchar_t text[64];
            // Same conversion as the readouts: 2,000,000 bytes is 1953 KB per slot.
            FormatRate(static_cast<int64_t>(bytes / 1024), text, 64, 1024, false);
            return std::wstring(text);
        };
        // Every slot of a run carries the same bytes, so the first slot gives the run's rate.
        const std::wstring median = rateText(c.runs[c.median][0]);
        ASSERT_EQ(user.output.size(), 2u);
        EXPECT_EQ(user.output[0].rfind(L"repeats: " + std::to_wstring(c.runs.size()) +
                                           L", median " + median + L"/s (min ",
                                       0),
                  0u)
            << narrow(user.output[0]);
        EXPECT_EQ(user.output[1], L"average: " + median + L"\r\n");

        // Counts start lines and the per-run stop lines. The stop line that carries the "repeats:"
        // spread is left out, so each run counts once.
        size_t starts = 0;
        size_t stops = 0;
        for (const auto& entry : window.log) {
            starts += entry.first == LogKind::Start;
            stops += entry.second.find(L"repeats: ") == std::wstring::npos &&
                     entry.first == LogKind::Stop;
        }
        EXPECT_EQ(starts, c.runs.size());
        EXPECT_EQ(stops, c.runs.size()) << "every run has its stop line";

        ASSERT_EQ(window.reportFiles.size(), 1u);
        const std::string& document = window.reportFiles[0].second;
        // The median run's total, 2,000,000 * 2 = 4,000,000 in the first case, must be the
        // document's first "bytes" field.
        const std::string medianBytes =
            "\"bytes\": " + std::to_string(c.runs[c.median][0] * c.runs[c.median].size()) + ",";
        EXPECT_EQ(document.find(medianBytes), document.find("\"bytes\": "))
            << "the results are the median run's\n" << document;
        size_t seeds = 0;
        for (size_t at = document.find("\"random_seed\": "); at != std::string::npos;
             at = document.find("\"random_seed\": ", at + 1))
            ++seeds;
        // One seed for the settings plus one for each run.
        EXPECT_EQ(seeds, c.runs.size() + 1) << "the settings' seed, and every run's\n" << document;
        EXPECT_NE(document.find("\"repeats\": ["), std::string::npos);
    }
}

// With no report asked for, the run record does not time transfers, nothing is written, and only
// the average line is printed.
TEST_F(MainRunTest, WithoutAReportNothingIsTimedOrWritten) {
    CommandLineRequest.exitAfterTest = true;
    ASSERT_TRUE(control.requestStart(true));
    ASSERT_FALSE(startedRuns.empty());
    EXPECT_FALSE(startedRuns.back().timeTransfers);
    postSlot(65536, 1, 0);
    control.stop();
    EXPECT_TRUE(window.reportFiles.empty());
    EXPECT_TRUE(user.documents.empty());
    ASSERT_EQ(user.output.size(), 1u);
    EXPECT_EQ(user.output[0].rfind(L"average: ", 0), 0u);
}

// With "/j -" under /x the report is the only output. The two auto sizes appear in the order
// announced. 3 * 65536 + 65536 = 262144 bytes in 4 transfers over two 500 ms slots: a mean of
// 262144 bytes a second.
TEST_F(MainRunTest, ReportOnStandardOutputStandsInForTheAverageLine) {
    CommandLineRequest.exitAfterTest = true;
    CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, REPORT_TO_OUTPUT);
    window.combos[IDC_BLOCK_SIZE].selection = 0; // Auto
    ASSERT_TRUE(control.requestStart(true));
    ASSERT_FALSE(startedRuns.empty());
    EXPECT_TRUE(startedRuns.back().timeTransfers);
    window.queue.emplace_back(WM_BLOCK_SIZE_CHANGED, 65536);
    postSlot(3 * 65536, 3, 0);
    window.queue.emplace_back(WM_BLOCK_SIZE_CHANGED, 32768);
    postSlot(65536, 1, 0);
    control.stop();
    EXPECT_TRUE(user.output.empty());
    EXPECT_TRUE(window.reportFiles.empty());
    ASSERT_EQ(user.documents.size(), 1u);
    const std::string& document = user.documents[0];
    for (const char* part : {"\"bytes\": 262144,", "\"transfers\": 4,", "\"slots\": 2,",
                             "\"mean\": 262144.000,", "\"block_size_auto\": true,",
                             "\"auto_block_sizes\": [\n      65536,\n      32768\n    ],",
                             "\"start_time\": \"2026-01-02T03:04:05+00:00\""})
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
    EXPECT_EQ(control.exitStatus(), 0);
}

// Without /x nobody reads the standard output: "/j -" then writes and times nothing.
TEST_F(MainRunTest, ReportOnTheOutputNeedsAScriptedRun) {
    // Without /x, the request to write the report to standard output is dropped: nothing is timed,
    // written or printed.
    CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, REPORT_TO_OUTPUT);
    ASSERT_TRUE(control.requestStart(true));
    ASSERT_FALSE(startedRuns.empty());
    EXPECT_FALSE(startedRuns.back().timeTransfers);
    postSlot(65536, 1, 0);
    control.stop();
    EXPECT_TRUE(user.documents.empty());
    EXPECT_TRUE(window.reportFiles.empty());
    EXPECT_TRUE(user.output.empty());
}

// With the report on standard output, the lost-log line goes to standard error instead, so the
// output holds only the document. The lost log still makes the status 1.
TEST_F(MainRunTest, WithTheReportOnTheOutputProblemsGoToTheStandardError) {
    CommandLineRequest.exitAfterTest = true;
    CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, REPORT_TO_OUTPUT);
    user.errors.clear();
    ASSERT_TRUE(control.requestStart(true));
    postSlot(65536, 1, 0);
    ResultsLog.lost = true;
    control.stop();
    EXPECT_TRUE(user.output.empty()) << "the output holds the document alone";
    EXPECT_EQ(user.documents.size(), 1u);
    EXPECT_EQ(user.errors, std::vector<std::wstring>{std::wstring(LOG_LOST_TEXT) + L"\r\n"});
    EXPECT_EQ(control.exitStatus(), 1);
}

// A failed report write under /x gives status 1 and one REPORT_LOST_TEXT line before the average.
// In the window it gives one box. A written report gives 0 and the average line alone.
TEST_F(MainRunTest, AReportThatCannotBeWrittenIsSaidOnceAndFailsTheRun) {
    struct Case {
        const char* name;
        bool scripted;
        DWORD error;
        int status; // -1: no /x
    };
    const Case cases[] = {
        {"Written", true, NO_ERROR, 0},
        {"FolderMissing", true, ERROR_PATH_NOT_FOUND, 1},
        {"AccessDenied", true, ERROR_ACCESS_DENIED, 1},
        {"InTheWindow", false, ERROR_ACCESS_DENIED, -1},
    };
    for (const Case& c : cases) {
        CommandLineRequest.exitAfterTest = c.scripted;
        CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, L"C:\\out\\report.json");
        user.output.clear();
        user.boxes.clear();
        window.reportFiles.clear();
        window.reportError = c.error;
        ASSERT_TRUE(control.requestStart(true)) << c.name;
        postSlot(65536, 1, 0);
        control.stop();
        ASSERT_EQ(window.reportFiles.size(), 1u) << c.name;
        EXPECT_EQ(window.reportFiles[0].first, L"C:\\out\\report.json");
        const std::wstring said = REPORT_LOST_TEXT;
        if (c.scripted) {
            EXPECT_EQ(control.exitStatus(), c.status) << c.name;
            EXPECT_TRUE(user.boxes.empty());
            // The average line still comes last: the report went to a file.
            ASSERT_FALSE(user.output.empty()) << c.name;
            EXPECT_EQ(user.output.back().rfind(L"average: ", 0), 0u) << c.name;
            EXPECT_EQ(user.output.size(), c.error == NO_ERROR ? 1u : 2u) << c.name;
            if (c.error != NO_ERROR) {
                EXPECT_EQ(user.output[0], said + L"\r\n");
            }
        } else {
            EXPECT_EQ(user.boxTexts(), std::vector<std::wstring>{said}) << c.name;
            EXPECT_TRUE(user.output.empty());
        }
    }
}

// With reportTooLong nothing is written, the status is 1, and the report-lost line comes first.
TEST_F(MainRunTest, AReportPathTooLongForItsFieldIsSaidAtTheEnd) {
    CommandLineRequest.exitAfterTest = true;
    CommandLineRequest.reportTooLong = true;
    ASSERT_TRUE(control.requestStart(true));
    control.stop();
    EXPECT_TRUE(window.reportFiles.empty());
    EXPECT_EQ(control.exitStatus(), 1);
    ASSERT_FALSE(user.output.empty());
    EXPECT_EQ(user.output[0], std::wstring(REPORT_LOST_TEXT) + L"\r\n");
}

// The log's refusals, applied to the report path. The log is off, so only the report is judged,
// and the target's bytes stay as they were.
TEST_F(LogPathRefusal, ReportOnADeviceOrOnTheTargetNeverStarts) {
    window.checked[IDC_LOG_TO_FILE] = false;
    struct Case {
        std::wstring report;
        const wchar_t* said;
    };
    const Case cases[] = {
        {L"\\\\.\\X:", REPORT_ON_DEVICE_TEXT},
        {L"\\\\.\\PHYSICALDRIVE0", REPORT_ON_DEVICE_TEXT},
        {L"NUL", REPORT_ON_DEVICE_TEXT},
        {target, REPORT_ON_TARGET_TEXT},
    };
    for (const Case& c : cases) {
        CommandLineRequest.exitAfterTest = true;
        user.output.clear();
        CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, c.report.c_str());
        EXPECT_FALSE(control.requestStart(true)) << narrow(c.report);
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(user.output, std::vector<std::wstring>{std::wstring(c.said) + L"\r\n"})
            << narrow(c.report);
        EXPECT_EQ(control.exitStatus(), 2);
    }
    EXPECT_EQ(targetBytes(), std::vector<uint8_t>(4096, 7));
}

} // namespace

// A disk profile run by the command line: its steps, each a run of its own, ended by the
// worker's word that the step ran its time.
class Suite : public MainRunTest {
  protected:
    // Every suite test runs scripted, writes profile.json, confirms the gate and leaves the
    // duration empty, so each step runs PROFILE_DEFAULT_SECONDS.
    void SetUp() override {
        MainRunTest::SetUp();
        CommandLineRequest.exitAfterTest = true;
        CommandLineRequest.runKind = RunKind::SUITE;
        wcscpy(CommandLineRequest.report, L"profile.json");
        window.gateAnswer = true;
        window.text[IDC_DURATION] = L"";
    }

    // Runs the steps the suite starts, each with one slot of these bytes and errors.
    void runSteps(size_t steps, uint32_t errorsInStep = 0, size_t erringStep = SIZE_MAX) {
        // Each step gets one 4 MiB slot of 1024 transfers and then the worker's end. Only
        // erringStep reports errorsInStep, and the assert fails if the profile ended early.
        for (size_t s = 0; s < steps; ++s) {
            ASSERT_TRUE(control.session().profileRunning()) << s;
            postSlot(4 * 1048576, 1024, 0);
            errorCount = s == erringStep ? errorsInStep : 0;
            control.onRunFinished();
        }
    }

    // The last report written, or empty if there is none.
    std::string reportDocument() const {
        return window.reportFiles.empty() ? std::string() : window.reportFiles.back().second;
    }
};

// A read mode runs the four rows once each. A writing mode (row 1 or 2) runs each row as a write
// then a read, eight steps in all, with the gate asked once before them.
TEST_F(Suite, EveryRowAndOperationRunsInOrderWithItsOwnRecord) {
    struct Case {
        const char* name;
        int modeRow;
        bool writes;
    };
    const Case cases[] = {{"Read", ROW_READ, false}, {"WriteThenRead", ROW_WRITE, true},
                          {"WriteReadModeWritesThenReads", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startedRuns.clear();
        user.output.clear();
        window.gateCalls = 0;
        window.reportFiles.clear();
        window.combos[IDC_MODE].selection = c.modeRow;
        ASSERT_TRUE(control.requestStart(true));
        EXPECT_EQ(window.gateCalls, c.writes ? 1 : 0) << "the gate is asked once, before all";
        const size_t steps = c.writes ? 8 : 4;
        EXPECT_EQ(control.session().profileStepCount(), steps);
        runSteps(steps);
        EXPECT_FALSE(control.session().profileRunning());
        EXPECT_EQ(control.exitStatus(), 0);

        struct Expected {
            uint32_t block;
            bool random;
            uint32_t depth;
        };
        // The four rows in run order (SEQ1M Q8T1, SEQ1M Q1T1, RND4K Q32T1, RND4K Q1T1) as block
        // size, random access and queue depth.
        const Expected rows[] = {
            {1048576, false, 8}, {1048576, false, 1}, {4096, true, 32}, {4096, true, 1}};
        ASSERT_EQ(startedRuns.size(), steps);
        for (size_t s = 0; s < steps; ++s) {
            const RunRecord& run = startedRuns[s];
            // With writes, steps 2r and 2r + 1 are row r's write and read, so step 5 is row 2's
            // read.
            const Expected& row = rows[c.writes ? s / 2 : s];
            const bool write = c.writes && s % 2 == 0;
            EXPECT_EQ(run.blockSize, row.block) << s;
            EXPECT_EQ(run.randomAccess, row.random) << s;
            EXPECT_EQ(run.queueDepth, row.depth) << s;
            EXPECT_EQ(run.modeIndex, uint32_t(write ? ROW_WRITE : ROW_READ)) << s
                << "a suite writes and reads, it never verifies";
            EXPECT_EQ(run.streamCount, 1u) << s;
            EXPECT_EQ(run.durationSeconds, PROFILE_DEFAULT_SECONDS) << s;
            EXPECT_EQ(run.warmupSlots, PROFILE_WARMUP_SLOTS) << s;
            EXPECT_TRUE(run.timeTransfers) << s;
        }
        // One console line per row and operation, and no average line.
        ASSERT_EQ(user.output.size(), steps);
        // The first line begins with the first row's name and its first operation.
        EXPECT_EQ(user.output[0].rfind(c.writes ? L"SEQ1M Q8T1 write: " : L"SEQ1M Q8T1 read: ", 0),
                  0u)
            << narrow(user.output[0]);
        EXPECT_EQ(user.output.back().rfind(L"RND4K Q1T1 read: ", 0), 0u)
            << narrow(user.output.back());
        for (const std::wstring& line : user.output)
            EXPECT_NE(line.find(L" MB/s "), std::wstring::npos) << narrow(line);
        size_t profileLines = 0;
        for (const auto& entry : window.log)
            profileLines += entry.first == LogKind::Profile;
        EXPECT_GE(profileLines, steps);

        const std::string document = reportDocument();
        // A profile writes no single-test results; its rows appear under their names instead.
        EXPECT_NE(document.find("\"results\": null"), std::string::npos);
        EXPECT_NE(document.find("\"name\": \"RND4K Q32T1\""), std::string::npos) << document;
        EXPECT_EQ(document.find("\"operation\": \"write\"") != std::string::npos, c.writes);
        window.log.clear();
    }
}

// The first offsets a run's first stream draws over a region of whole 4 KiB blocks.
std::vector<uint64_t> firstRandomOffsets(const RunRecord& run, uint64_t blocks) {
    uint64_t state = StreamRandomSeed(run.randomSeed, 0);
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 32; ++i)
        offsets.push_back(RandomBelow(state, blocks));
    return offsets;
}

// A 1 GiB target holds 1 << 30 / 4096 = 1 << 18 blocks of 4 KiB. Each of the 28 pairs among the
// eight steps must draw different offsets.
TEST_F(Suite, EveryRowAndOperationDrawsOffsetsOfItsOwnAndASeedRepeatsTheProfile) {
    window.targetSize = int64_t{1} << 30;
    window.combos[IDC_MODE].selection = ROW_WRITE;
    control.settings().streamCount = 4; // /p 4: the rows still run one stream each
    auto runProfile = [&]() {
        startedRuns.clear();
        window.reportFiles.clear();
        EXPECT_TRUE(control.requestStart(true));
        runSteps(8);
        return startedRuns;
    };
    const std::vector<RunRecord> first = runProfile();
    ASSERT_EQ(first.size(), 8u);
    for (size_t a = 0; a < first.size(); ++a)
        for (size_t b = a + 1; b < first.size(); ++b)
            EXPECT_NE(firstRandomOffsets(first[a], 1u << 18), firstRandomOffsets(first[b], 1u << 18))
                << "steps " << a << " and " << b << " would draw the same blocks";
    // Each row states the seed it ran with.
    const std::string document = reportDocument();
    for (const RunRecord& run : first)
        EXPECT_NE(document.find("\"random_seed\": " + std::to_string(run.randomSeed)),
                  std::string::npos)
            << run.randomSeed;
    // /p 4 is set, yet every row reports one stream, so "streams": 4 never appears.
    EXPECT_EQ(document.find("\"streams\": 4"), std::string::npos) << "every row ran one stream";

    // Without /seed every profile draws anew; with it, the profile repeats step for step.
    const std::vector<RunRecord> second = runProfile();
    ASSERT_EQ(second.size(), 8u);
    // Without a given seed, a second profile draws new seeds. With seedGiven, each step's seed
    // repeats exactly.
    EXPECT_NE(second[2].randomSeed, first[2].randomSeed);
    control.settings().seedGiven = true;
    control.settings().randomSeed = 12345;
    const std::vector<RunRecord> seeded = runProfile();
    const std::vector<RunRecord> again = runProfile();
    ASSERT_EQ(seeded.size(), 8u);
    ASSERT_EQ(again.size(), 8u);
    for (size_t s = 0; s < seeded.size(); ++s)
        EXPECT_EQ(seeded[s].randomSeed, again[s].randomSeed) << s;
}

// A clean profile gives 0. Errors in one step give 1. Stop after the first step gives 3 and starts
// no further step.
TEST_F(Suite, HowTheSuiteEndedIsItsExitStatus) {
    struct Case {
        const char* name;
        size_t stepsRun;      // before the end
        uint32_t errors;      // in the step erring
        bool stopped;         // Stop before the last step ended
        int status;
    };
    const Case cases[] = {
        {"Clean", 4, 0, false, 0},
        {"ErrorsInOneRow", 4, 3, false, 1},
        {"StoppedInTheSecondRow", 1, 0, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startedRuns.clear();
        ASSERT_TRUE(control.requestStart(true));
        // Errors go to step index 2, the third of four. The stopped case runs only one step and
        // never reaches it.
        runSteps(c.stepsRun, c.errors, 2);
        if (c.stopped) {
            control.stop();
            EXPECT_EQ(startedRuns.size(), c.stepsRun + 1) << "nothing starts after Stop";
        }
        EXPECT_FALSE(control.session().profileRunning());
        EXPECT_FALSE(control.running());
        EXPECT_EQ(control.exitStatus(), c.status);
        // Every ending closes a scripted program at least once.
        EXPECT_GE(window.closes, 1);
    }
}

// A 256 KiB target cannot hold a 1 MiB block, so both sequential rows say why and never start. The
// two random 4 KiB rows run, and the skipped rows make the status 1.
TEST_F(Suite, RowsWhoseBlockTheTargetCannotHoldSayWhyAndTheOthersRun) {
    window.targetSize = 256 * 1024;
    ASSERT_TRUE(control.requestStart(true));
    // The two sequential rows need a 1 MiB block: only the random rows reach the worker.
    runSteps(2);
    ASSERT_EQ(startedRuns.size(), 2u);
    EXPECT_EQ(startedRuns[0].blockSize, 4096u);
    // Four lines for four rows: the first is a refusal, the third a random row's result.
    ASSERT_EQ(user.output.size(), 4u);
    EXPECT_NE(user.output[0].find(L"smaller than one block"), std::wstring::npos)
        << narrow(user.output[0]);
    EXPECT_EQ(user.output[2].find(L"smaller than one block"), std::wstring::npos);
    EXPECT_EQ(control.exitStatus(), 1);
}

// Each row and operation runs /repeat times in a row; its median run stands for it in the
// window, on the console and in the report, which keeps every run. The log has every run's line.
TEST_F(Suite, ARepeatedRowStandsOnItsMedianRun) {
    // repeats comes from the command line, so a new program is built to read it.
    CommandLineRequest.settings.repeats = 3;
    newProgram();
    user.output.clear();
    ASSERT_TRUE(control.requestStart(true));
    EXPECT_EQ(control.session().profileStepCount(), 4u);
    // Runs of 3, 1 and 2 MiB make 2 MiB the median. At one 500 ms slot that is 4 MiB/s, about 4.19
    // MB/s, shown as 4.2 MB/s.
    const uint64_t runBytes[] = {3 * 1048576, 1 * 1048576, 2 * 1048576};
    for (size_t row = 0; row < 4; ++row)
        for (uint64_t bytes : runBytes) {
            ASSERT_TRUE(control.session().profileRunning());
            postSlot(bytes, 256, 0);
            control.onRunFinished();
        }
    EXPECT_FALSE(control.session().profileRunning());
    const std::vector<ProfileResult>& results = control.session().profileResults();
    ASSERT_EQ(results.size(), 4u);
    for (const ProfileResult& result : results) {
        ASSERT_EQ(result.repeats.size(), 3u);
        ASSERT_EQ(result.slots.size(), 1u);
        EXPECT_EQ(result.slots[0].bytes, 2u * 1048576) << "the median run";
        EXPECT_NE(result.repeats[0].randomSeed, result.repeats[1].randomSeed);
    }
    // Per row: how the runs spread, then the row's line.
    ASSERT_EQ(user.output.size(), 8u);
    for (size_t row = 0; row < 4; ++row) {
        EXPECT_EQ(user.output[2 * row].rfind(L"repeats: 3, median ", 0), 0u)
            << narrow(user.output[2 * row]);
        EXPECT_NE(user.output[2 * row + 1].find(L": 4.2 MB/s"), std::wstring::npos)
            << narrow(user.output[2 * row + 1]);
    }
    size_t rowLines = 0;
    for (const auto& entry : window.log)
        rowLines += entry.first == LogKind::Profile;
    // 4 rows * 3 runs = 12 profile lines, while the report has one repeats list per row.
    EXPECT_EQ(rowLines, 12u);
    const std::string document = reportDocument();
    size_t repeatLists = 0;
    for (size_t at = document.find("\"repeats\": ["); at != std::string::npos;
         at = document.find("\"repeats\": [", at + 1))
        ++repeatLists;
    EXPECT_EQ(repeatLists, 4u) << document;
    EXPECT_EQ(control.exitStatus(), 0);
}

// The sweep on a disk of 4 KiB sectors: its smaller sizes run no slot (the engine runs none
// of a block it would round up) and are left out, the rest run written then read; each line
// names the size; the report holds the points, no results and no slots.
TEST_F(Suite, ASweepLeavesOutTheSizesItsTargetsSectorsDoNotHold) {
    // A sweep of a writing mode under /x. Mode and run kind are read by the new program.
    CommandLineRequest.runKind = RunKind::SWEEP;
    CommandLineRequest.modeCode = MODE_WRITE;
    window.combos[IDC_MODE].selection = ROW_WRITE;
    newProgram();
    user.output.clear();
    // The fake engine's summary says sectors are 4 KiB, and any block that is not a multiple of
    // 4096 runs no slot.
    engine.summarise = [](const RunRecord& run, RunSummary& summary) {
        summary.sectorSize = 4096;
        summary.slots = run.blockSize % 4096 ? 0 : 1;
    };
    ASSERT_TRUE(control.requestStart(true));
    size_t steps = 0;
    // Loops until the sweep ends. Each whole-sector run gets one 4 MiB slot of 4 MiB / block
    // transfers before its end, and the 100-step bound keeps a sweep that never ends from hanging
    // the test.
    while (control.session().sweepRunning()) {
        if (startedRuns.back().blockSize % 4096 == 0)
            postSlot(4 * 1048576, 4 * 1048576 / startedRuns.back().blockSize, 0);
        control.onRunFinished();
        ASSERT_LT(++steps, 100u);
    }
    // 512 B to 2 KB: the first refused size ends its run at once; the others never start.
    ASSERT_GE(startedRuns.size(), 2u);
    // 512 bytes was started and ran no slot. The next start is already 4096, so 1 KiB and 2 KiB
    // never ran.
    EXPECT_EQ(startedRuns[0].blockSize, 512u);
    EXPECT_EQ(startedRuns[1].blockSize, 4096u);
    EXPECT_TRUE(startedRuns[1].wholeSectorsOnly);
    const std::vector<ProfileResult>& points = control.session().profileResults();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().sweepBlock, 4096u);
    EXPECT_TRUE(points[0].write);
    EXPECT_FALSE(points[1].write);
    EXPECT_EQ(points[1].sweepBlock, 4096u);
    // Points go write then read for each size, doubling: 4096, 4096, 8192, 8192 and so on.
    for (size_t i = 2; i < points.size(); i += 2)
        EXPECT_EQ(points[i].sweepBlock, points[i - 2].sweepBlock * 2);
    ASSERT_EQ(user.output.size(), points.size());
    // 4 MiB in a 500 ms slot is 8 MiB/s, about 8.39 MB/s, shown as 8.4.
    EXPECT_EQ(user.output[0].rfind(L"sweep 4 KB write: 8.4 MB/s", 0), 0u) << narrow(user.output[0]);
    EXPECT_EQ(user.output[1].rfind(L"sweep 4 KB read: 8.4 MB/s", 0), 0u) << narrow(user.output[1]);
    const std::string document = reportDocument();
    EXPECT_NE(document.find("\"results\": null,\n  \"slots\": null,"), std::string::npos);
    EXPECT_NE(document.find("\"sweep\": [\n    {\n      \"block_size\": 4096,\n      "
                            "\"operation\": \"write\","),
              std::string::npos)
        << document;
    EXPECT_EQ(document.find("\"profile\""), std::string::npos);
    EXPECT_EQ(control.exitStatus(), 0);
}

// The profile window's start is not scripted, so the gate asks in full, and a refusal starts
// nothing. While the profile runs, the main Start is disabled and refuses. Afterwards the main
// start uses the main settings' queue depth.
TEST_F(Suite, TheProfileWindowsStartTestsTheSelectedDriveThroughTheGate) {
    CommandLineRequest = CommandLineRequestData{};
    window.combos[IDC_MODE].selection = ROW_WRITE;
    window.gateAnswer = false;
    EXPECT_FALSE(control.requestProfileStart());
    EXPECT_TRUE(startedRuns.empty());
    window.gateAnswer = true;
    ASSERT_TRUE(control.requestProfileStart());
    EXPECT_FALSE(window.gateSkips.back()) << "the window's own start is asked in full";
    EXPECT_FALSE(window.enabled[IDC_START_STOP]) << "the main window's Start waits";
    ASSERT_FALSE(startedRuns.empty());
    EXPECT_EQ(startedRuns[0].targetPath, std::wstring(L"\\\\.\\PHYSICALDRIVE0"));
    EXPECT_FALSE(control.requestStart(false)) << "one test at a time";
    runSteps(8);
    EXPECT_TRUE(window.enabled[IDC_START_STOP]);
    EXPECT_EQ(control.session().profileResults().size(), 8u);
    // After a profile the main window's Start runs its own test again.
    ASSERT_TRUE(control.requestStart(false));
    EXPECT_FALSE(control.session().profileRunning());
    EXPECT_EQ(startedRuns.back().queueDepth, control.settings().queueDepth);
}

// Depth 64 with 4 MiB blocks is lowered to 16. The lowering is said on the console and recorded in
// the report as queue_depth_lowered.
TEST_F(MainRunTest, ADepthBeyondAStreamsMemoryIsLoweredAndSaid) {
    CommandLineRequest.exitAfterTest = true;
    wcscpy(CommandLineRequest.report, L"r.json");
    control.settings().queueDepth = 64;
    // The row that BlockSizeRowFor picks for 4 MiB.
    window.combos[IDC_BLOCK_SIZE].selection = BlockSizeRowFor(4 * 1048576);
    ASSERT_TRUE(control.requestStart(true));
    ASSERT_FALSE(user.output.empty());
    EXPECT_NE(user.output[0].find(L"keeps 16 in flight"), std::wstring::npos)
        << narrow(user.output[0]);
    control.stop();
    ASSERT_FALSE(window.reportFiles.empty());
    EXPECT_NE(window.reportFiles.back().second.find("\"code\": \"queue_depth_lowered\""),
              std::string::npos);
}

// Three starts at least a millisecond apart must not all share one seed. A given seed, here the
// largest 32-bit value, reaches the record unchanged.
TEST_F(MainRunTest, EveryStartDrawsASeedUnlessOneWasGiven) {
    std::vector<uint32_t> seeds;
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(control.requestStart(false));
        seeds.push_back(startedRuns.back().randomSeed);
        control.stop();
        Sleep(1);
    }
    EXPECT_FALSE(seeds[0] == seeds[1] && seeds[1] == seeds[2]);
    control.settings().seedGiven = true;
    control.settings().randomSeed = 4294967295u;
    ASSERT_TRUE(control.requestStart(false));
    EXPECT_EQ(startedRuns.back().randomSeed, 4294967295u);
}

// A sparse or compressed target is named (in a box in the window, as a line under /x) and coded in
// the report, yet the test still starts. A plain file says nothing.
TEST_F(MainRunTest, AFileWhoseReadsMissTheDiskIsNamedAndTheTestRunsAnyway) {
    struct Case {
        const char* name;
        uint32_t storage;
        bool scripted;
        std::vector<std::wstring> said;
        std::vector<std::string> codes;
    };
    const std::wstring sparse = SPARSE_FILE_TEXT;
    const std::wstring compressed = COMPRESSED_FILE_TEXT;
    const Case cases[] = {
        {"PlainFile", 0, true, {}, {}},
        {"SparseInTheWindow", STORAGE_SPARSE, false, {sparse}, {"sparse_file"}},
        {"SparseScripted", STORAGE_SPARSE, true, {sparse + L"\r\n"}, {"sparse_file"}},
        {"Both", STORAGE_SPARSE | STORAGE_COMPRESSED, true,
         {sparse + L"\r\n", compressed + L"\r\n"}, {"sparse_file", "compressed_file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineRequest.exitAfterTest = c.scripted;
        wcscpy(CommandLineRequest.report, L"r.json");
        window.storage = c.storage;
        user.boxes.clear();
        window.reportFiles.clear();
        user.output.clear();
        ASSERT_TRUE(control.requestStart(true));
        EXPECT_EQ(c.scripted ? user.output : user.boxTexts(), c.said);
        control.stop();
        ASSERT_EQ(window.reportFiles.size(), 1u);
        const std::string& document = window.reportFiles[0].second;
        // Both codes are checked in every case; each must be present exactly when the case lists
        // it.
        for (const std::string& code : {std::string("sparse_file"), std::string("compressed_file")}) {
            const bool wanted = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
            EXPECT_EQ(document.find("\"code\": \"" + code + "\"") != std::string::npos, wanted)
                << code;
        }
    }
}

// A ceiling of 100,000,000 is below the slots' rate, so the report suspects a cache. 1,000,000,000
// is not. 0 means the bus is unknown, so there is neither a check nor a bus name.
TEST_F(MainRunTest, SlotsFasterThanTheBusMakeTheReportSuspectACache) {
    struct Case {
        const char* name;
        uint64_t ceiling;
        bool suspected;
    };
    // Each slot below moves 64 MiB in 500 ms: 134 MB/s.
    const Case cases[] = {{"SlowBus", 100000000, true},
                          {"FastBus", 1000000000, false},
                          {"UnknownBus", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineRequest.exitAfterTest = true;
        wcscpy(CommandLineRequest.report, L"r.json");
        window.device.busCeiling = c.ceiling;
        // The bus is named only when a ceiling is known.
        window.device.bus = c.ceiling ? "usb" : nullptr;
        window.reportFiles.clear();
        ASSERT_TRUE(control.requestStart(true));
        postSlot(64 << 20, 1024, 0);
        control.stop();
        ASSERT_EQ(window.reportFiles.size(), 1u);
        const std::string& document = window.reportFiles[0].second;
        EXPECT_EQ(document.find("\"code\": \"cache_suspected\"") != std::string::npos,
                  c.suspected);
        EXPECT_EQ(document.find("\"over_bus_limit\": true") != std::string::npos, c.suspected);
        EXPECT_EQ(document.find("\"bus\": \"usb\"") != std::string::npos, c.ceiling != 0);
    }
}

// /f: the command line's new file is filled in one pass of 1 MiB writes before its test, which
// then runs as asked; a filling stopped or failed removes the file and runs no test.
TEST_F(MainRunTest, AFillFileIsFilledFirstThenTested) {
    // Each case begins with the /f fill: a single pass of FILL_BLOCK_SIZE writes with no duration
    // and no log lines. The worker's end of the fill then starts the real test, 5 s long or a
    // profile step.
    struct Case {
        const char* name;
        int modeRow;
        bool suite;
    };
    const Case cases[] = {{"Read", ROW_READ, false}, {"Write", ROW_WRITE, false},
                          {"Suite", ROW_READ, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startedRuns.clear();
        window.log.clear();
        user.output.clear();
        CommandLineRequest.exitAfterTest = true;
        CommandLineRequest.destroyData = true;
        CommandLineRequest.fillPending = true;
        CommandLineRequest.runKind = c.suite ? RunKind::SUITE : RunKind::SINGLE;
        newProgram();
        window.gateAnswer = true;
        window.storage = STORAGE_SPARSE; // a file just made: its length set, nothing written
        window.combos[IDC_MODE].selection = c.modeRow;
        window.text[IDC_DURATION] = L"0:5";
        ASSERT_TRUE(control.requestStart(true));
        ASSERT_EQ(startedRuns.size(), 1u);
        const RunRecord& fill = startedRuns[0];
        EXPECT_TRUE(fill.singlePass);
        EXPECT_EQ(fill.modeIndex, uint32_t(ROW_WRITE));
        EXPECT_EQ(fill.blockSize, FILL_BLOCK_SIZE);
        EXPECT_EQ(fill.durationSeconds, 0u) << "the filling is not counted in /t";
        EXPECT_TRUE(user.output.empty()) << "nothing printed before the test's own lines";
        EXPECT_EQ(window.timers.count(TIMER_SILENCE), 1u) << "a script's filling is watched";
        post(100000, 50, 0, 0);
        window.drainWorkerMessages();
        EXPECT_TRUE(window.log.empty()) << "the filling is no part of the results log";
        // The fill's end starts the test at once.
        control.onRunFinished();
        ASSERT_EQ(startedRuns.size(), 2u);
        EXPECT_FALSE(startedRuns[1].singlePass);
        EXPECT_EQ(startedRuns[1].durationSeconds, c.suite ? PROFILE_DEFAULT_SECONDS : 5u);
        EXPECT_EQ(control.session().profileRunning(), c.suite);
        EXPECT_EQ(window.timers.count(TIMER_SILENCE), 0u) << "a timed test ends by its time";
        EXPECT_TRUE(window.deleted.empty());
        control.stop();
        window.storage = 0;
    }
    // Made in a compressed folder, the file is compressed before and after its filling: that
    // is said as for any compressed target, and stated in its report.
    startedRuns.clear();
    user.output.clear();
    window.reportFiles.clear();
    wcscpy(CommandLineRequest.report, L"fill.json");
    CommandLineRequest.runKind = RunKind::SINGLE;
    CommandLineRequest.fillPending = true;
    newProgram();
    // Only compressed_file reaches the report. The sparse flag of a file the fill has written is
    // not carried into it.
    window.storage = STORAGE_SPARSE | STORAGE_COMPRESSED;
    ASSERT_TRUE(control.requestStart(true));
    EXPECT_EQ(user.output, std::vector<std::wstring>{std::wstring(COMPRESSED_FILE_TEXT) + L"\r\n"});
    control.onRunFinished();
    ASSERT_EQ(startedRuns.size(), 2u);
    control.stop();
    ASSERT_FALSE(window.reportFiles.empty());
    EXPECT_NE(window.reportFiles.back().second.find("\"compressed_file\""), std::string::npos);
    EXPECT_EQ(window.reportFiles.back().second.find("\"sparse_file\""), std::string::npos);
}

// A fill that is stopped, or ends with errors (2 here), runs no test. The target is removed and
// one line says why, with status 2.
TEST_F(MainRunTest, AFillingStoppedOrFailedRemovesTheFileAndRunsNoTest) {
    struct Case {
        const char* name;
        bool stop;
        bool removalFails; // the line must not claim a removal that did not happen
        std::wstring said;
    };
    // The kept cases spell their text out because it names the target's path.
    const Case cases[] = {
        {"Stopped", true, false, FILL_STOPPED_TEXT},
        {"Failed", false, false, FILL_FAILED_TEXT},
        {"StoppedAndKept", true, true,
         L"The filling of the file for /f was stopped, and the test did not run; it could not be "
         L"removed: \\\\.\\PHYSICALDRIVE0"},
        {"FailedAndKept", false, true,
         L"The file for /f could not be filled, and the test did not run; it could not be "
         L"removed: \\\\.\\PHYSICALDRIVE0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startedRuns.clear();
        user.output.clear();
        window.deleted.clear();
        window.deleteFails = c.removalFails;
        CommandLineRequest.exitAfterTest = true;
        CommandLineRequest.fillPending = true;
        newProgram();
        ASSERT_TRUE(control.requestStart(true));
        if (c.stop) {
            control.stop();
        } else {
            errorCount = 2;
            control.onRunFinished();
        }
        EXPECT_EQ(startedRuns.size(), 1u) << "no test after the filling";
        EXPECT_EQ(window.deleted, std::vector<std::wstring>{L"\\\\.\\PHYSICALDRIVE0"});
        EXPECT_EQ(user.output, std::vector<std::wstring>{c.said + L"\r\n"});
        EXPECT_EQ(control.exitStatus(), 2);
        EXPECT_FALSE(control.running());
    }
    window.deleteFails = false;
    // A command-line test that never starts takes its new file away with it.
    window.deleted.clear();
    // The open fails while a fill is pending, and the new file named on the command line is
    // removed too.
    wcscpy(CommandLineRequest.file, L"C:\\new.bin");
    CommandLineRequest.fillPending = true;
    newProgram();
    window.openError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_EQ(window.deleted, std::vector<std::wstring>{L"C:\\new.bin"});
}

// A map and a capacity check from the command line: their records, their lines, and how they
// ended as the exit status (4 for a drive that holds less than it claims).
class SurfaceRuns : public MainRunTest {
  protected:
    // Scripted, writing surface.json, gate confirmed, no duration and a 64 MiB target. stubPass is
    // cleared so no map or verdict from an earlier case remains.
    void SetUp() override {
        MainRunTest::SetUp();
        stubPass = RunSummary{};
        CommandLineRequest.exitAfterTest = true;
        wcscpy(CommandLineRequest.report, L"surface.json");
        window.gateAnswer = true;
        window.text[IDC_DURATION] = L"";
        window.targetSize = 64 << 20;
    }
    void TearDown() override {
        stubPass = RunSummary{};
        MainRunTest::TearDown();
    }
    // A map of 64 MiB in 1 MiB blocks. Slow regions are 1 MiB long, one every 4 MiB (i << 22).
    // Unreadable regions are 512 bytes, starting 512 bytes past each 4 MiB mark.
    static std::shared_ptr<const SurfaceMap> mapWith(size_t slow, size_t unreadable,
                                                     bool complete) {
        auto map = std::make_shared<SurfaceMap>();
        StartSurfaceMap(*map, 0, 64 << 20, 1 << 20, 1000);
        map->complete = complete;
        for (size_t i = 0; i < slow; ++i)
            map->slowRegions.push_back({int64_t(i) << 22, 1 << 20, 1000.0});
        for (size_t i = 0; i < unreadable; ++i)
            map->unreadableRegions.push_back({(int64_t(i) << 22) + 512, 512, 0.0});
        return map;
    }
    // The number of Surface lines in the log.
    size_t surfaceLines() const {
        return size_t(std::count_if(window.log.begin(), window.log.end(), [](const auto& entry) {
            return entry.first == LogKind::Surface;
        }));
    }
};

// Slow regions are no error. Unreadable regions or drive errors give 1, a map capped by its time
// still gives 0, and Stop gives 3. Each map run uses 1 MiB blocks, one stream and timed transfers.
TEST_F(SurfaceRuns, AMapIsOnePassWhoseEndIsItsExitStatus) {
    struct Case {
        const char* name;
        size_t slow, unreadable;
        bool complete;
        bool finished; // the worker ended it (its pass, or /t); else Stop
        uint32_t errors;
        int status;
    };
    const Case cases[] = {
        {"Clean", 0, 0, true, true, 0, 0},
        {"SlowRegionsAreNoError", 2, 0, true, true, 0, 0},
        {"UnreadableRegions", 1, 2, true, true, 2, 1},
        {"CappedByItsDuration", 0, 0, false, true, 0, 0},
        {"DriveGone", 0, 0, false, true, 1, 1},
        {"Stopped", 0, 0, false, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineRequest.runKind = RunKind::SURFACE_MAP;
        user.output.clear();
        window.log.clear();
        ASSERT_TRUE(control.requestStart(true));
        ASSERT_EQ(control.session().surfacePurpose(), RunPurpose::SURFACE_MAP);
        const RunRecord& run = startedRuns.back();
        EXPECT_EQ(run.purpose, RunPurpose::SURFACE_MAP);
        EXPECT_EQ(run.blockSize, MAP_AUTO_BLOCK_SIZE) << "Auto maps in 1 MiB blocks";
        EXPECT_EQ(run.streamCount, 1u);
        EXPECT_TRUE(run.timeTransfers);
        stubPass.map = mapWith(c.slow, c.unreadable, c.complete);
        stubPass.passComplete = c.complete;
        errorCount = c.errors;
        if (c.finished)
            control.onRunFinished();
        else
            control.stop();
        EXPECT_FALSE(control.running());
        EXPECT_EQ(control.exitStatus(), c.status);
        // A line per region and one for the map, in the log and on the console, before the
        // average.
        EXPECT_EQ(surfaceLines(), c.slow + c.unreadable + 1);
        ASSERT_EQ(user.output.size(), c.slow + c.unreadable + 2);
        EXPECT_EQ(user.output.back().rfind(L"average: ", 0), 0u);
        EXPECT_EQ(user.output[user.output.size() - 2].rfind(L"map: ", 0), 0u)
            << narrow(user.output[user.output.size() - 2]);
        ASSERT_FALSE(window.reportFiles.empty());
        EXPECT_NE(window.reportFiles.back().second.find("\"map\": {"), std::string::npos);
    }
}

// Whatever mode the window shows, the check is a write, read and verify of all 64 MiB in 64 KiB
// blocks through the gate. Genuine gives 0, fake 4, damaged or unfinished 1, and Stop 3. One
// "capacity:" line replaces the average.
TEST_F(SurfaceRuns, ACapacityCheckAlwaysWritesThroughTheGateAndEndsWithItsVerdict) {
    struct Case {
        const char* name;
        CapacityVerdict verdict;
        bool finished;
        uint32_t errors;
        int status;
    };
    const Case cases[] = {
        {"Genuine", CapacityVerdict::GENUINE, true, 0, 0},
        {"LikelyGenuine", CapacityVerdict::LIKELY_GENUINE, true, 0, 0},
        {"Fake", CapacityVerdict::FAKE, true, 0, 4},
        {"Damaged", CapacityVerdict::DAMAGED, true, 0, 1},
        {"CouldNotFinish", CapacityVerdict::NONE, true, 1, 1},
        {"Stopped", CapacityVerdict::NONE, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineRequest.runKind = RunKind::CAPACITY;
        CommandLineRequest.capacityFull = true;
        user.output.clear();
        window.gateCalls = 0;
        window.combos[IDC_MODE].selection = ROW_READ; // whatever the window shows
        ASSERT_TRUE(control.requestStart(true));
        EXPECT_EQ(window.gateCalls, 1) << "it destroys the data: always through the gate";
        const RunRecord& run = startedRuns.back();
        EXPECT_EQ(run.purpose, RunPurpose::CAPACITY);
        EXPECT_EQ(run.modeIndex, MODE_ROW_WRITE_READ_VERIFY);
        EXPECT_TRUE(run.capacityFull);
        EXPECT_EQ(run.durationSeconds, 0u) << "a check runs to its end";
        EXPECT_EQ(run.blockSize, 65536u) << "64 MiB is checked in 1,024 blocks of 64 KiB";
        // The latest start line, searched from the end because the log is not cleared between
        // cases.
        const auto start = std::find_if(window.log.rbegin(), window.log.rend(),
                                        [](const auto& l) { return l.first == LogKind::Start; });
        ASSERT_NE(start, window.log.rend());
        EXPECT_NE(start->second.find(L"dimens_blocco: 64KB\t"), std::wstring::npos)
            << narrow(start->second);
        auto capacity = std::make_shared<CapacityResult>();
        capacity->present = true;
        capacity->verdict = c.verdict;
        capacity->claimedBytes = 64 << 20;
        capacity->usableBytes = c.verdict == CapacityVerdict::FAKE ? 16 << 20 : 64 << 20;
        stubPass.capacity = capacity;
        stubPass.passComplete = c.verdict != CapacityVerdict::NONE;
        errorCount = c.errors;
        if (c.finished)
            control.onRunFinished();
        else
            control.stop();
        EXPECT_EQ(control.exitStatus(), c.status);
        ASSERT_EQ(user.output.size(), 1u) << "the verdict's line stands for the average";
        EXPECT_EQ(user.output[0].rfind(L"capacity: ", 0), 0u) << narrow(user.output[0]);
    }
    // Refused at the gate: nothing runs, and nothing is said to have run.
    window.gateAnswer = false;
    // Refused at the gate under /x: nothing starts and the status is 2.
    const size_t before = startedRuns.size();
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_EQ(startedRuns.size(), before);
    EXPECT_EQ(control.exitStatus(), 2);
}

// A 512 KiB target is smaller than the map's 1 MiB block.
TEST_F(SurfaceRuns, AMapOfARegionSmallerThanOneBlockIsRefused) {
    CommandLineRequest.runKind = RunKind::SURFACE_MAP;
    window.targetSize = 512 * 1024;
    EXPECT_FALSE(control.requestStart(true));
    EXPECT_TRUE(startedRuns.empty());
    EXPECT_EQ(control.exitStatus(), 2);
    ASSERT_FALSE(user.output.empty());
    EXPECT_EQ(user.output.back(), std::wstring(NOTHING_TO_MAP_TEXT) + L"\r\n");
}

// While scanning, nothing starts and the gate is not asked. Each capacity start asks in full: a
// quick check by default, a full one when asked. One refusal plus three capacity starts make 4
// gate calls; the map asks none.
TEST_F(SurfaceRuns, TheWindowsStartTheirRunOnTheSelectedDriveOneAtATime) {
    CommandLineRequest = CommandLineRequestData{};
    // While the drive list is being made, nothing starts on it.
    window.gateAnswer = true;
    window.isScanning = true;
    EXPECT_FALSE(control.startAllowed());
    EXPECT_FALSE(control.requestSurfaceStart(RunPurpose::SURFACE_MAP));
    EXPECT_FALSE(control.requestProfileStart());
    EXPECT_FALSE(control.requestStart(false));
    EXPECT_TRUE(startedRuns.empty());
    EXPECT_EQ(window.gateCalls, 0);
    window.isScanning = false;
    EXPECT_TRUE(control.startAllowed());
    window.gateAnswer = false;
    EXPECT_FALSE(control.requestSurfaceStart(RunPurpose::CAPACITY)) << "the user said no";
    EXPECT_EQ(window.gateCalls, 1);
    EXPECT_FALSE(window.gateSkips.back());
    window.gateAnswer = true;
    ASSERT_TRUE(control.requestSurfaceStart(RunPurpose::CAPACITY));
    EXPECT_FALSE(startedRuns.back().capacityFull) << "the window's quick check";
    control.stop();
    ASSERT_TRUE(control.requestSurfaceStart(RunPurpose::CAPACITY, true));
    EXPECT_TRUE(startedRuns.back().capacityFull) << "the window's full check";
    control.stop();
    ASSERT_TRUE(control.requestSurfaceStart(RunPurpose::CAPACITY));
    EXPECT_FALSE(startedRuns.back().capacityFull) << "each Start asks anew";
    EXPECT_EQ(startedRuns.back().targetPath, std::wstring(L"\\\\.\\PHYSICALDRIVE0"));
    EXPECT_FALSE(window.enabled[IDC_START_STOP]) << "the main window's Start waits";
    EXPECT_FALSE(control.requestSurfaceStart(RunPurpose::SURFACE_MAP)) << "one run at a time";
    EXPECT_FALSE(control.requestStart(false));
    control.stop();
    EXPECT_TRUE(window.enabled[IDC_START_STOP]);
    ASSERT_TRUE(control.requestSurfaceStart(RunPurpose::SURFACE_MAP));
    EXPECT_EQ(window.gateCalls, 4) << "a map that reads asks nothing";
    control.stop();
}

// duringGate acts once, inside the gate. It records that starts are not allowed and the main Start
// is disabled, then tries all four starts. All are refused, and only the waiting 7-second write
// test runs.
TEST_F(SurfaceRuns, WhileAStartWaitsAtTheGateNoOtherStartIsTaken) {
    CommandLineRequest = CommandLineRequestData{};
    window.combos[IDC_MODE].selection = ROW_WRITE;
    window.text[IDC_DURATION] = L"7";
    bool allowedMeanwhile = true;
    bool mainStartMeanwhile = true;
    std::vector<bool> others;
    bool asked = false;
    window.duringGate = [&] {
        if (asked)
            return; // a start that got through would ask the gate again
        asked = true;
        allowedMeanwhile = control.startAllowed();
        mainStartMeanwhile = window.enabled[IDC_START_STOP];
        others.push_back(control.requestSurfaceStart(RunPurpose::CAPACITY));
        others.push_back(control.requestSurfaceStart(RunPurpose::SURFACE_MAP));
        others.push_back(control.requestProfileStart());
        others.push_back(control.requestStart(false));
    };
    ASSERT_TRUE(control.requestStart(false));
    EXPECT_FALSE(allowedMeanwhile);
    EXPECT_FALSE(mainStartMeanwhile);
    EXPECT_EQ(others, std::vector<bool>(4, false));
    // The start that waited is the write test it was, not the check asked meanwhile.
    ASSERT_EQ(startedRuns.size(), 1u);
    EXPECT_EQ(startedRuns[0].purpose, RunPurpose::TEST);
    EXPECT_EQ(startedRuns[0].modeIndex, uint32_t(ROW_WRITE));
    EXPECT_EQ(startedRuns[0].durationSeconds, 7u);
    EXPECT_EQ(window.gateCalls, 1);
    EXPECT_TRUE(window.enabled[IDC_START_STOP]) << "its Stop";
    control.stop();
    EXPECT_TRUE(control.startAllowed());
}

// A window's check shows its verdict in a box owned by the front window. The box is MB_OK with the
// information icon for the two genuine verdicts and the warning icon for fake or damaged. No
// console output.
TEST_F(SurfaceRuns, AWindowsCheckSaysItsVerdictInABoxInFrontAndAProblemInAWarning) {
    CommandLineRequest = CommandLineRequestData{};
    struct Case {
        CapacityVerdict verdict;
        UINT icon;
        const wchar_t* opening;
    };
    for (const Case& c :
         {Case{CapacityVerdict::GENUINE, UINT{MB_ICONINFORMATION}, L"Capacit\u00e0 autentica"},
          Case{CapacityVerdict::LIKELY_GENUINE, UINT{MB_ICONINFORMATION},
               L"Capacit\u00e0 probabilmente autentica"},
          Case{CapacityVerdict::FAKE, UINT{MB_ICONWARNING}, L"Capacit\u00e0 falsa"},
          Case{CapacityVerdict::DAMAGED, UINT{MB_ICONWARNING}, L"Unit\u00e0 danneggiata"}}) {
        user.forget();
        ASSERT_TRUE(control.requestSurfaceStart(RunPurpose::CAPACITY));
        auto capacity = std::make_shared<CapacityResult>();
        capacity->present = true;
        capacity->verdict = c.verdict;
        capacity->claimedBytes = 64 << 20;
        capacity->usableBytes = 16 << 20;
        stubPass.capacity = capacity;
        stubPass.passComplete = true;
        control.onRunFinished();
        ASSERT_EQ(user.boxes.size(), 1u);
        const ScriptedUser::Box& box = user.boxes[0];
        EXPECT_EQ(box.owner, window.front);
        EXPECT_EQ(box.caption, CHECK_RESULT_CAPTION);
        EXPECT_EQ(box.type, MB_OK | c.icon);
        EXPECT_EQ(box.text.rfind(c.opening, 0), 0u) << narrow(box.text);
        EXPECT_TRUE(user.output.empty()) << "a window's run has no console";
    }
    // A target that does not open: why, in a warning owned by the window in front.
    user.forget();
    // ERROR_ACCESS_DENIED is Windows error 5, which the warning quotes.
    window.openError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(control.requestSurfaceStart(RunPurpose::SURFACE_MAP));
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].owner, window.front);
    EXPECT_EQ(user.boxes[0].caption, L"Quorvane");
    EXPECT_EQ(user.boxes[0].type, UINT{MB_OK | MB_ICONWARNING});
    EXPECT_NE(user.boxes[0].text.find(L"(error 5)"), std::wstring::npos)
        << narrow(user.boxes[0].text);
}

// A worker stuck in a transfer of a drive that stopped answering never takes the stop: the run
// ends within the limit, on the slots the window received, says so, and no Start runs after it.
TEST_F(MainRunTest, AWorkerThatDoesNotAnswerIsAbandonedWithTheSlotsReceived) {
    struct Case {
        const char* name;
        bool scripted;
        RunKind kind;
        const wchar_t* duration;
        UINT_PTR endedBy; // a timer, or 0: the user's Stop
        int status;       // -1: no /x
    };
    // In every case the stop is never answered (stubAnswersStop is false). The ending must return
    // within WORKER_WAIT_MIN_MS plus 2 s, mark the worker lost, and end the run on what the window
    // received.
    const Case cases[] = {
        {"TimedTestAtItsEnd", true, RunKind::SINGLE, L"2", TIMER_DURATION, EXIT_ERRORS},
        {"TimedTestStoppedByTheUser", true, RunKind::SINGLE, L"2", 0, EXIT_STOPPED_EARLY},
        {"MapWithoutDurationFallsSilent", true, RunKind::SURFACE_MAP, L"", TIMER_SILENCE,
         EXIT_ERRORS},
        {"SuiteRowAtItsEnd", true, RunKind::SUITE, L"1", TIMER_DURATION, EXIT_ERRORS},
        {"InTheWindow", false, RunKind::SINGLE, L"", 0, -1},
    };
    const std::wstring said = DRIVE_SILENT_TEXT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workerAbandoned = false;
        stubAnswersStop = false;
        CommandLineRequest.exitAfterTest = c.scripted;
        CommandLineRequest.runKind = c.kind;
        CopyBounded(CommandLineRequest.report, REQUEST_REPORT_UNITS, L"C:\\out\\report.json");
        user.output.clear();
        user.boxes.clear();
        window.reportFiles.clear();
        window.text[IDC_DURATION] = c.duration;
        ASSERT_TRUE(control.requestStart(true));
        // Only a scripted run without a duration gets the silence timer, at SILENCE_MIN_MS to
        // begin with.
        if (c.endedBy == TIMER_SILENCE) {
            ASSERT_EQ(window.timers.count(TIMER_SILENCE), 1u) << "a script's run is watched";
            EXPECT_EQ(window.timers[TIMER_SILENCE], SILENCE_MIN_MS);
        } else {
            EXPECT_EQ(window.timers.count(TIMER_SILENCE), 0u);
        }
        // Two 64 KiB slots, the second with one error: the report's 131072 bytes and 1 error.
        postSlot(65536, 1, 0);
        postSlot(65536, 1, 1);
        window.drainWorkerMessages();
        // The one further command allowed is the stop that is never answered.
        const size_t commandsBefore = commands.size();

        const DWORD before = GetTickCount();
        if (c.endedBy)
            control.onTimer(c.endedBy);
        else
            control.stop();
        EXPECT_LT(GetTickCount() - before, WORKER_WAIT_MIN_MS + 2000);
        EXPECT_TRUE(workerAbandoned);
        EXPECT_FALSE(control.running());
        EXPECT_EQ(window.text[IDC_START_STOP], L"Avvia");
        EXPECT_TRUE(window.timers.empty());
        if (c.scripted) {
            EXPECT_EQ(control.exitStatus(), c.status);
            // Once: first, or after the line of the suite's row it happened in.
            ASSERT_FALSE(user.output.empty());
            EXPECT_EQ(std::count(user.output.begin(), user.output.end(), said + L"\r\n"), 1);
            // In a suite the row's line comes first, so the silence line is second.
            EXPECT_EQ(user.output[c.kind == RunKind::SUITE ? 1 : 0], said + L"\r\n");
            EXPECT_TRUE(user.boxes.empty());
            // What the window received, and nothing only the worker knew.
            ASSERT_EQ(window.reportFiles.size(), 1u);
            const std::string& document = window.reportFiles[0].second;
            EXPECT_NE(document.find("\"drive_not_answering\""), std::string::npos);
            if (c.kind == RunKind::SUITE) {
                EXPECT_FALSE(control.session().profileRunning());
                EXPECT_EQ(control.session().profileResults().size(), 1u) << "no row after the one abandoned";
                EXPECT_EQ(control.session().profileResults()[0].errors, 1u);
                // The report's single-test fields are not checked for a suite.
                continue;
            }
            EXPECT_NE(document.find("\"latency_us\": null"), std::string::npos);
            EXPECT_NE(document.find("\"sector_size\": null"), std::string::npos);
            EXPECT_NE(document.find("\"bytes\": 131072"), std::string::npos);
            EXPECT_NE(document.find("\"errors\": 1"), std::string::npos);
            EXPECT_EQ(document.find("\"map\": null") != std::string::npos,
                      c.kind == RunKind::SURFACE_MAP);
        } else {
            EXPECT_EQ(user.boxTexts(), std::vector<std::wstring>{said});
        }

        // The worker may still come back into what it holds: nothing starts again.
        user.output.clear();
        user.boxes.clear();
        // After abandonment every start is refused, with the same silence text in a box.
        EXPECT_FALSE(control.startAllowed());
        EXPECT_FALSE(control.requestStart(false));
        EXPECT_EQ(user.boxTexts(), std::vector<std::wstring>{said});
        EXPECT_EQ(commands.size(), commandsBefore + 1) << "only the stop that was never answered";
    }
    stubAnswersStop = true;
    workerAbandoned = false;
}

// A script's run without a duration is watched for silence: each sample puts the end off, and
// the limit grows with the slowest transfer the run has seen.
TEST_F(MainRunTest, EachSamplePutsTheSilenceLimitOff) {
    // The limit is SILENCE_MIN_MS for a slowest transfer of 0 or 15000 ms, 40000 ms for 20000, and
    // USER_TIMER_MAXIMUM for the largest value.
    EXPECT_EQ(SilenceLimitMs(0), SILENCE_MIN_MS);
    EXPECT_EQ(SilenceLimitMs(15000), SILENCE_MIN_MS);
    EXPECT_EQ(SilenceLimitMs(20000), 40000u);
    EXPECT_EQ(SilenceLimitMs(0xFFFFFFFFu), static_cast<UINT>(USER_TIMER_MAXIMUM));

    CommandLineRequest.exitAfterTest = true;
    CommandLineRequest.runKind = RunKind::SURFACE_MAP;
    ASSERT_TRUE(control.requestStart(true));
    // Erased so that its return after the sample proves the sample set it again, with the limit
    // drawn from the 20,000 ms slowest transfer.
    window.timers.erase(TIMER_SILENCE);
    slowestTransferMs = 20000;
    postSlot(65536, 1, 0);
    window.drainWorkerMessages();
    ASSERT_EQ(window.timers.count(TIMER_SILENCE), 1u);
    EXPECT_EQ(window.timers[TIMER_SILENCE], 40000u);
    slowestTransferMs = 0;
    control.stop();
    EXPECT_EQ(window.timers.count(TIMER_SILENCE), 0u);
    // A map without a duration stopped by the user counts as stopped early.
    EXPECT_EQ(control.exitStatus(), EXIT_STOPPED_EARLY);
}

// The drive of a /f file stops answering while it is filled: the worker is abandoned, no test
// runs after it, and the script hears why.
TEST_F(MainRunTest, AFillingWhoseDriveStopsAnsweringRunsNoTest) {
    // The fill's silence timer fires with a worker that does not answer. The worker is abandoned,
    // no test runs, one line says why, the pending fill is cleared and the program closes.
    CommandLineRequest.exitAfterTest = true;
    CommandLineRequest.fillPending = true;
    ASSERT_TRUE(control.requestStart(true));
    ASSERT_EQ(window.timers.count(TIMER_SILENCE), 1u);
    stubAnswersStop = false;
    control.onTimer(TIMER_SILENCE);
    EXPECT_TRUE(workerAbandoned);
    EXPECT_EQ(startedRuns.size(), 1u) << "no test after the filling";
    EXPECT_FALSE(control.running());
    EXPECT_EQ(user.output, std::vector<std::wstring>{std::wstring(DRIVE_SILENT_TEXT) + L"\r\n"});
    EXPECT_EQ(control.exitStatus(), EXIT_ERRORS);
    EXPECT_FALSE(control.fillPending());
    EXPECT_EQ(window.closes, 1);
    stubAnswersStop = true;
}

// The sustained write: one pass, the pause where it found the cache's end, and the write after
// the pause until the rate has fallen again; the verdict's line before the average.
class SustainedWrite : public SurfaceRuns {
  protected:
    // Scripted with sustain.json. The window shows read, and a new program takes RunKind::SUSTAIN
    // from the request.
    void SetUp() override {
        SurfaceRuns::SetUp();
        CommandLineRequest.runKind = RunKind::SUSTAIN;
        wcscpy(CommandLineRequest.report, L"sustain.json");
        window.combos[IDC_MODE].selection = ROW_READ; // whatever the window shows
        newProgram();
        user.output.clear();
    }

    // fast slots of 1 MiB, then slow ones of a quarter of that.
    void postPass(size_t fast, size_t slow) {
        // 1 MiB slots first, then 256 KiB ones (a quarter of the rate), drained at once so the
        // session sees each slot as it comes.
        for (size_t i = 0; i < fast + slow; ++i)
            postSlot(i < fast ? 1048576 : 262144, 16, 0);
        window.drainWorkerMessages();
    }

    std::string reportDocument() const {
        return window.reportFiles.empty() ? std::string() : window.reportFiles.back().second;
    }

    // Each TIMER_PAUSE tick stands for one second of the pause.
    void pauseFor(int seconds) {
        for (int s = 0; s < seconds; ++s)
            control.onTimer(TIMER_PAUSE);
    }
};

// 25 fast slots then 40 slow ones set the cache at 25 MiB = 26214400 bytes. The pause of 30000 ms
// counts down in 1000 ms ticks, and only the 30th tick starts the refill from the pass's own
// start.
TEST_F(SustainedWrite, ThePassThePauseAndTheRefill) {
    ASSERT_TRUE(control.requestStart(true));
    EXPECT_EQ(window.gateCalls, 1) << "it destroys the data: always through the gate";
    ASSERT_EQ(startedRuns.size(), 1u);
    const RunRecord pass = startedRuns[0];
    EXPECT_EQ(pass.modeIndex, MODE_ROW_WRITE);
    EXPECT_TRUE(pass.singlePass);
    EXPECT_EQ(pass.streamCount, 1u);
    EXPECT_EQ(pass.blockSize, SUSTAIN_DEFAULT_BLOCK) << "Auto writes 1 MiB blocks";
    EXPECT_EQ(pass.durationSeconds, 0u);
    // 25 slots in the cache and 40 after it: both longer than the window of 20.
    postPass(25, 40);
    stubPass.passComplete = true;
    control.onRunFinished();
    ASSERT_TRUE(control.running()) << "the pause follows a pass that found an edge";
    const SustainProgress& progress = control.session().sustainProgress();
    ASSERT_TRUE(progress.passOver);
    EXPECT_EQ(progress.record.verdict.cacheBytes, 25u * 1048576);
    EXPECT_EQ(progress.pauseLeftMs, 30000);
    EXPECT_EQ(window.timers[TIMER_PAUSE], 1000u);
    pauseFor(29);
    EXPECT_EQ(startedRuns.size(), 1u) << "the drive rests the whole pause";
    EXPECT_EQ(progress.pauseLeftMs, 1000);
    pauseFor(1);
    ASSERT_EQ(startedRuns.size(), 2u);
    EXPECT_EQ(startedRuns[1].modeIndex, MODE_ROW_WRITE);
    EXPECT_TRUE(startedRuns[1].singlePass);
    EXPECT_EQ(startedRuns[1].startPercent, pass.startPercent) << "from the start again";
    // 8 MiB given back, then slow: the session stops the write once the window shows it.
    const size_t commandsBefore = commands.size();
    for (size_t i = 0; i < 40 && control.running(); ++i) {
        postSlot(i < 8 ? 1048576 : 262144, 16, 0);
        window.drainWorkerMessages();
    }
    EXPECT_FALSE(control.running());
    EXPECT_EQ(commands.size(), commandsBefore + 1) << "one stop, once the fall showed";
    EXPECT_EQ(progress.refillSlots.size(), SUSTAIN_FEWEST_WINDOW_SLOTS)
        << "stopped with the first window that is mostly slow: 12 of its 20 slots";
    EXPECT_EQ(control.exitStatus(), 0);
    ASSERT_EQ(user.output.size(), 2u);
    // 25 MiB is shown as "25.0 MB".
    EXPECT_EQ(user.output[0].rfind(L"sustain: cache 25.0 MB at ", 0), 0u) << narrow(user.output[0]);
    EXPECT_EQ(user.output[1].rfind(L"average: ", 0), 0u);
    const std::string document = reportDocument();
    EXPECT_NE(document.find("\"refill_bytes_after_30s\": 8388608,"), std::string::npos) << document;
    EXPECT_NE(document.find("\"cache_bytes\": 26214400,"), std::string::npos);
    EXPECT_NE(document.find("\"temperature_c\": null"), std::string::npos)
        << "no sensor under Wine: null, never 0";
    // The results log has the same line.
    EXPECT_TRUE(std::any_of(window.log.begin(), window.log.end(), [](const auto& l) {
        return l.second.rfind(L"sustain: cache 25.0 MB", 0) == 0;
    }));
}

// Where the pass ends without an edge, short of the end, or by Stop, no pause follows; Stop
// in the pause ends the run with the refill unknown.
TEST_F(SustainedWrite, EndsWithoutAPauseOrInIt) {
    struct Case {
        const char* name;
        size_t fast, slow;
        const wchar_t* duration;
        enum { FINISHED, TIMED_OUT, STOPPED, STOPPED_IN_PAUSE } end;
        bool complete;
        int status;
        const char* cache;
    };
    // Only a complete pass that found an edge pauses. Stop gives 3, whether after the pass or in
    // the pause. The refill is always null, and cache_bytes is null only when there was no edge.
    const Case cases[] = {
        {"NoEdge", 60, 0, L"", Case::FINISHED, true, 0, "\"cache_bytes\": null"},
        {"CappedByItsDuration", 25, 40, L"0:40", Case::TIMED_OUT, false, 0,
         "\"cache_bytes\": 26214400"},
        {"Stopped", 25, 40, L"", Case::STOPPED, false, 3, "\"cache_bytes\": 26214400"},
        {"StoppedInThePause", 25, 40, L"", Case::STOPPED_IN_PAUSE, true, 3,
         "\"cache_bytes\": 26214400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startedRuns.clear();
        user.output.clear();
        window.text[IDC_DURATION] = c.duration;
        ASSERT_TRUE(control.requestStart(true));
        postPass(c.fast, c.slow);
        stubPass.passComplete = c.complete;
        if (c.end == Case::TIMED_OUT)
            control.onTimer(TIMER_DURATION);
        else if (c.end == Case::STOPPED)
            control.stop();
        else
            control.onRunFinished();
        if (c.end == Case::STOPPED_IN_PAUSE) {
            ASSERT_TRUE(control.running());
            pauseFor(10);
            control.stop();
        }
        EXPECT_FALSE(control.running());
        EXPECT_EQ(startedRuns.size(), 1u) << "no write after the pass";
        EXPECT_EQ(control.exitStatus(), c.status);
        ASSERT_EQ(user.output.size(), 2u);
        EXPECT_EQ(user.output[0].rfind(L"sustain: ", 0), 0u) << narrow(user.output[0]);
        EXPECT_EQ(user.output[0].find(L"did not reach the end") != std::wstring::npos,
                  !c.complete)
            << narrow(user.output[0]);
        const std::string document = reportDocument();
        EXPECT_NE(document.find(c.cache), std::string::npos) << document;
        EXPECT_NE(document.find("\"refill_bytes_after_30s\": null"), std::string::npos);
        EXPECT_NE(document.find(c.complete ? "\"complete\": true" : "\"complete\": false"),
                  std::string::npos);
        // A fresh program for the next case, so no pass, pause or status carries over.
        newProgram();
    }
}

// A new /f file is written by the pass itself; one the pass did not write to its end goes.
TEST_F(SustainedWrite, FillsTheNewFileAndRemovesItWhenThePassFallsShort) {
    // With /f the pass itself writes the new file from 0%, with no separate fill run. A complete
    // pass keeps the file with status 0; a stopped one removes it, gives status 3 and says so
    // first.
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "stopped");
        startedRuns.clear();
        window.deleted.clear();
        user.output.clear();
        CommandLineRequest.fillPending = true;
        newProgram();
        ASSERT_TRUE(control.requestStart(true));
        ASSERT_EQ(startedRuns.size(), 1u) << "no filling before the pass";
        EXPECT_EQ(startedRuns[0].startPercent, 0u);
        postPass(40, 0);
        stubPass.passComplete = complete;
        if (complete)
            control.onRunFinished();
        else
            control.stop();
        EXPECT_EQ(window.deleted.size(), complete ? 0u : 1u);
        EXPECT_EQ(control.exitStatus(), complete ? 0 : 3);
        if (!complete) {
            ASSERT_FALSE(user.output.empty());
            EXPECT_EQ(user.output[0], std::wstring(SUSTAIN_FILL_REMOVED_TEXT) + L"\r\n");
        }
    }
}

// A drive that heats up and throttles: its thermal-management counter rises a few slots before
// the rate falls, so the phase after the fall is thermal, not the cache's end; every slot's
// temperature is in the report.
TEST_F(SustainedWrite, APhaseThatBeganWhileTheDriveThrottledIsThermal) {
    // Answers the temperature query and the health log. Every other property fails with
    // ERROR_INVALID_FUNCTION.
    FakePlatform device;
    int slot = 0;
    // slot advances with each health-log answer. The sensor reads 50 + slot / 4 °C and the log 323
    // + slot / 4 kelvin, about 50 °C at slot 0. Throttle transitions read 3 from slot 22, three
    // slots before the fall at slot 25.
    device.storageAnswer = [&slot](HANDLE, DWORD property) {
        if (property == StorageDeviceTemperatureProperty)
            return FakeAnswer{TRUE, 0,
                              TemperatureDescriptorBytes({TemperatureSensor(
                                  static_cast<int16_t>(50 + slot / 4), 90)})};
        if (property == StorageDeviceProtocolSpecificProperty) {
            HealthLogFigures log;
            log.kelvin = static_cast<uint16_t>(323 + slot / 4);
            log.transitions[0] = slot++ >= 22 ? 3 : 0;
            return FakeAnswer{TRUE, 0, HealthLogBytes(log)};
        }
        return FakeAnswer{FALSE, ERROR_INVALID_FUNCTION, {}};
    };
    // In place until the test ends, whichever assertion ends it.
    struct InPlace {
        // The destructor resets the platform even when an ASSERT returns from the test early.
        explicit InPlace(DevicePlatform* platform) { setDevicePlatform(platform); }
        ~InPlace() { setDevicePlatform(nullptr); }
    } inPlace(&device);
    ASSERT_TRUE(control.requestStart(true));
    postPass(25, 40);
    stubPass.passComplete = true;
    control.onRunFinished();
    const SustainVerdict& verdict = control.session().sustainProgress().record.verdict;
    // The fast phase of the cache and the slow phase after the fall. The second is thermal because
    // the transition counter rose before the fall.
    ASSERT_EQ(verdict.phases.size(), 2u);
    EXPECT_FALSE(verdict.phases[0].thermal);
    EXPECT_TRUE(verdict.phases[1].thermal);
    control.stop(); // in the pause
    // The probe opens the device once, asking for access 0.
    EXPECT_EQ(device.openAccess, std::vector<DWORD>{0}) << "the probe asks without access";
    const std::string document = reportDocument();
    EXPECT_NE(document.find("\"cause\": \"thermal\"}"), std::string::npos) << document;
    // Slots 0 to 3 read 50.0 and slot 4 reads 51.0.
    EXPECT_NE(document.find("\"temperature_c\": [50.0, 50.0, 50.0, 50.0, 51.0,"),
              std::string::npos);
}
