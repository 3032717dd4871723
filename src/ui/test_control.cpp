#include "ui/test_control.h"

#include "common/command_line_request.h"
#include "common/text.h"
#include "common/user_channel.h"
#include "drives/drive_list.h"
#include "engine/target.h"
#include "resource.h"
#include "ui/graph.h"
#include "output/profile.h"
#include "output/results_log.h"
#include "output/surface_lines.h"

#include <cwchar>
#include <iterator>
#include <vector>

uint32_t testRunning;
int32_t remainingMs;
int32_t commandLineTestStatus = -1;

bool CommandLineOutcomeSaid;
const wchar_t CLOSED_BEFORE_START_TEXT[] = L"The window was closed before the test started";
const wchar_t LOG_LOST_TEXT[] = L"The results log could not be written";
const wchar_t NOTHING_TO_TRANSFER_TEXT[] =
    L"The target is smaller than one sector: nothing to transfer";
const wchar_t CHECK_RESULT_CAPTION[] = L"Esito della verifica";
const wchar_t NOTHING_TO_MAP_TEXT[] =
    L"The region to map is smaller than one block: nothing to map";
const wchar_t FILL_FAILED_TEXT[] =
    L"The file for /f could not be filled: it was removed, and the test did not run";
const wchar_t FILL_STOPPED_TEXT[] =
    L"The filling of the file for /f was stopped: it was removed, and the test did not run";
const wchar_t FILL_FAILED_KEPT_FORMAT[] =
    L"The file for /f could not be filled, and the test did not run; it could not be removed: "
    L"%s";
const wchar_t FILL_STOPPED_KEPT_FORMAT[] =
    L"The filling of the file for /f was stopped, and the test did not run; it could not be "
    L"removed: %s";
const wchar_t FILL_NOT_REMOVED_FORMAT[] = L"The file for /f could not be removed: %s";
const wchar_t SPARSE_FILE_TEXT[] =
    L"The file is sparse: parts of it were never written, and reading them does not reach the "
    L"disk, so its read rates are not the disk's. The test runs anyway.";
const wchar_t DRIVE_SILENT_TEXT[] =
    L"The drive does not answer: a transfer has not returned, so the test was abandoned with "
    L"the results received until then. No other test can run until Quorvane is started again";
const wchar_t COMPRESSED_FILE_TEXT[] =
    L"The file is compressed by the file system: its rates measure the compression as much as "
    L"the disk. The test runs anyway.";

namespace {

WindowOps* ops;
RunEngine* engine;

// A box that tells why a test did not start, in front of the window the user works in.
void showProblem(const wchar_t* text) {
    userChannel().messageBox(ops->boxOwner(), text, L"Quorvane", MB_OK | MB_ICONWARNING);
}

RunRecord currentRun;   // what the running test was started with
bool durationReached;   // the running test ran its whole duration
bool silenceReached;    // a run without a duration sent no sample for too long

// What the window received of the run under way: all there is of it when its worker is
// abandoned.
struct ReceivedSlots {
    uint32_t slots;
    uint32_t errors;    // as the last sample counted them
    uint32_t blockSize; // of the last sample
};
ReceivedSlots received;
uint64_t testKilobytes; // every slot of the running test, for its average
uint64_t testMs;        // how long those slots ran

// The running test's report, gathered on the window thread as the samples arrive.
ReportRecord report;
bool reportWanted;

// A disk profile: its rows and operations run one after another as runs of their own, each
// started when the one before has ended.
struct ProfileRun {
    bool active;
    bool fromProfileWindow; // the main window's Start waits meanwhile
    std::vector<ProfileStep> steps;
    size_t step;
    uint32_t seconds; // of each step, after its warm-up
    uint32_t seed;    // each step's offsets derive from it
    int64_t targetSize;
    RunSummary lastSummary;
    std::vector<ProfileResult> results;
};
ProfileRun profile;
bool profileRequested;      // the next Start runs a profile
bool profileFromWindow;     // ... asked for by the profile window
int64_t checkedTargetSize;  // as the check before the start measured it
// A Start is being prepared (its checks and the gate's boxes, which let other windows answer):
// every other Start waits for it, or its kind of run would become the other's.
bool preparingStart;
// The command line's /f file is filled before its test: asked for, and under way (with
// whether a profile follows it).
bool fillRequested;
bool filling;
bool fillThenProfile;
RunPurpose fillThenSurface = RunPurpose::TEST;
uint32_t checkedStorage;    // STORAGE_ flags the check found; said before the test, reported
// A map or a capacity check: asked for (and by which window), and its progress as it runs.
RunPurpose surfaceRequested = RunPurpose::TEST;
bool surfaceFromWindow;
bool surfaceFullFromWindow; // the capacity window asked for the full check
std::vector<SurfacePoint> surfacePoints;
int32_t surfacePercent;
RunSummary lastSurfaceSummary;
// Room for an hour of slots before the vector has to grow; it grows on the window thread only.
constexpr size_t REPORT_SLOTS_RESERVED = 7200;
constexpr int64_t SMALLEST_TARGET = 512; // one sector

// Controls that hold a test's settings: fixed while the test runs.
const int settingControls[] = {IDC_POSITION, IDC_RESET,      IDC_BURST,    IDC_DRIVE,
                               IDC_MODE,     IDC_BLOCK_SIZE, IDC_DURATION, IDC_LOG_TO_FILE};

// Far beyond any duration a window timer can count, yet small enough that minutes * 60 +
// seconds cannot overflow.
constexpr int64_t PART_LIMIT = 1000000000000LL;

// Spaces and signs (each '-' flips), then digits up to the first other character.
int64_t readDurationPart(const wchar_t* text) {
    bool negative = false;
    for (;; ++text) {
        if (*text == L'-')
            negative = !negative;
        else if (*text != L' ' && *text != L'+')
            break;
    }
    int64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
        if (value < PART_LIMIT)
            value = value * 10 + (*text - L'0');
    if (value > PART_LIMIT)
        value = PART_LIMIT;
    return negative ? -value : value;
}

bool selectedItemData(int id, uint32_t* data) {
    int index = ops->comboSelection(id);
    return index >= 0 && ops->comboItemData(id, index, data);
}

void showDuration(int32_t milliseconds) {
    wchar_t text[64];
    FormatDuration(milliseconds, text, std::size(text));
    ops->setText(IDC_DURATION, text);
}

void copySelectedTargetPath() {
    TestSettings.targetPath[0] = L'\0';
    uint32_t index = 0;
    if (!selectedItemData(IDC_DRIVE, &index) || !DriveList || index >= DriveList->count())
        return;
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, DriveList->at(index).path);
}

void readBlockSize() {
    int row = ops->comboSelection(IDC_BLOCK_SIZE);
    uint32_t bytes = 0;
    // Without a usable row the test runs in Auto, which the engine always accepts.
    if (row < 0 || !ops->comboItemData(IDC_BLOCK_SIZE, row, &bytes) ||
        (bytes != 0 && (bytes < MIN_BLOCK_SIZE || bytes > MAX_BLOCK_SIZE))) {
        row = 0;
        bytes = 0;
    }
    TestSettings.blockSizeIndex = row;
    TestSettings.blockSize = bytes;
}

uint32_t readModeIndex() {
    uint32_t row = 0;
    if (!selectedItemData(IDC_MODE, &row) || row >= TEST_MODE_COUNT)
        return 0;
    return row;
}

void logStopLine(const wchar_t* media, uint32_t errors) {
    wchar_t stamp[64];
    ops->timeStamp(stamp);
    wchar_t line[LOG_LINE_UNITS];
    FormatStopLine(line, LOG_LINE_UNITS, stamp, errors, media);
    ops->logLine(LogKind::Stop, line);
}

void reportToConsole(const wchar_t* media) {
    wchar_t line[128];
    FormatBounded(line, std::size(line), L"average: %s\r\n", media);
    userChannel().writeOutput(line);
}

// The test's own average: the mean of every slot it ran, the figure its result lines give.
// Before the first slot the readout's text stands.
void averageText(wchar_t* media, size_t capacity) {
    if (testMs == 0) {
        ops->readText(IDC_AVERAGE, media, capacity);
        return;
    }
    // Kilobytes per slot over the time the slots ran: a slot cut short weighs what it ran.
    const int64_t mean = static_cast<int64_t>((testKilobytes * SLOT_MS + testMs / 2) / testMs);
    FormatRate(mean, media, capacity, unitBase, showBits);
}

// "/j -" puts the document where a script reads the average: without /x nobody reads it there.
bool reportRequested() {
    if (wcscmp(CommandLineRequest.report, REPORT_TO_OUTPUT) == 0)
        return CommandLineRequest.exitAfterTest;
    return CommandLineRequest.report[0] != L'\0' || CommandLineRequest.reportTooLong;
}

void startReport() {
    reportWanted = reportRequested();
    report.slots.clear();
    report.autoSizes.clear();
    report.warnings.clear();
    report.profile.clear();
    report.profileRun = false;
    if (!reportWanted)
        return;
    report.slots.reserve(REPORT_SLOTS_RESERVED);
    report.autoBlockSize = TestSettings.blockSize == 0;
    ops->reportStamp(&report.stamp);
    report.device = ops->deviceFacts();
}

// The test's report to its file or the standard output; false when it could not be written.
bool finishReport(const RunSummary& summary) {
    if (!reportWanted)
        return true;
    reportWanted = false;
    if (CommandLineRequest.reportTooLong)
        return false;
    report.run = currentRun;
    report.summary = summary;
    if (AnySlotOverBusLimit(report))
        report.warnings.push_back({"cache_suspected", CACHE_SUSPECTED_TEXT});
    const std::string document = FormatJsonReport(report);
    if (wcscmp(CommandLineRequest.report, REPORT_TO_OUTPUT) == 0) {
        userChannel().writeDocument(document);
        return true;
    }
    return ops->writeReportFile(CommandLineRequest.report, document) == NO_ERROR;
}

// Says "cannot open" once, with the system's own reason.
void reportOpenFailure(DWORD error, bool scripted) {
    wchar_t reason[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, static_cast<DWORD>(std::size(reason)), nullptr);
    TrimSpaces(reason);
    for (wchar_t* c = reason; *c; ++c)
        if (*c == L'\r' || *c == L'\n')
            *c = L' ';
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), L"Cannot open %s for this test: %s (error %u)",
                  TestSettings.targetPath, reason, static_cast<unsigned>(error));
    ReportTestProblem(text, scripted);
}

// Whether the target opens for the mode and has a sector to transfer; says why not.
bool targetUsable(bool scripted) {
    int64_t size = 0;
    uint32_t storage = 0;
    const DWORD error =
        ops->checkTargetOpens(modeCodeOfRow(TestSettings.modeIndex), &size, &storage);
    if (error != NO_ERROR) {
        reportOpenFailure(error, scripted);
        return false;
    }
    if (size < SMALLEST_TARGET) {
        ReportTestProblem(NOTHING_TO_TRANSFER_TEXT, scripted);
        return false;
    }
    if (surfaceRequested == RunPurpose::SURFACE_MAP) {
        const uint32_t percent = TestSettings.startPercent;
        int64_t start = int64_t{percent} * size / 100;
        start -= start % SMALLEST_TARGET;
        const uint32_t block = TestSettings.blockSize ? TestSettings.blockSize : MAP_AUTO_BLOCK_SIZE;
        if (size - start < int64_t{block}) {
            ReportTestProblem(NOTHING_TO_MAP_TEXT, scripted);
            return false;
        }
    }
    checkedTargetSize = size;
    checkedStorage = storage;
    return true;
}

void sayToScript(const wchar_t* text);

struct StorageWarning {
    uint32_t flag;
    const char* code;
    const wchar_t* text;
};
const StorageWarning STORAGE_WARNINGS[] = {
    {STORAGE_SPARSE, "sparse_file", SPARSE_FILE_TEXT},
    {STORAGE_COMPRESSED, "compressed_file", COMPRESSED_FILE_TEXT},
};

// A file whose reads would not all reach the disk is named before its test, which runs
// anyway: a box, or a line for a script.
void warnAboutStorage(bool scripted) {
    for (const StorageWarning& warning : STORAGE_WARNINGS) {
        if (!(checkedStorage & warning.flag))
            continue;
        if (scripted)
            sayToScript(warning.text);
        else
            showProblem(warning.text);
    }
}

void reportStorageWarnings() {
    if (!reportWanted)
        return;
    for (const StorageWarning& warning : STORAGE_WARNINGS)
        if (checkedStorage & warning.flag)
            report.warnings.push_back({warning.code, warning.text});
}

// One line on a script's console. With the report on the output, the output carries that
// document and nothing else.
void writeScriptLine(const wchar_t* text) {
    wchar_t line[LOG_LINE_UNITS];
    FormatBounded(line, std::size(line), L"%s\r\n", text);
    if (wcscmp(CommandLineRequest.report, REPORT_TO_OUTPUT) == 0)
        userChannel().writeError(line);
    else
        userChannel().writeOutput(line);
}

// A line of a scripted run that is neither its result nor a reason it ended.
void sayToScript(const wchar_t* text) {
    if (CommandLineRequest.exitAfterTest)
        writeScriptLine(text);
}

// A fresh seed for every run whose seed the user did not give: the report states it, so any
// run can be repeated.
uint32_t drawSeed() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    uint64_t mixed = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull;
    mixed ^= GetCurrentProcessId();
    return static_cast<uint32_t>(mixed >> 32);
}

// More transfers in flight than a stream's memory holds: the run goes at the depth that
// fits, and says so.
void noteLoweredDepth(const RunRecord& run) {
    const uint32_t asked = run.queueDepth > MAX_QUEUE_DEPTH ? MAX_QUEUE_DEPTH : run.queueDepth;
    const uint32_t block = run.blockSize          ? run.blockSize
                           : run.autoStartBlockSize ? run.autoStartBlockSize
                                                    : AUTO_START_BLOCK_SIZE;
    const uint32_t depth = QueueDepthForBlock(asked, block);
    if (asked <= 1 || depth >= asked)
        return;
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), QUEUE_DEPTH_LOWERED_FORMAT, asked, block / 1024,
                  static_cast<unsigned>(QUEUE_BYTES_PER_STREAM >> 20), depth);
    sayToScript(text);
    if (reportWanted)
        report.warnings.push_back({"queue_depth_lowered", text});
}

} // namespace

void ReportTestProblem(const wchar_t* text, bool scripted) {
    if (!scripted) {
        if (ops)
            showProblem(text);
        return;
    }
    CommandLineOutcomeSaid = true;
    writeScriptLine(text);
}

void AttachTestControl(WindowOps* windowOps, RunEngine* runEngine) {
    ops = windowOps;
    engine = runEngine;
}

void QuitEngine() {
    if (engine)
        engine->quit();
}

bool ParseUnsignedBoxText(const wchar_t* text, uint32_t* value) {
    const wchar_t* p = text;
    while (*p == L' ')
        ++p;
    uint64_t number = 0;
    const wchar_t* digits = p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - L'0');
        if (number > 0xFFFFFFFFu)
            return false;
    }
    if (p == digits)
        return false;
    while (*p == L' ')
        ++p;
    if (*p)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

int64_t parseDuration(const wchar_t* text) {
    const wchar_t* colon = text;
    while (*colon && *colon != L':')
        ++colon;
    if (!*colon)
        return readDurationPart(text);
    return readDurationPart(text) * 60 + readDurationPart(colon + 1);
}

uint32_t ClampDuration(int64_t seconds) {
    if (seconds <= 0)
        return 0;
    return seconds > MAX_TIMED_SECONDS ? MAX_TIMED_SECONDS : static_cast<uint32_t>(seconds);
}

const wchar_t QUEUE_DEPTH_LOWERED_FORMAT[] =
    L"%u transfers of %u KB in flight would hold more than %u MiB per stream: the test keeps "
    L"%u in flight";

RunRecord RecordOfRun(const TestSettingsData& settings, bool timeTransfers) {
    RunRecord run{};
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, settings.targetPath);
    run.modeIndex = settings.modeIndex;
    run.blockSize = settings.blockSize;
    run.autoStartBlockSize = settings.autoBlockSize;
    run.streamCount = settings.streamCount;
    run.startPercent = settings.startPercent;
    run.durationSeconds = settings.duration;
    run.burst = settings.burst;
    run.writeZeros = settings.writeZeros;
    run.timeTransfers = timeTransfers;
    run.randomAccess = settings.randomAccess;
    run.queueDepth = settings.queueDepth;
    run.randomSeed = settings.randomSeed;
    return run;
}

UINT SilenceLimitMs(uint32_t slowestTransferMs) {
    const uint64_t twice = uint64_t{slowestTransferMs} * 2;
    return twice > SILENCE_MIN_MS ? static_cast<UINT>(twice < USER_TIMER_MAXIMUM ? twice
                                                                                 : USER_TIMER_MAXIMUM)
                                  : SILENCE_MIN_MS;
}

UINT DurationTimerPeriod(uint32_t seconds) {
    uint64_t milliseconds = static_cast<uint64_t>(seconds) * 1000 + DURATION_FALLBACK_MS;
    return milliseconds > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : static_cast<UINT>(milliseconds);
}

int BlockSizeRowFor(uint32_t bytes) {
    int exact = blockSizeRowOf(bytes);
    if (exact >= 0)
        return exact;
    int row = 1;
    for (size_t r = 1; r < BLOCK_SIZE_ROWS; ++r)
        if (blockSizeTable[r].bytes <= bytes)
            row = static_cast<int>(r);
    return row;
}

bool StartAllowed() {
    return ops && testRunning == 0 && !preparingStart && !ops->scanning() && !ops->closing() &&
           !engine->abandoned();
}

namespace {

// Every control that could ask for another Start waits while one is prepared.
void holdOtherStarts(bool hold) {
    preparingStart = hold;
    if (hold)
        ops->enable(IDC_START_STOP, false);
    ops->runStateChanged();
}

bool prepareStart(bool fromCommandLine);

} // namespace

bool RequestStart(bool fromCommandLine) {
    // A list still being made may hold no entry, or another, where the selection points.
    if (!ops || testRunning != 0 || preparingStart || ops->scanning())
        return false;
    // The worker is still inside a transfer of the drive that stopped answering.
    if (engine->abandoned()) {
        ReportTestProblem(DRIVE_SILENT_TEXT, fromCommandLine && CommandLineRequest.exitAfterTest);
        return false;
    }
    // A run a tool window asked for is stopped there; the main window's Start waits.
    const bool toolWindowRun = (profileRequested && profileFromWindow) ||
                               (surfaceRequested != RunPurpose::TEST && surfaceFromWindow);
    holdOtherStarts(true);
    const bool started = prepareStart(fromCommandLine);
    ops->enable(IDC_START_STOP, !(started && toolWindowRun));
    holdOtherStarts(false);
    return started;
}

namespace {

bool prepareStart(bool fromCommandLine) {
    if (ops->isChecked(IDC_LOG_TO_FILE))
        TurnLoggingOn();
    else
        TurnLoggingOff();

    copySelectedTargetPath();
    uint32_t percent = ops->readUnsigned(IDC_POSITION);
    TestSettings.startPercent = percent < MAX_START_PERCENT ? percent : MAX_START_PERCENT;
    readBlockSize();
    TestSettings.writeZeros = ops->isChecked(IDC_WRITE_ZEROS);
    ops->writeUnsigned(IDC_POSITION, TestSettings.startPercent);
    ThroughputHistory.sinceStart = 0;
    TestSettings.burst = ops->isChecked(IDC_BURST);
    TestSettings.modeIndex = readModeIndex();

    wchar_t durationText[32];
    ops->readText(IDC_DURATION, durationText, std::size(durationText));
    TestSettings.duration = ClampDuration(parseDuration(durationText));
    remainingMs = static_cast<int32_t>(TestSettings.duration * 1000);
    showDuration(remainingMs);

    // /DESTROYDATA waives the confirmation of the command line's own test, once: whatever
    // happens to that test, every later Start goes through the whole gate.
    const bool skipConfirmation = fromCommandLine && CommandLineRequest.destroyData;
    CommandLineRequest.destroyData = false;
    const bool scripted = fromCommandLine && CommandLineRequest.exitAfterTest;
    if (fromCommandLine && CommandLineRequest.runKind == RunKind::SUITE)
        profileRequested = true;
    if (fromCommandLine && CommandLineRequest.runKind == RunKind::SURFACE_MAP)
        surfaceRequested = RunPurpose::SURFACE_MAP;
    if (fromCommandLine && CommandLineRequest.runKind == RunKind::CAPACITY)
        surfaceRequested = RunPurpose::CAPACITY;
    // A capacity check destroys what the target holds, whatever mode the window shows.
    if (surfaceRequested == RunPurpose::CAPACITY)
        TestSettings.modeIndex = MODE_ROW_WRITE_READ_VERIFY;

    const wchar_t* logProblem =
        ResultsLog.path[0] ? LogPathProblem(ResultsLog.path, TestSettings.targetPath) : nullptr;
    const wchar_t* reportProblem =
        CommandLineRequest.report[0]
            ? ReportPathProblem(CommandLineRequest.report, TestSettings.targetPath,
                                ResultsLog.path)
            : nullptr;
    if (logProblem)
        ReportTestProblem(logProblem, scripted);
    else if (reportProblem)
        ReportTestProblem(reportProblem, scripted);
    else if ((modeCodeOfRow(TestSettings.modeIndex) == MODE_READ ||
              ops->confirmWriteTest(skipConfirmation, scripted)) &&
             !ops->closing() && targetUsable(scripted)) {
        fillRequested = fromCommandLine && CommandLineRequest.fillPending;
        // A file about to be filled is not yet what it will be: only its compression, which
        // its folder decides, is already known.
        if (fillRequested)
            checkedStorage &= STORAGE_COMPRESSED;
        warnAboutStorage(scripted);
        if (!ops->closing())
            StartTest();
    }
    profileRequested = false;
    fillRequested = false;
    surfaceRequested = RunPurpose::TEST;

    bool started = testRunning == 1;
    if (fromCommandLine && !started)
        AbandonFill();
    // A scripted run that cannot start must not wait for a user who is not there.
    if (!started && scripted)
        ops->postClose();
    return started;
}

} // namespace

bool RequestSurfaceStart(RunPurpose purpose, bool capacityFull) {
    if (preparingStart)
        return false;
    surfaceFromWindow = true;
    surfaceFullFromWindow = capacityFull;
    surfaceRequested = purpose;
    const bool started = RequestStart(false);
    surfaceRequested = RunPurpose::TEST;
    surfaceFromWindow = false;
    surfaceFullFromWindow = false;
    return started;
}

bool RequestProfileStart() {
    if (preparingStart)
        return false;
    profileFromWindow = true;
    profileRequested = true;
    const bool started = RequestStart(false);
    profileRequested = profileFromWindow = false;
    return started;
}

namespace {

// A script's run without a duration ends when its samples stop coming: restarted by each
// sample, the timer goes off only after that long a silence.
void watchSilence() {
    if (CommandLineRequest.exitAfterTest && currentRun.durationSeconds == 0)
        ops->startTimer(TIMER_SILENCE, SilenceLimitMs(engine->slowestTransferMs()));
}

// The clocks of a run about to start: its duration, or the watch over its samples.
void startTimers(uint32_t seconds) {
    received = ReceivedSlots{};
    durationReached = false;
    silenceReached = false;
    // The filling before a timed test was watched; the test is not.
    ops->stopTimer(TIMER_SILENCE);
    if (seconds == 0) {
        watchSilence();
        return;
    }
    ops->startTimer(TIMER_DURATION, DurationTimerPeriod(seconds));
    ops->startTimer(TIMER_CLOCK, 1000);
}

void stopTimers() {
    ops->stopTimer(TIMER_DURATION);
    ops->stopTimer(TIMER_CLOCK);
    ops->stopTimer(TIMER_SILENCE);
}

// Neither its duration nor a silence ended the run: the user did.
bool stoppedByUser() {
    return !durationReached && !silenceReached;
}

void logStartLine(const RunRecord& run) {
    wchar_t stamp[64];
    ops->timeStamp(stamp);
    wchar_t line[LOG_LINE_UNITS];
    FormatStartLine(line, LOG_LINE_UNITS, stamp, run);
    ops->logLine(LogKind::Start, line);
}

// Where a run of this record starts, as the engine places it.
int64_t startPositionOf(int64_t size, uint32_t percent) {
    const int64_t position = int64_t{percent} * size / 100;
    return position - position % SMALLEST_TARGET;
}

void finishProfile(bool early);

// A row and operation's line: in the results log, on a script's console, in the profile window.
void sayProfileLine(const ProfileResult& result) {
    wchar_t line[LOG_LINE_UNITS];
    FormatProfileLine(line, std::size(line) - 2, result, report.stamp.counterFrequency);
    sayToScript(line);
    wcscat(line, L"\r\n");
    ops->logLine(LogKind::Profile, line);
    ops->runStateChanged();
}

// Starts the current step of the profile, or, past a step whose blocks do not fit the
// target, the next one; after the last, the profile ends.
void startProfileStep() {
    while (profile.step < profile.steps.size()) {
        const ProfileStep step = profile.steps[profile.step];
        const ProfileRowSpec& row = PROFILE_ROWS[step.row];
        ProfileResult result{};
        result.row = step.row;
        result.write = step.write;
        result.queueDepth = row.queueDepth;
        result.randomSeed = ProfileStepSeed(profile.seed, step);
        const int64_t region =
            profile.targetSize - startPositionOf(profile.targetSize, currentRun.startPercent);
        if (region < int64_t{row.blockSize}) {
            result.tooSmall = true;
            result.errors = 1;
            profile.results.push_back(result);
            sayProfileLine(result);
            ++profile.step;
            continue;
        }
        profile.results.push_back(result);
        RunRecord run = currentRun;
        run.modeIndex = step.write ? MODE_ROW_WRITE : MODE_ROW_READ;
        run.blockSize = row.blockSize;
        run.randomAccess = row.random;
        run.queueDepth = row.queueDepth;
        run.randomSeed = result.randomSeed;
        run.streamCount = 1;
        run.burst = false;
        run.durationSeconds = profile.seconds;
        run.warmupSlots = PROFILE_WARMUP_SLOTS;
        run.timeTransfers = true;
        logStartLine(run);
        remainingMs = static_cast<int32_t>(profile.seconds * 1000);
        showDuration(remainingMs);
        startTimers(profile.seconds + PROFILE_WARMUP_SLOTS * SLOT_MS / 1000);
        engine->start(run);
        ops->runStateChanged();
        return;
    }
    finishProfile(false);
}

// The current step's run is over: its figures, its line, and its place in the profile.
void finishProfileStep(const RunSummary& summary) {
    profile.lastSummary = summary;
    if (profile.results.empty())
        return;
    ProfileResult& result = profile.results.back();
    result.latency = summary.latency;
    result.errors = summary.errors;
    result.queueDepth = summary.queueDepth ? summary.queueDepth : result.queueDepth;
    sayProfileLine(result);
}

void startProfile() {
    profile = ProfileRun{};
    profile.active = true;
    profile.fromProfileWindow = profileFromWindow;
    profile.steps = ProfileSteps(modeCodeOfRow(TestSettings.modeIndex) != MODE_READ);
    profile.seconds = TestSettings.duration ? TestSettings.duration : PROFILE_DEFAULT_SECONDS;
    profile.targetSize = checkedTargetSize;
    startReport();
    reportStorageWarnings();
    report.profileRun = true;
    // The rows' latencies are read in the counter's ticks, report or not.
    ops->reportStamp(&report.stamp);
    profile.seed = TestSettings.seedGiven ? TestSettings.randomSeed : drawSeed();
    currentRun = RecordOfRun(TestSettings, true);
    currentRun.durationSeconds = profile.seconds;
    currentRun.randomSeed = profile.seed;
    // Every row runs one stream, whatever /p says: the report states what ran.
    currentRun.streamCount = 1;
    testRunning = 1;
    ops->setText(IDC_START_STOP, L"Interrompi");
    if (profile.fromProfileWindow)
        ops->enable(IDC_START_STOP, false);
    startProfileStep();
}

// The summary of a run whose worker was abandoned, from what the window received.
RunSummary summaryOfReceivedSlots() {
    RunSummary summary{};
    summary.workerLost = true;
    summary.targetSize = checkedTargetSize;
    summary.startPosition = startPositionOf(checkedTargetSize, currentRun.startPercent);
    summary.blockSize = received.blockSize ? received.blockSize : currentRun.blockSize;
    summary.slots = received.slots;
    summary.errors = received.errors;
    summary.queueDepth = QueueDepthForBlock(currentRun.queueDepth, summary.blockSize);
    return summary;
}

// The run is over, its summary in hand: the log flushed, the report written, the window
// ready for the next test; and for a script, its status and the window's close.
void endRun(const RunSummary& summary, bool early, bool errors, const wchar_t* average,
            ExitStatus verdict = EXIT_RAN_CLEAN) {
    if (ResultsLog.path[0])
        FlushLog(false);
    // A log lost anywhere in this test (or never possible, its name too long) is said once.
    const bool logLost = ResultsLog.lost || CommandLineRequest.logTooLong;
    ResultsLog.lost = false;
    CommandLineRequest.logTooLong = false;
    const bool toOutput = reportWanted && wcscmp(CommandLineRequest.report, REPORT_TO_OUTPUT) == 0;
    const bool reportLost = !finishReport(summary);

    ops->writeUnsigned(IDC_POSITION, TestSettings.startPercent);
    uint32_t seconds = ClampDuration(TestSettings.duration);
    showDuration(static_cast<int32_t>(seconds * 1000));
    testRunning = 0;
    ops->selectComboItem(IDC_BLOCK_SIZE, TestSettings.blockSizeIndex);
    SetStartStopText();
    ops->enable(IDC_START_STOP, true);
    stopTimers();
    EnableSettingControls(true);
    ops->runStateChanged();

    // A window being closed is not held up by a box; a script hears of it in any case.
    if (summary.workerLost && (CommandLineRequest.exitAfterTest || !ops->closing()))
        ReportTestProblem(DRIVE_SILENT_TEXT, CommandLineRequest.exitAfterTest);
    if (logLost)
        ReportTestProblem(LOG_LOST_TEXT, CommandLineRequest.exitAfterTest);
    if (reportLost)
        ReportTestProblem(REPORT_LOST_TEXT, CommandLineRequest.exitAfterTest);
    if (CommandLineRequest.exitAfterTest) {
        const ExitStatus ran =
            errors || logLost || reportLost || summary.workerLost ? EXIT_ERRORS : EXIT_RAN_CLEAN;
        commandLineTestStatus = early ? EXIT_STOPPED_EARLY : (verdict > ran ? verdict : ran);
        ops->updateNow();
        // The document stands in for the average line, so that the output is the document.
        if (!toOutput && average)
            reportToConsole(average);
        ops->postClose();
    }
}

void finishProfile(bool early) {
    profile.active = false;
    bool errors = false;
    for (const ProfileResult& result : profile.results)
        errors = errors || result.errors != 0;
    report.profile = profile.results;
    RunSummary summary = profile.lastSummary;
    summary.errors = 0;
    for (const ProfileResult& result : profile.results)
        summary.errors += result.errors;
    endRun(summary, early, errors, nullptr);
}

// The /f file is written once over, in order, in 1 MiB blocks of the stamped pattern, before
// the test proper: a file of data that does not compress, allocated to its end, whose writes
// went through to the disk.
void startFilling() {
    fillRequested = false;
    fillThenProfile = profileRequested;
    fillThenSurface = surfaceRequested;
    filling = true;
    reportWanted = false;
    RunRecord run{};
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, TestSettings.targetPath);
    run.modeIndex = MODE_ROW_WRITE;
    run.blockSize = FILL_BLOCK_SIZE;
    run.streamCount = 1;
    run.singlePass = true;
    run.randomSeed = drawSeed();
    currentRun = run;
    testRunning = 1;
    ops->setText(IDC_START_STOP, L"Interrompi");
    startTimers(0);
    engine->start(run);
    ops->runStateChanged();
}

void abandonFilling();

// The filling ended: filled, the test starts; stopped or failed, the file goes and the test
// never runs.
void finishFilling(bool stopped) {
    RunSummary summary{};
    if (!engine->stop(&summary)) {
        abandonFilling();
        return;
    }
    ops->drainWorkerMessages();
    ops->discardRunFinished();
    filling = false;
    CommandLineRequest.fillPending = false;
    testRunning = 0;
    if (!stopped && summary.errors == 0 && !ops->closing()) {
        profileRequested = fillThenProfile;
        surfaceRequested = fillThenSurface;
        StartTest();
        profileRequested = false;
        surfaceRequested = RunPurpose::TEST;
        return;
    }
    // The worker has closed the file by now, so its removal can be told truly.
    const bool removed = ops->deleteFile(TestSettings.targetPath);
    SetStartStopText();
    EnableSettingControls(true);
    ops->runStateChanged();
    const bool scripted = CommandLineRequest.exitAfterTest;
    if (removed) {
        ReportTestProblem(stopped ? FILL_STOPPED_TEXT : FILL_FAILED_TEXT, scripted);
    } else {
        wchar_t text[LOG_LINE_UNITS];
        FormatBounded(text, std::size(text),
                      stopped ? FILL_STOPPED_KEPT_FORMAT : FILL_FAILED_KEPT_FORMAT,
                      TestSettings.targetPath);
        ReportTestProblem(text, scripted);
    }
    if (scripted) {
        commandLineTestStatus = EXIT_NOT_STARTED;
        ops->postClose();
    }
}

// The worker did not come back from a transfer of the filling: the test never runs. The file
// is removed if the system lets it go while the worker's handle is still open; else it is
// named, so that the user knows what was left.
void abandonFilling() {
    ops->drainWorkerMessages();
    stopTimers();
    filling = false;
    CommandLineRequest.fillPending = false;
    RunSummary summary{};
    summary.workerLost = true;
    endRun(summary, stoppedByUser(), true, nullptr);
    if (ops->deleteFile(TestSettings.targetPath))
        return;
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), FILL_NOT_REMOVED_FORMAT, TestSettings.targetPath);
    ReportTestProblem(text, CommandLineRequest.exitAfterTest);
}

// A map or a capacity check: one pass over the target, ended by the worker when it is done
// (or, for a map, when its /t is up), or by Stop.
void startSurface() {
    const RunPurpose purpose = surfaceRequested;
    startReport();
    reportStorageWarnings();
    report.autoBlockSize = report.autoBlockSize && purpose == RunPurpose::SURFACE_MAP;
    RunRecord run = RecordOfRun(TestSettings, true);
    run.purpose = purpose;
    run.capacityFull =
        purpose == RunPurpose::CAPACITY &&
        (surfaceFromWindow ? surfaceFullFromWindow : CommandLineRequest.capacityFull);
    currentRun = SurfaceRecordOf(run);
    // The log says the block that runs: a small target's grid has smaller ones (sectors above
    // 512 bytes change it only on a target of less than 1,024 of them).
    const uint32_t capacityBlock = CapacityBlockSize(checkedTargetSize, SMALLEST_TARGET);
    if (purpose == RunPurpose::CAPACITY && capacityBlock != 0)
        currentRun.blockSize = capacityBlock;
    logStartLine(currentRun);
    startTimers(currentRun.durationSeconds);
    durationReached = false;
    testKilobytes = 0;
    testMs = 0;
    surfacePoints.clear();
    surfacePercent = 0;
    lastSurfaceSummary = RunSummary{};
    engine->start(currentRun);
    testRunning = 1;
    ops->setText(IDC_START_STOP, L"Interrompi");
    // The window that asked for it holds the Stop; the main one waits.
    if (surfaceFromWindow)
        ops->enable(IDC_START_STOP, false);
    ops->runStateChanged();
}

// One line in the results log, and on a script's console.
void saySurfaceLine(const wchar_t* text) {
    wchar_t line[LOG_LINE_UNITS];
    CopyBounded(line, std::size(line) - 2, text);
    sayToScript(line);
    wcscat(line, L"\r\n");
    ops->logLine(LogKind::Surface, line);
}

void finishSurface(const RunSummary& summary) {
    lastSurfaceSummary = summary;
    wchar_t line[LOG_LINE_UNITS];
    ExitStatus verdict = EXIT_RAN_CLEAN;
    const bool early =
        summary.workerLost ? stoppedByUser() : !durationReached && !summary.passComplete;
    if (const SurfaceMap* map = summary.map.get()) {
        for (const MapRegion& region : map->slowRegions) {
            FormatSlowRegionLine(line, std::size(line), region, unitBase);
            saySurfaceLine(line);
        }
        for (const MapRegion& region : map->unreadableRegions) {
            FormatUnreadableRegionLine(line, std::size(line), region, unitBase);
            saySurfaceLine(line);
        }
        for (const MapRegion& region : map->mismatchedRegions) {
            FormatMismatchedRegionLine(line, std::size(line), region, unitBase);
            saySurfaceLine(line);
        }
        FormatMapLine(line, std::size(line), *map, unitBase);
        saySurfaceLine(line);
    }
    const CapacityResult* capacity = summary.capacity.get();
    if (capacity) {
        FormatCapacityLine(line, std::size(line), *capacity, unitBase);
        saySurfaceLine(line);
        if (capacity->verdict == CapacityVerdict::FAKE)
            verdict = EXIT_FAKE_CAPACITY;
        else if (capacity->verdict == CapacityVerdict::DAMAGED)
            verdict = EXIT_ERRORS;
        else if (capacity->verdict == CapacityVerdict::NONE && !early)
            verdict = EXIT_ERRORS; // it could not finish
    }
    wchar_t media[64];
    averageText(media, std::size(media));
    logStopLine(media, summary.errors);
    const bool scripted = CommandLineRequest.exitAfterTest;
    endRun(summary, early, summary.errors != 0, summary.map ? media : nullptr, verdict);
    // Its window shows the map; a capacity check's verdict is said in a box.
    if (capacity && !scripted && !ops->closing()) {
        FormatCapacityVerdictText(line, std::size(line), *capacity, unitBase);
        const bool fault = capacity->verdict != CapacityVerdict::GENUINE &&
                           capacity->verdict != CapacityVerdict::LIKELY_GENUINE;
        userChannel().messageBox(ops->boxOwner(), line, CHECK_RESULT_CAPTION,
                                 MB_OK | (fault ? MB_ICONWARNING : MB_ICONINFORMATION));
    }
}

// The worker did not come back from its transfer within the limit: the run ends on the slots
// the window received, and what only the worker knew stays unknown.
void abandonRun() {
    RunSummary summary = summaryOfReceivedSlots();
    const bool early = stoppedByUser();
    if (reportWanted)
        report.warnings.push_back({"drive_not_answering", DRIVE_SILENT_TEXT});
    if (profile.active) {
        finishProfileStep(summary);
        profile.active = false;
        report.profile = profile.results;
        endRun(summary, early, true, nullptr);
        return;
    }
    if (currentRun.purpose != RunPurpose::TEST) {
        finishSurface(summary);
        return;
    }
    wchar_t media[64];
    averageText(media, std::size(media));
    logStopLine(media, summary.errors);
    endRun(summary, early, true, media);
}

// The worker said the step ran its time: the next one starts.
void nextProfileStep() {
    stopTimers();
    RunSummary summary{};
    if (!engine->stop(&summary)) {
        ops->drainWorkerMessages();
        durationReached = true; // the step's time was up: nobody stopped it
        abandonRun();
        return;
    }
    ops->drainWorkerMessages();
    // Ended by the timer, the step may have told its end as well: that word must not end the
    // next step.
    ops->discardRunFinished();
    finishProfileStep(summary);
    ++profile.step;
    startProfileStep();
}

} // namespace

void StartTest() {
    // A window closed while a box of the gate was open has told the worker to quit already.
    if (!ops || testRunning != 0 || ops->closing())
        return;
    EnableSettingControls(false);
    if (fillRequested) {
        startFilling();
        return;
    }
    if (profileRequested) {
        startProfile();
        return;
    }
    if (surfaceRequested != RunPurpose::TEST) {
        startSurface();
        return;
    }
    if (!TestSettings.seedGiven)
        TestSettings.randomSeed = drawSeed();
    startReport();
    reportStorageWarnings();
    currentRun = RecordOfRun(TestSettings, reportWanted);
    logStartLine(currentRun);
    noteLoweredDepth(currentRun);
    startTimers(currentRun.durationSeconds);
    durationReached = false;
    testKilobytes = 0;
    testMs = 0;
    engine->start(currentRun);
    testRunning = 1;
    ops->setText(IDC_START_STOP, L"Interrompi");
    ops->runStateChanged();
}

void StopTest() {
    if (!ops || testRunning != 1)
        return;
    if (filling) {
        finishFilling(true);
        return;
    }
    // The worker posts the slot that Stop cut short before it takes the command, and fills
    // the summary before it acknowledges.
    RunSummary summary{};
    const bool answered = engine->stop(&summary);
    // Still running: what the worker sent before the stop is logged and shown in full, so
    // the stop line follows the last result line.
    ops->drainWorkerMessages();
    if (!answered) {
        abandonRun();
        return;
    }
    if (profile.active) {
        finishProfileStep(summary);
        finishProfile(true);
        return;
    }
    if (currentRun.purpose != RunPurpose::TEST) {
        finishSurface(summary);
        return;
    }

    wchar_t media[64];
    averageText(media, std::size(media));
    const uint32_t errors = summary.errors;
    logStopLine(media, errors);
    const bool early =
        !durationReached && !summary.ranItsDuration && currentRun.durationSeconds != 0;
    endRun(summary, early, errors != 0, media);
}

RunPurpose RunningPurpose() {
    return testRunning == 1 && !filling && !profile.active ? currentRun.purpose : RunPurpose::TEST;
}

const std::vector<SurfacePoint>& SurfacePoints() {
    return surfacePoints;
}

int64_t RunningTargetSize() {
    return checkedTargetSize;
}

int32_t SurfacePercent() {
    return surfacePercent;
}

const RunSummary& LastSurfaceSummary() {
    return lastSurfaceSummary;
}

bool ProfileRunning() {
    return testRunning == 1 && profile.active;
}

const std::vector<ProfileResult>& ProfileResults() {
    return profile.results;
}

size_t ProfileStepCount() {
    return profile.steps.size();
}

void HandleRunFinished() {
    if (!ops || testRunning != 1)
        return;
    if (filling) {
        finishFilling(false);
        return;
    }
    if (profile.active) {
        nextProfileStep();
        return;
    }
    durationReached = true;
    StopTest();
}

void OnTestTimer(UINT_PTR timerId) {
    if (timerId == TIMER_DURATION) {
        if (profile.active && testRunning == 1) {
            nextProfileStep();
            return;
        }
        durationReached = true;
        StopTest();
    } else if (timerId == TIMER_SILENCE && ops && testRunning == 1) {
        silenceReached = true;
        StopTest();
    } else if (timerId == TIMER_CLOCK && ops) {
        remainingMs = remainingMs > 1000 ? remainingMs - 1000 : 0;
        showDuration(remainingMs);
    }
}

void HandleTestSample(TestSample* sample) {
    if (!sample)
        return;
    if (!ops) {
        freeTestSample(sample);
        return;
    }
    wchar_t line[LOG_LINE_UNITS];
    FormatResultLine(line, LOG_LINE_UNITS, *sample);
    if (!filling)
        ops->logLine(LogKind::Result, line);
    const uint32_t ms = SlotLengthMs(*sample);
    // The graph draws rates: a slot cut short counts as what a whole slot at its rate moves.
    AppendThroughputSample(static_cast<uint32_t>(uint64_t{sample->kilobytes} * SLOT_MS / ms));
    const ReportSlot slot{sample->bytes,  sample->transfers, sample->percent, sample->position,
                          sample->errors, sample->blockSize, ms};
    if (testRunning == 1 && filling) {
        // The filling shows as a write in the graph and readouts; it is no part of the test.
    } else if (testRunning == 1 && profile.active) {
        if (!profile.results.empty())
            profile.results.back().slots.push_back(slot);
        ops->runStateChanged();
    } else if (testRunning == 1) {
        if (currentRun.purpose != RunPurpose::TEST) {
            surfacePoints.push_back({sample->position, sample->bytes * 1000 / ms});
            surfacePercent = sample->percent;
            ops->runStateChanged();
        }
        testKilobytes += sample->kilobytes;
        testMs += ms;
        if (reportWanted)
            report.slots.push_back(slot);
    }
    if (testRunning == 1) {
        ops->writeUnsigned(IDC_POSITION, static_cast<uint32_t>(sample->percent));
        received = {received.slots + 1, sample->errors, sample->blockSize};
        watchSilence();
    }
    ops->writeUnsigned(IDC_ERRORS, sample->errors);
    freeTestSample(sample);
    ops->invalidate();
}

void HandleBlockSizeChanged(uint32_t bytes) {
    if (!ops || testRunning != 1)
        return;
    wchar_t line[LOG_LINE_UNITS];
    FormatBlockSizeLine(line, LOG_LINE_UNITS, bytes);
    ops->logLine(LogKind::BlockSize, line);
    if (reportWanted)
        report.autoSizes.push_back(bytes);
    // Auto's next run starts where this one settles.
    if (currentRun.blockSize == 0)
        TestSettings.autoBlockSize = bytes;
    int row = blockSizeRowOf(bytes);
    if (row >= 0)
        ops->selectComboItem(IDC_BLOCK_SIZE, row);
}

void EnableSettingControls(bool enable) {
    if (!ops)
        return;
    for (int id : settingControls)
        ops->enable(id, enable);
    if (enable)
        UpdateWriteZerosEnable();
    else
        ops->enable(IDC_WRITE_ZEROS, false);
}

void UpdateWriteZerosEnable() {
    if (!ops)
        return;
    uint32_t row = 0;
    uint32_t code = selectedItemData(IDC_MODE, &row) ? modeCodeOfRow(row) : MODE_READ;
    ops->enable(IDC_WRITE_ZEROS, code != MODE_READ);
}

void SetStartStopText() {
    if (ops)
        ops->setText(IDC_START_STOP, testRunning == 1 ? L"Interrompi" : L"Avvia");
}

int ProgramExitStatus() {
    if (!CommandLineRequest.exitAfterTest)
        return EXIT_RAN_CLEAN;
    return commandLineTestStatus < 0 ? EXIT_NOT_STARTED : commandLineTestStatus;
}

void AbandonFill() {
    if (!ops || !CommandLineRequest.fillPending || filling)
        return;
    CommandLineRequest.fillPending = false;
    if (ops->deleteFile(CommandLineRequest.file))
        return;
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), FILL_NOT_REMOVED_FORMAT, CommandLineRequest.file);
    ReportTestProblem(text, CommandLineRequest.exitAfterTest);
}
