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

} // namespace
