// The window side of running a test: settings from the controls, the write-safety gate, the
// start and stop handshakes with the worker, the two timers and the worker's messages.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include <vector>

#include "engine/engine.h"
#include "ui/form_settings.h"
#include "output/profile.h"
#include "engine/surface_pass.h"
#include "ui/window_ops.h"

constexpr UINT_PTR TIMER_DURATION = 1;
constexpr UINT_PTR TIMER_CLOCK = 2;
// A script's run without a duration (a map, a capacity check, the filling of a /f file) ends,
// as a timed run would, once no sample has come for SilenceLimitMs: its drive has stopped
// answering.
constexpr UINT_PTR TIMER_SILENCE = 3;
constexpr UINT SILENCE_MIN_MS = 30000;
// Twice the slowest transfer the run has completed, at least SILENCE_MIN_MS.
UINT SilenceLimitMs(uint32_t slowestTransferMs);

// A timed run ends itself after its slots; the window's timer only stops a run whose end the
// worker never announced, this much later.
constexpr UINT DURATION_FALLBACK_MS = 2 * SLOT_MS;

// The longest duration a window timer can carry, in whole seconds.
constexpr uint32_t MAX_TIMED_SECONDS = USER_TIMER_MAXIMUM / 1000;

// 0 while idle, 1 from the worker's acknowledgement of CMD_START until StopTest.
extern uint32_t testRunning;
// Milliseconds left, shown in the duration box while a timed test runs.
extern int32_t remainingMs;
// The process exit status after a command-line test with /x (always 0 without /x).
enum ExitStatus : int32_t {
    EXIT_RAN_CLEAN = 0,     // it ran its whole duration and counted no errors
    EXIT_ERRORS = 1,        // it counted errors, or its results log or report was lost
    EXIT_NOT_STARTED = 2,   // it never ran: refused, not found, or the window closed first
    EXIT_STOPPED_EARLY = 3, // it was stopped before its duration
    EXIT_FAKE_CAPACITY = 4, // a capacity check found the drive holds less than it claims
};
// -1 until a command-line test with /x has stopped; then the ExitStatus it ended with.
extern int32_t commandLineTestStatus;

// The window every operation below works on; set by the main dialog when it is created.
void AttachTestControl(WindowOps* ops, RunEngine* engine);
// The worker ends (when it still answers).
void QuitEngine();

// Click on Start while idle. fromCommandLine: the click that the first scan posts for a
// command-line test; with /x a test that cannot start then closes the window. True when the
// test started.
bool RequestStart(bool fromCommandLine = false);
void StartTest();
// Nothing runs and the drive list is complete: a test may start.
bool StartAllowed();
void StopTest();
// The /f file made for the command line's test that never started: removed.
void AbandonFill();
// Said when the /f file could not be filled, or its filling was stopped; the file is removed.
extern const wchar_t FILL_FAILED_TEXT[];
extern const wchar_t FILL_STOPPED_TEXT[];
// Blocks of the filling of a /f file.
constexpr uint32_t FILL_BLOCK_SIZE = 1024 * 1024;
// Start of the profile window: the four rows of a disk profile on the drive selected in the
// main window, through the same checks and gate as any Start. True when it started.
bool RequestProfileStart();
// A disk profile is running; its results so far (the last one the step in progress), and the
// number of steps it has.
bool ProfileRunning();
const std::vector<ProfileResult>& ProfileResults();
size_t ProfileStepCount();
// Start of a surface map or a capacity check (quick, or full when asked) from their windows,
// on the drive selected in the main window, through the same checks and gate as any Start (a
// capacity check always as a write test). True when it started.
bool RequestSurfaceStart(RunPurpose purpose, bool capacityFull = false);
// The purpose of the run in progress (TEST while idle).
RunPurpose RunningPurpose();
// Where a map or capacity run stands: each slot's position and rate so far, its progress, and
// the summary of the last one that ended (with its map or verdict).
struct SurfacePoint {
    int64_t position;
    uint64_t bytesPerSecond;
};
const std::vector<SurfacePoint>& SurfacePoints();
// The size of the target of the run under way (or of the last one), as the check before its
// start measured it.
int64_t RunningTargetSize();
int32_t SurfacePercent();
const RunSummary& LastSurfaceSummary();
// The caption of the box that tells a capacity check's verdict.
extern const wchar_t CHECK_RESULT_CAPTION[];
// Said when a map's region is smaller than one of its blocks.
extern const wchar_t NOTHING_TO_MAP_TEXT[];
void OnTestTimer(UINT_PTR timerId);
// Takes ownership of sample (may be null).
void HandleTestSample(TestSample* sample);
void HandleBlockSizeChanged(uint32_t bytes);
// The worker's word that a timed run has run all its slots: the test ends here.
void HandleRunFinished();
void EnableSettingControls(bool enable);
void UpdateWriteZerosEnable();
void SetStartStopText();

// Process exit status: without /x always EXIT_RAN_CLEAN; with /x the ExitStatus of the
// command-line test, EXIT_NOT_STARTED when it never ran.
int ProgramExitStatus();

// A test that cannot start says why once: in a box, or on the console for a scripted run.
void ReportTestProblem(const wchar_t* text, bool scripted);
// Whether a scripted run has printed a line saying why it ended (so that closing the window
// does not add a second).
extern bool CommandLineOutcomeSaid;
extern const wchar_t CLOSED_BEFORE_START_TEXT[];

extern const wchar_t LOG_LOST_TEXT[];
// Said when the worker did not come back from a transfer within its limit and the run was
// abandoned, and to every Start after that.
extern const wchar_t DRIVE_SILENT_TEXT[];
// The line of a run whose queue depth does not fit its streams' memory: asked, block in KB,
// the MiB a stream may hold, the depth it runs at.
extern const wchar_t QUEUE_DEPTH_LOWERED_FORMAT[];
extern const wchar_t NOTHING_TO_TRANSFER_TEXT[];
// Said before the test of a file whose reads would not all reach the disk.
extern const wchar_t SPARSE_FILE_TEXT[];
extern const wchar_t COMPRESSED_FILE_TEXT[];

// "M:S" or plain seconds; a part is spaces and signs, then digits (none: 0). Computed wide
// enough that no text of the box can wrap around.
int64_t parseDuration(const wchar_t* text);
// An edit box's text as an unsigned number: spaces around decimal digits and nothing else,
// within 32 bits. Anything else (text, a sign, an overflow) is not a number.
bool ParseUnsignedBoxText(const wchar_t* text, uint32_t* value);
// Seconds for TestSettings.duration: negative means no limit (0), and no more than a window
// timer can count.
uint32_t ClampDuration(int64_t seconds);
// Period of TIMER_DURATION for a duration in seconds: a fallback a little after the end the
// worker announces itself, never above USER_TIMER_MAXIMUM.
UINT DurationTimerPeriod(uint32_t seconds);
// The record a Start hands to the worker, from the window's settings.
RunRecord RecordOfRun(const TestSettingsData& settings, bool timeTransfers);
// Block-size row to show for a size from the command line: the row of that size, else the
// largest row below it, at least the 1 KB row.
int BlockSizeRowFor(uint32_t bytes);
