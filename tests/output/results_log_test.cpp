#include "output/results_log.h"

#include "common/text.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string BOM = "\xEF\xBB\xBF";

std::string fileText(const std::wstring& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each case starts with logging off and leaves it off, as start-up and shut-down do.
class ResultsLogFile : public ::testing::Test {
  protected:
    void TearDown() override { CloseResultsLog(); }
    // The command line's way of naming the file, then a Start with the box checked.
    void logTo(const std::wstring& path) {
        CopyBounded(ResultsLog.path, LOG_PATH_UNITS, path.c_str());
        TurnLoggingOn();
    }
    TempDir dir;
};

TEST_F(ResultsLogFile, ByteOrderMarkOnlyOnANewOrEmptyFile) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    } cases[] = {
        {"new", false, "", BOM + "abc\r\n"},
        {"empty", true, "", BOM + "abc\r\n"},
        {"earlier test", true, "old\r\n", "old\r\nabc\r\n"},
    };
    for (const Case& c : cases) {
        std::wstring path = dir.file(widen(c.name) + L".txt");
        if (c.exists) {
            ASSERT_TRUE(writeFileBytes(path, bytesOf(c.before)));
        }
        logTo(path);
        LogLine(L"%s\r\n", L"abc");
        EXPECT_FALSE(fileExists(path) && fileText(path) != c.before) << "written before a flush";
        FlushLog(false);
        EXPECT_EQ(c.after, fileText(path)) << c.name;
        LogLine(L"def\r\n"); // a second flush appends without a second mark
        FlushLog(false);
        EXPECT_EQ(c.after + "def\r\n", fileText(path)) << c.name;
        CloseResultsLog();
    }
}

TEST_F(ResultsLogFile, MoreThan64KiBOfLinesArriveInOrder) {
    std::wstring path = dir.file(L"long.txt");
    logTo(path);
    const int lines = 6000; // 12 bytes each: 72000 bytes, about 70 KiB
    std::string expected = BOM;
    for (int i = 0; i < lines; ++i) {
        LogLine(L"line %05i\r\n", i);
        char text[16];
        snprintf(text, sizeof text, "line %05i\r\n", i);
        expected += text;
    }
    // The buffer went out just before the line that would not fit: 5461 whole lines.
    EXPECT_EQ(3u + 5461 * 12, readFileBytes(path).size());
    EXPECT_EQ((lines - 5461) * 12, ResultsLog.pendingBytes);
    FlushLog(false);
    EXPECT_EQ(expected, fileText(path));
    EXPECT_EQ(0, ResultsLog.pendingBytes);
}

TEST_F(ResultsLogFile, PathsThatCanNeverOpenLoseTheTextAtOnce) {
    std::wstring missingFolder = dir.file(L"missing\\log.txt");
    std::wstring badName = dir.file(L"bad?name.txt");
    // The second one only qualifies if this system calls it an invalid name.
    HANDLE probe = CreateFileW(badName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, probe);
    ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());

    for (const std::wstring& path : {missingFolder, badName}) {
        logTo(path);
        LogLine(L"lost\r\n");
        DWORD start = GetTickCount();
        FlushLog(false);
        // Far below the 180 s that a file held by another program is retried for.
        EXPECT_LT(GetTickCount() - start, 60000u);
        EXPECT_EQ(0, ResultsLog.pendingBytes);
        EXPECT_FALSE(fileExists(path));
        CloseResultsLog();
    }
    EXPECT_FALSE(fileExists(dir.file(L"missing")));
}

DWORD WINAPI CloseLater(void* handle) {
    Sleep(400);
    CloseHandle(handle);
    return 0;
}

TEST_F(ResultsLogFile, AFileHeldByAnotherProgramIsWaitedFor) {
    std::wstring path = dir.file(L"held.txt");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, probe);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    logTo(path);
    LogLine(L"patient\r\n");
    HANDLE closer = CreateThread(nullptr, 0, CloseLater, holder, 0, nullptr);
    ASSERT_NE(nullptr, closer);
    FlushLog(false); // sharing violations until the holder lets go
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
    EXPECT_EQ(BOM + "patient\r\n", fileText(path));
}

TEST_F(ResultsLogFile, OffThenOnWritesToTheDefaultFileBesideTheProgram) {
    std::wstring named = dir.file(L"named.txt");
    std::wstring defaultFile = exeDirectory() + L"\\Quorvane Log.txt";
    DeleteFileW(defaultFile.c_str()); // only ever made by this test

    logTo(named);
    LogLine(L"first\r\n");
    TurnLoggingOff(); // flushes what the earlier test left
    EXPECT_EQ(BOM + "first\r\n", fileText(named));
    EXPECT_EQ(L'\0', ResultsLog.path[0]);
    EXPECT_EQ(nullptr, ResultsLog.mutex);
    LogLine(L"dropped\r\n");
    EXPECT_EQ(0, ResultsLog.pendingBytes);

    TurnLoggingOn();
    EXPECT_EQ(defaultFile, std::wstring(ResultsLog.path));
    LogLine(L"second\r\n");
    FlushLog(false);
    EXPECT_EQ(BOM + "second\r\n", fileText(defaultFile));
    EXPECT_EQ(BOM + "first\r\n", fileText(named));
    CloseResultsLog();
    DeleteFileW(defaultFile.c_str());
}

TEST(ResultsLogText, DefaultPathIsBesideTheProgramAndCutTo259Units) {
    std::wstring longFolder = L"C:\\" + std::wstring(250, L'd');
    struct Case {
        std::wstring exe;
        std::wstring path;
    } cases[] = {
        {L"C:\\tools\\quorvane.exe", L"C:\\tools\\Quorvane Log.txt"},
        {L"quorvane.exe", L"\\Quorvane Log.txt"},
        {L"C:\\q.exe", L"C:\\Quorvane Log.txt"},
        {longFolder + L"\\q.exe", (longFolder + L"\\Quorvane Log.txt").substr(0, 259)},
    };
    for (const Case& c : cases) {
        wchar_t path[LOG_PATH_UNITS];
        DefaultLogPath(c.exe.c_str(), path);
        EXPECT_EQ(c.path, std::wstring(path));
    }
}

TEST_F(ResultsLogFile, APathWithoutAMutexIsNotArmed) {
    std::wstring path = dir.file(L"unarmed.txt");
    CopyBounded(ResultsLog.path, LOG_PATH_UNITS, path.c_str()); // command line, no Start yet
    LogLine(L"early\r\n");
    EXPECT_EQ(0, ResultsLog.pendingBytes);
    CloseResultsLog();
    EXPECT_FALSE(fileExists(path));
}

RunRecord settingsFor(const wchar_t* path, uint32_t percent, uint32_t mode,
                      uint32_t blockSize, bool burst, uint32_t streams) {
    RunRecord settings{};
    CopyBounded(settings.targetPath, TARGET_PATH_UNITS, path);
    settings.startPercent = percent;
    settings.modeIndex = mode;
    settings.blockSize = blockSize;
    settings.burst = burst;
    settings.streamCount = streams;
    return settings;
}

TEST(ResultsLogLines, StartLines) {
    struct Case {
        RunRecord settings;
        const wchar_t* line;
    } cases[] = {
        {settingsFor(L"\\\\.\\PHYSICALDRIVE1", 25, 3, 65536, false, 2),
         L"[Inizio Test 12/12/2026 15:04:05]\tdrive: \\\\.\\PHYSICALDRIVE1\toffset_iniziale: "
         L"25\tmodalit\u00e0: Scrittura+Lettura+Verifica\tdimens_blocco: 64KB\ttipo: "
         L"sequenziale\tparallel: 2\r\n"},
        {settingsFor(L"\\\\.\\E:", 0, 0, 0, true, 1),
         L"[Inizio Test 12/12/2026 15:04:05]\tdrive: \\\\.\\E:\toffset_iniziale: "
         L"0\tmodalit\u00e0: Lettura\tdimens_blocco: Auto\ttipo: burst\tparallel: 1\r\n"},
        {settingsFor(L"C:\\t\\img.bin", 99, 1, 16777216, false, 16),
         L"[Inizio Test 12/12/2026 15:04:05]\tdrive: C:\\t\\img.bin\toffset_iniziale: "
         L"99\tmodalit\u00e0: Scrittura\tdimens_blocco: 16384KB\ttipo: sequenziale\tparallel: "
         L"16\r\n"},
    };
    for (const Case& c : cases) {
        wchar_t line[LOG_LINE_UNITS];
        FormatStartLine(line, LOG_LINE_UNITS, L"12/12/2026 15:04:05", c.settings);
        EXPECT_STREQ(c.line, line);
    }
}

TEST(ResultsLogLines, ResultBlockSizeAndStopLines) {
    wchar_t line[LOG_LINE_UNITS];
    FormatResultLine(line, LOG_LINE_UNITS,
                     TestSample{60000, 42, (5LL << 40) + 1023, 0, 0, 0, 0, SLOT_MS});
    EXPECT_STREQ(L"risultato: 120000KB/s\toffset: 42% 5368709120KB\r\n", line);
    FormatResultLine(line, LOG_LINE_UNITS, TestSample{4000000000u, 100, 0, 0, 0, 0, 0, SLOT_MS});
    EXPECT_STREQ(L"risultato: 8000000000KB/s\toffset: 100% 0KB\r\n", line);
    FormatResultLine(line, LOG_LINE_UNITS, TestSample{1, 0, 1023, 0, 0, 0, 0, SLOT_MS});
    EXPECT_STREQ(L"risultato: 2KB/s\toffset: 0% 0KB\r\n", line);
    // A slot cut short by Stop: its rate over the 125 ms it ran.
    FormatResultLine(line, LOG_LINE_UNITS, TestSample{1000, 7, 4096, 0, 0, 0, 0, 125});
    EXPECT_STREQ(L"risultato: 8000KB/s\toffset: 7% 4KB\r\n", line);

    FormatBlockSizeLine(line, LOG_LINE_UNITS, 1048576);
    EXPECT_STREQ(L"dimens. blocco: 1024KB\r\n", line);
    FormatBlockSizeLine(line, LOG_LINE_UNITS, 1024);
    EXPECT_STREQ(L"dimens. blocco: 1KB\r\n", line);

    FormatStopLine(line, LOG_LINE_UNITS, L"12/12/2026 15:05:00", 3, L"117.7 MB");
    EXPECT_STREQ(L"[Test Stop 12/12/2026 15:05:00]\terrors: 3\tmedia: 117.7 MB\r\n", line);
}

TEST_F(ResultsLogFile, StartLineReachesTheFileAsUtf8) {
    std::wstring path = dir.file(L"utf8.txt");
    logTo(path);
    wchar_t line[LOG_LINE_UNITS];
    FormatStartLine(line, LOG_LINE_UNITS, L"t", settingsFor(L"\\\\.\\X:", 5, 2, 4096, true, 1));
    LogLine(L"%s", line);
    FlushLog(false);
    EXPECT_EQ(BOM + "[Inizio Test t]\tdrive: \\\\.\\X:\toffset_iniziale: 5\tmodalit\xC3\xA0: "
                    "Scrittura+Lettura\tdimens_blocco: 4KB\ttipo: burst\tparallel: 1\r\n",
              fileText(path));
}

TEST(ResultsLogLines, LongLinesLoseWholeCharactersAndKeepTheirLineEnd) {
    struct Case {
        const char* name;
        std::wstring text;
        bool wasCut;
        bool lineEnd;
        std::string bytes;
    } cases[] = {
        {"fits", L"abc\r\n", false, true, "abc\r\n"},
        {"ascii", std::wstring(1100, L'x') + L"\r\n", false, true, std::string(1021, 'x') + "\r\n"},
        {"two-byte", std::wstring(600, L'\u00e0') + L"\r\n", false, true,
         [] {
             std::string s;
             for (int i = 0; i < 510; ++i)
                 s += "\xC3\xA0";
             return s + "\r\n";
         }()},
        {"pairs",
         [] {
             std::wstring s;
             for (int i = 0; i < 300; ++i)
                 s += L"\U0001F600";
             return s;
         }(),
         false, false,
         [] {
             std::string s;
             for (int i = 0; i < 255; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }()},
        {"cut by the formatting", std::wstring(1023, L'y'), true, true,
         std::string(1021, 'y') + "\r\n"},
        {"half a pair at the cut", L"ab\xD83D", true, false, "ab"},
        {"lone surrogate", L"a\xDC00z", false, false, "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        uint8_t out[1024];
        size_t n = EncodeLogLine(c.text.c_str(), c.wasCut, c.lineEnd, out, sizeof out);
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), n)) << c.name;
        EXPECT_EQ(0, out[n]) << c.name;
    }
}

TEST_F(ResultsLogFile, AnOverlongLineIsCutAndTheNextStartsOnItsOwnLine) {
    std::wstring path = dir.file(L"cut.txt");
    logTo(path);
    std::wstring longText(2000, L'z');
    LogLine(L"%s\r\n", longText.c_str());
    LogLine(L"next\r\n");
    FlushLog(false);
    EXPECT_EQ(BOM + std::string(1021, 'z') + "\r\nnext\r\n", fileText(path));
}

TEST(ResultsLogText, TrimSpacesRemovesOnlyU0020AtBothEnds) {
    struct Case {
        const wchar_t* before;
        const wchar_t* after;
    } cases[] = {
        {L"", L""},       {L"   ", L""},        {L"  12/12/2026 ", L"12/12/2026"},
        {L"a b", L"a b"}, {L"\ta\t", L"\ta\t"}, {L" \u00a0x", L"\u00a0x"},
    };
    for (const Case& c : cases) {
        wchar_t text[32];
        CopyBounded(text, 32, c.before);
        TrimSpaces(text);
        EXPECT_STREQ(c.after, text);
    }
}

TEST(ResultsLogText, TimeStampIsTheShortDateASpaceAndTheTime) {
    auto expectedAt = [](const SYSTEMTIME& time) {
        wchar_t date[64] = {}, clock[64] = {};
        GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, 64);
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, clock, 64);
        TrimSpaces(date);
        return std::wstring(date) + L" " + clock;
    };
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    wchar_t stamp[64];
    FormatTimeStamp(stamp);
    GetLocalTime(&after);
    std::wstring text = stamp;
    EXPECT_TRUE(text == expectedAt(before) || text == expectedAt(after)) << narrow(text);
    EXPECT_LT(text.size(), 64u);
    EXPECT_NE(L' ', text.front());
}

} // namespace
