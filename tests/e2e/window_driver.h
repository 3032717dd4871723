// Drives Quorvane's windows from another process: find dialogs by caption, click, select,
// read texts. Everything goes through messages the system marshals across processes.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// A visible top-level window with this caption (of process pid when not 0), or null after
// timeoutMs.
HWND waitForWindow(const std::wstring& caption, DWORD timeoutMs, DWORD pid = 0);
// True once no such window exists any more (or false after timeoutMs).
bool waitForWindowGone(const std::wstring& caption, DWORD timeoutMs, DWORD pid = 0);

// Posts the click, so that a modal dialog it opens does not block the caller.
void clickButton(HWND dialog, int id);
std::wstring controlText(HWND dialog, int id);
void setControlText(HWND dialog, int id, const std::wstring& text);
bool isChecked(HWND dialog, int id);
void setChecked(HWND dialog, int id, bool checked);
bool isEnabled(HWND dialog, int id);
bool isVisible(HWND dialog, int id);
std::vector<std::wstring> comboItems(HWND dialog, int id);
int comboSelection(HWND dialog, int id);
// Selects and tells the dialog, as a user's choice would.
void selectComboItem(HWND dialog, int id, int index);
// The text of a message box (its static control).
std::wstring messageBoxText(HWND box);
// Polls until predicate() holds or timeoutMs pass.
template <typename Predicate> bool waitUntil(Predicate predicate, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (predicate())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(50);
    }
}

// quorvane.exe started as `cmd /c quorvane.exe args > output`, the way a script runs it.
class ProgramRun {
  public:
    ProgramRun(const std::wstring& exe, const std::wstring& args, const std::wstring& outputFile);
    ~ProgramRun();
    bool started() const { return process != nullptr; }
    // Exit status, or -1 when the program has not ended within timeoutMs (it is then killed).
    int waitForExit(DWORD timeoutMs);
    DWORD programPid(); // the pid of quorvane.exe itself (child of cmd)

  private:
    HANDLE process = nullptr;
    DWORD cmdPid = 0;
};

std::wstring quorvaneExe(); // beside the test executable
std::wstring quotedArg(const std::wstring& text);
