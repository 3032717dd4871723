// A run from its start to its end: the checks before it, its plan of steps started one after
// another on the engine, the slots each step reports, and what the run leaves behind. One
// session serves the main window for its whole life, one run at a time.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/device_temperature.h"
#include "engine/engine.h"
#include "output/json_report.h"
#include "output/profile.h"
#include "output/run_outputs.h"
#include "run/check_request.h"
#include "run/exit_status.h"
#include "run/run_observer.h"
#include "run/run_plan.h"
#include "run/run_request.h"

constexpr UINT_PTR TIMER_DURATION = 1;
constexpr UINT_PTR TIMER_CLOCK = 2;
// A script's run without a duration (a map, a capacity check, the filling of a /f file) ends,
// as a timed run would, once no sample has come for SilenceLimitMs: its drive has stopped
// answering.
constexpr UINT_PTR TIMER_SILENCE = 3;
// The pause of a sustained write between its pass and the write that measures the refill:
// a tick a second, so that its windows count it down.
constexpr UINT_PTR TIMER_PAUSE = 4;
constexpr UINT SILENCE_MIN_MS = 30000;
// Twice the slowest transfer the run has completed, at least SILENCE_MIN_MS.
UINT SilenceLimitMs(uint32_t slowestTransferMs);
// A timed run ends itself after its slots; the window's timer only stops a run whose end the
// worker never announced, this much later.
constexpr UINT DURATION_FALLBACK_MS = 2 * SLOT_MS;
// The longest duration a window timer can carry, in whole seconds.
constexpr uint32_t MAX_TIMED_SECONDS = USER_TIMER_MAXIMUM / 1000;
// Period of TIMER_DURATION for a duration in seconds: a fallback a little after the end the
// worker announces itself, never above USER_TIMER_MAXIMUM.
UINT DurationTimerPeriod(uint32_t seconds);

// Where a map or capacity run stands: each slot's position and rate.
struct SurfacePoint {
    int64_t position;
    uint64_t bytesPerSecond;
};

// A sustained write as it goes: the slots of its pass and what the device said of its heat in
// each, the verdict once the pass is over, the pause, and the write after it.
struct SustainProgress {
    std::vector<SustainSlot> slots;
    std::vector<SustainHeat> heat; // one per slot of the pass
    int64_t regionBytes;           // what the pass writes: from its start position to the end
    bool passOver;                 // record.verdict is the pass's
    SustainRecord record;
    int32_t pauseLeftMs; // above 0 while the pause runs
    bool refilling;
    std::vector<SustainSlot> refillSlots;
};

// A line a script reads on its console; with the report on the output, on the error stream,
// so that the output carries the document alone.
void WriteScriptLine(const wchar_t* text, bool reportOnOutput);

class RunSession {
  public:
    // scriptReport: where a script's report goes (the command line's /j, which outlives the
    // session); "-" puts it on the standard output, and a script's lines on the error stream.
    RunSession(RunEngine& engine, RunObserver& observer, RunOutputs& outputs,
               const wchar_t* scriptReport);

    // Every check, then the plan's first step. True when the run started.
    bool start(const RunRequest& request);
    // The user's Stop, or the window's close: the run ends on what it measured.
    void stop();
    // The engine's reports, as the window receives them. Takes ownership of sample.
    void onSample(TestSample* sample);
    void onBlockSizeChanged(uint32_t bytes);
    void onRunFinished();
    void onTimer(UINT_PTR timerId);

    bool running() const { return running_; }
    bool preparing() const { return preparing_; }
    bool engineLost() const { return engine_.abandoned(); }
    // The kind of run under way: a map or a capacity check (TEST otherwise, and while idle).
    RunPurpose surfacePurpose() const;
    bool profileRunning() const;
    bool sweepRunning() const;
    // A sustained write's pass, its pause or the write after it is under way.
    bool sustainRunning() const;
    // The last sustained write, as it goes and as it ended.
    const SustainProgress& sustainProgress() const { return sustain_; }
    bool toolWindowRun() const { return running_ && request_.fromToolWindow; }
    const std::vector<ProfileResult>& profileResults() const { return profileResults_; }
    size_t profileStepCount() const;
    const std::vector<SurfacePoint>& surfacePoints() const { return surfacePoints_; }
    int64_t targetSize() const { return checkedTargetSize_; }
    int32_t surfacePercent() const { return surfacePercent_; }
    const RunSummary& lastSurfaceSummary() const { return lastSurfaceSummary_; }
    // The profile as a script's console gives it, one line per row and operation measured so
    // far, CR LF after each; empty before a profile has run.
    std::wstring profileTableText() const;
    // The verdict of the last capacity check as its box says it, sizes in the unit of base;
    // empty when no check has ended since the last map or check started.
    void capacityVerdictText(wchar_t* buffer, size_t n, uint32_t base) const;
    // The mean rate of the first slots the latest capacity check wrote, and the size of its
    // target: what the time of a check of every block is told from. 0: none measured yet.
    uint64_t firstWriteRate() const { return firstWriteRate_; }
    int64_t firstWriteTargetSize() const { return firstWriteTargetSize_; }
    // The last run that ended was cut short (by Stop, a silence or a lost drive).
    bool lastRunEndedEarly() const { return lastRunEarly_; }
    // -1 until a script's run has ended; then the status it ended with.
    int32_t scriptStatus() const { return scriptStatus_; }
    // A script has heard why its run ended (or never started).
    bool outcomeSaid() const { return outcomeSaid_; }
    // The time left of a timed run, as its clock shows it.
    int32_t remainingMs() const { return remainingMs_; }

    // Why a run cannot start or what went wrong, said once: in a box, or on a script's
    // console.
    void sayProblem(const wchar_t* text, bool scripted);
    // A script's run that never ran ends with this status (the window closes).
    void endScriptUnstarted();

  private:
    bool scriptReportOnOutput() const;
    void warnAboutStorage();
    void startStep();
    void startTimers(uint32_t seconds);
    void stopTimers();
    void watchSilence();
    bool stoppedByUser() const;
    void logStartLine(const RunRecord& run);
    void writeStopLine(uint32_t errors, wchar_t* media, size_t capacity);
    void sayToScript(const wchar_t* text);
    void startReport();
    bool finishReport(const RunSummary& summary);
    void reportStorageWarnings();
    void noteLoweredDepth(const RunRecord& run);
    void averageText(wchar_t* media, size_t capacity);
    const RunStep& step() const { return plan_.steps[stepIndex_]; }
    bool inStep(StepKind kind) const;
    // A profile's row or a sweep's point: the steps that each leave a result of their own.
    bool inRowStep() const;

    void startFilling();
    void finishFilling(bool stopped);
    void abandonFilling();
    void startTest();
    void finishTest(const RunSummary& summary);
    bool anotherRepeatDue(const RunSummary& summary) const;
    void finishRepeatedTest(bool early, wchar_t* media, size_t capacity);
    void sayRepeats(const std::vector<const std::vector<ReportSlot>*>& runs, size_t median);
    void startProfileStep();
    void finishProfileStep(const RunSummary& summary, bool ending);
    void finishRowRepeats();
    void nextProfileStep();
    void finishProfile(bool early);
    void sayProfileLine(const ProfileResult& result, bool toLog = true, bool toScript = true);
    void startSustain();
    void finishSustainPass(const RunSummary& summary);
    void judgePass();
    void removeUnfilledFile();
    void startPause();
    void onPauseTick();
    void startRefill();
    void finishRefill(const RunSummary& summary, bool stopped);
    void endRefillWhenDone();
    void endSustain(const RunSummary& summary, bool early);
    SustainHeat sampleHeat();
    void startSurface();
    void measureFirstWrites();
    void finishSurface(const RunSummary& summary);
    void abandonRun();
    RunSummary summaryOfReceivedSlots() const;
    void endRun(const RunSummary& summary, bool early, bool errors, const wchar_t* average,
                const CapacityResult* capacity = nullptr);

    RunEngine& engine_;
    RunObserver& observer_;
    RunOutputs& outputs_;
    const wchar_t* const scriptReport_;

    RunRequest request_{};
    RunPlan plan_;
    size_t stepIndex_ = 0;
    bool running_ = false;
    // A start is being prepared (its checks and the gate's boxes, which let other windows
    // answer): every other start waits for it.
    bool preparing_ = false;
    int32_t scriptStatus_ = -1;
    bool lastRunEarly_ = false;
    bool outcomeSaid_ = false;
    // The log's name was too long for the command line: said at the first run's end only.
    bool logTooLongSaid_ = false;

    int64_t checkedTargetSize_ = 0; // as the check before the start measured it
    uint32_t checkedStorage_ = 0;   // STORAGE_ flags the check found

    RunRecord currentRun_{}; // what the step under way was started with
    int32_t remainingMs_ = 0;
    bool durationReached_ = false; // the step ran its whole duration
    bool silenceReached_ = false;  // a run without a duration sent no sample for too long
    // What the window received of the step under way: all there is of it when its worker is
    // abandoned.
    struct ReceivedSlots {
        uint32_t slots;
        uint32_t errors;    // as the last sample counted them
        uint32_t blockSize; // of the last sample
    } received_{};
    uint64_t testKilobytes_ = 0; // every slot of the run, for its average
    uint64_t testMs_ = 0;        // how long those slots ran
    // The runs of a test repeated with /repeat so far, each with its average's figures; and
    // the runs of the profile row under way.
    std::vector<ReportRepeat> testRepeats_;
    struct RepeatAverage {
        uint64_t kilobytes;
        uint64_t ms;
    };
    std::vector<RepeatAverage> repeatAverages_;
    std::vector<ProfileResult> rowRepeats_;

    // The run's report, gathered as the samples arrive.
    ReportRecord report_;
    bool reportWanted_ = false;

    // The rows of a profile, or the points of a sweep, measured so far.
    std::vector<ProfileResult> profileResults_;
    // The sector size a sweep learned from a size its target's sectors do not hold whole.
    uint32_t sweepSectorSize_ = 0;
    RunSummary profileLastSummary_{};

    SustainProgress sustain_{};
    RunSummary sustainSummary_{}; // of the pass: what the run's end reports
    std::unique_ptr<TemperatureProbe> heatProbe_; // the device's heat, asked once a slot

    std::vector<SurfacePoint> surfacePoints_;
    int32_t surfacePercent_ = 0;
    RunSummary lastSurfaceSummary_{};
    uint64_t firstWriteRate_ = 0;
    int64_t firstWriteTargetSize_ = 0;
};

// Said when the /f file could not be filled, or its filling was stopped; the file is removed.
extern const wchar_t FILL_FAILED_TEXT[];
extern const wchar_t FILL_STOPPED_TEXT[];
extern const wchar_t FILL_NOT_REMOVED_FORMAT[];
// Said when a sustained write that was to fill the /f file did not reach its end.
extern const wchar_t SUSTAIN_FILL_REMOVED_TEXT[];
// The caption of the box that tells a capacity check's verdict.
extern const wchar_t CHECK_RESULT_CAPTION[];
extern const wchar_t LOG_LOST_TEXT[];
// Said when the worker did not come back from a transfer within its limit and the run was
// abandoned, and to every Start after that.
extern const wchar_t DRIVE_SILENT_TEXT[];
// The line of a run whose queue depth does not fit its streams' memory: asked, block in KB,
// the MiB a stream may hold, the depth it runs at.
extern const wchar_t QUEUE_DEPTH_LOWERED_FORMAT[];
// Said before the test of a file whose reads would not all reach the disk.
extern const wchar_t SPARSE_FILE_TEXT[];
extern const wchar_t COMPRESSED_FILE_TEXT[];
