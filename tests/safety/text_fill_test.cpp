/*
 * Checks the text helpers of the safety dialogs: placeholder replacement in a fixed buffer, the
 * typed phrase test and decimal formatting. Each buffer is followed by spare units filled with
 * GUARD, and the cases check they are untouched, so any write past the stated capacity fails the
 * test.
 */
#include "safety/about_box.h"
#include "safety/write_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A fill value for units the helpers must not write; none of the expected texts contain it.
constexpr wchar_t GUARD = 0x7E7E;

struct ReplaceCase {
    const char* name;
    const wchar_t* text;
    size_t capacity;
    const wchar_t* placeholder;
    const wchar_t* replacement;
    bool replaced;
    const wchar_t* result;
};

// Worked cut: tailCut would give ab123456cd, 10 units plus a terminator in a capacity of 10. The
// last letter goes, leaving ab123456c with the terminator in the tenth unit.
TEST(ReplacePlaceholder, FillsCutsAndNeverWritesPastTheBuffer) {
    const ReplaceCase cases[] = {
        {"grows", L"a <x> b", 32, L"<x>", L"name", true, L"a name b"},
        {"shrinks", L"a <long> b", 32, L"<long>", L"n", true, L"a n b"},
        {"emptyRemoves", L"a <x> b", 32, L"<x>", L"", true, L"a  b"},
        {"absentRemoves", L"<x>b", 32, L"<x>", nullptr, true, L"b"},
        {"firstOnly", L"<x>,<x>", 32, L"<x>", L"1", true, L"1,<x>"},
        {"caseSensitive", L"<X>", 32, L"<x>", L"1", false, L"<X>"},
        {"missing", L"no placeholder", 32, L"<x>", L"1", false, L"no placeholder"},
        {"emptyText", L"", 32, L"<x>", L"1", false, L""},
        {"tailCut", L"ab<x>cd", 10, L"<x>", L"123456", true, L"ab123456c"},
        {"replacementCut", L"ab<x>", 8, L"<x>", L"123456", true, L"ab12345"},
        {"exactFit", L"ab<x>", 6, L"<x>", L"123", true, L"ab123"},
        {"atLastUnit", L"ab<x>", 6, L"<x>", L"12345", true, L"ab123"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wchar_t> storage(c.capacity + 4, GUARD);
        size_t length = wcslen(c.text);
        ASSERT_LT(length, c.capacity);
        wmemcpy(storage.data(), c.text, length + 1);
        EXPECT_EQ(c.replaced,
                  ReplacePlaceholder(storage.data(), c.capacity, c.placeholder, c.replacement));
        EXPECT_STREQ(c.result, storage.data());
        if (c.replaced) {
            // A replacement also terminates the last unit of the capacity, even where the text
            // ends well before it.
            EXPECT_EQ(L'\0', storage[c.capacity - 1]);
        }
        for (size_t i = c.capacity; i < storage.size(); ++i)
            EXPECT_EQ(GUARD, storage[i]) << "unit " << i;
    }
}

// With no room even for a terminator, nothing is written and nothing is replaced.
TEST(ReplacePlaceholder, CapacityZeroTouchesNothing) {
    wchar_t buffer[4] = {L'<', L'x', L'>', GUARD};
    EXPECT_FALSE(ReplacePlaceholder(buffer, 0, L"<x>", L"1"));
    EXPECT_EQ(L'<', buffer[0]);
    EXPECT_EQ(GUARD, buffer[3]);
}

// Without a terminator, the text is taken to end one unit before capacity. So ab<x>cd is read,
// removing <x> leaves abcd, and the e's unit becomes the terminator.
TEST(ReplacePlaceholder, TextWithoutTerminatorEndsInsideTheBuffer) {
    wchar_t buffer[8] = {L'a', L'b', L'<', L'x', L'>', L'c', L'd', L'e'};
    EXPECT_TRUE(ReplacePlaceholder(buffer, 8, L"<x>", L""));
    EXPECT_STREQ(L"abcd", buffer);
}

// Only A to Z fold. A Cyrillic A, a tab, a no-break space, a doubled space or any extra space is
// refused.
TEST(DestroyPhrase, OnlyTheExactPhraseWithAToZFolded) {
    struct Case {
        const wchar_t* typed;
        bool accepted;
    } cases[] = {
        {L"DESTROY DATA", true},        {L"destroy data", true},       {L"Destroy dAta", true},
        {L" DESTROY DATA", false},      {L"DESTROY DATA ", false},     {L"DESTROYDATA", false},
        {L"DESTROY  DATA", false},      {L"DESTROY D\u0410TA", false}, // Cyrillic A
        {L"DESTROY\tDATA", false},      {L"DESTROY DAT", false},       {L"", false},
        {L"DESTROY DATA\u00A0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, IsDestroyPhrase(c.typed))
            << testing::PrintToString(std::wstring(c.typed));
}

TEST(FormatDecimal, SignAndDigitsWithoutLeadingZeros) {
    struct Case {
        int32_t value;
        const wchar_t* text;
    } cases[] = {
        {0, L"0"},
        {7, L"7"},
        {10, L"10"},
        {65535, L"65535"},
        {-1, L"-1"},
        {-100, L"-100"},
        {INT_MAX, L"2147483647"},
        {INT_MIN, L"-2147483648"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[DECIMAL_TEXT_UNITS + 2];
        wmemset(buffer, GUARD, DECIMAL_TEXT_UNITS + 2);
        EXPECT_TRUE(FormatDecimal(c.value, buffer, DECIMAL_TEXT_UNITS));
        EXPECT_STREQ(c.text, buffer);
        // The unit at DECIMAL_TEXT_UNITS stays untouched, so even -2147483648, 11 units plus its
        // terminator, fits in the stated capacity.
        EXPECT_EQ(GUARD, buffer[DECIMAL_TEXT_UNITS]);
    }
}

TEST(FormatDecimal, TooSmallABufferGetsAnEmptyText) {
    wchar_t buffer[4] = {L'x', GUARD, GUARD, GUARD};
    // -100 needs 5 units with its terminator and 100 needs 4, so only the second fits a capacity
    // of 4. A failure leaves an empty text, not a partial one.
    EXPECT_FALSE(FormatDecimal(-100, buffer, 4));
    EXPECT_STREQ(L"", buffer);
    EXPECT_TRUE(FormatDecimal(100, buffer, 4));
    EXPECT_STREQ(L"100", buffer);
    EXPECT_FALSE(FormatDecimal(1, buffer, 0));
}

} // namespace
