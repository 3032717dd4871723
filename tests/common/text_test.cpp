#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatBounded, CutsAndTerminatesWithinCapacity) {
    wchar_t buffer[64];
    std::wstring seventy(70, L'x');
    EXPECT_EQ(FORMAT_TRUNCATED, FormatBounded(buffer, 64, L"%s", seventy.c_str()));
    EXPECT_EQ(std::wstring(63, L'x'), buffer);

    EXPECT_EQ(FORMAT_OK, FormatBounded(buffer, 64, L"%s %i", L"wide", 42));
    EXPECT_STREQ(L"wide 42", buffer);

    std::wstring exact(63, L'y');
    EXPECT_EQ(FORMAT_OK, FormatBounded(buffer, 64, L"%s", exact.c_str()));
    EXPECT_EQ(exact, buffer);
}

TEST(FormatBounded, RefusesZeroAndHugeCapacityWithoutTouchingTheBuffer) {
    wchar_t buffer[4] = {L'a', L'b', L'c', L'\0'};
    EXPECT_EQ(FORMAT_INVALID_ARG, FormatBounded(buffer, 0, L"zz"));
    EXPECT_EQ(FORMAT_INVALID_ARG, FormatBounded(buffer, 2147483648u, L"zz"));
    EXPECT_STREQ(L"abc", buffer);
}

TEST(FormatBoundedNarrow, SameRulesForEightBitText) {
    char buffer[8];
    EXPECT_EQ(FORMAT_TRUNCATED, FormatBoundedNarrow(buffer, 8, "%s", "0123456789"));
    EXPECT_STREQ("0123456", buffer);
    EXPECT_EQ(FORMAT_OK, FormatBoundedNarrow(buffer, 8, "%S", L"wide"));
    EXPECT_STREQ("wide", buffer);
}

TEST(ParseDecimal, ReadsSpacesSignsAndDigits) {
    struct Case {
        const wchar_t* text;
        int64_t value;
    } cases[] = {
        {L"", 0},
        {L"abc", 0},
        {L"64", 64},
        {L"  - -25", 25},
        {L"-3", -3},
        {L"+-+7x", -7},
        {L"1:30", 1},
        {L"007", 7},
        {L" 12 34", 12},
        {L"--", 0},
        {L"4294967296", 4294967296LL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, parseDecimal(c.text)) << std::wstring(c.text).size();
}

TEST(DriveNames, FoldOnlyTheLettersAToZ) {
    EXPECT_TRUE(EqualFoldAZ(L"\\\\.\\c:", L"\\\\.\\C:"));
    EXPECT_FALSE(EqualFoldAZ(L"C:", L"C:\\"));
    EXPECT_FALSE(EqualFoldAZ(L"\u00e0", L"\u00c0")); // only A..Z fold
    EXPECT_TRUE(StartsWithFoldAZ(L"PHYSICALDRIVE0 (1.0 GB)", L"physicaldrive0"));
    EXPECT_FALSE(StartsWithFoldAZ(L"C", L"C:"));
}

TEST(FormatScaled, ScalesWithOneDecimal) {
    struct Case {
        int64_t value;
        uint32_t base;
        const wchar_t* suffix;
        const wchar_t* text;
    } cases[] = {
        {0, 1024, L"B", L"0.0 B"},
        {1536, 1024, L"B", L"1.5 KB"},
        {123456789, 1024, L"B", L"117.7 MB"},
        {1024, 1024, L"B", L"1024.0 B"},
        {500107862016LL, 1024, L"B", L"465.8 GB"},
        {500107862016LL, 1000, L"B", L"500.1 gB"},
        {100LL * 2048 * 8, 1000, L"b", L"1.6 mb"},
        {1LL << 50, 1024, L"B", L"1024.0 TB"},
        {(1LL << 50) + (1LL << 49), 1024, L"B", L"1.5 PB"},
        {2000000000000000LL, 1000, L"B", L"2.0 pB"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[64];
        FormatScaled(c.value, buffer, 64, c.suffix, c.base);
        EXPECT_STREQ(c.text, buffer) << c.value;
    }
}

TEST(FormatScaled, ShortBufferDropsLeadingCharacters) {
    wchar_t buffer[6];
    FormatScaled(123456789, buffer, 6, L"B", 1024); // "117.7 MB" keeps its last 5
    EXPECT_STREQ(L"7 MB", buffer + 1);
    EXPECT_STREQ(L".7 MB", buffer);
}

} // namespace
