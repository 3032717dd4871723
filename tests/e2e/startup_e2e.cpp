#include "resource.h"
#include "test_files.h"
#include "window_driver.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD WINDOW_TIMEOUT = 30000;

TEST(StartUp, DialogAppearsAndExitEndsTheProcessWithStatusZero) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"", dir.file(L"out.txt"));
    ASSERT_TRUE(run.started());
    HWND main = waitForWindow(L"Quorvane", WINDOW_TIMEOUT);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(L"Esci", controlText(main, IDCANCEL));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(StartUp, HelpSwitchShowsTheSyntaxBoxAndNoWindow) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"/r /?", dir.file(L"out.txt"));
    HWND box = waitForWindow(L"Quorvane", WINDOW_TIMEOUT);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(nullptr, GetDlgItem(box, IDC_START_STOP)); // the box, not the dialog
    std::wstring text = messageBoxText(box);
    EXPECT_EQ(0u, text.find(L"Syntax:\n\t/r\tstart read test\n")) << narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"\t/p count\tcount of parallel threads 1-16"));
    clickButton(box, IDOK);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

} // namespace
