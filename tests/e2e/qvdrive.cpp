// qvdrive: drives Quorvane's main window from a script.
//   qvdrive wait <caption> [timeout-ms]      exit 0 when a window with that caption shows
//   qvdrive gone <caption> [timeout-ms]      exit 0 once it has gone
//   qvdrive click <id> [caption]             click a button
//   qvdrive text <id> [caption]              print a control's text
//   qvdrive settext <id> <text> [caption]    set a control's text
//   qvdrive items <id> [caption]             print a combo box's items, one per line
//   qvdrive select <id> <index> [caption]    select a combo item as a user would
//   qvdrive boxtext <caption>                print a message box's text
//   qvdrive problem [timeout-ms]             print the text of a box of the program's (a
//                                            "Quorvane" window that is not the main one)
//   qvdrive answer <id> [timeout-ms]         click a button of such a box
//   qvdrive gone-box [timeout-ms]            exit 0 once no such box is left
// The caption defaults to the main window's, "Quorvane".
#include "window_driver.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int IDC_START_STOP_ID = 1000; // the main window's Start/Stop button

void print(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(n - 1), &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
}

// A box captioned "Quorvane" beside the main window of the same caption: it has no Start.
BOOL CALLBACK matchProgramBox(HWND window, LPARAM found) {
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    if (!IsWindowVisible(window) || wcscmp(text, L"Quorvane") != 0 ||
        GetDlgItem(window, IDC_START_STOP_ID) != nullptr)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND programBox(DWORD timeoutMs) {
    HWND found = nullptr;
    waitUntil([&] { return !EnumWindows(matchProgramBox, reinterpret_cast<LPARAM>(&found)) || found; },
              timeoutMs);
    return found;
}

HWND window(int argc, wchar_t** argv, int captionIndex) {
    std::wstring caption = argc > captionIndex ? argv[captionIndex] : L"Quorvane";
    return waitForWindow(caption, 10000);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (argc < 3 && verb != L"problem" && verb != L"gone-box") {
        fwprintf(stderr, L"usage: qvdrive wait|gone|click|syscommand|text|settext|items|select|boxtext|problem|answer ...\n");
        return 2;
    }
    if (verb == L"wait")
        return waitForWindow(argv[2], argc > 3 ? _wtoi(argv[3]) : 10000) ? 0 : 1;
    if (verb == L"gone")
        return waitForWindowGone(argv[2], argc > 3 ? _wtoi(argv[3]) : 10000) ? 0 : 1;
    if (verb == L"gone-box")
        return waitUntil([] { return programBox(0) == nullptr; }, argc > 2 ? _wtoi(argv[2]) : 10000)
                   ? 0
                   : 1;
    if (verb == L"problem" || verb == L"answer") {
        const int timeoutIndex = verb == L"problem" ? 2 : 3;
        HWND box = programBox(argc > timeoutIndex ? _wtoi(argv[timeoutIndex]) : 10000);
        if (!box)
            return 1;
        if (verb == L"problem")
            print(messageBoxText(box));
        else
            clickButton(box, _wtoi(argv[2]));
        return 0;
    }
    if (verb == L"boxtext") {
        HWND box = waitForWindow(argv[2], 10000);
        if (!box)
            return 1;
        print(messageBoxText(box));
        return 0;
    }
    int id = _wtoi(argv[2]);
    int captionIndex = (verb == L"settext" || verb == L"select") ? 4 : 3;
    HWND dialog = window(argc, argv, captionIndex);
    if (!dialog)
        return 1;
    if (verb == L"click") {
        clickButton(dialog, id);
    } else if (verb == L"syscommand") {
        PostMessageW(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
    } else if (verb == L"text") {
        print(controlText(dialog, id));
    } else if (verb == L"settext" && argc > 3) {
        setControlText(dialog, id, argv[3]);
    } else if (verb == L"items") {
        for (const std::wstring& item : comboItems(dialog, id))
            print(item);
    } else if (verb == L"select" && argc > 3) {
        selectComboItem(dialog, id, _wtoi(argv[3]));
    } else {
        return 2;
    }
    return 0;
}
