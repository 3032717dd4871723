// What the end-to-end tests share: the environment the wrapper script sets up, and waiting
// for the main window to be ready.
#pragma once
#include "resource.h"
#include "test_files.h"
#include "window_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

constexpr DWORD WINDOW_TIMEOUT = 30000;
constexpr DWORD TEST_TIMEOUT = 90000;

// The disk image mapped as X: for this test (tests/e2e/with-image.sh).
inline std::wstring imagePath() {
    return widen(getenv("QV_IMAGE") ? getenv("QV_IMAGE") : "");
}

inline bool imageIsAllZeros() {
    for (uint8_t b : readFileBytes(imagePath()))
        if (b)
            return false;
    return true;
}

// A window of this run captioned "Quorvane": the main dialog (it has the Start button) or,
// when dialog is false, a message box of the program.
inline HWND waitForProgramWindow(ProgramRun& run, bool dialog) {
    HWND found = nullptr;
    auto matches = [&] {
        DWORD pid = run.programPid();
        found = pid ? waitForWindow(L"Quorvane", 100, pid) : nullptr;
        return found && (GetDlgItem(found, IDC_START_STOP) != nullptr) == dialog;
    };
    return waitUntil(matches, WINDOW_TIMEOUT) ? found : nullptr;
}

// The main dialog of this run, as soon as it shows.
inline HWND waitForMainWindow(ProgramRun& run) {
    return waitForProgramWindow(run, true);
}

// The main window of this run once its first drive scan has finished. The window shows a
// moment before the scan starts, and a command-line test disables the settings right after
// it, so the controls' state proves nothing; the drive combo, though, is filled only when the
// scan completes, and a message to it is answered only between the window's own handlers.
inline HWND waitForReadyWindow(ProgramRun& run) {
    HWND main = waitForMainWindow(run);
    if (main && !waitUntil(
                    [&] {
                        DWORD_PTR items = 0;
                        return SendMessageTimeoutW(GetDlgItem(main, IDC_DRIVE), CB_GETCOUNT, 0, 0,
                                                   SMTO_ABORTIFHUNG, 200, &items) &&
                               items != static_cast<DWORD_PTR>(CB_ERR) && items > 0;
                    },
                    WINDOW_TIMEOUT))
        return nullptr;
    return main;
}

// A message box of this run captioned like the main window ("Quorvane"), not the dialog.
inline HWND waitForProgramMessageBox(ProgramRun& run) {
    return waitForProgramWindow(run, false);
}

// A file's bytes as they are (a JSON report, a picture).
inline std::string fileBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline std::wstring fileText(const std::wstring& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return widen(std::string(bytes.begin(), bytes.end()));
}

// A command-line target that is not found, with /x: one console line, no box that would wait
// for a click, and the end with status 2.
inline void expectPathErrorThenStatusTwo(ProgramRun& run, const std::wstring& out) {
    EXPECT_EQ(2, run.waitForExit(WINDOW_TIMEOUT));
    EXPECT_EQ(L"Error opening Path specified on command line\r\n", fileText(out));
}

inline bool waitForStartText(HWND main, const std::wstring& text, DWORD timeout = TEST_TIMEOUT) {
    return waitUntil([&] { return controlText(main, IDC_START_STOP) == text; }, timeout);
}

inline size_t countOf(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
