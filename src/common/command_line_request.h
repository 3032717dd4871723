// What the command line asks the window to do once the drives are known.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t REQUEST_DRIVE_UNITS = 64;   // /d, with its NUL
constexpr size_t REQUEST_FILE_UNITS = 256;   // /z, with its NUL
constexpr size_t REQUEST_REPORT_UNITS = 260; // /j, with its NUL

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
};

extern CommandLineRequestData CommandLineRequest;
