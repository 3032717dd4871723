#include "run/run_session.h"

#include <cwchar>
#include <iterator>

#include "common/text.h"
#include "common/user_channel.h"
#include "engine/target.h"
#include "output/results_log.h"
#include "output/run_end.h"
#include "output/surface_lines.h"

const wchar_t LOG_LOST_TEXT[] = L"The results log could not be written";
const wchar_t CHECK_RESULT_CAPTION[] = L"Esito della verifica";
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
const wchar_t REPEAT_IGNORED_TEXT[] =
    L"/repeat does not apply to a map or a capacity check: it runs once";
const wchar_t REPEAT_SUSTAIN_IGNORED_TEXT[] =
    L"/repeat does not apply to a sustained write: it runs once";
const wchar_t SUSTAIN_FILL_REMOVED_TEXT[] =
    L"The sustained write did not reach the end of the file for /f: it was removed";
const wchar_t QUEUE_DEPTH_LOWERED_FORMAT[] =
    L"%u transfers of %u KB in flight would hold more than %u MiB per stream: the test keeps "
    L"%u in flight";

namespace {

// Room for an hour of slots before the vector has to grow.
constexpr size_t REPORT_SLOTS_RESERVED = 7200;
// A capacity check's first slots, all of them writing on any target it checks: their rate
// tells how long the check of every block would take.
constexpr size_t FIRST_WRITE_SLOTS = 4;

struct StorageWarning {
    uint32_t flag;
    const char* code;
    const wchar_t* text;
};
const StorageWarning STORAGE_WARNINGS[] = {
    {STORAGE_SPARSE, "sparse_file", SPARSE_FILE_TEXT},
    {STORAGE_COMPRESSED, "compressed_file", COMPRESSED_FILE_TEXT},
};

// A fresh seed for every run whose seed the user did not give: the report states it, so any
// run can be repeated.
uint32_t drawSeed() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    uint64_t mixed = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull;
    mixed ^= GetCurrentProcessId();
    return static_cast<uint32_t>(mixed >> 32);
}

// The session's outputs as the end-of-run writer sees them.
class SessionSink : public RunEndSink {
  public:
    SessionSink(RunOutputs& outputs, bool scripted, bool reportOnOutput)
        : outputs_(outputs), scripted_(scripted), reportOnOutput_(reportOnOutput) {}
    void logLine(LogKind kind, const wchar_t* line) override { outputs_.logLine(kind, line); }
    void scriptLine(const wchar_t* text) override {
        if (scripted_)
            WriteScriptLine(text, reportOnOutput_);
    }

  private:
    RunOutputs& outputs_;
    bool scripted_;
    bool reportOnOutput_;
};

bool reportOnOutput(const RunRequest& request) {
    return wcscmp(request.report, REPORT_TO_OUTPUT) == 0;
}

} // namespace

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

void WriteScriptLine(const wchar_t* text, bool reportOnOutput) {
    wchar_t line[LOG_LINE_UNITS];
    FormatBounded(line, std::size(line), L"%s\r\n", text);
    if (reportOnOutput)
        userChannel().writeError(line);
    else
        userChannel().writeOutput(line);
}

RunSession::RunSession(RunEngine& engine, RunObserver& observer, RunOutputs& outputs,
                       const wchar_t* scriptReport)
    : engine_(engine), observer_(observer), outputs_(outputs), scriptReport_(scriptReport) {}

bool RunSession::scriptReportOnOutput() const {
    return wcscmp(scriptReport_, REPORT_TO_OUTPUT) == 0;
}

void RunSession::sayProblem(const wchar_t* text, bool scripted) {
    if (!scripted) {
        userChannel().messageBox(observer_.boxOwner(), text, L"Quorvane",
                                 MB_OK | MB_ICONWARNING);
        return;
    }
    outcomeSaid_ = true;
    WriteScriptLine(text, scriptReportOnOutput());
}

void RunSession::endScriptUnstarted() {
    scriptStatus_ = EXIT_NOT_STARTED;
    observer_.postClose();
}

bool RunSession::inStep(StepKind kind) const {
    return running_ && stepIndex_ < plan_.steps.size() && step().kind == kind;
}

RunPurpose RunSession::surfacePurpose() const {
    return inStep(StepKind::MAP)        ? RunPurpose::SURFACE_MAP
           : inStep(StepKind::CAPACITY) ? RunPurpose::CAPACITY
                                        : RunPurpose::TEST;
}

bool RunSession::profileRunning() const {
    return inStep(StepKind::PROFILE_ROW);
}

bool RunSession::sweepRunning() const {
    return inStep(StepKind::SWEEP_POINT);
}

bool RunSession::sustainRunning() const {
    return inStep(StepKind::SUSTAIN) || inStep(StepKind::REFILL);
}

bool RunSession::inRowStep() const {
    return inStep(StepKind::PROFILE_ROW) || inStep(StepKind::SWEEP_POINT);
}

size_t RunSession::profileStepCount() const {
    size_t rows = 0;
    for (const RunStep& s : plan_.steps)
        rows += (s.kind == StepKind::PROFILE_ROW || s.kind == StepKind::SWEEP_POINT) &&
                s.repeat == 0;
    return rows;
}

bool RunSession::start(const RunRequest& request) {
    if (running_ || preparing_)
        return false;
    // The worker is still inside a transfer of the drive that stopped answering.
    if (engine_.abandoned()) {
        sayProblem(DRIVE_SILENT_TEXT, request.scripted);
        return false;
    }
    request_ = request;
    scriptStatus_ = -1; // this run's, once it ends
    remainingMs_ = static_cast<int32_t>(request.record.durationSeconds * 1000);
    // A capacity check destroys what the target holds, whatever mode the window shows.
    if (request_.purpose == RunPurpose::CAPACITY)
        request_.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
    // ... and so does a sustained write, which never reads back.
    const bool sustain = request_.sustain && request_.purpose == RunPurpose::TEST;
    if (sustain)
        request_.record.modeIndex = MODE_ROW_WRITE;
    preparing_ = true;
    observer_.runStateChanged();
    CheckedTarget target{};
    const bool scripted = request_.scripted;
    const bool usable = CheckRequest(request_, observer_,
                                     [&](const wchar_t* text) { sayProblem(text, scripted); },
                                     &target);
    if (usable) {
        checkedTargetSize_ = target.size;
        // A file about to be filled is not yet what it will be: only its compression, which
        // its folder decides, is already known.
        checkedStorage_ = request_.fill ? target.storage & STORAGE_COMPRESSED : target.storage;
        warnAboutStorage();
        if (request_.repeats > 1 && request_.purpose != RunPurpose::TEST)
            sayToScript(REPEAT_IGNORED_TEXT);
        else if (request_.repeats > 1 && sustain)
            sayToScript(REPEAT_SUSTAIN_IGNORED_TEXT);
        if (!observer_.closing()) {
            plan_ = PlanRun(request_, checkedTargetSize_, drawSeed());
            stepIndex_ = 0;
            profileResults_.clear();
            sweepSectorSize_ = 0;
            running_ = true;
            if (step().kind != StepKind::FILL)
                startReport();
            startStep();
        }
    }
    preparing_ = false;
    observer_.runStateChanged();
    // A scripted run that cannot start must not wait for a user who is not there.
    if (!running_ && scripted)
        observer_.postClose();
    return running_;
}

void RunSession::startStep() {
    switch (step().kind) {
    case StepKind::FILL:
        startFilling();
        break;
    case StepKind::TEST:
        startTest();
        break;
    case StepKind::PROFILE_ROW:
    case StepKind::SWEEP_POINT:
        startProfileStep();
        break;
    case StepKind::MAP:
    case StepKind::CAPACITY:
        startSurface();
        break;
    case StepKind::SUSTAIN:
        startSustain();
        break;
    case StepKind::REFILL:
        startRefill();
        break;
    }
}

// A file whose reads would not all reach the disk is named before its run, which goes on
// anyway: a box, or a line for a script.
void RunSession::warnAboutStorage() {
    for (const StorageWarning& warning : STORAGE_WARNINGS) {
        if (!(checkedStorage_ & warning.flag))
            continue;
        if (request_.scripted)
            sayToScript(warning.text);
        else
            userChannel().messageBox(observer_.boxOwner(), warning.text, L"Quorvane",
                                     MB_OK | MB_ICONWARNING);
    }
}

void RunSession::reportStorageWarnings() {
    if (!reportWanted_)
        return;
    for (const StorageWarning& warning : STORAGE_WARNINGS)
        if (checkedStorage_ & warning.flag)
            report_.warnings.push_back({warning.code, warning.text});
}

// A line of a scripted run that is neither its result nor a reason it ended.
void RunSession::sayToScript(const wchar_t* text) {
    if (request_.scripted)
        WriteScriptLine(text, scriptReportOnOutput());
}

void RunSession::startReport() {
    reportWanted_ = ReportWanted(request_);
    report_.slots.clear();
    report_.autoSizes.clear();
    report_.warnings.clear();
    report_.profile.clear();
    report_.repeats.clear();
    report_.profileRun =
        (request_.profile || request_.sweep) && request_.purpose == RunPurpose::TEST;
    report_.sweepRun = request_.sweep && request_.purpose == RunPurpose::TEST;
    report_.sustainRun = request_.sustain && request_.purpose == RunPurpose::TEST;
    report_.sustained = SustainRecord{};
    testKilobytes_ = 0;
    testMs_ = 0;
    testRepeats_.clear();
    repeatAverages_.clear();
    // The rows' latencies are read in the counter's ticks, report or not.
    if (report_.profileRun)
        outputs_.reportStamp(&report_.stamp);
    if (reportWanted_) {
        report_.slots.reserve(REPORT_SLOTS_RESERVED);
        report_.autoBlockSize = request_.record.blockSize == 0 &&
                                (request_.purpose == RunPurpose::TEST ||
                                 request_.purpose == RunPurpose::SURFACE_MAP);
        outputs_.reportStamp(&report_.stamp);
        report_.device = observer_.deviceFacts(request_.record.targetPath);
    }
    reportStorageWarnings();
}

// The report to its file or the standard output; false when it could not be written.
bool RunSession::finishReport(const RunSummary& summary) {
    if (!reportWanted_)
        return true;
    reportWanted_ = false;
    if (request_.reportTooLong)
        return false;
    report_.run = plan_.reported;
    report_.summary = summary;
    const std::string document = ReportDocumentOf(report_);
    if (reportOnOutput(request_)) {
        userChannel().writeDocument(document);
        return true;
    }
    return outputs_.writeReportFile(request_.report, document) == NO_ERROR;
}

// More transfers in flight than a stream's memory holds: the run goes at the depth that
// fits, and says so.
void RunSession::noteLoweredDepth(const RunRecord& run) {
    const uint32_t asked = run.queueDepth > MAX_QUEUE_DEPTH ? MAX_QUEUE_DEPTH : run.queueDepth;
    const uint32_t block = run.blockSize            ? run.blockSize
                           : run.autoStartBlockSize ? run.autoStartBlockSize
                                                    : AUTO_START_BLOCK_SIZE;
    const uint32_t depth = QueueDepthForBlock(asked, block);
    if (asked <= 1 || depth >= asked)
        return;
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), QUEUE_DEPTH_LOWERED_FORMAT, asked, block / 1024,
                  static_cast<unsigned>(QUEUE_BYTES_PER_STREAM >> 20), depth);
    sayToScript(text);
    if (reportWanted_)
        report_.warnings.push_back({"queue_depth_lowered", text});
}

// The run's own average: the mean of every slot it ran, the figure its result lines give.
// Before the first slot the readout's text stands.
void RunSession::averageText(wchar_t* media, size_t capacity) {
    if (testMs_ == 0) {
        observer_.averageText(media, capacity);
        return;
    }
    // Kilobytes per slot over the time the slots ran: a slot cut short weighs what it ran.
    const int64_t mean = static_cast<int64_t>((testKilobytes_ * SLOT_MS + testMs_ / 2) / testMs_);
    const RateUnit unit = observer_.rateUnit();
    FormatRate(mean, media, capacity, unit.base, unit.bits);
}

// A script's run without a duration ends when its samples stop coming: restarted by each
// sample, the timer goes off only after that long a silence.
void RunSession::watchSilence() {
    if (request_.scripted && currentRun_.durationSeconds == 0)
        observer_.startTimer(TIMER_SILENCE, SilenceLimitMs(engine_.slowestTransferMs()));
}

// The clocks of a step about to start: its duration, or the watch over its samples.
void RunSession::startTimers(uint32_t seconds) {
    received_ = ReceivedSlots{};
    durationReached_ = false;
    silenceReached_ = false;
    // The filling before a timed test was watched; the test is not.
    observer_.stopTimer(TIMER_SILENCE);
    if (seconds == 0) {
        watchSilence();
        return;
    }
    observer_.startTimer(TIMER_DURATION, DurationTimerPeriod(seconds));
    observer_.startTimer(TIMER_CLOCK, 1000);
}

void RunSession::stopTimers() {
    observer_.stopTimer(TIMER_DURATION);
    observer_.stopTimer(TIMER_CLOCK);
    observer_.stopTimer(TIMER_SILENCE);
    observer_.stopTimer(TIMER_PAUSE);
}

// Neither its duration nor a silence ended the run: the user did.
bool RunSession::stoppedByUser() const {
    return !durationReached_ && !silenceReached_;
}

// The results log's stop line, with the run's average, which media receives.
void RunSession::writeStopLine(uint32_t errors, wchar_t* media, size_t capacity) {
    averageText(media, capacity);
    wchar_t stamp[64];
    outputs_.timeStamp(stamp);
    SessionSink sink(outputs_, request_.scripted, scriptReportOnOutput());
    WriteStopLine(stamp, errors, media, sink);
}

void RunSession::logStartLine(const RunRecord& run) {
    wchar_t stamp[64];
    outputs_.timeStamp(stamp);
    wchar_t line[LOG_LINE_UNITS];
    FormatStartLine(line, LOG_LINE_UNITS, stamp, run);
    outputs_.logLine(LogKind::Start, line);
}

// ---- The filling of a /f file ----

void RunSession::startFilling() {
    reportWanted_ = false;
    currentRun_ = step().record;
    observer_.runStarted(false);
    startTimers(0);
    engine_.start(currentRun_);
    observer_.runStateChanged();
}

// The filling ended: filled, the run goes on; stopped or failed, the file goes and the run
// never starts.
void RunSession::finishFilling(bool stopped) {
    RunSummary summary{};
    if (!engine_.stop(&summary)) {
        abandonFilling();
        return;
    }
    observer_.drainWorkerMessages();
    observer_.discardRunFinished();
    if (!stopped && summary.errors == 0 && !observer_.closing()) {
        ++stepIndex_;
        startReport();
        startStep();
        return;
    }
    running_ = false;
    // The worker has closed the file by now, so its removal can be told truly.
    const wchar_t* path = currentRun_.targetPath;
    const bool removed = observer_.deleteFile(path);
    observer_.runEnded();
    observer_.runStateChanged();
    const bool scripted = request_.scripted;
    if (removed) {
        sayProblem(stopped ? FILL_STOPPED_TEXT : FILL_FAILED_TEXT, scripted);
    } else {
        wchar_t text[LOG_LINE_UNITS];
        FormatBounded(text, std::size(text),
                      stopped ? FILL_STOPPED_KEPT_FORMAT : FILL_FAILED_KEPT_FORMAT, path);
        sayProblem(text, scripted);
    }
    if (scripted)
        endScriptUnstarted();
}

// The worker did not come back from a transfer of the filling: the run never starts. The
// file is removed if the system lets it go while the worker's handle is still open; else it
// is named, so that the user knows what was left.
void RunSession::abandonFilling() {
    observer_.drainWorkerMessages();
    stopTimers();
    RunSummary summary{};
    summary.workerLost = true;
    endRun(summary, stoppedByUser(), true, nullptr);
    if (observer_.deleteFile(currentRun_.targetPath))
        return;
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), FILL_NOT_REMOVED_FORMAT, currentRun_.targetPath);
    sayProblem(text, request_.scripted);
}

// ---- A rate test ----

void RunSession::startTest() {
    currentRun_ = step().record;
    // Each run of a repeated test keeps slots and an average of its own.
    report_.slots.clear();
    testKilobytes_ = 0;
    testMs_ = 0;
    logStartLine(currentRun_);
    if (step().repeat == 0)
        noteLoweredDepth(currentRun_);
    startTimers(step().timerSeconds);
    engine_.start(currentRun_);
    observer_.runStarted(false);
    observer_.runStateChanged();
}

void RunSession::finishTest(const RunSummary& summary) {
    wchar_t media[64];
    writeStopLine(summary.errors, media, std::size(media));
    const bool early =
        !durationReached_ && !summary.ranItsDuration && currentRun_.durationSeconds != 0;
    if (step().repeats <= 1) {
        endRun(summary, early, summary.errors != 0, media);
        return;
    }
    testRepeats_.push_back({report_.slots, summary, currentRun_.randomSeed});
    repeatAverages_.push_back({testKilobytes_, testMs_});
    if (anotherRepeatDue(summary)) {
        ++stepIndex_;
        startStep();
        return;
    }
    finishRepeatedTest(early, media, std::size(media));
}

// A run of a repeated test that ended by itself is followed by the next one; Stop, a silence
// or the window's close ends them all.
bool RunSession::anotherRepeatDue(const RunSummary& summary) const {
    return (durationReached_ || summary.ranItsDuration) && !silenceReached_ &&
           !observer_.closing() && step().repeat + 1 < step().repeats;
}

// The runs of a repeated test are over: the median one stands for the test, in its average
// line and its report's results, and a line says how the runs spread. Never the best one.
void RunSession::finishRepeatedTest(bool early, wchar_t* media, size_t capacity) {
    std::vector<const std::vector<ReportSlot>*> runs;
    bool errors = false;
    for (const ReportRepeat& repeat : testRepeats_) {
        runs.push_back(&repeat.slots);
        errors = errors || repeat.summary.errors != 0;
    }
    size_t median = MedianRun(runs);
    if (median == SIZE_MAX)
        median = testRepeats_.size() - 1;
    const ReportRepeat& chosen = testRepeats_[median];
    report_.slots = chosen.slots;
    report_.repeats = testRepeats_;
    testKilobytes_ = repeatAverages_[median].kilobytes;
    testMs_ = repeatAverages_[median].ms;
    averageText(media, capacity);
    sayRepeats(runs, median);
    endRun(chosen.summary, early, errors, media);
}

// "repeats: 3, median 432.3 MB/s (min 401.2, max 455.0)", over the runs the median was
// chosen from, in the main window's unit: on a script's console and in the results log.
void RunSession::sayRepeats(const std::vector<const std::vector<ReportSlot>*>& runs,
                            size_t median) {
    const RateUnit unit = observer_.rateUnit();
    auto rateOf = [&](const std::vector<ReportSlot>& slots, wchar_t* text, size_t n) {
        const SlotFigures f = FiguresOfSlots(slots);
        // In the readouts' units: kilobytes per 500 ms.
        const int64_t perSlot =
            f.ms ? static_cast<int64_t>((f.bytes / 1024 * SLOT_MS + f.ms / 2) / f.ms) : 0;
        FormatRate(perSlot, text, n, unit.base, unit.bits);
    };
    const size_t longest = runs[median]->size();
    wchar_t medianText[64];
    rateOf(*runs[median], medianText, std::size(medianText));
    wchar_t low[64] = L"";
    wchar_t high[64] = L"";
    long double lowRate = 0;
    long double highRate = 0;
    for (const std::vector<ReportSlot>* slots : runs) {
        const SlotFigures f = FiguresOfSlots(*slots);
        if (slots->size() != longest || f.ms == 0)
            continue;
        const long double rate = static_cast<long double>(f.bytes) / f.ms;
        if (!low[0] || rate < lowRate) {
            lowRate = rate;
            rateOf(*slots, low, std::size(low));
        }
        if (!high[0] || rate > highRate) {
            highRate = rate;
            rateOf(*slots, high, std::size(high));
        }
    }
    // The bounds without their unit, which the median names.
    for (wchar_t* bound : {low, high})
        if (wchar_t* space = wcschr(bound, L' '))
            *space = L'\0';
    wchar_t line[LOG_LINE_UNITS];
    FormatBounded(line, std::size(line), L"repeats: %u, median %s/s (min %s, max %s)",
                  static_cast<unsigned>(runs.size()), medianText, low, high);
    sayToScript(line);
    wcscat(line, L"\r\n");
    outputs_.logLine(LogKind::Stop, line);
}

// ---- A disk profile ----

// A row and operation's line: in the results log, on a script's console, in the profile window.
void RunSession::sayProfileLine(const ProfileResult& result, bool toLog, bool toScript) {
    wchar_t line[LOG_LINE_UNITS];
    FormatProfileLine(line, std::size(line) - 2, result, report_.stamp.counterFrequency);
    if (toScript)
        sayToScript(line);
    wcscat(line, L"\r\n");
    if (toLog)
        outputs_.logLine(LogKind::Profile, line);
    observer_.runStateChanged();
}

// Starts the current row and operation, or, past one whose blocks do not fit the target, the
// next one; after the last, the profile ends.
void RunSession::startProfileStep() {
    if (stepIndex_ == 0 || plan_.steps[stepIndex_ - 1].kind != step().kind)
        observer_.runStarted(request_.fromToolWindow);
    for (; stepIndex_ < plan_.steps.size(); ++stepIndex_) {
        const RunStep& row = step();
        // A row too small for its block is said once, however often it was to run.
        if (row.tooSmall && row.repeat > 0)
            continue;
        // A sweep's sizes that do not fill the target's sectors are left out.
        if (row.kind == StepKind::SWEEP_POINT && sweepSectorSize_ != 0 &&
            row.record.blockSize % sweepSectorSize_ != 0)
            continue;
        ProfileResult result{};
        result.row = row.profileStep.row;
        result.sweepBlock = row.kind == StepKind::SWEEP_POINT ? row.record.blockSize : 0;
        result.write = row.profileStep.write;
        result.queueDepth = row.record.queueDepth;
        result.randomSeed = row.record.randomSeed;
        if (row.tooSmall) {
            result.tooSmall = true;
            result.errors = 1;
            profileResults_.push_back(result);
            sayProfileLine(result);
            continue;
        }
        // The runs of a row after its first take the row's place while they run.
        if (row.repeat == 0) {
            rowRepeats_.clear();
            profileResults_.push_back(result);
        } else {
            profileResults_.back() = result;
        }
        currentRun_ = row.record;
        logStartLine(currentRun_);
        remainingMs_ = static_cast<int32_t>(currentRun_.durationSeconds * 1000);
        observer_.durationShown(remainingMs_);
        startTimers(row.timerSeconds);
        engine_.start(currentRun_);
        observer_.runStateChanged();
        return;
    }
    finishProfile(false);
}

// The current row's run is over: its figures, its line, and its place in the profile. A row
// run several times logs each run's line; once its last run is over, or the profile ends, its
// median run stands for it.
void RunSession::finishProfileStep(const RunSummary& summary, bool ending) {
    profileLastSummary_ = summary;
    if (profileResults_.empty())
        return;
    ProfileResult& result = profileResults_.back();
    // A sweep size below the target's sectors ran no slot: it is left out, and so are the
    // sizes after it that the sectors do not hold whole.
    if (result.sweepBlock && summary.slots == 0 && summary.sectorSize != 0 &&
        result.sweepBlock % summary.sectorSize != 0) {
        sweepSectorSize_ = summary.sectorSize;
        profileResults_.pop_back();
        rowRepeats_.clear();
        observer_.runStateChanged();
        return;
    }
    result.latency = summary.latency;
    result.errors = summary.errors;
    result.queueDepth = summary.queueDepth ? summary.queueDepth : result.queueDepth;
    if (step().repeats <= 1) {
        sayProfileLine(result);
        return;
    }
    sayProfileLine(result, true, false);
    rowRepeats_.push_back(result);
    if (ending || step().repeat + 1 >= step().repeats)
        finishRowRepeats();
}

void RunSession::finishRowRepeats() {
    std::vector<const std::vector<ReportSlot>*> runs;
    for (const ProfileResult& repeat : rowRepeats_)
        runs.push_back(&repeat.slots);
    size_t median = MedianRun(runs);
    if (median == SIZE_MAX)
        median = rowRepeats_.size() - 1;
    ProfileResult chosen = rowRepeats_[median];
    uint32_t errors = 0;
    for (const ProfileResult& repeat : rowRepeats_)
        errors += repeat.errors;
    sayRepeats(runs, median);
    chosen.repeats = std::move(rowRepeats_);
    rowRepeats_.clear();
    // Errors of any run are the row's.
    chosen.errors = errors;
    profileResults_.back() = std::move(chosen);
    sayProfileLine(profileResults_.back(), false, true);
}

// The engine said the row ran its time: the next one starts.
void RunSession::nextProfileStep() {
    stopTimers();
    RunSummary summary{};
    if (!engine_.stop(&summary)) {
        observer_.drainWorkerMessages();
        durationReached_ = true; // the row's time was up: nobody stopped it
        abandonRun();
        return;
    }
    observer_.drainWorkerMessages();
    // Ended by the timer, the row may have told its end as well: that word must not end the
    // next row.
    observer_.discardRunFinished();
    finishProfileStep(summary, false);
    ++stepIndex_;
    startProfileStep();
}

void RunSession::finishProfile(bool early) {
    bool errors = false;
    for (const ProfileResult& result : profileResults_)
        errors = errors || result.errors != 0;
    report_.profile = profileResults_;
    RunSummary summary = profileLastSummary_;
    summary.errors = 0;
    for (const ProfileResult& result : profileResults_)
        summary.errors += result.errors;
    endRun(summary, early, errors, nullptr);
}

// ---- A sustained write ----

// One pass in order from the start position to the end, each slot kept with the device's
// heat; the pass ends by itself at the end, at /t, or by Stop.
void RunSession::startSustain() {
    currentRun_ = step().record;
    sustain_ = SustainProgress{};
    sustain_.record.startPosition = StartPositionOf(checkedTargetSize_, currentRun_.startPercent);
    sustain_.regionBytes = checkedTargetSize_ - sustain_.record.startPosition;
    sustain_.slots.reserve(REPORT_SLOTS_RESERVED);
    sustain_.heat.reserve(REPORT_SLOTS_RESERVED);
    heatProbe_ = std::make_unique<TemperatureProbe>(currentRun_.targetPath);
    logStartLine(currentRun_);
    noteLoweredDepth(currentRun_);
    startTimers(step().timerSeconds);
    engine_.start(currentRun_);
    observer_.runStarted(request_.fromToolWindow);
    observer_.runStateChanged();
}

// The pass is over: its phases are found. Where it ran to the end and found the cache's end,
// the pause follows; else the run ends here.
void RunSession::finishSustainPass(const RunSummary& summary) {
    sustainSummary_ = summary;
    SustainRecord& record = sustain_.record;
    record.complete = summary.passComplete;
    judgePass();
    // /t ends it where the user asked: incomplete, not stopped.
    const bool capped =
        currentRun_.durationSeconds != 0 && (durationReached_ || summary.ranItsDuration);
    const bool early = !record.complete && !capped;
    if (request_.fill && !record.complete)
        removeUnfilledFile();
    if (record.complete && record.verdict.edgeFound && summary.errors == 0 &&
        !observer_.closing() && stepIndex_ + 1 < plan_.steps.size()) {
        startPause();
        return;
    }
    endSustain(summary, early);
}

// The phases of the pass, from the slots it wrote and the heat of each.
void RunSession::judgePass() {
    sustain_.record.verdict = FindSustainPhases(sustain_.slots, sustain_.regionBytes);
    MarkThermalPhases(sustain_.record.verdict, sustain_.heat);
    sustain_.passOver = true;
}

// A new /f file is only kept filled to its end, as its filling would have left it.
void RunSession::removeUnfilledFile() {
    if (observer_.deleteFile(currentRun_.targetPath)) {
        sayProblem(SUSTAIN_FILL_REMOVED_TEXT, request_.scripted);
        return;
    }
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), FILL_NOT_REMOVED_FORMAT, currentRun_.targetPath);
    sayProblem(text, request_.scripted);
}

// The drive rests, so that its cache may empty; a script's silence watch rests with it.
void RunSession::startPause() {
    stopTimers();
    sustain_.pauseLeftMs = static_cast<int32_t>(SUSTAIN_PAUSE_SECONDS * 1000);
    observer_.startTimer(TIMER_PAUSE, 1000);
    observer_.durationShown(sustain_.pauseLeftMs);
    observer_.runStateChanged();
}

void RunSession::onPauseTick() {
    if (!inStep(StepKind::SUSTAIN) || sustain_.pauseLeftMs <= 0)
        return;
    sustain_.pauseLeftMs = sustain_.pauseLeftMs > 1000 ? sustain_.pauseLeftMs - 1000 : 0;
    observer_.durationShown(sustain_.pauseLeftMs);
    if (sustain_.pauseLeftMs == 0) {
        observer_.stopTimer(TIMER_PAUSE);
        ++stepIndex_;
        startStep();
        return;
    }
    observer_.runStateChanged();
}

// From the start again, until the rate has fallen below the share of the in-cache rate for a
// window, or the cache's size is written.
void RunSession::startRefill() {
    currentRun_ = step().record;
    sustain_.refilling = true;
    sustain_.refillSlots.clear();
    startTimers(0);
    engine_.start(currentRun_);
    observer_.runStateChanged();
}

void RunSession::endRefillWhenDone() {
    if (!sustain_.refilling)
        return;
    const SustainVerdict& verdict = sustain_.record.verdict;
    uint64_t written = 0;
    for (const SustainSlot& slot : sustain_.refillSlots)
        written += slot.bytes;
    if (written < verdict.cacheBytes &&
        !RefillEnded(sustain_.refillSlots, verdict.inCacheRate, verdict.windowSlots))
        return;
    sustain_.refilling = false;
    RunSummary summary{};
    if (!engine_.stop(&summary)) {
        observer_.drainWorkerMessages();
        abandonRun();
        return;
    }
    observer_.drainWorkerMessages();
    observer_.discardRunFinished();
    finishRefill(summary, false);
}

void RunSession::finishRefill(const RunSummary& summary, bool stopped) {
    sustain_.refilling = false;
    SustainRecord& record = sustain_.record;
    record.refillMeasured = !stopped && summary.errors == 0;
    if (record.refillMeasured) {
        const uint64_t refill = RefillBytes(sustain_.refillSlots, record.verdict.inCacheRate,
                                            record.verdict.windowSlots);
        record.refillBytes = refill < record.verdict.cacheBytes ? refill : record.verdict.cacheBytes;
    }
    RunSummary pass = sustainSummary_;
    pass.errors += summary.errors;
    endSustain(pass, stopped);
}

// The verdict's line, then the stop line and the average of the pass.
void RunSession::endSustain(const RunSummary& summary, bool early) {
    stopTimers();
    heatProbe_.reset();
    sustain_.pauseLeftMs = 0;
    sustain_.refilling = false;
    report_.sustained = sustain_.record;
    if (SustainHeatKnown(sustain_.heat))
        report_.sustained.heat = sustain_.heat;
    const RateUnit unit = observer_.rateUnit();
    wchar_t line[LOG_LINE_UNITS];
    FormatSustainLine(line, std::size(line), sustain_.record.verdict, sustain_.record.complete,
                      unit.base, unit.bits);
    sayToScript(line);
    AppendBounded(line, std::size(line), L"\r\n");
    outputs_.logLine(LogKind::Stop, line);
    wchar_t media[64];
    writeStopLine(summary.errors, media, std::size(media));
    endRun(summary, early, summary.errors != 0, media);
}

// What the device says of its heat now; nothing where the system does not say.
SustainHeat RunSession::sampleHeat() {
    return heatProbe_ ? heatProbe_->sample() : SustainHeat{};
}

// ---- A map or a capacity check ----

// One pass over the target, ended by the engine when it is done (or, for a map, when its
// time is up), or by Stop.
void RunSession::startSurface() {
    currentRun_ = step().record;
    logStartLine(currentRun_);
    startTimers(step().timerSeconds);
    durationReached_ = false;
    surfacePoints_.clear();
    surfacePercent_ = 0;
    lastSurfaceSummary_ = RunSummary{};
    engine_.start(currentRun_);
    // The window that asked for it holds the Stop; the main one waits.
    observer_.runStarted(request_.fromToolWindow);
    observer_.runStateChanged();
}

void RunSession::finishSurface(const RunSummary& summary) {
    lastSurfaceSummary_ = summary;
    const bool early =
        summary.workerLost ? stoppedByUser() : !durationReached_ && !summary.passComplete;
    SessionSink sink(outputs_, request_.scripted, scriptReportOnOutput());
    WriteSurfaceEnd(summary, observer_.rateUnit().base, sink);
    wchar_t media[64];
    writeStopLine(summary.errors, media, std::size(media));
    const CapacityResult* capacity = summary.capacity.get();
    endRun(summary, early, summary.errors != 0, summary.map ? media : nullptr, capacity);
    // Its window shows the map; a capacity check's verdict is said in a box.
    if (capacity && !request_.scripted && !observer_.closing()) {
        wchar_t line[LOG_LINE_UNITS];
        FormatCapacityVerdictText(line, std::size(line), *capacity, observer_.rateUnit().base);
        const bool fault = capacity->verdict != CapacityVerdict::GENUINE &&
                           capacity->verdict != CapacityVerdict::LIKELY_GENUINE;
        userChannel().messageBox(observer_.boxOwner(), line, CHECK_RESULT_CAPTION,
                                 MB_OK | (fault ? MB_ICONWARNING : MB_ICONINFORMATION));
    }
}

// While a check writes its first slots, their mean rate; the slots after them may be of the
// reading.
void RunSession::measureFirstWrites() {
    if (currentRun_.purpose != RunPurpose::CAPACITY || surfacePercent_ >= 50 ||
        surfacePoints_.empty() || surfacePoints_.size() > FIRST_WRITE_SLOTS)
        return;
    uint64_t sum = 0;
    for (const SurfacePoint& point : surfacePoints_)
        sum += point.bytesPerSecond;
    firstWriteRate_ = sum / surfacePoints_.size();
    firstWriteTargetSize_ = checkedTargetSize_;
}

void RunSession::capacityVerdictText(wchar_t* buffer, size_t n, uint32_t base) const {
    if (n == 0)
        return;
    buffer[0] = L'\0';
    if (lastSurfaceSummary_.capacity && surfacePurpose() != RunPurpose::CAPACITY)
        FormatCapacityVerdictText(buffer, n, *lastSurfaceSummary_.capacity, base);
}

std::wstring RunSession::profileTableText() const {
    std::wstring text;
    for (const ProfileResult& result : profileResults_) {
        wchar_t line[LOG_LINE_UNITS];
        FormatProfileLine(line, std::size(line), result, report_.stamp.counterFrequency);
        text += line;
        text += L"\r\n";
    }
    return text;
}

// ---- The end of a run ----

// The summary of a step whose worker was abandoned, from what the window received.
RunSummary RunSession::summaryOfReceivedSlots() const {
    RunSummary summary{};
    summary.workerLost = true;
    summary.targetSize = checkedTargetSize_;
    summary.startPosition = StartPositionOf(checkedTargetSize_, currentRun_.startPercent);
    summary.blockSize = received_.blockSize ? received_.blockSize : currentRun_.blockSize;
    summary.slots = received_.slots;
    summary.errors = received_.errors;
    summary.queueDepth = QueueDepthForBlock(currentRun_.queueDepth, summary.blockSize);
    return summary;
}

// The worker did not come back from its transfer within the limit: the run ends on the slots
// the window received, and what only the worker knew stays unknown.
void RunSession::abandonRun() {
    RunSummary summary = summaryOfReceivedSlots();
    const bool early = stoppedByUser();
    if (reportWanted_)
        report_.warnings.push_back({"drive_not_answering", DRIVE_SILENT_TEXT});
    if (inRowStep()) {
        finishProfileStep(summary, true);
        report_.profile = profileResults_;
        endRun(summary, early, true, nullptr);
        return;
    }
    if (currentRun_.purpose != RunPurpose::TEST) {
        finishSurface(summary);
        return;
    }
    if (sustainRunning()) {
        sustain_.refilling = false;
        if (inStep(StepKind::SUSTAIN))
            judgePass();
        RunSummary lost = inStep(StepKind::SUSTAIN) ? summary : sustainSummary_;
        lost.workerLost = true;
        endSustain(lost, early);
        return;
    }
    wchar_t media[64];
    writeStopLine(summary.errors, media, std::size(media));
    // The runs of a repeated test before this one stay in its report, this one with them.
    if (inStep(StepKind::TEST) && step().repeats > 1) {
        testRepeats_.push_back({report_.slots, summary, currentRun_.randomSeed});
        report_.repeats = testRepeats_;
    }
    endRun(summary, early, true, media);
}

// The run is over, its summary in hand: the log flushed, the report written, the window
// ready for the next run; and for a script, its status and the window's close.
void RunSession::endRun(const RunSummary& summary, bool early, bool errors,
                        const wchar_t* average, const CapacityResult* capacity) {
    if (ResultsLog.path[0])
        FlushLog(false);
    // A log lost anywhere in this run (or never possible, its name too long) is said once.
    const bool logLost = outputs_.takeLogLost() || (request_.logTooLong && !logTooLongSaid_);
    logTooLongSaid_ = logTooLongSaid_ || request_.logTooLong;
    const bool toOutput = reportWanted_ && reportOnOutput(request_);
    const bool reportLost = !finishReport(summary);

    running_ = false;
    lastRunEarly_ = early;
    stopTimers();
    observer_.runEnded();
    observer_.runStateChanged();

    const bool scripted = request_.scripted;
    // A window being closed is not held up by a box; a script hears of it in any case.
    if (summary.workerLost && (scripted || !observer_.closing()))
        sayProblem(DRIVE_SILENT_TEXT, scripted);
    if (logLost)
        sayProblem(LOG_LOST_TEXT, scripted);
    if (reportLost)
        sayProblem(REPORT_LOST_TEXT, scripted);
    if (!scripted)
        return;
    RunOutcome outcome{};
    outcome.early = early;
    outcome.errors = errors;
    outcome.workerLost = summary.workerLost;
    outcome.logLost = logLost;
    outcome.reportLost = reportLost;
    outcome.capacityChecked = capacity != nullptr;
    outcome.verdict = capacity ? capacity->verdict : CapacityVerdict::NONE;
    scriptStatus_ = ExitStatusOf(outcome);
    observer_.updateNow();
    // The document stands in for the average line, so that the output is the document.
    if (!toOutput && average) {
        wchar_t line[128];
        FormatAverageLine(line, std::size(line), average);
        userChannel().writeOutput(line);
    }
    observer_.postClose();
}

// ---- What the engine and the clock report ----

void RunSession::stop() {
    if (!running_)
        return;
    if (inStep(StepKind::FILL)) {
        finishFilling(true);
        return;
    }
    // Between a sustained write's pass and the write after it, no transfer is under way.
    if (inStep(StepKind::SUSTAIN) && sustain_.pauseLeftMs > 0) {
        sustain_.pauseLeftMs = 0;
        endSustain(sustainSummary_, true);
        return;
    }
    // The worker posts the slot that Stop cut short before it takes the command, and fills
    // the summary before it acknowledges.
    RunSummary summary{};
    const bool answered = engine_.stop(&summary);
    // What the worker sent before the stop is logged and shown in full, so the stop line
    // follows the last result line.
    observer_.drainWorkerMessages();
    if (!answered) {
        abandonRun();
        return;
    }
    if (inRowStep()) {
        finishProfileStep(summary, true);
        finishProfile(true);
        return;
    }
    if (currentRun_.purpose != RunPurpose::TEST) {
        finishSurface(summary);
        return;
    }
    if (inStep(StepKind::SUSTAIN)) {
        finishSustainPass(summary);
        return;
    }
    if (inStep(StepKind::REFILL)) {
        // A silence ends it as Stop does: what it wrote says nothing of the refill.
        finishRefill(summary, !durationReached_);
        return;
    }
    finishTest(summary);
}

void RunSession::onRunFinished() {
    if (!running_)
        return;
    if (inStep(StepKind::FILL)) {
        finishFilling(false);
        return;
    }
    if (inRowStep()) {
        nextProfileStep();
        return;
    }
    durationReached_ = true;
    stop();
}

void RunSession::onTimer(UINT_PTR timerId) {
    if (timerId == TIMER_DURATION) {
        if (inRowStep()) {
            nextProfileStep();
            return;
        }
        durationReached_ = true;
        stop();
    } else if (timerId == TIMER_SILENCE && running_) {
        silenceReached_ = true;
        stop();
    } else if (timerId == TIMER_PAUSE) {
        onPauseTick();
    } else if (timerId == TIMER_CLOCK) {
        remainingMs_ = remainingMs_ > 1000 ? remainingMs_ - 1000 : 0;
        observer_.durationShown(remainingMs_);
    }
}

void RunSession::onSample(TestSample* sample) {
    if (!sample)
        return;
    const bool filling = inStep(StepKind::FILL);
    if (!filling) {
        wchar_t line[LOG_LINE_UNITS];
        FormatResultLine(line, LOG_LINE_UNITS, *sample);
        outputs_.logLine(LogKind::Result, line);
    }
    const uint32_t ms = SlotLengthMs(*sample);
    const ReportSlot slot{sample->bytes,  sample->transfers, sample->percent, sample->position,
                          sample->errors, sample->blockSize, ms};
    if (filling) {
        // The filling shows as a write in the graph and readouts; it is no part of the run.
    } else if (inStep(StepKind::REFILL)) {
        // The write after the pause tells the refill alone; it is no part of the pass.
        if (sustain_.refilling) {
            sustain_.refillSlots.push_back({sample->bytes, ms});
            observer_.runStateChanged();
        }
    } else if (inRowStep()) {
        if (!profileResults_.empty())
            profileResults_.back().slots.push_back(slot);
        observer_.runStateChanged();
    } else if (running_) {
        if (currentRun_.purpose != RunPurpose::TEST) {
            surfacePoints_.push_back({sample->position, sample->bytes * 1000 / ms});
            surfacePercent_ = sample->percent;
            measureFirstWrites();
            observer_.runStateChanged();
        }
        if (inStep(StepKind::SUSTAIN)) {
            sustain_.slots.push_back({sample->bytes, ms});
            sustain_.heat.push_back(sampleHeat());
            observer_.runStateChanged();
        }
        testKilobytes_ += sample->kilobytes;
        testMs_ += ms;
        // A repeated test's median run is chosen by its slots, report or not.
        if (reportWanted_ || (inStep(StepKind::TEST) && step().repeats > 1))
            report_.slots.push_back(slot);
    }
    if (running_) {
        received_ = {received_.slots + 1, sample->errors, sample->blockSize};
        watchSilence();
    }
    observer_.slotShown(*sample, running_);
    freeTestSample(sample);
    if (inStep(StepKind::REFILL))
        endRefillWhenDone();
}

void RunSession::onBlockSizeChanged(uint32_t bytes) {
    if (!running_)
        return;
    wchar_t line[LOG_LINE_UNITS];
    FormatBlockSizeLine(line, LOG_LINE_UNITS, bytes);
    outputs_.logLine(LogKind::BlockSize, line);
    if (reportWanted_)
        report_.autoSizes.push_back(bytes);
    observer_.blockSizeMoved(bytes, currentRun_.blockSize == 0);
}
