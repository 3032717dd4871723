/*
 * Drives the program's modal dialogs from a helper thread while the test thread sits inside the
 * dialog call, then checks what each dialog showed and returned. driveModal starts the helper,
 * which finds the dialog by caption among this thread's visible top-level windows (waitForDialog
 * with matchVisibleCaption), runs a driver that reads controls and then posts or sends the
 * finishing message, and hands the outcome back in a ModalRun. expectShown has to pass before
 * anything the driver read is checked. The confirm cases pair a typed phrase and a way of closing
 * with the result expected; the about cases swap the link opener for a recorder and inspect the
 * link's text, paint and opens, with and without the wide calls in the system-function table.
 */
#include "common/system_functions.h"
#include "resource.h"
#include "safety/about_box.h"
#include "safety/write_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Carries the wanted caption into the enumeration callback and brings back the first visible
// match; found stays null when nothing matches.
struct WindowSearch {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK matchVisibleCaption(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    wchar_t caption[64] = {};
    // GetWindowTextW keeps at most 63 characters, so only a shorter caption can compare equal.
    GetWindowTextW(window, caption, 64);
    // Visible only once WM_INITDIALOG has run: the texts are filled by then.
    if (wcscmp(caption, search->caption) == 0 && IsWindowVisible(window)) {
        search->found = window;
        // Returning FALSE stops EnumThreadWindows at the first match.
        return FALSE;
    }
    return TRUE;
}

// Only this process's dialog: other test processes share the desktop. The search ends as soon
// as the dialog call has returned, since a dialog that is gone (or never came) cannot show.
HWND waitForDialog(DWORD thread, const wchar_t* caption, const std::atomic<bool>& returned) {
    // At most 500 tries 20 ms apart, about 10 s, cut short once the dialog call has returned.
    for (int attempt = 0; attempt < 500 && !returned; ++attempt) {
        WindowSearch search = {caption, nullptr};
        EnumThreadWindows(thread, matchVisibleCaption, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(20);
    }
    return nullptr;
}

struct ModalRun {
    INT_PTR result;
    DWORD error; // GetLastError right after the dialog call
    bool driven; // the dialog showed and the driver worked it
};

// Runs the modal dialog on this thread while driver works it from a second one. Check the
// outcome with expectShown.
ModalRun driveModal(const wchar_t* caption, const std::function<INT_PTR()>& run,
                    const std::function<void(HWND)>& driver) {
    // Taken before the helper starts: the helper must search the windows of the thread that runs
    // the dialog, not its own.
    DWORD self = GetCurrentThreadId();
    std::atomic<bool> returned{false};
    bool driven = false;
    // The lambda captures locals by reference, so the join below must come before they go out of
    // scope; driven is read only after that join.
    std::thread helper([&] {
        HWND dialog = waitForDialog(self, caption, returned);
        if (dialog) {
            driver(dialog);
            driven = true;
        }
    });
    INT_PTR result = run();
    // Read at once, before anything else can overwrite the dialog call's error.
    DWORD error = GetLastError();
    // Lets a helper still searching stop instead of waiting out its 10 s when the dialog never
    // showed.
    returned = true;
    helper.join();
    return {result, error, driven};
}

// A dialog that could not be created fails the test at once, with the system's reason. Call
// through ASSERT_NO_FATAL_FAILURE before checking anything the driver read.
void expectShown(const ModalRun& modal) {
    // -1 is the dialog call's failure value, as opposed to any result the dialog ends with.
    ASSERT_NE(-1, modal.result) << "the dialog could not be created, error " << modal.error;
    ASSERT_TRUE(modal.driven) << "the dialog call returned " << modal.result
                              << " without the dialog showing";
}

// The dialog's template is in this executable: without it every dialog call fails.
void expectTemplate(int id) {
    ASSERT_NE(nullptr, FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), RT_DIALOG))
        << "no dialog template " << id;
}

std::wstring controlText(HWND dialog, int id) {
    // Up to 1,023 characters; a longer text comes back cut.
    wchar_t text[1024] = {};
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

enum class Finish { OK_COMMAND, OK_CLICK, CANCEL, CLOSE };

// OK_COMMAND posts the button's command without touching the button; OK_CLICK sends BM_CLICK, so
// the helper waits until the dialog has handled the click; CANCEL posts IDCANCEL as Escape would;
// CLOSE posts WM_CLOSE as the close box would.
void finish(HWND dialog, Finish how, int okId) {
    switch (how) {
    case Finish::OK_COMMAND:
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(okId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, okId)));
        break;
    case Finish::OK_CLICK:
        SendMessageW(GetDlgItem(dialog, okId), BM_CLICK, 0, 0);
        break;
    case Finish::CANCEL:
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        break;
    case Finish::CLOSE:
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    }
}

struct ConfirmCase {
    const char* name;
    const wchar_t* target;
    const wchar_t* typed;
    Finish how;
    // The value RunDestroyConfirm is expected to return for this case.
    INT_PTR result;
};

// Lets gtest print a case by its name alone.
void PrintTo(const ConfirmCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfirmDialog : public testing::TestWithParam<ConfirmCase> {
  protected:
    void SetUp() override {
        ResolveSystemFunctions();
        ASSERT_NO_FATAL_FAILURE(expectTemplate(IDD_CONFIRM));
    }
};

TEST_P(ConfirmDialog, NamesTheDeviceAndEndsWithThePhraseCheck) {
    const ConfirmCase& c = GetParam();
    std::wstring shown;
    ModalRun modal = driveModal(
        L"Conferma", [&] { return RunDestroyConfirm(nullptr, c.target); },
        [&](HWND dialog) {
            shown = controlText(dialog, IDC_CONFIRM_TEXT);
            // Fills the phrase box directly, as if the user had typed it.
            SetDlgItemTextW(dialog, IDC_CONFIRM_PHRASE, c.typed);
            finish(dialog, c.how, IDOK);
        });
    ASSERT_NO_FATAL_FAILURE(expectShown(modal));
    EXPECT_EQ(c.result, modal.result);
    EXPECT_EQ(std::wstring(L"Per confermare che hai capito e hai accettato che andando avanti i "
                           L"dati presenti su \"") +
                  c.target +
                  L"\" verranno cancellati, dovrai inserire il seguente testo nel riquadro "
                  L"sottostante:\n\tDESTROY DATA",
              shown);
}

// The cases show the phrase check ignores case but not a trailing space: a match ends with 1, a
// mismatch or empty box with 2, and Cancel or Close with 0 even after the right phrase.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmDialog,
    testing::Values(
        ConfirmCase{"RightPhrase", L"\\\\.\\X:", L"DESTROY DATA", Finish::OK_COMMAND, 1},
        ConfirmCase{"LowerCaseByClick", L"\\\\.\\PHYSICALDRIVE1", L"destroy data", Finish::OK_CLICK,
                    1},
        ConfirmCase{"TrailingSpace", L"\\\\.\\X:", L"DESTROY DATA ", Finish::OK_COMMAND, 2},
        ConfirmCase{"NothingTyped", L"\\\\.\\X:", L"", Finish::OK_COMMAND, 2},
        ConfirmCase{"CancelledAfterRightPhrase", L"\\\\.\\X:", L"DESTROY DATA", Finish::CANCEL, 0},
        ConfirmCase{"ClosedAfterRightPhrase", L"\\\\.\\X:", L"DESTROY DATA", Finish::CLOSE, 0}),
    [](const testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// Atomic because the helper polls it while the dialog's thread increments it; the other three are
// read only after the dialog call has returned.
std::atomic<int> linkOpens;
std::wstring linkVerb;
std::wstring linkFile;
int linkShow;

INT_PTR recordLinkOpen(const wchar_t* verb, const wchar_t* file, int showCommand) {
    // A null verb or file is recorded as an empty string.
    linkVerb = verb ? verb : L"";
    linkFile = file ? file : L"";
    linkShow = showCommand;
    ++linkOpens;
    return 2; // a failure of the shell: the box must stay open
}

// Packs client coordinates into the LPARAM that WM_LBUTTONDOWN carries.
LPARAM clientPoint(LONG x, LONG y) {
    return MAKELPARAM(x, y);
}

struct AboutCase {
    const char* name;
    bool wideCalls; // whether the system-function table offers the wide version calls
    Finish how;
};

void PrintTo(const AboutCase& c, std::ostream* out) {
    *out << c.name;
}

class AboutBox : public testing::TestWithParam<AboutCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(expectTemplate(IDD_ABOUT));
        ResolveSystemFunctions();
        if (!GetParam().wideCalls)
            memset(&SystemFunctionTable, 0, sizeof SystemFunctionTable);
        // Reset for each case, since the counter outlives a single test.
        linkOpens = 0;
        // Records the link's open instead of starting a browser.
        SetAboutLinkOpener(recordLinkOpen);
    }
    // Puts back the null opener so no later test opens links through the recorder.
    void TearDown() override { SetAboutLinkOpener(nullptr); }
};

struct LinkLook {
    bool underlined = false;
    COLORREF color = 0;
    bool hollowBrush = false;
};

// Asks the dialog how it would paint the link, into a memory context of our own.
LinkLook lookOfLink(HWND dialog) {
    LinkLook look;
    HDC context = CreateCompatibleDC(nullptr);
    // The dialog's answer to WM_CTLCOLORSTATIC is the brush it would paint the link's background
    // with; the font and colour it selects land in our context.
    LRESULT brush = SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(context),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_ABOUT_LINK)));
    LOGFONTW font = {};
    GetObjectW(GetCurrentObject(context, OBJ_FONT), sizeof font, &font);
    look.underlined = font.lfUnderline != 0;
    look.color = GetTextColor(context);
    // A hollow brush leaves the dialog's background showing behind the link.
    look.hollowBrush = brush == reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    DeleteDC(context);
    return look;
}

TEST_P(AboutBox, ShowsTheVersionAndOpensTheLinkOnlyFromItsRectangle) {
    std::wstring text, link;
    LinkLook look;
    ModalRun modal = driveModal(
        L"Info",
        [] {
            return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), nullptr,
                                   AboutDialog, 0);
        },
        [&](HWND dialog) {
            text = controlText(dialog, IDC_ABOUT_TEXT);
            link = controlText(dialog, IDC_ABOUT_LINK);
            look = lookOfLink(dialog);
            RECT r;
            GetWindowRect(GetDlgItem(dialog, IDC_ABOUT_LINK), &r);
            // GetWindowRect gives screen coordinates; mapping both corners turns them into the
            // dialog's client coordinates that mouse messages use.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
            // Outside first: a stray command would be queued ahead of the real ones.
            for (LPARAM outside : {clientPoint(r.left - 1, r.top), clientPoint(r.right, r.top),
                                   clientPoint(r.left, r.bottom), clientPoint(1, 1)})
                SendMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, outside);
            for (LPARAM inside : {clientPoint(r.left, r.top),
                                  clientPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)})
                SendMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, inside);
            // Waits up to 5 s for both opens, which come through queued messages rather than
            // within the sends.
            for (int wait = 0; wait < 250 && linkOpens < 2; ++wait)
                Sleep(20);
            // IDCANCEL serves as the button id, so OK_CLICK clicks that control.
            finish(dialog, GetParam().how, IDCANCEL);
        });
    ASSERT_NO_FATAL_FAILURE(expectShown(modal));
    // Every way of closing the box is expected to end it with 0.
    EXPECT_EQ(0, modal.result);
    EXPECT_EQ(L"Quorvane v1.0.0.0", text.substr(0, text.find(L"\r\n")));
    EXPECT_NE(std::wstring::npos, text.find(L"\r\n\r\nCopyright"));
    EXPECT_EQ(QV_WEB_ADDRESS_W, link);
    // Two opens, one for each inside point: the points just past the right and bottom edges count
    // as outside.
    EXPECT_EQ(2, linkOpens.load());
    EXPECT_EQ(L"OPEN", linkVerb);
    EXPECT_EQ(QV_WEB_ADDRESS_W, linkFile);
    EXPECT_EQ(SW_SHOW, linkShow);
    EXPECT_TRUE(look.underlined);
    EXPECT_EQ(RGB(0, 0, 255), look.color);
    EXPECT_TRUE(look.hollowBrush);
}

// Three ways of closing, one of them without the wide calls.
INSTANTIATE_TEST_SUITE_P(Ways, AboutBox,
                         testing::Values(AboutCase{"WideClosedByCloseBox", true, Finish::CLOSE},
                                         AboutCase{"AnsiClosedByOk", false, Finish::OK_CLICK},
                                         AboutCase{"WideClosedByEscape", true, Finish::CANCEL}),
                         [](const testing::TestParamInfo<AboutCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
