/*
 * Starts the program as a script would and checks its first moments. With no switches, the main
 * dialog opens and its cancel button ends the process with status 0. With /r /?, a syntax message
 * box appears instead, and its OK button ends the process the same way.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace {

TEST(StartUp, DialogAppearsAndExitEndsTheProcessWithStatusZero) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"", dir.file(L"out.txt"));
    ASSERT_TRUE(run.started());
    HWND main = waitForMainWindow(run);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(L"Esci", controlText(main, IDCANCEL));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(StartUp, HelpSwitchShowsTheSyntaxBoxAndNoWindow) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"/r /?", dir.file(L"out.txt"));
    HWND box = waitForProgramMessageBox(run);
    ASSERT_NE(nullptr, box);
    std::wstring text = messageBoxText(box);
    // A position of 0 means the syntax text opens the box rather than merely appearing somewhere
    // in it.
    EXPECT_EQ(0u, text.find(L"Syntax:\n\t/r\tstart read test\n")) << narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"\t/p count\tcount of parallel threads 1-16"));
    clickButton(box, IDOK);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

} // namespace
