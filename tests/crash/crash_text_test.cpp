/*
 * Tests the pieces the crash report text is built from. A parameter table drives
 * ConvertUtf16ToUtf8 over plain encodings, lone surrogates and short buffers, with a guard byte
 * after the allowed room. The ReportLine fixture appends version, process, system and module lines
 * to one CrashRecord and frees it in TearDown. The remaining tests cover Windows version text,
 * link stamp conversion, trimming and the log time format.
 */
#include "crash/crash_log.h"
#include "crash/crash_upload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One conversion case: the input units, the bytes of room, the expected result code, the bytes
// written and how many source units were used.
struct Utf8Case {
    const char* label;
    std::vector<wchar_t> source;
    size_t room;
    int result;
    std::vector<uint8_t> bytes;
    size_t unitsConsumed;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.label;
}

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, EncodesAndStopsWhereItMust) {
    const Utf8Case& c = GetParam();
    // One extra byte past room is filled with 0xCC, so any write beyond the end shows up.
    std::vector<uint8_t> out(c.room + 1, 0xCC);
    const wchar_t* source = c.source.data();
    uint8_t* dest = out.data();
    int result =
        ConvertUtf16ToUtf8(source, c.source.data() + c.source.size(), dest, out.data() + c.room);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), dest), c.bytes);
    EXPECT_EQ(static_cast<size_t>(source - c.source.data()), c.unitsConsumed);
    EXPECT_EQ(out[c.room], 0xCC) << "wrote past the destination end";
}

// Lone surrogates are written as three-byte sequences rather than rejected, and a leading
// surrogate at the very end stops before it with UTF8_SPLIT_PAIR. A character that does not fit is
// left out whole: with room 3, the 'a' leaves 2 bytes, too few for the three bytes of 0x20AC, and
// a pair that needs four writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Conversion,
    ::testing::Values(
        Utf8Case{"Ascii", {L'A', L'z', 0}, 8, UTF8_DONE, {'A', 'z', 0}, 3},
        Utf8Case{"TwoBytes", {0xE8}, 8, UTF8_DONE, {0xC3, 0xA8}, 1},
        Utf8Case{"ThreeBytes", {0x20AC}, 8, UTF8_DONE, {0xE2, 0x82, 0xAC}, 1},
        Utf8Case{"SurrogatePair", {0xD83D, 0xDE00}, 8, UTF8_DONE, {0xF0, 0x9F, 0x98, 0x80}, 2},
        Utf8Case{"LoneTrailingSurrogate", {0xDC00, L'a'}, 8, UTF8_DONE, {0xED, 0xB0, 0x80, 'a'}, 2},
        Utf8Case{"LoneLeadingSurrogate", {0xD800, L'a'}, 8, UTF8_DONE, {0xED, 0xA0, 0x80, 'a'}, 2},
        Utf8Case{"LeadingSurrogateAtEnd", {L'a', 0xD83D}, 8, UTF8_SPLIT_PAIR, {'a'}, 1},
        Utf8Case{"DestinationTooSmall", {L'a', 0x20AC}, 3, UTF8_NO_ROOM, {'a'}, 1},
        Utf8Case{"PairDoesNotFit", {0xD83D, 0xDE00}, 3, UTF8_NO_ROOM, {}, 0}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.label); });

class ReportLine : public ::testing::Test {
  protected:
    CrashRecord record{};
    // TearDown frees the record even when an expectation fails.
    void TearDown() override { FreeCrashText(record); }
    std::wstring text() const { return record.text ? record.text : L""; }
    static tm linkTime() {
        tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 2; // March
        t.tm_mday = 7;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 3;
        return t;
    }
};

TEST_F(ReportLine, FormatsEachLineExactly) {
    // The version's four 16-bit fields print from high to low, so 0x0001000200030004 reads
    // 1.2.3.4.
    AppendVersionLine(record, 0x0001000200030004ull, linkTime());
    AppendProcessLine(record, 4660, 22136);
    AppendSystemLine(record, "6.1 (b7601) Service Pack 1", "9.11.9600.0");
    // Only the low 32 bits of the base print, and the end is base plus size: 0x12345000 + 0x1000 =
    // 0x12346000; the last version field, 0x4A61, prints as 19041.
    AppendModuleLine(record, "KERNEL32.DLL", 0x00007FF812345000ull, 0x1000, 0x000A000000004A61ull,
                     linkTime(), L"Microsoft Windows", L"Windows NT BASE API Client DLL");
    EXPECT_EQ(text(), L"ModVer: 1.2.3.4,  ModDateTime: 2026-03-07 09:05:03\r\n"
                      L"ProcessID: 4660,  ThreadID: 22136\r\n"
                      L"WinVer: 6.1 (b7601) Service Pack 1,  IEVer: 9.11.9600.0\r\n"
                      L"\tKERNEL32.DLL: 0x12345000-0x12346000 10.0.0.19041 2026-03-07 09:05:03 "
                      L"Microsoft Windows Windows NT BASE API Client DLL\r\n");
    // length counts bytes of UTF-16 text, two per character.
    EXPECT_EQ(record.length, static_cast<int32_t>(text().size() * 2));
}

TEST_F(ReportLine, UnreadableHeaderAndMissingTextsPrintZerosAndTwoSpaces) {
    tm zero;
    // Reading from address 0x10 fails and leaves a zeroed tm, which prints as year 0 plus 1900,
    // month 0 plus 1 and day 0.
    ReadLinkTime(reinterpret_cast<const void*>(0x10), &zero);
    AppendVersionLine(record, 0, zero);
    // Empty company and description texts still leave their two separating spaces before CR LF.
    AppendModuleLine(record, "a.dll", 0x10000, 0x2000, 0, zero, L"", L"");
    EXPECT_EQ(text(), L"ModVer: 0.0.0.0,  ModDateTime: 1900-01-00 00:00:00\r\n"
                      L"\ta.dll: 0x00010000-0x00012000 0.0.0.0 1900-01-00 00:00:00  \r\n");
}

TEST_F(ReportLine, LineLongerThanTheLimitIsCutAndTheNextFollows) {
    std::wstring longText(5000, L'x');
    // Only 4095 of the 5000 characters are kept, and the next append still follows on.
    AppendCrashText(record, L"%s", longText.c_str());
    AppendCrashText(record, L"next\r\n");
    EXPECT_EQ(text(), std::wstring(4095, L'x') + L"next\r\n");
}

TEST(WindowsVersionText, ServicePackIsTrimmedAndOptional) {
    OSVERSIONINFOA info{};
    info.dwMajorVersion = 6;
    info.dwMinorVersion = 1;
    info.dwBuildNumber = 7601;
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    strcpy(info.szCSDVersion, "  Service Pack 1 \t");
    char text[128];
    FormatWindowsVersion(info, text);
    EXPECT_STREQ(text, "6.1 (b7601) Service Pack 1");
    info.szCSDVersion[0] = 0;
    info.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    // For the Windows 9x platform only the low 16 bits of dwBuildNumber count: 0x08CE is 2254.
    info.dwBuildNumber = 0x040A08CE; // 4.10, build 2222
    FormatWindowsVersion(info, text);
    EXPECT_STREQ(text, "4.10 (b2254)");
}

TEST(LinkTime, StampsConvertAndTheTopBitReadsAsUnsigned) {
    tm t;
    LinkStampToLocalTime(0, &t);
    tm expected{};
    __time64_t zero = 0;
    _localtime64_s(&expected, &zero);
    EXPECT_EQ(t.tm_year, expected.tm_year);
    // 0x80000000 is negative as a signed 32-bit stamp; read as unsigned, it lands after 1970
    // rather than before.
    LinkStampToLocalTime(0x80000000u, &t);
    __time64_t beyond = 0x80000000ll;
    _localtime64_s(&expected, &beyond);
    EXPECT_EQ(t.tm_year + 1900, expected.tm_year + 1900);
    EXPECT_EQ(t.tm_year + 1900, 2038);
}

TEST(TrimWhitespaceText, RemovesBothEndsInPlace) {
    wchar_t wide[] = L" \t\r\n 9.0 \n";
    TrimWhitespace(wide);
    EXPECT_STREQ(wide, L"9.0");
    char narrow[] = "\t\t";
    // A string of only whitespace trims to empty.
    TrimWhitespaceNarrow(narrow);
    EXPECT_STREQ(narrow, "");
}

TEST(LogTime, DateSpaceTime) {
    SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 1;
    time.wHour = 23;
    time.wMinute = 4;
    time.wSecond = 59;
    wchar_t text[64];
    // Month, day and time fields are zero-padded to two digits.
    FormatLogTime(time, text);
    EXPECT_STREQ(text, L"2026-12-01 23:04:59");
}

} // namespace
