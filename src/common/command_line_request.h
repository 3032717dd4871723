// What the command line asks the window to do once the drives are known.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t REQUEST_DRIVE_UNITS = 64;   // /d, with its NUL
constexpr size_t REQUEST_FILE_UNITS = 256;   // /z, with its NUL
constexpr size_t REQUEST_REPORT_UNITS = 260; // /j, with its NUL
constexpr size_t REQUEST_PROBLEM_UNITS = 160; // one console line naming a switch

struct CommandLineRequestData {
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
    // Both /d and /z were given: the line names two targets, and no test starts on either.
    bool driveAndFile;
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
