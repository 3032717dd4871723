/*
 * End-to-end tests of what stands between the user and a write test, plus the About box. On a
 * volume, a warning box is followed by a dialog where a phrase must be typed. On a file, only the
 * warning appears, and the Windows volume is refused outright. Boxes are found by caption within
 * the program's process id and answered by clicking their buttons. imageIsAllZeros or the file's
 * bytes then show whether anything was written. expectNothingAfterTheLastBox is the shared check
 * that a refused or cancelled gate leaves the window idle and the drive untouched.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The caption of the dialog where the phrase is typed.
constexpr wchar_t CONFIRM_CAPTION[] = L"Conferma";

// Starts `/w /d X:` (the start is pressed by the program itself after the scan) and returns
// the warning box.
HWND startWriteTestOnImage(ProgramRun& run, HWND& main) {
    // main is set even when no warning appears, so the caller can still close the program.
    main = waitForReadyWindow(run);
    return main ? waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid()) : nullptr;
}

// After the last box of the gate has been answered (box: that box, already found): no other
// box follows and no test starts. The box's window is destroyed right before the call that
// showed it returns, and the window's thread answers a message only once it is back in a
// message loop: its own, or that of a box shown next (which then disables the window).
void expectNothingAfterTheLastBox(ProgramRun& run, HWND main, HWND box) {
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(box); }, WINDOW_TIMEOUT));
    DWORD_PTR answer = 0;
    // A nonzero return means the window's thread answered within WINDOW_TIMEOUT. Only then can the
    // checks below rule out a box still to come.
    ASSERT_NE(0, SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, WINDOW_TIMEOUT, &answer));
    const DWORD pid = run.programPid();
    EXPECT_TRUE(IsWindowEnabled(main)) << "a box of the program holds the window";
    for (const wchar_t* caption : {L"WARNING", L"ERROR", CONFIRM_CAPTION})
        EXPECT_EQ(nullptr, waitForWindow(caption, 0, pid)) << narrow(caption);
    EXPECT_EQ(L"Avvia", controlText(main, IDC_START_STOP));
    EXPECT_TRUE(isEnabled(main, IDC_DRIVE));
    EXPECT_TRUE(isEnabled(main, IDC_START_STOP));
}

TEST(WriteSafety, MappedVolumeNeedsTheWarningAndTheTypedPhrase) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"/w /d X: /t 2", dir.file(L"out.txt"));
    HWND main = nullptr;
    HWND warning = startWriteTestOnImage(run, main);
    ASSERT_NE(nullptr, warning);
    EXPECT_EQ(L"Questo cancellerà tutti i contenuti di \"X:\".\r\nSicuro di voler continuare?",
              messageBoxText(warning));
    clickButton(warning, IDYES);

    HWND confirm = waitForWindow(CONFIRM_CAPTION, WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, confirm);
    std::wstring text = controlText(confirm, IDC_CONFIRM_TEXT);
    // The confirm text names the device path \\.\X: in quotes and shows the phrase on its own
    // tab-indented line.
    EXPECT_NE(std::wstring::npos, text.find(L"\"\\\\.\\X:\"")) << narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"\n\tDESTROY DATA")) << narrow(text);
    // Nothing may be written before the phrase is accepted.
    EXPECT_TRUE(imageIsAllZeros());
    // This differs from DESTROY DATA only in letter case, and it is still accepted.
    setControlText(confirm, IDC_CONFIRM_PHRASE, L"destroy Data");
    clickButton(confirm, IDOK);

    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    ASSERT_TRUE(waitForStartText(main, L"Avvia")); // the 2 s test ends by itself
    EXPECT_FALSE(imageIsAllZeros());
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(WriteSafety, WrongPhraseOrNoStartsNothing) {
    struct Case {
        const wchar_t* phrase; // null: answer No to the warning
    } cases[] = {{L"DESTROY  DATA"}, {L" DESTROY DATA"}, {L"DESTROYDATA"}, {nullptr}};
    for (const Case& c : cases) {
        TempDir dir;
        ProgramRun run(quorvaneExe(), L"/wrv /d X:", dir.file(L"out.txt"));
        HWND main = nullptr;
        HWND warning = startWriteTestOnImage(run, main);
        ASSERT_NE(nullptr, warning);
        HWND lastBox = warning;
        if (!c.phrase) {
            clickButton(warning, IDNO);
        } else {
            clickButton(warning, IDYES);
            HWND confirm = waitForWindow(CONFIRM_CAPTION, WINDOW_TIMEOUT, run.programPid());
            ASSERT_NE(nullptr, confirm);
            setControlText(confirm, IDC_CONFIRM_PHRASE, c.phrase);
            clickButton(confirm, IDOK);
            // The confirm dialog must be gone before it counts as the last box.
            EXPECT_TRUE(waitForWindowGone(CONFIRM_CAPTION, WINDOW_TIMEOUT, run.programPid()));
            lastBox = confirm;
        }
        ASSERT_NO_FATAL_FAILURE(expectNothingAfterTheLastBox(run, main, lastBox));
        EXPECT_TRUE(imageIsAllZeros());
        clickButton(main, IDCANCEL);
        EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
    }
}

TEST(WriteSafety, TheWindowsVolumeIsRefused) {
    TempDir dir;
    // C: is taken here as the Windows volume, which is refused before any warning.
    ProgramRun run(quorvaneExe(), L"/w /d C:", dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    HWND refusal = waitForWindow(L"ERROR", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, refusal);
    EXPECT_EQ(L"Write tests on drives containg Windows are not possible", messageBoxText(refusal));
    clickButton(refusal, IDOK);
    ASSERT_NO_FATAL_FAILURE(expectNothingAfterTheLastBox(run, main, refusal));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(WriteSafety, FileWriteTestAsksOnceWithoutTypedPhrase) {
    TempDir dir;
    std::wstring data = dir.file(L"target.bin");
    writeFileBytes(data, std::vector<uint8_t>(1 << 20, 0));
    ProgramRun run(quorvaneExe(), L"/w /z " + quotedArg(data) + L" /t 2", dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    HWND warning = waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, warning);
    EXPECT_NE(std::wstring::npos, messageBoxText(warning).find(L"\"" + data + L"\""));
    clickButton(warning, IDYES);
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    // Even after the test has started, no confirm dialog appears; this is a 200 ms look.
    EXPECT_EQ(nullptr, waitForWindow(CONFIRM_CAPTION, 200, run.programPid()));
    ASSERT_TRUE(waitForStartText(main, L"Avvia"));
    std::vector<uint8_t> bytes = readFileBytes(data);
    EXPECT_EQ(1u << 20, bytes.size());
    // The size is unchanged but the zeros are gone, so the write stayed within the file.
    EXPECT_NE(std::vector<uint8_t>(1 << 20, 0), bytes);
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

// Each of three ways must close the box, and the version must lead its text every time.
TEST(AboutBox, ShowsTheVersionAndClosesEveryWay) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"/d X:", dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    for (int way = 0; way < 3; ++way) {
        clickButton(main, IDC_INFO);
        HWND about = waitForWindow(L"Info", WINDOW_TIMEOUT, run.programPid());
        ASSERT_NE(nullptr, about);
        EXPECT_EQ(0u, controlText(about, IDC_ABOUT_TEXT).find(L"Quorvane v1.0.0.0\r\n"));
        if (way == 0) // the OK button
            clickButton(about, IDCANCEL);
        else if (way == 1) // Esc on the focused OK button
            PostMessageW(GetDlgItem(about, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
        else // the close box
            PostMessageW(about, WM_CLOSE, 0, 0);
        EXPECT_TRUE(waitForWindowGone(L"Info", WINDOW_TIMEOUT, run.programPid())) << way;
    }
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

} // namespace
