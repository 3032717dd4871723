/*
 * Implements the cross-process helpers the end-to-end tests use to drive the program: finding
 * visible top-level windows by exact caption and owning process, posting clicks and selections,
 * reading control texts and states, and starting the program under cmd.exe with its console output
 * redirected to a file. ProgramRun holds a handle to cmd.exe, not to the program. programPid finds
 * the program by scanning a process snapshot for a child of that cmd.exe, so it gives 0 before the
 * child exists or once it is gone.
 */
#include "window_driver.h"

#include <tlhelp32.h>

namespace {

struct FindRequest {
    const std::wstring* caption;
    DWORD pid;
    HWND found;
};

// EnumWindows callback that skips hidden windows, windows whose caption is not exactly the
// requested one (captions are read into 511 characters at most), and, when pid is non-zero,
// windows of other processes. Returning FALSE stops the enumeration at the first match.
BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
    auto* request = reinterpret_cast<FindRequest*>(param);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    if (*request->caption != text)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (request->pid && pid != request->pid)
        return TRUE;
    request->found = window;
    return FALSE;
}

HWND findWindow(const std::wstring& caption, DWORD pid) {
    FindRequest request{&caption, pid, nullptr};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

} // namespace

// Polls every 50 ms. found holds the last search's result, so it is null when the timeout passes.
HWND waitForWindow(const std::wstring& caption, DWORD timeoutMs, DWORD pid) {
    HWND found = nullptr;
    waitUntil([&] { return (found = findWindow(caption, pid)) != nullptr; }, timeoutMs);
    return found;
}

bool waitForWindowGone(const std::wstring& caption, DWORD timeoutMs, DWORD pid) {
    return waitUntil([&] { return findWindow(caption, pid) == nullptr; }, timeoutMs);
}

void clickButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::wstring controlText(HWND dialog, int id) {
    // A window busy for long (say, waiting for its log file) must not hang the test.
    wchar_t text[4096] = {};
    DWORD_PTR length = 0;
    // If the send fails or times out, the zeroed buffer makes the result an empty string rather
    // than an error.
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

void setControlText(HWND dialog, int id, const std::wstring& text) {
    SendDlgItemMessageW(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool isChecked(HWND dialog, int id) {
    return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND dialog, int id, bool checked) {
    SendDlgItemMessageW(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool isEnabled(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

bool isVisible(HWND dialog, int id) {
    // Reads the style bit rather than calling IsWindowVisible, so a control counts as visible even
    // while its dialog is hidden.
    return (GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::vector<std::wstring> comboItems(HWND dialog, int id) {
    std::vector<std::wstring> items;
    LRESULT count = SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[1024] = {};
        SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

int comboSelection(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// CB_SETCURSEL sends no notification by itself, so CBN_SELCHANGE is posted to the dialog to make
// it react.
void selectComboItem(HWND dialog, int id, int index) {
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, index, 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::wstring messageBoxText(HWND box) {
    return controlText(box, 0xFFFF);
}

ProgramRun::ProgramRun(const std::wstring& exe, const std::wstring& args,
                       const std::wstring& outputFile) {
    // The whole line gets one more pair of quotes because cmd /c strips the outer quotes of a line
    // that begins with one. The redirection is done by cmd, so the program receives only args.
    std::wstring command =
        L"cmd.exe /c \"" + quotedArg(exe) + L" " + args + L" > " + quotedArg(outputFile) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        process = info.hProcess;
        cmdPid = info.dwProcessId;
        CloseHandle(info.hThread);
    }
}

ProgramRun::~ProgramRun() {
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            DWORD pid = programPid();
            if (HANDLE child = pid ? OpenProcess(PROCESS_TERMINATE, FALSE, pid) : nullptr) {
                TerminateProcess(child, 99);
                CloseHandle(child);
            }
            TerminateProcess(process, 99);
        }
        CloseHandle(process);
    }
}

int ProgramRun::waitForExit(DWORD timeoutMs) {
    // Returns -1 when nothing was started or it has not ended within timeoutMs. The code read is
    // that of cmd.exe, the process this object holds.
    if (!process || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

DWORD ProgramRun::programPid() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    // Matches the name without regard to case. If several children of that cmd.exe match, the last
    // one in the snapshot wins.
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == cmdPid && _wcsicmp(entry.szExeFile, L"quorvane.exe") == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

std::wstring quorvaneExe() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\quorvane.exe";
}

std::wstring quotedArg(const std::wstring& text) {
    return L"\"" + text + L"\"";
}
