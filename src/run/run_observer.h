// What a run session tells the windows and asks of them. The session knows no window: the
// main window's run part answers for them all.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/device_facts.h"
#include "engine/run_types.h"

// The rate unit the window shows, in which the lines of a run's end state its rates.
struct RateUnit {
    uint32_t base; // 1024 or 1000
    bool bits;
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;

    // Asked before a start. The write-safety gate with its boxes, on the run's own target:
    // true when the write test may start (skipConfirmation leaves out the warning and the
    // typed phrase, never the refusals; scripted: a refusal is said on the console).
    virtual bool confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation,
                                  bool scripted) = 0;
    // Opens the target as the run will, retrying a busy one while the windows keep answering,
    // and measures it: NO_ERROR and its size (and a file's STORAGE_ flags), or why not.
    virtual DWORD checkTargetOpens(const wchar_t* targetPath, uint32_t modeCode, int64_t* size,
                                   uint32_t* storageWarnings) = 0;
    // What the system says of the device under the target of the run about to start.
    virtual DeviceFacts deviceFacts(const wchar_t* targetPath) = 0;
    // True once the window is being closed: the worker has been told to quit, and a box that
    // was open then must not lead to a start.
    virtual bool closing() = 0;
    // The drive list is being made: no run may start on it until it is done.
    virtual bool scanning() = 0;
    // Removes a file the program made (a /f file it could not fill); true once it is gone.
    virtual bool deleteFile(const wchar_t* path) = 0;
    // The window in front, which owns the boxes that tell why a run did not start or how a
    // check ended.
    virtual HWND boxOwner() = 0;

    // The windows' clock: the session hears of a timer through RunSession::onTimer.
    virtual void startTimer(UINT_PTR timerId, UINT milliseconds) = 0;
    virtual void stopTimer(UINT_PTR timerId) = 0;
    // Takes every queued sample and block-size message of the worker off the queue and hands
    // it to the session now; drops a queued word that a run finished.
    virtual void drainWorkerMessages() = 0;
    virtual void discardRunFinished() = 0;

    // What the windows show. A run started (a tool window that asked for it holds its Stop);
    // one slot arrived (counted: part of the run's figures, not of a /f file's filling); the
    // time left; Auto moved; the run ended and the form is the user's again.
    virtual void runStarted(bool stopInToolWindow) = 0;
    virtual void slotShown(const TestSample& sample, bool running) = 0;
    virtual void durationShown(int32_t milliseconds) = 0;
    virtual void blockSizeMoved(uint32_t bytes, bool autoRun) = 0;
    virtual void runEnded() = 0;
    // A run started or ended, or a profile or a pass moved on: tool windows read again.
    virtual void runStateChanged() = 0;
    // The average the window shows before a run has counted a slot, and the unit it shows.
    virtual void averageText(wchar_t* buffer, size_t capacity) = 0;
    virtual RateUnit rateUnit() = 0;
    // Paints now, before a script's window closes.
    virtual void updateNow() = 0;
    // Leads to the window's close.
    virtual void postClose() = 0;
};
