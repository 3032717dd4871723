// What the main window's run part needs of the window, kept behind one small interface so
// that it runs against a fake window in the unit tests.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/device_facts.h"
#include "run/run_observer.h"

class WindowOps {
  public:
    virtual ~WindowOps() = default;

    virtual bool isChecked(int id) = 0;
    // -1 when the combo has no selection.
    virtual int comboSelection(int id) = 0;
    // False when the item does not exist.
    virtual bool comboItemData(int id, int index, uint32_t* data) = 0;
    // Selects with the combo's redrawing suspended, so the change shows in one step.
    virtual void selectComboItem(int id, int index) = 0;
    // 0 when the box holds no unsigned number.
    virtual uint32_t readUnsigned(int id) = 0;
    virtual void writeUnsigned(int id, uint32_t value) = 0;
    // NUL-terminated within capacity units.
    virtual void readText(int id, wchar_t* buffer, size_t capacity) = 0;
    virtual void setText(int id, const wchar_t* text) = 0;
    virtual void enable(int id, bool enabled) = 0;
    virtual void startTimer(UINT_PTR timerId, UINT milliseconds) = 0;
    virtual void stopTimer(UINT_PTR timerId) = 0;
    // Whole window, without erasing.
    virtual void invalidate() = 0;
    // Paints what is pending now instead of waiting for the message loop.
    virtual void updateNow() = 0;
    // Takes every queued sample and block-size message of the worker off the queue and
    // handles it now.
    virtual void drainWorkerMessages() = 0;
    // The write-safety gate on targetPath with its message boxes; true when the write test
    // may start. skipConfirmation leaves out the warning and the typed phrase, never the
    // refusals. scripted: a refusal is not shown in a box that would wait for a click, and
    // *said receives the line that tells it (as it does the user's no).
    virtual bool confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation,
                                  bool scripted, const wchar_t** said) = 0;
    // Opens the target as the run will, retrying a busy target while the window keeps
    // answering, and measures it. NO_ERROR and its size, or the reason it does not open.
    // storageWarnings: the STORAGE_ flags of a file target.
    virtual DWORD checkTargetOpens(const wchar_t* targetPath, uint32_t modeCode, int64_t* size,
                                   uint32_t* storageWarnings) = 0;
    // The window in front, which owns the boxes that tell why a test did not start or how a
    // check ended (they are asked of the user channel).
    virtual HWND boxOwner() { return nullptr; }
    // Leads to the Exit command.
    virtual void postClose() = 0;
    // True once the Exit command has run: the worker has been told to quit, and a box that
    // was open then must not lead to a start.
    virtual bool closing() = 0;

    // A run started or ended, or a disk profile moved on (a step began or ended): whoever
    // shows them reads the session again.
    virtual void runStateChanged() {}
    // The window waits for its drive list (the whole list, or the command line's file that a
    // scan probes first): no test may start on a list that is still being made.
    virtual bool scanning() { return false; }
    // Drops a run-finished word of the worker still queued for a run that was stopped since.
    virtual void discardRunFinished() {}
    // Removes a file the program made (a /f file it could not fill); true once it is gone.
    virtual bool deleteFile(const wchar_t* path) = 0;
    // What the system says of the device under the target of the run about to start.
    virtual DeviceFacts deviceFacts(const wchar_t*) { return UnknownDeviceFacts(); }
    // The graph: a run's first point from here on, and one more point.
    virtual void resetGraphStart() {}
    virtual void appendGraphSample(uint32_t) {}
    // The rate unit the window shows.
    virtual RateUnit rateUnit() { return {1024, false}; }
};
