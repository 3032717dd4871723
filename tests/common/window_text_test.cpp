#include "common/system_functions.h"
#include "common/window_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A real edit control, with the wide path (the table resolved) or the 8-bit path (no entry).
class ControlText : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ResolveSystemFunctions();
        saved = SystemFunctionTable;
        if (!GetParam())
            SystemFunctionTable.SendMessageW = nullptr;
        edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_AUTOHSCROLL, 0, 0, 100, 20, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, edit);
    }
    void TearDown() override {
        DestroyWindow(edit);
        SystemFunctionTable = saved;
    }
    std::wstring roundTrip(const std::wstring& text, size_t capacity) {
        SendTextMessage(edit, WM_SETTEXT, text.c_str());
        std::wstring buffer(capacity + 4, L'#');
        ReadControlText(edit, &buffer[0], capacity);
        EXPECT_EQ(L'#', buffer[capacity]) << "wrote past the capacity";
        return buffer.c_str();
    }
    SystemFunctionTableData saved;
    HWND edit = nullptr;
};

TEST_P(ControlText, TextsAroundTheStackBufferBoundaryArriveWhole) {
    for (size_t length : {0u, 1u, 62u, 63u, 64u, 65u, 300u, 2000u}) {
        std::wstring text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<wchar_t>(L'a' + i % 26);
        EXPECT_EQ(text, roundTrip(text, 4096)) << length;
    }
}

TEST_P(ControlText, ReadIsCutAndTerminatedWithinItsCapacity) {
    EXPECT_EQ(L"0123456", roundTrip(L"0123456789", 8));
    EXPECT_EQ(L"", roundTrip(L"abc", 1));
}

INSTANTIATE_TEST_SUITE_P(WideAndEightBit, ControlText, ::testing::Values(true, false));

TEST(ControlText, EightBitPathKeepsTheStackBufferForUpTo63Characters) {
    EXPECT_FALSE(ansiTextNeedsHeap(64)); // 63 characters and the NUL
    EXPECT_TRUE(ansiTextNeedsHeap(65));  // 64 characters and the NUL
}

TEST(SystemFunctions, CodePageTextParsing) {
    struct Case {
        const wchar_t* text;
        uint32_t codePage;
    } cases[] = {{L"1252", 1252}, {L"0", 0}, {L"  +1250", 1250}, {L"--932", 932}, {L"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.codePage, parseCodePageText(c.text)) << c.codePage;
}

TEST(SystemFunctions, ResolvesWhatTheLoadedModulesExport) {
    ResolveSystemFunctions();
    EXPECT_NE(nullptr, SystemFunctionTable.SendMessageW); // user32 is loaded
    EXPECT_EQ(GetUserDefaultLCID(), userLocale);
    EXPECT_EQ(userLocale, GetThreadLocale());
}

// A window beneath and one over it, both shown without being activated (so that no window
// manager is waited for); the one over it counts every hide it is asked to make.
class ScreenRemoval : public ::testing::Test {
  protected:
    static LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_WINDOWPOSCHANGED &&
            (reinterpret_cast<WINDOWPOS*>(lParam)->flags & SWP_HIDEWINDOW))
            ++hides;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    void SetUp() override {
        hides = 0;
        WNDCLASSW kind{};
        kind.lpfnWndProc = countingProc;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"QvCountsHides";
        RegisterClassW(&kind);
        beneath = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        over = CreateWindowExW(0, L"QvCountsHides", L"", WS_POPUP, 150, 130, 100, 80, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, beneath);
        ASSERT_NE(nullptr, over);
        ShowWindow(beneath, SW_SHOWNOACTIVATE);
        ShowWindow(over, SW_SHOWNOACTIVATE);
        SetWindowPos(over, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        UpdateWindow(beneath);
        ValidateRect(beneath, nullptr);
    }
    void TearDown() override {
        if (IsWindow(over))
            DestroyWindow(over);
        DestroyWindow(beneath);
    }
    static int hides;
    HWND beneath = nullptr, over = nullptr;
};
int ScreenRemoval::hides = 0;

TEST_F(ScreenRemoval, WhatLayBeneathIsDrawnAgainAndNoHideFollows) {
    RemoveFromScreen(over);
    EXPECT_FALSE(IsWindowVisible(over));
    RECT dirty{};
    ASSERT_TRUE(GetUpdateRect(beneath, &dirty, FALSE)) << "nothing beneath is to be drawn again";
    // The area the window covered, in the client coordinates of the one beneath.
    EXPECT_LE(dirty.left, 50);
    EXPECT_LE(dirty.top, 30);
    EXPECT_GE(dirty.right, 150);
    EXPECT_GE(dirty.bottom, 110);
    DestroyWindow(over);
    EXPECT_EQ(hides, 0);
}

} // namespace
