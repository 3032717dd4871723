#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    CommandLineRequestData request{};
    bool goOn = true;
};

std::string narrowArgs(const std::vector<std::wstring>& args) {
    std::string text;
    for (const std::wstring& a : args) {
        for (wchar_t c : a)
            text += c < 128 ? static_cast<char>(c) : '?';
        text += ' ';
    }
    return text;
}

Parsed parse(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"quorvane.exe");
    std::vector<wchar_t*> argv;
    for (std::wstring& a : args)
        argv.push_back(&a[0]);
    Parsed p;
    wcscpy(p.request.logPath, L"stale");
    p.goOn = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.request);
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
        {{L"/", L"/9", L"/k"}, 0},    // empty letter, digit, unknown letter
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
        {{L"/t", L"/r"}, 0, 0, 0, 1}, // a switch is never a value
        // Read in 64 bits: nothing wraps round to a small or a zero value.
        {{L"/b", L"4194304"}, 16u << 20, 0, 0, 1},
        {{L"/b", L"4194368"}, 16u << 20, 0, 0, 1},
        {{L"/b", L"16384"}, 16u << 20, 0, 0, 1},
        {{L"/b", L"99999999999999999999999"}, 16u << 20, 0, 0, 1},
        {{L"/b", L"-64"}, 0, 0, 0, 1},
        {{L"/t", L"4294967297"}, 0, 0, 2147483, 1},
        {{L"/t", L"2147484"}, 0, 0, 2147483, 1},
        {{L"/t", L"2147483"}, 0, 0, 2147483, 1},
        {{L"/t", L"-1"}, 0, 0, 0, 1}, // until stopped
        {{L"/t", L"abc"}, 0, 0, 0, 1},
        {{L"/o", L"4294967396"}, 0, 99, 0, 1},
        {{L"/p", L"4294967297"}, 0, 0, 0, 16},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(c.blockSize, p.request.settings.blockSize) << c.args[0];
        EXPECT_EQ(c.startPercent, p.request.settings.startPercent) << c.args[0];
        EXPECT_EQ(c.duration, p.request.settings.duration) << c.args[0];
        EXPECT_EQ(c.streams, p.request.settings.streamCount) << c.args[0];
    }
    EXPECT_EQ(MODE_READ, parse({L"/t", L"/r"}).request.modeCode);
}

// The next element is a value-taking switch's value unless it is, whole and in any letter
// case, one of the program's switches: a path that starts with '/' or '-' is still a path.
TEST(CommandLine, ASwitchIsNeverAnotherSwitchsValue) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring log, report, file, drive;
        uint32_t duration;
        bool exitAfterTest;
    };
    const Case cases[] = {
        {{L"/r", L"/j", L"/t", L"1", L"/x"}, L"", L"", L"", L"", 1, true},
        {{L"/r", L"/j", L"-T", L"1", L"/X"}, L"", L"", L"", L"", 1, true},
        {{L"/r", L"/l", L"/logs/q.txt"}, L"/logs/q.txt", L"", L"", L"", 0, false},
        {{L"/r", L"/l", L"/x"}, L"", L"", L"", L"", 0, true},
        {{L"/r", L"/l", L"/DESTROYDATA"}, L"", L"", L"", L"", 0, false},
        {{L"/r", L"/j", L"-"}, L"", L"-", L"", L"", 0, false},
        {{L"/r", L"/j", L"/wrv"}, L"", L"", L"", L"", 0, false},
        {{L"/r", L"/j", L"/write.json"}, L"", L"/write.json", L"", L"", 0, false},
        {{L"/r", L"/z", L"/x", L"/t", L"2"}, L"", L"", L"", L"", 2, true},
        {{L"/r", L"/z", L"-odd name"}, L"", L"", L"-odd name", L"", 0, false},
        {{L"/r", L"/d", L"/?x"}, L"", L"", L"", L"/?x", 0, false},
        {{L"/r", L"/t", L"/x"}, L"", L"", L"", L"", 0, true},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string at = narrowArgs(c.args);
        EXPECT_EQ(std::wstring(p.request.logPath), c.log) << at;
        EXPECT_EQ(std::wstring(p.request.report), c.report) << at;
        EXPECT_EQ(std::wstring(p.request.file), c.file) << at;
        EXPECT_EQ(std::wstring(p.request.drive), c.drive) << at;
        EXPECT_EQ(p.request.settings.duration, c.duration) << at;
        EXPECT_EQ(p.request.exitAfterTest, c.exitAfterTest) << at;
    }
    EXPECT_EQ(parse({L"/r", L"/d", L"/DESTROYDATA"}).request.destroyData, true);
}

// What a script gets told instead of a test that would hang or run on a wrong value; the
// window alone goes on ignoring such values.
TEST(CommandLine, SwitchProblemsForAScript) {
    struct Case {
        std::vector<std::wstring> args;
        const wchar_t* problem; // nullptr: none
    };
    const Case cases[] = {
        {{L"/r", L"/t", L"5", L"/x"}, nullptr},
        {{L"/r", L"/t", L"-1", L"/x"}, L"The switch /t needs a whole number of 0 or more, not \"-1\""},
        {{L"/r", L"/T", L"abc", L"/x"}, L"The switch /t needs a whole number of 0 or more, not \"abc\""},
        {{L"/r", L"/b", L"64k", L"/x"}, L"The switch /b needs a whole number of 0 or more, not \"64k\""},
        {{L"/r", L"/o", L"- 5", L"/x"}, L"The switch /o needs a whole number of 0 or more, not \"- 5\""},
        {{L"/r", L"/p", L"-3", L"/x"}, L"The switch /p needs a whole number of 0 or more, not \"-3\""},
        {{L"/r", L"/x", L"/t"}, L"The switch /t needs a value"},
        {{L"/r", L"/x", L"/b", L"/x"}, L"The switch /b needs a value"},
        {{L"/r", L"/x", L"/j", L"/t", L"1"}, L"The switch /j needs a value"},
        {{L"/r", L"/x", L"/d"}, L"The switch /d needs a value"},
        {{L"/r", L"/x", L"/z"}, L"The switch /z needs a value"},
        {{L"/r", L"/x", L"/o", L"1.5"}, L"The switch /o needs a whole number of 0 or more, not \"1.5\""},
        {{L"/r", L"/x", L"/l"}, nullptr}, // its value is optional
        {{L"/r", L"/x", L"/t", L" 7 ", L"/b", L"+64"}, nullptr},
        {{L"/r", L"/x", L"/t", L"-0"}, nullptr},
        // The first problem is the one told.
        {{L"/r", L"/x", L"/t", L"x", L"/b", L"y"}, L"The switch /t needs a whole number of 0 or more, not \"x\""},
        // Without /x the window takes what it can, as it always did.
        {{L"/r", L"/t", L"-1"}, nullptr},
        // Under /x a line that cannot run what it meant starts nothing and says why: a switch
        // nobody knows (a typo of a whole-run switch among them) or no test at all.
        {{L"/capacit", L"/x"}, L"The switch /capacit is not known: nothing was started"},
        {{L"/r", L"-suit", L"/x"}, L"The switch -suit is not known: nothing was started"},
        {{L"/r", L"/x", L"/q", L"4", L"/qq"}, L"The switch /qq is not known: nothing was started"},
        {{L"/r", L"/capacit"}, nullptr}, // the window alone ignores what it does not know
        {{L"/x"},
         L"The command line names no test (/r, /w, /wr, /wrv, /suite, /map or /capacity): "
         L"nothing was started"},
        {{L"/x", L"/d", L"C:", L"/t", L"5"},
         L"The command line names no test (/r, /w, /wr, /wrv, /suite, /map or /capacity): "
         L"nothing was started"},
        {{L"/t", L"-1", L"/x"}, L"The switch /t needs a whole number of 0 or more, not \"-1\""},
        {{L"/a", L"rnd", L"/r", L"/x"}, L"The switch /a needs \"random\" or \"seq\", not \"rnd\""},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const wchar_t* problem = CommandLineProblem(p.request);
        EXPECT_EQ(std::wstring(problem ? problem : L"(none)"),
                  std::wstring(c.problem ? c.problem : L"(none)"))
            << narrowArgs(c.args);
    }
}

TEST(CommandLine, ADriveAndAFileTogetherStartNothing) {
    for (const auto& args : std::vector<std::vector<std::wstring>>{
             {L"/w", L"/z", L"f.bin", L"/d", L"X:", L"/DESTROYDATA"},
             {L"/d", L"X:", L"/w", L"/z", L"f.bin"},
             {L"/r", L"/z", L"missing.bin", L"/d", L"X:", L"/x"},
             {L"/r", L"/z", std::wstring(300, L'z'), L"/d", L"X:"}}) {
        const Parsed p = parse(args);
        EXPECT_TRUE(p.request.driveAndFile) << narrowArgs(args);
        EXPECT_EQ(CommandLineProblem(p.request), DRIVE_AND_FILE_TEXT) << narrowArgs(args);
    }
    EXPECT_EQ(CommandLineProblem(parse({L"/r", L"/z", L"f.bin"}).request), nullptr);
    EXPECT_EQ(CommandLineProblem(parse({L"/r", L"/d", L"X:"}).request), nullptr);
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
    EXPECT_STREQ(L"", last.request.logPath); // emptied before the walk, no value given

    Parsed named = parse({L"/l", L"C:\\logs\\q.txt"});
    EXPECT_TRUE(named.request.log);
    EXPECT_STREQ(L"C:\\logs\\q.txt", named.request.logPath);

    // A name that does not fit is refused, never cut into the name of another file.
    EXPECT_EQ(std::wstring(259, L'p'), parse({L"/l", std::wstring(259, L'p')}).request.logPath);
    Parsed longLog = parse({L"/r", L"/l", std::wstring(260, L'p')});
    EXPECT_STREQ(L"", longLog.request.logPath);
    EXPECT_FALSE(longLog.request.log);
    EXPECT_TRUE(longLog.request.logTooLong);

    // A switch after /l is the next switch: the log goes to the default file.
    for (const wchar_t* next : {L"/x", L"-x", L"/t"}) {
        Parsed p = parse({L"/r", L"/l", next, L"5"});
        EXPECT_TRUE(p.request.log) << int(next[1]);
        EXPECT_STREQ(L"", p.request.logPath) << int(next[1]);
        EXPECT_EQ(next[1] == L'x', p.request.exitAfterTest) << int(next[1]);
        EXPECT_EQ(next[1] == L't' ? 5u : 0u, p.request.settings.duration) << int(next[1]);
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
    // "-" is a value, not a switch: the standard output.
    Parsed p = parse({L"/r", L"/j", L"-", L"/x"});
    EXPECT_STREQ(L"-", p.request.report);
    EXPECT_TRUE(p.request.exitAfterTest);
}

TEST(CommandLine, ExitAfterTestIsAScriptEvenWithoutATest) {
    // A script without a test is still a script: it ends with its line, never waits.
    EXPECT_TRUE(parse({L"/x"}).request.exitAfterTest);
    EXPECT_EQ(parse({L"/x", L"/d", L"C:"}).request.modeCode, 0u);
    EXPECT_TRUE(parse({L"/x", L"/r"}).request.exitAfterTest);
    EXPECT_TRUE(parse({L"/wrv", L"-X"}).request.exitAfterTest);
    EXPECT_FALSE(parse({L"/r"}).request.exitAfterTest);
}

TEST(CommandLine, HelpAnywhereStopsAndWinsOverATest) {
    struct Case {
        std::vector<std::wstring> args;
        bool goOn, onConsole;
    };
    const Case cases[] = {
        {{L"/?"}, false, false},
        {{L"/r", L"/d", L"C:", L"-h"}, false, false},
        {{L"/H", L"/r"}, false, false},
        {{L"/r", L"/x", L"/?"}, false, true},
        {{L"/?", L"/r", L"/x"}, false, true},
        {{L"/x", L"/h"}, false, true},
        {{L"/r", L"/x"}, true, false},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.goOn, c.goOn) << narrowArgs(c.args);
        EXPECT_EQ(p.request.helpOnConsole, c.onConsole) << narrowArgs(c.args);
        EXPECT_EQ(p.request.exitAfterTest, c.goOn) << narrowArgs(c.args); // no test after help
    }
    EXPECT_EQ(ConsoleLines(L"a\n\tb\r\nc\n"), L"a\r\n\tb\r\nc\r\n");
}

// The switches of random access, depth and the suite go by their whole name in any case;
// their numbers follow the rule of the other number switches.
TEST(CommandLine, AccessDepthSeedAndSuite) {
    struct Case {
        std::vector<std::wstring> args;
        bool random;
        uint32_t depth, seed;
        bool seedGiven;
        RunKind kind;
        uint32_t mode;
        const wchar_t* problem; // with /x; nullptr: none
    };
    const Case cases[] = {
        {{L"/r", L"/a", L"random"}, true, 0, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/A", L"RANDOM"}, true, 0, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/a", L"random", L"/a", L"seq"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/a", L"sideways"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ,
         L"The switch /a needs \"random\" or \"seq\", not \"sideways\""},
        {{L"/r", L"/a"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ, L"The switch /a needs a value"},
        {{L"/r", L"/q", L"32"}, false, 32, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/Q", L"0"}, false, 1, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/q", L"65"}, false, 64, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/q", L"99999999999999999999"}, false, 64, 0, false, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/q", L"-4"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ,
         L"The switch /q needs a whole number of 0 or more, not \"-4\""},
        {{L"/r", L"/q", L"/seed", L"5"}, false, 0, 5, true, RunKind::SINGLE, MODE_READ, L"The switch /q needs a value"},
        {{L"/r", L"/seed", L"0"}, false, 0, 0, true, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/SEED", L"4294967295"}, false, 0, 4294967295u, true, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/seed", L"4294967296"}, false, 0, 4294967295u, true, RunKind::SINGLE, MODE_READ, nullptr},
        {{L"/r", L"/seed", L"x1"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ,
         L"The switch /seed needs a whole number of 0 or more, not \"x1\""},
        // Whole names only: these are none of the new switches.
        // Known by their whole names only: under /x anything else is a mistake to be told.
        {{L"/r", L"/se", L"1", L"/qd", L"8", L"/access", L"random"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ, L"The switch /se is not known: nothing was started"},
        {{L"/suite"}, false, 0, 0, false, RunKind::SUITE, MODE_READ, nullptr},
        {{L"/wr", L"/Suite"}, false, 0, 0, false, RunKind::SUITE, MODE_WRITE_READ, nullptr},
        {{L"/r", L"/suites"}, false, 0, 0, false, RunKind::SINGLE, MODE_READ, L"The switch /suites is not known: nothing was started"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = c.args;
        args.push_back(L"/x");
        const Parsed p = parse(args);
        const std::string at = narrowArgs(c.args);
        EXPECT_EQ(p.request.settings.randomAccess, c.random) << at;
        EXPECT_EQ(p.request.settings.queueDepth, c.depth) << at;
        EXPECT_EQ(p.request.settings.randomSeed, c.seed) << at;
        EXPECT_EQ(p.request.settings.seedGiven, c.seedGiven) << at;
        EXPECT_EQ(p.request.runKind, c.kind) << at;
        EXPECT_EQ(p.request.modeCode, c.mode) << at;
        EXPECT_TRUE(p.request.exitAfterTest) << at;
        const wchar_t* problem = CommandLineProblem(p.request);
        EXPECT_EQ(std::wstring(problem ? problem : L"(none)"),
                  std::wstring(c.problem ? c.problem : L"(none)"))
            << at;
    }
    // A new switch is never taken as another switch's value.
    const Parsed p = parse({L"/r", L"/j", L"/suite", L"/t", L"/q", L"4"});
    EXPECT_EQ(std::wstring(p.request.report), L"");
    EXPECT_EQ(p.request.runKind, RunKind::SUITE);
    EXPECT_EQ(p.request.settings.queueDepth, 4u);
}

// The map, the capacity check and the sustained write are whole-run switches like the suite:
// the first one given wins. A map reads unless a write mode was given; a capacity check always
// writes and reads back; a sustained write always writes. Only "quick" or "full" is ever taken as the capacity check's value.
TEST(CommandLine, MapAndCapacity) {
    struct Case {
        std::vector<std::wstring> args;
        RunKind kind;
        uint32_t mode;
        bool full;
        const wchar_t* file; // what /z names
    };
    const Case cases[] = {
        {{L"/map", L"/z", L"f"}, RunKind::SURFACE_MAP, MODE_READ, false, L"f"},
        {{L"/MAP", L"/w", L"/z", L"f"}, RunKind::SURFACE_MAP, MODE_WRITE, false, L"f"},
        {{L"/capacity", L"/z", L"f"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, false, L"f"},
        {{L"/r", L"/Capacity", L"full", L"/z", L"f"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, true, L"f"},
        {{L"/capacity", L"QUICK", L"/z", L"f"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, false, L"f"},
        // Any other word stays where it is: here, the file's name.
        {{L"/z", L"/capacity", L"disk.img"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, false, L""},
        {{L"/capacity", L"fullest", L"/z", L"f"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, false, L"f"},
        // The first whole-run switch wins.
        {{L"/suite", L"/map", L"/capacity", L"full"}, RunKind::SUITE, MODE_READ, false, L""},
        {{L"/map", L"/suite"}, RunKind::SURFACE_MAP, MODE_READ, false, L""},
        {{L"/capacity", L"full", L"/map"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, true, L""},
        {{L"/map", L"/capacity", L"full"}, RunKind::SURFACE_MAP, MODE_READ, false, L""},
        // A sustained write writes, whatever mode was given, and never reads back.
        {{L"/sustain", L"/z", L"f"}, RunKind::SUSTAIN, MODE_WRITE, false, L"f"},
        {{L"/r", L"/SUSTAIN", L"/z", L"f"}, RunKind::SUSTAIN, MODE_WRITE, false, L"f"},
        {{L"/wrv", L"/Sustain", L"/map"}, RunKind::SUSTAIN, MODE_WRITE, false, L""},
        {{L"/capacity", L"/sustain"}, RunKind::CAPACITY, MODE_WRITE_READ_VERIFY, false, L""},
        {{L"/z", L"/sustain"}, RunKind::SUSTAIN, MODE_WRITE, false, L""},
        // Whole names only.
        {{L"/r", L"/maps", L"/cap", L"/sustained"}, RunKind::SINGLE, MODE_READ, false, L""},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = c.args;
        args.push_back(L"/x");
        const Parsed p = parse(args);
        const std::string at = narrowArgs(c.args);
        EXPECT_EQ(p.request.runKind, c.kind) << at;
        EXPECT_EQ(p.request.modeCode, c.mode) << at;
        EXPECT_EQ(p.request.capacityFull, c.full) << at;
        EXPECT_EQ(std::wstring(p.request.file), std::wstring(c.file)) << at;
        EXPECT_TRUE(p.request.exitAfterTest) << at;
    }
    // Neither is ever taken as another switch's value.
    const Parsed p = parse({L"/j", L"/map", L"/l", L"/capacity"});
    EXPECT_EQ(std::wstring(p.request.report), L"");
    EXPECT_EQ(p.request.runKind, RunKind::SURFACE_MAP);
}

TEST(CommandLine, FillSizeInMebibytes) {
    struct Case {
        std::vector<std::wstring> args;
        uint32_t fill;
        const wchar_t* problem; // with /x; nullptr: none
    };
    const Case cases[] = {
        {{L"/r", L"/z", L"new.bin", L"/f", L"64"}, 64, nullptr},
        {{L"/r", L"/z", L"new.bin", L"/F", L"0"}, 1, nullptr},
        {{L"/r", L"/z", L"new.bin", L"/f", L"99999999999"}, MAX_FILL_MIB, nullptr},
        {{L"/r", L"/z", L"new.bin", L"/f", L"-1"}, 0,
         L"The switch /f needs a whole number of 0 or more, not \"-1\""},
        {{L"/r", L"/z", L"new.bin", L"/f", L"/t", L"1"}, 0, L"The switch /f needs a value"},
        {{L"/r", L"/z", L"new.bin", L"/fill", L"64"}, 0, L"The switch /fill is not known: nothing was started"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = c.args;
        args.push_back(L"/x");
        const Parsed p = parse(args);
        const std::string at = narrowArgs(c.args);
        EXPECT_EQ(p.request.settings.fillMiB, c.fill) << at;
        const wchar_t* problem = CommandLineProblem(p.request);
        EXPECT_EQ(std::wstring(problem ? problem : L"(none)"),
                  std::wstring(c.problem ? c.problem : L"(none)"))
            << at;
    }
}

// /repeat takes a whole number, kept within 1 to 10, and is never another switch's value.
TEST(CommandLine, RepeatCount) {
    struct Case {
        std::vector<std::wstring> args;
        uint32_t repeats;
        const wchar_t* problem; // with /x; nullptr: none
    };
    const Case cases[] = {
        {{L"/r"}, 0, nullptr},
        {{L"/r", L"/repeat", L"3"}, 3, nullptr},
        {{L"/suite", L"/REPEAT", L"10"}, 10, nullptr},
        {{L"/r", L"/repeat", L"0"}, 1, nullptr},
        {{L"/r", L"/repeat", L"11"}, MAX_REPEATS, nullptr},
        {{L"/r", L"/repeat", L"-2"}, 0,
         L"The switch /repeat needs a whole number of 0 or more, not \"-2\""},
        {{L"/r", L"/repeat", L"/t", L"1"}, 0, L"The switch /repeat needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = c.args;
        args.push_back(L"/x");
        const Parsed p = parse(args);
        const std::string at = narrowArgs(c.args);
        EXPECT_EQ(p.request.settings.repeats, c.repeats) << at;
        const wchar_t* problem = CommandLineProblem(p.request);
        EXPECT_EQ(std::wstring(problem ? problem : L"(none)"),
                  std::wstring(c.problem ? c.problem : L"(none)"))
            << at;
    }
    const Parsed p = parse({L"/r", L"/j", L"/repeat", L"2"});
    EXPECT_EQ(std::wstring(p.request.report), L"");
    EXPECT_EQ(p.request.settings.repeats, 2u);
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
