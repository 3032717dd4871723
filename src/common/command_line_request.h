// What the command line asks the window to do once the drives are known.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t REQUEST_DRIVE_UNITS = 64;   // /d, with its NUL
constexpr size_t REQUEST_FILE_UNITS = 256;   // /z, with its NUL
constexpr size_t REQUEST_REPORT_UNITS = 260; // /j, with its NUL
constexpr size_t REQUEST_PROBLEM_UNITS = 160; // one console line naming a switch
constexpr size_t REQUEST_LOG_UNITS = 260;     // /l, with its NUL

// The numbers the switches preset, already within their ranges; zero-initialised they are the
// window's own defaults but one stream.
struct CommandLineSettings {
    uint32_t blockSize;    // /b in bytes; 0 means Auto
    uint32_t startPercent; // /o
    uint32_t duration;     // /t in seconds; 0 means until stopped
    uint32_t streamCount;  // /p, 1..16
    bool randomAccess;     // /a random
    uint32_t queueDepth;   // /q, 1..64; 0 when not given
    uint32_t randomSeed;   // /seed
    bool seedGiven;
    uint32_t fillMiB;      // /f: the /z file is made this many MiB when it does not exist; 0: not
    uint32_t repeats;      // /repeat, 1..MAX_REPEATS; 0 when not given (one run)
};
// /repeat's most runs of a test, a profile row or a sweep point.
constexpr uint32_t MAX_REPEATS = 10;
// /f's largest size: 16 TiB.
constexpr uint32_t MAX_FILL_MIB = 16u * 1024 * 1024;

// What a run of the command line is, besides one test: a whole-run switch, of which the
// first one given wins.
enum class RunKind : uint32_t {
    SINGLE = 0,
    SUITE = 1,
    SURFACE_MAP = 2,
    CAPACITY = 3,
    SWEEP = 4,
    SUSTAIN = 5
};

// Everything the command line asks, read once at start-up; the window takes each part of it
// once: the numbers before it opens, the target, mode and log when the drives are known,
// /DESTROYDATA at the first start, the report at the end of each test.
struct CommandLineRequestData {
    CommandLineSettings settings;
    wchar_t logPath[REQUEST_LOG_UNITS]; // /l's file; empty: the default file beside the program
    uint32_t modeCode;                  // 0: no test; else the test-mode code 1..4
    wchar_t drive[REQUEST_DRIVE_UNITS]; // /d, normalised
    wchar_t file[REQUEST_FILE_UNITS];   // /z
    bool log;                           // /l given
    bool destroyData;                   // /DESTROYDATA given
    bool exitAfterTest;                 // /x given together with a test
    // The last /d or /z value was too long for its field: cutting it would name another
    // target, so that request names nothing that can be found.
    bool driveTooLong;
    bool fileTooLong;
    // The last /l value was too long: no log is written, and the end of the test says so.
    bool logTooLong;
    // /j: where each test's JSON report goes ("-": the standard output); empty: no report.
    wchar_t report[REQUEST_REPORT_UNITS];
    // The last /j value was too long: no report is written, and the end of the test says so.
    bool reportTooLong;
    // /? or /h was given; with /x too, the syntax goes to the console instead of a box.
    bool help;
    bool helpOnConsole;
    RunKind runKind;
    bool capacityFull; // /capacity full: every grid block, not a sample
    // Both /d and /z were given: the line names two targets, and no test starts on either.
    bool driveAndFile;
    // /f made the /z file (its length set, nothing in it yet): the test first fills it.
    bool fillPending;
    // Why /f could not make the file; empty when it could or was not asked. No test starts.
    wchar_t fillProblem[REQUEST_PROBLEM_UNITS];
    // The first switch a scripted run cannot act on (a value missing, or a number that is
    // negative or unreadable), as the line that says so; empty when there is none. Only a run
    // with /x is stopped by it: the window alone ignores such values, as it always has.
    wchar_t switchProblem[REQUEST_PROBLEM_UNITS];
};

// Why the command line's own test must not start, as one line for a box or the console;
// nullptr when nothing is wrong with it.
const wchar_t* CommandLineProblem(const CommandLineRequestData& request);
extern const wchar_t DRIVE_AND_FILE_TEXT[];

extern CommandLineRequestData CommandLineRequest;
