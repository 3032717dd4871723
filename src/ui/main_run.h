// The main window's run part: its form read into a run's request, the session's reports shown
// in its controls, and the command line's own run, which it starts once.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "common/command_line_request.h"
#include "engine/engine.h"
#include "run/run_session.h"
#include "ui/form_settings.h"
#include "ui/window_ops.h"

class MainRun : private RunObserver {
  public:
    // ops: the main window's controls and what it reaches outside; outputs: where the runs'
    // lines and reports go; commandLine: as parsed, read and never changed.
    MainRun(WindowOps& ops, RunEngine& engine, RunOutputs& outputs,
            const CommandLineRequestData& commandLine);

    TestSettingsData& settings() { return settings_; }
    RunSession& session() { return session_; }
    const RunSession& session() const { return session_; }
    bool running() const { return session_.running(); }

    // Click on Start while idle. fromCommandLine: the click that the first scan posts for the
    // command line's run; with /x a run that cannot start then closes the window. True when
    // the run started.
    bool requestStart(bool fromCommandLine = false);
    // The tool windows' starts, on the drive selected in the main window, through the same
    // checks and gate as any Start (a capacity check always as a write test).
    bool requestProfileStart();
    bool requestSweepStart();
    // A sustained write of the drive selected, as the sustain window asks for it.
    bool requestSustainStart();
    bool requestSurfaceStart(RunPurpose purpose, bool capacityFull = false);
    void stop();
    // Nothing runs, none is being prepared, and the window has its drive list: a run may start.
    bool startAllowed() const;

    // The engine's reports and the window's timers, handed on to the session.
    void onSample(TestSample* sample) { session_.onSample(sample); }
    void onBlockSizeChanged(uint32_t bytes) { session_.onBlockSizeChanged(bytes); }
    void onRunFinished() { session_.onRunFinished(); }
    void onTimer(UINT_PTR timerId) { session_.onTimer(timerId); }

    void enableSettingControls(bool enable);
    void updateWriteZerosEnable();
    void setStartStopText();
    // /DESTROYDATA no longer speaks for any run: the command line's target was not found, or
    // its run was refused or has been asked for.
    void spendConsent() { consentSpent_ = true; }
    // The /f file made for the command line's run that never started: removed.
    void abandonFill();
    // The command line's /f file still waits for its run.
    bool fillPending() const { return commandLine_.fillPending && !fillTaken_; }
    // The worker ends (when it still answers).
    void quitEngine() { engine_.quit(); }
    // Why something cannot go on, said once: in a box, or on a script's console.
    void sayProblem(const wchar_t* text, bool scripted) { session_.sayProblem(text, scripted); }
    // The rate unit the window shows.
    RateUnit rateUnit() override { return ops_.rateUnit(); }
    // Process exit status: without /x always EXIT_RAN_CLEAN; with /x the status of the command
    // line's run, EXIT_NOT_STARTED when it never ran.
    int exitStatus() const;

  private:
    bool idle() const;
    void readForm();
    RunRequest requestOfForm(bool fromCommandLine);
    bool startRequest(RunRequest request);
    bool requestToolRun(bool RunRequest::*kind);
    void showDuration(int32_t milliseconds);
    bool selectedItemData(int id, uint32_t* data) const;

    // What the session asks and tells.
    bool confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation,
                          bool scripted) override;
    DWORD checkTargetOpens(const wchar_t* targetPath, uint32_t modeCode, int64_t* size,
                           uint32_t* storageWarnings) override {
        return ops_.checkTargetOpens(targetPath, modeCode, size, storageWarnings);
    }
    DeviceFacts deviceFacts(const wchar_t* targetPath) override {
        return ops_.deviceFacts(targetPath);
    }
    bool closing() override { return ops_.closing(); }
    bool scanning() override { return ops_.scanning(); }
    bool deleteFile(const wchar_t* path) override { return ops_.deleteFile(path); }
    HWND boxOwner() override { return ops_.boxOwner(); }
    void startTimer(UINT_PTR timerId, UINT milliseconds) override {
        ops_.startTimer(timerId, milliseconds);
    }
    void stopTimer(UINT_PTR timerId) override { ops_.stopTimer(timerId); }
    void drainWorkerMessages() override { ops_.drainWorkerMessages(); }
    void discardRunFinished() override { ops_.discardRunFinished(); }
    void runStarted(bool stopInToolWindow) override;
    void slotShown(const TestSample& sample, bool running) override;
    void durationShown(int32_t milliseconds) override { showDuration(milliseconds); }
    void blockSizeMoved(uint32_t bytes, bool autoRun) override;
    void runEnded() override;
    void runStateChanged() override { ops_.runStateChanged(); }
    void averageText(wchar_t* buffer, size_t capacity) override;
    void updateNow() override { ops_.updateNow(); }
    void postClose() override { ops_.postClose(); }

    WindowOps& ops_;
    RunEngine& engine_;
    RunOutputs& outputs_;
    const CommandLineRequestData& commandLine_;
    RunSession session_;
    TestSettingsData settings_{};
    // What of the command line has been used: /DESTROYDATA speaks for its first start only,
    // and its /f file waits to be filled (or removed) until then.
    bool consentSpent_ = false;
    bool fillTaken_ = false;
};

// "M:S" or plain seconds; a part is spaces and signs, then digits (none: 0). Computed wide
// enough that no text of the box can wrap around.
int64_t parseDuration(const wchar_t* text);
// An edit box's text as an unsigned number: spaces around decimal digits and nothing else,
// within 32 bits. Anything else (text, a sign, an overflow) is not a number.
bool ParseUnsignedBoxText(const wchar_t* text, uint32_t* value);
// Seconds for a run's duration: negative means no limit (0), and no more than a window timer
// can count.
uint32_t ClampDuration(int64_t seconds);
// The record a Start hands to the engine, from the window's settings.
RunRecord RecordOfRun(const TestSettingsData& settings, bool timeTransfers);
// Block-size row to show for a size from the command line: the row of that size, else the
// largest row below it, at least the 1 KB row.
int BlockSizeRowFor(uint32_t bytes);

extern const wchar_t CLOSED_BEFORE_START_TEXT[];
