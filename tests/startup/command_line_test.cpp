#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    TestSettingsData settings{};
    CommandLineRequestData request{};
    wchar_t logPath[LOG_PATH_UNITS]{};
    bool goOn = true;
};

Parsed parse(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"quorvane.exe");
    std::vector<wchar_t*> argv;
    for (std::wstring& a : args)
        argv.push_back(&a[0]);
    Parsed p;
    wcscpy(p.logPath, L"stale");
    p.goOn = parseCommandLine(static_cast<int>(argv.size()), argv.data(),
                              {&p.settings, &p.request, p.logPath});
    return p;
}

TEST(CommandLine, ModeSwitches) {
    struct Case {
        std::vector<std::wstring> args;
        uint32_t mode;
    } cases[] = {
        {{L"/r"}, MODE_READ},
        {{L"-R"}, MODE_READ},
        {{L"/read"}, MODE_READ},
        {{L"/w"}, MODE_WRITE},
        {{L"/wv"}, MODE_WRITE},
        {{L"/wR"}, MODE_WRITE_READ},
        {{L"/write"}, MODE_WRITE_READ},
        {{L"/wrv"}, MODE_WRITE_READ_VERIFY},
        {{L"-WRVX"}, MODE_WRITE_READ_VERIFY},
        {{L"/r", L"/w"}, MODE_WRITE}, // the later one wins
        {{L"r", L"w"}, 0},            // not switches
        {{L"/", L"/9", L"/q"}, 0},    // empty letter, digit, unknown letter
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mode, parse(c.args).request.modeCode) << c.args.size();
}

TEST(CommandLine, NumbersAndStreams) {
    struct Case {
        std::vector<std::wstring> args;
        uint32_t blockSize, startPercent, duration, streams;
    } cases[] = {
        {{L"/b", L"64"}, 65536, 0, 0, 1},
        {{L"/b"}, 0, 0, 0, 1}, // a value-taking switch at the end changes nothing
        {{L"/b", L"100"}, 102400, 0, 0, 1},
        {{L"/o", L"  - -25"}, 0, 25, 0, 1},
        {{L"/t", L"1:30"}, 0, 0, 1, 1},
        {{L"/t", L"+90s"}, 0, 0, 90, 1},
        {{L"/p", L"0"}, 0, 0, 0, 1},
        {{L"/p", L"1"}, 0, 0, 0, 1},
        {{L"/p", L"4"}, 0, 0, 0, 4},
        {{L"/p", L"16"}, 0, 0, 0, 16},
        {{L"/p", L"17"}, 0, 0, 0, 16},
        {{L"/p", L"-3"}, 0, 0, 0, 16},
        {{L"/p", L"x"}, 0, 0, 0, 1},
        {{L"/t", L"/r"}, 0, 0, 0, 1}, // the value is consumed whatever it holds
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(c.blockSize, p.settings.blockSize) << c.args[0];
        EXPECT_EQ(c.startPercent, p.settings.startPercent) << c.args[0];
        EXPECT_EQ(c.duration, p.settings.duration) << c.args[0];
        EXPECT_EQ(c.streams, p.settings.streamCount) << c.args[0];
    }
    EXPECT_EQ(0u, parse({L"/t", L"/r"}).request.modeCode);
}

TEST(CommandLine, DriveNormalisation) {
    struct Case {
        const wchar_t* value;
        const wchar_t* drive;
    } cases[] = {
        {L"c:\\", L"c:"},
        {L"c", L"c:"},
        {L"E", L"E:"},
        {L"C:", L"C:"},
        {L"PHYSICALDRIVE1", L"PHYSICALDRIVE1"},
        {L"\\\\.\\PHYSICALDRIVE1", L"\\\\.\\PHYSICALDRIVE1"},
        {L"1", L"1"},
        {L"c:\\x", L"c:\\x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.drive, parse({L"/d", c.value}).request.drive) << c.value;

    // Too long for its field: refused whole rather than cut into another name.
    Parsed tooLong = parse({L"/d", std::wstring(64, L'D')});
    EXPECT_STREQ(L"", tooLong.request.drive);
    EXPECT_TRUE(tooLong.request.driveTooLong);
    Parsed longest = parse({L"/d", std::wstring(63, L'D')});
    EXPECT_EQ(std::wstring(63, L'D'), longest.request.drive);
    EXPECT_FALSE(longest.request.driveTooLong);
    // The later value wins, too long or not.
    Parsed later = parse({L"/d", std::wstring(64, L'D'), L"/d", L"E:"});
    EXPECT_STREQ(L"E:", later.request.drive);
    EXPECT_FALSE(later.request.driveTooLong);
    Parsed fileOnly = parse({L"/d", L"E:", L"/z", std::wstring(256, L'z')});
    EXPECT_STREQ(L"E:", fileOnly.request.drive);
    EXPECT_FALSE(fileOnly.request.driveTooLong);
    EXPECT_TRUE(fileOnly.request.fileTooLong);
}

TEST(CommandLine, DestroyDataIsExactAndCaseSensitive) {
    Parsed exact = parse({L"/DESTROYDATA", L"/d", L"E:"});
    EXPECT_TRUE(exact.request.destroyData);
    EXPECT_STREQ(L"E:", exact.request.drive);

    for (const wchar_t* spelling : {L"/Destroydata", L"/destroydata", L"/DESTROYDATAX"}) {
        Parsed p = parse({spelling, L"E:"});
        EXPECT_FALSE(p.request.destroyData) << spelling;
        EXPECT_STREQ(L"E:", p.request.drive) << spelling;
    }
}

TEST(CommandLine, LogFileAndTestFile) {
    Parsed last = parse({L"/r", L"/l"});
    EXPECT_TRUE(last.request.log);
    EXPECT_STREQ(L"", last.logPath); // emptied before the walk, no value given

    Parsed named = parse({L"/l", L"C:\\logs\\q.txt"});
    EXPECT_TRUE(named.request.log);
    EXPECT_STREQ(L"C:\\logs\\q.txt", named.logPath);

    // A name that does not fit is refused, never cut into the name of another file.
    EXPECT_EQ(std::wstring(259, L'p'), parse({L"/l", std::wstring(259, L'p')}).logPath);
    Parsed longLog = parse({L"/r", L"/l", std::wstring(260, L'p')});
    EXPECT_STREQ(L"", longLog.logPath);
    EXPECT_FALSE(longLog.request.log);
    EXPECT_TRUE(longLog.request.logTooLong);

    // A switch after /l is the next switch: the log goes to the default file.
    for (const wchar_t* next : {L"/x", L"-x", L"/t"}) {
        Parsed p = parse({L"/r", L"/l", next, L"5"});
        EXPECT_TRUE(p.request.log) << int(next[1]);
        EXPECT_STREQ(L"", p.logPath) << int(next[1]);
        EXPECT_EQ(next[1] == L'x', p.request.exitAfterTest) << int(next[1]);
        EXPECT_EQ(next[1] == L't' ? 5u : 0u, p.settings.duration) << int(next[1]);
    }
    EXPECT_EQ(std::wstring(255, L'z'), parse({L"/z", std::wstring(255, L'z')}).request.file);
    Parsed longFile = parse({L"/z", std::wstring(256, L'z')});
    EXPECT_STREQ(L"", longFile.request.file);
    EXPECT_TRUE(longFile.request.fileTooLong);
    EXPECT_STREQ(L"-odd name", parse({L"/z", L"-odd name"}).request.file);
}

TEST(CommandLine, JsonReport) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring report;
        bool tooLong;
    };
    const Case cases[] = {
        {{L"/r"}, L"", false},
        {{L"/j", L"C:\\out\\r\u00e9sum\u00e9.json"}, L"C:\\out\\r\u00e9sum\u00e9.json", false},
        {{L"-J", L"-"}, L"-", false}, // the standard output
        {{L"/j"}, L"", false},        // no value: no report
        {{L"/j", std::wstring(259, L'q')}, std::wstring(259, L'q'), false},
        {{L"/j", std::wstring(260, L'q')}, L"", true},
        {{L"/j", std::wstring(260, L'q'), L"/j", L"b.json"}, L"b.json", false},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(std::wstring(p.request.report), c.report) << c.args.size();
        EXPECT_EQ(p.request.reportTooLong, c.tooLong) << c.args.size();
    }
    // Its value is taken whatever it holds, as for every switch with a value but /l.
    Parsed p = parse({L"/r", L"/j", L"-", L"/x"});
    EXPECT_STREQ(L"-", p.request.report);
    EXPECT_TRUE(p.request.exitAfterTest);
}

TEST(CommandLine, ExitAfterTestNeedsATest) {
    EXPECT_FALSE(parse({L"/x"}).request.exitAfterTest);
    EXPECT_FALSE(parse({L"/x", L"/d", L"C:"}).request.exitAfterTest);
    EXPECT_TRUE(parse({L"/x", L"/r"}).request.exitAfterTest);
    EXPECT_TRUE(parse({L"/wrv", L"-X"}).request.exitAfterTest);
}

TEST(CommandLine, HelpAnywhereStops) {
    EXPECT_FALSE(parse({L"/?"}).goOn);
    EXPECT_FALSE(parse({L"/r", L"/d", L"C:", L"-h"}).goOn);
    EXPECT_FALSE(parse({L"/H", L"/r"}).goOn);
    EXPECT_TRUE(parse({L"/r", L"/x"}).goOn);
}

TEST(CommandLine, SyntaxTextIsExact) {
    const wchar_t* expected =
        L"Syntax:\n\t/r\tstart read test\n\t/w\tstart write test\n\t/wr\tstart write+read "
        L"test\n\t/wrv\tstart write+read+verify test\n\t/d drive\tdrive to test, eg "
        L"C:\n\t/t time\tduration in seconds\n\t/b blocksize\tblock size in KB, eg 64\n\t/x\texit "
        L"after test\n\t/l logfile\tfile to output result into\n\t/DESTROYDATA\tno confirmation "
        L"prompt for write test\n\t/o percent\tdrive postion to start test at\n\t/z "
        L"filename\tfile to use instead of drive\n\t/p count\tcount of parallel threads 1-16\n";
    EXPECT_STREQ(expected, SYNTAX_TEXT);
}

} // namespace
