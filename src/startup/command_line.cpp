#include "startup/command_line.h"

#include "common/text.h"
#include "drives/fill_file.h"
#include "ui/main_run.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

const wchar_t* const SYNTAX_TEXT = L"Syntax:\n"
                                   L"\t/r\tstart read test\n"
                                   L"\t/w\tstart write test\n"
                                   L"\t/wr\tstart write+read test\n"
                                   L"\t/wrv\tstart write+read+verify test\n"
                                   L"\t/d drive\tdrive to test, eg C:\n"
                                   L"\t/t time\tduration in seconds\n"
                                   L"\t/b blocksize\tblock size in KB, eg 64\n"
                                   L"\t/x\texit after test\n"
                                   L"\t/l logfile\tfile to output result into\n"
                                   L"\t/DESTROYDATA\tno confirmation prompt for write test\n"
                                   L"\t/o percent\tdrive postion to start test at\n"
                                   L"\t/z filename\tfile to use instead of drive\n"
                                   L"\t/p count\tcount of parallel threads 1-16\n";

namespace {

// Every switch the program documents, as a whole element after '/' or '-'. An element that is
// one of these is never taken as another switch's value, in any letter case: "/j /t 1" is a
// report without a name and a duration, not a report named "/t".
const wchar_t* const SWITCH_NAMES[] = {L"r",    L"w",     L"wr", L"wrv", L"d",           L"z",
                                       L"t",    L"b",     L"o",  L"p",   L"l",           L"j",
                                       L"x",    L"a",     L"q",  L"seed", L"suite", L"map", L"capacity", L"f", L"DESTROYDATA",
                                       L"repeat", L"sweep", L"sustain",
                                       L"?",    L"h"};

bool isSwitchName(const wchar_t* element) {
    if (element[0] != L'/' && element[0] != L'-')
        return false;
    for (const wchar_t* name : SWITCH_NAMES)
        if (EqualFoldAZ(element + 1, name))
            return true;
    return false;
}

// A value that does not fit its field is not cut: a cut name would be another target (or,
// for the log, another file), so it is refused instead.
bool fits(const wchar_t* text, size_t capacity) {
    return wcslen(text) < capacity;
}

void storeDrive(wchar_t* drive, const wchar_t* text) {
    CopyBounded(drive, REQUEST_DRIVE_UNITS, text);
    size_t length = wcslen(drive);
    if (length == 3 && drive[1] == L':' && drive[2] == L'\\') {
        drive[2] = L'\0';
    } else if (length == 1 && IsAsciiLetter(drive[0])) {
        drive[1] = L':';
        drive[2] = L'\0';
    }
}

// A number switch's value read in 64 bits: spaces and signs (each '-' flips), the digits
// (saturating instead of wrapping), then nothing but spaces for it to be readable. The window
// alone goes on taking the leading digits, as it always has; a script is told instead.
struct SwitchNumber {
    uint64_t magnitude;
    bool negative;
    bool readable;
};

SwitchNumber readSwitchNumber(const wchar_t* text) {
    bool negative = false;
    const wchar_t* p = text;
    for (;; ++p) {
        if (*p == L'-')
            negative = !negative;
        else if (*p != L' ' && *p != L'+')
            break;
    }
    const wchar_t* digits = p;
    uint64_t value = 0;
    constexpr uint64_t LIMIT = 0x7FFFFFFFFFFFFFFFull;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = value > (LIMIT - 9) / 10 ? LIMIT : value * 10 + static_cast<uint64_t>(*p - L'0');
    const bool hadDigits = p != digits;
    while (*p == L' ')
        ++p;
    return {value, negative && value != 0, hadDigits && *p == L'\0'};
}

uint32_t clampStreams(const SwitchNumber& number) {
    // A negative count has always meant the most streams.
    if (number.negative)
        return MAX_STREAMS;
    if (number.magnitude <= 1)
        return 1;
    return number.magnitude > MAX_STREAMS ? MAX_STREAMS : static_cast<uint32_t>(number.magnitude);
}

// Kilobytes to bytes; beyond the largest block size, the largest.
uint32_t blockSizeBytes(uint64_t kilobytes) {
    if (kilobytes >= MAX_BLOCK_SIZE / 1024)
        return MAX_BLOCK_SIZE;
    return static_cast<uint32_t>(kilobytes << 10);
}

uint32_t writeModeCode(const wchar_t* element) {
    if (element[2] != L'r' && element[2] != L'R')
        return MODE_WRITE;
    if (element[3] == L'v' || element[3] == L'V')
        return MODE_WRITE_READ_VERIFY;
    return MODE_WRITE_READ;
}

// Only the first problem is told: one line, and the script corrects one thing at a time.
void noteProblem(CommandLineRequestData& request, const wchar_t* format, const wchar_t* name,
                 const wchar_t* value = nullptr) {
    if (request.switchProblem[0])
        return;
    wchar_t slashed[16];
    FormatBounded(slashed, 16, L"/%s", name);
    FormatBounded(request.switchProblem, REQUEST_PROBLEM_UNITS, format, slashed, value);
}

void noteProblem(CommandLineRequestData& request, const wchar_t* format, wchar_t letter,
                 const wchar_t* value = nullptr) {
    const wchar_t name[2] = {FoldAZ(letter), L'\0'};
    noteProblem(request, format, name, value);
}

const wchar_t NO_VALUE_FORMAT[] = L"The switch %s needs a value";
const wchar_t UNKNOWN_SWITCH_FORMAT[] = L"The switch %s is not known: nothing was started";
const wchar_t NO_TEST_TEXT[] =
    L"The command line names no test (/r, /w, /wr, /wrv, /suite, /map or /capacity): nothing "
    L"was started";

// A script that misspells a switch must learn of it: the run it meant never happens.
void noteUnknownSwitch(CommandLineRequestData& request, const wchar_t* element) {
    if (!request.switchProblem[0])
        FormatBounded(request.switchProblem, REQUEST_PROBLEM_UNITS, UNKNOWN_SWITCH_FORMAT,
                      element);
}
const wchar_t NOT_A_NUMBER_FORMAT[] =
    L"The switch %s needs a whole number of 0 or more, not \"%s\"";

// A number switch's value; a negative or unreadable one is noted for a scripted run.
template <typename Name>
SwitchNumber numberOf(CommandLineRequestData& request, Name name, const wchar_t* value) {
    const SwitchNumber number = readSwitchNumber(value);
    if (!number.readable || number.negative)
        noteProblem(request, NOT_A_NUMBER_FORMAT, name, value);
    return number;
}

const wchar_t ACCESS_FORMAT[] = L"The switch %s needs \"random\" or \"seq\", not \"%s\"";

uint32_t clampNumber(const SwitchNumber& number, uint32_t lowest, uint64_t highest) {
    if (number.magnitude < lowest)
        return lowest;
    return static_cast<uint32_t>(number.magnitude > highest ? highest : number.magnitude);
}

// The switches that came after the Parts' letters: each is known by its whole name only, in
// any letter case, since several share a first letter. Returns false for any other element;
// else whether it took the value.
enum class Taken { NOT_THIS, ALONE, WITH_VALUE, VALUE_MISSING };

Taken takeWholeNameSwitch(CommandLineRequestData& request, const wchar_t* name,
                          const wchar_t* value) {
    CommandLineSettings& settings = request.settings;
    // The whole-run switches exclude each other: the first one given wins.
    if (EqualFoldAZ(name, L"suite") || EqualFoldAZ(name, L"map") || EqualFoldAZ(name, L"sweep") ||
        EqualFoldAZ(name, L"sustain")) {
        if (request.runKind == RunKind::SINGLE)
            request.runKind = EqualFoldAZ(name, L"map")       ? RunKind::SURFACE_MAP
                              : EqualFoldAZ(name, L"sweep")   ? RunKind::SWEEP
                              : EqualFoldAZ(name, L"sustain") ? RunKind::SUSTAIN
                                                              : RunKind::SUITE;
        return Taken::ALONE;
    }
    if (EqualFoldAZ(name, L"capacity")) {
        // Its value is optional, and only one of its two words is ever taken for it.
        const bool full = value && EqualFoldAZ(value, L"full");
        const bool worded = value && (full || EqualFoldAZ(value, L"quick"));
        if (request.runKind == RunKind::SINGLE) {
            request.runKind = RunKind::CAPACITY;
            request.capacityFull = full;
        }
        return worded ? Taken::WITH_VALUE : Taken::ALONE;
    }
    const bool access = EqualFoldAZ(name, L"a");
    const bool depth = EqualFoldAZ(name, L"q");
    const bool seed = EqualFoldAZ(name, L"seed");
    const bool fill = EqualFoldAZ(name, L"f");
    const bool repeat = EqualFoldAZ(name, L"repeat");
    if (!access && !depth && !seed && !fill && !repeat)
        return Taken::NOT_THIS;
    if (!value)
        return Taken::VALUE_MISSING;
    if (access) {
        if (EqualFoldAZ(value, L"random"))
            settings.randomAccess = true;
        else if (EqualFoldAZ(value, L"seq"))
            settings.randomAccess = false;
        else
            noteProblem(request, ACCESS_FORMAT, L"a", value);
        return Taken::WITH_VALUE;
    }
    const wchar_t* const shown = depth ? L"q" : fill ? L"f" : repeat ? L"repeat" : L"seed";
    const SwitchNumber number = numberOf(request, shown, value);
    if (number.negative || !number.readable)
        return Taken::WITH_VALUE;
    if (repeat) {
        settings.repeats = clampNumber(number, 1, MAX_REPEATS);
    } else if (fill) {
        settings.fillMiB = clampNumber(number, 1, MAX_FILL_MIB);
    } else if (depth) {
        settings.queueDepth = clampNumber(number, 1, MAX_QUEUE_DEPTH);
    } else {
        settings.randomSeed = clampNumber(number, 0, 0xFFFFFFFFu);
        settings.seedGiven = true;
    }
    return Taken::WITH_VALUE;
}

} // namespace

static_assert(REQUEST_LOG_UNITS == LOG_PATH_UNITS, "a /l path fits the results log's field");

bool parseCommandLine(int count, wchar_t** argv, CommandLineRequestData& request) {
    CommandLineSettings& settings = request.settings;
    settings.streamCount = 1;
    request.logPath[0] = L'\0';
    bool exitSwitch = false;

    for (int i = 1; i < count; ++i) {
        const wchar_t* element = argv[i];
        if (element[0] != L'-' && element[0] != L'/')
            continue;
        const wchar_t letter = element[1];
        // The next element is this switch's value unless it is a switch itself.
        const wchar_t* value = i + 1 < count && !isSwitchName(argv[i + 1]) ? argv[i + 1] : nullptr;
        switch (takeWholeNameSwitch(request, element + 1, value)) {
        case Taken::NOT_THIS:
            break;
        case Taken::ALONE:
            continue;
        case Taken::WITH_VALUE:
            ++i;
            continue;
        case Taken::VALUE_MISSING:
            noteProblem(request, NO_VALUE_FORMAT, element + 1);
            continue;
        }
        switch (letter) {
        case L'?':
        case L'H':
        case L'h':
            request.help = true;
            continue;
        case L'B':
        case L'b':
            if (value) {
                const SwitchNumber number = numberOf(request, letter, value);
                if (!number.negative)
                    settings.blockSize = blockSizeBytes(number.magnitude);
            }
            break;
        case L'D':
        case L'd':
            if (letter == L'D' && wcscmp(element + 2, L"ESTROYDATA") == 0) {
                request.destroyData = true;
                continue;
            }
            if (value) {
                request.driveTooLong = !fits(value, REQUEST_DRIVE_UNITS);
                storeDrive(request.drive, request.driveTooLong ? L"" : value);
            }
            break;
        case L'L':
        case L'l':
            request.log = true;
            request.logTooLong = false;
            // Its value is optional: without one the log goes to the default file.
            if (!value)
                continue;
            if (fits(value, REQUEST_LOG_UNITS)) {
                CopyBounded(request.logPath, REQUEST_LOG_UNITS, value);
            } else {
                request.logPath[0] = L'\0';
                request.log = false; // never the default file in place of the named one
                request.logTooLong = true;
            }
            break;
        case L'J':
        case L'j':
            if (value) {
                request.reportTooLong = !fits(value, REQUEST_REPORT_UNITS);
                CopyBounded(request.report, REQUEST_REPORT_UNITS,
                            request.reportTooLong ? L"" : value);
            }
            break;
        case L'O':
        case L'o':
            if (value) {
                const SwitchNumber number = numberOf(request, letter, value);
                if (!number.negative)
                    settings.startPercent = number.magnitude > MAX_START_PERCENT
                                                ? MAX_START_PERCENT
                                                : static_cast<uint32_t>(number.magnitude);
            }
            break;
        case L'P':
        case L'p':
            if (value)
                settings.streamCount = clampStreams(numberOf(request, letter, value));
            break;
        case L'R':
        case L'r':
            request.modeCode = MODE_READ;
            continue;
        case L'T':
        case L't':
            // Negative or unreadable: until stopped; longer than a window timer can count: as
            // long as it can.
            if (value) {
                const SwitchNumber number = numberOf(request, letter, value);
                settings.duration = number.negative ? 0
                                    : number.magnitude > MAX_TIMED_SECONDS
                                        ? MAX_TIMED_SECONDS
                                        : static_cast<uint32_t>(number.magnitude);
            }
            break;
        case L'W':
        case L'w':
            request.modeCode = writeModeCode(element);
            continue;
        case L'X':
        case L'x':
            exitSwitch = true;
            continue;
        case L'Z':
        case L'z':
            if (value) {
                request.fileTooLong = !fits(value, REQUEST_FILE_UNITS);
                CopyBounded(request.file, REQUEST_FILE_UNITS, request.fileTooLong ? L"" : value);
            }
            break;
        default:
            noteUnknownSwitch(request, element);
            continue;
        }
        if (value)
            ++i;
        else
            noteProblem(request, NO_VALUE_FORMAT, letter);
    }
    request.driveAndFile = (request.drive[0] || request.driveTooLong) &&
                           (request.file[0] || request.fileTooLong);
    // Help wins over a test: nothing runs after the syntax.
    if (request.help) {
        request.helpOnConsole = exitSwitch;
        request.exitAfterTest = false;
        return false;
    }
    // A suite, a sweep and a map are tests of their own: they read unless a write mode was given. A
    // capacity check writes and reads back whatever mode was given.
    if ((request.runKind == RunKind::SUITE || request.runKind == RunKind::SURFACE_MAP ||
         request.runKind == RunKind::SWEEP) &&
        request.modeCode == 0)
        request.modeCode = MODE_READ;
    if (request.runKind == RunKind::CAPACITY)
        request.modeCode = MODE_WRITE_READ_VERIFY;
    // A sustained write writes, whatever mode was given, and never reads back.
    if (request.runKind == RunKind::SUSTAIN)
        request.modeCode = MODE_WRITE;
    // /x without a test is a script that would wait for a person: it is told instead.
    if (exitSwitch && request.modeCode == 0 && !request.switchProblem[0])
        CopyBounded(request.switchProblem, REQUEST_PROBLEM_UNITS, NO_TEST_TEXT);
    request.exitAfterTest = exitSwitch;
    return true;
}

void TakeCommandLineSettings(const CommandLineRequestData& request, TestSettingsData& settings) {
    settings.blockSize = request.settings.blockSize;
    settings.startPercent = request.settings.startPercent;
    settings.duration = request.settings.duration;
    settings.streamCount = request.settings.streamCount;
    settings.randomAccess = request.settings.randomAccess;
    settings.queueDepth = request.settings.queueDepth;
    settings.randomSeed = request.settings.randomSeed;
    settings.seedGiven = request.settings.seedGiven;
    CopyBounded(ResultsLog.path, LOG_PATH_UNITS, request.logPath);
}

std::wstring ConsoleLines(const wchar_t* text) {
    std::wstring lines;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c == L'\n' && (c == text || c[-1] != L'\r'))
            lines += L'\r';
        lines += *c;
    }
    return lines;
}

namespace {

void rebindStream(DWORD which, const wchar_t* device, DWORD access, DWORD share, int fd) {
    HANDLE handle = GetStdHandle(which);
    SetLastError(0);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE) {
        handle = CreateFileW(device, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        SetStdHandle(which, handle);
    }
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return;
    int osfd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    if (osfd < 0)
        return;
    if (_dup2(osfd, fd) == 0) {
        FILE* stream = fd == 0 ? stdin : (fd == 1 ? stdout : stderr);
        setvbuf(stream, nullptr, _IONBF, 0);
    }
}

} // namespace

bool connectConsole() {
    bool allocated = false;
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel) {
        auto attach =
            reinterpret_cast<BOOL(WINAPI*)(DWORD)>(GetProcAddress(kernel, "AttachConsole"));
        if (!attach || !attach(ATTACH_PARENT_PROCESS))
            allocated = AllocConsole() != FALSE;
    }
    rebindStream(STD_OUTPUT_HANDLE, L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, 1);
    rebindStream(STD_INPUT_HANDLE, L"CONIN$", GENERIC_READ, FILE_SHARE_READ, 0);
    rebindStream(STD_ERROR_HANDLE, L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, 2);
    return allocated;
}

void MakeCommandLineFillFile(CommandLineRequestData& r) {
    // The whole line is checked before anything is made: a line that will be refused makes
    // no file that would then be left behind.
    if (r.settings.fillMiB == 0 || !r.file[0] || r.fileTooLong || r.modeCode == 0 ||
        r.driveAndFile || r.help || CommandLineProblem(r))
        return;
    r.fillPending = MakeFillFile(r.file, uint64_t{r.settings.fillMiB} << 20, r.fillProblem,
                                 REQUEST_PROBLEM_UNITS);
}
