#include "startup/command_line.h"

#include "common/text.h"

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

uint32_t clampStreams(int64_t value) {
    uint32_t count = static_cast<uint32_t>(value);
    if (count <= 1)
        return 1;
    return count > MAX_STREAMS ? MAX_STREAMS : count;
}

uint32_t writeModeCode(const wchar_t* element) {
    if (element[2] != L'r' && element[2] != L'R')
        return MODE_WRITE;
    if (element[3] == L'v' || element[3] == L'V')
        return MODE_WRITE_READ_VERIFY;
    return MODE_WRITE_READ;
}

} // namespace

bool parseCommandLine(int count, wchar_t** argv, const CommandLineTargets& targets) {
    TestSettingsData& settings = *targets.settings;
    CommandLineRequestData& request = *targets.request;
    settings.streamCount = 1;
    targets.logPath[0] = L'\0';

    for (int i = 1; i < count; ++i) {
        const wchar_t* element = argv[i];
        if (element[0] != L'-' && element[0] != L'/')
            continue;
        const wchar_t letter = element[1];
        const bool hasValue = i + 1 < count;
        const wchar_t* value = hasValue ? argv[i + 1] : nullptr;
        switch (letter) {
        case L'?':
        case L'H':
        case L'h':
            request.exitAfterTest = false; // no test runs after the help box
            return false;
        case L'B':
        case L'b':
            if (hasValue)
                settings.blockSize = static_cast<uint32_t>(parseDecimal(value)) << 10;
            break;
        case L'D':
        case L'd':
            if (letter == L'D' && wcscmp(element + 2, L"ESTROYDATA") == 0) {
                request.destroyData = true;
                continue;
            }
            if (hasValue) {
                request.driveTooLong = !fits(value, REQUEST_DRIVE_UNITS);
                storeDrive(request.drive, request.driveTooLong ? L"" : value);
            }
            break;
        case L'L':
        case L'l':
            request.log = true;
            request.logTooLong = false;
            // Its value is optional: a switch right after it is the next switch, not a name.
            if (!hasValue || value[0] == L'-' || value[0] == L'/')
                continue;
            if (fits(value, LOG_PATH_UNITS)) {
                CopyBounded(targets.logPath, LOG_PATH_UNITS, value);
            } else {
                targets.logPath[0] = L'\0';
                request.log = false; // never the default file in place of the named one
                request.logTooLong = true;
            }
            break;
        case L'J':
        case L'j':
            if (hasValue) {
                request.reportTooLong = !fits(value, REQUEST_REPORT_UNITS);
                CopyBounded(request.report, REQUEST_REPORT_UNITS,
                            request.reportTooLong ? L"" : value);
            }
            break;
        case L'O':
        case L'o':
            if (hasValue)
                settings.startPercent = static_cast<uint32_t>(parseDecimal(value));
            break;
        case L'P':
        case L'p':
            if (hasValue)
                settings.streamCount = clampStreams(parseDecimal(value));
            break;
        case L'R':
        case L'r':
            request.modeCode = MODE_READ;
            continue;
        case L'T':
        case L't':
            if (hasValue)
                settings.duration = static_cast<uint32_t>(parseDecimal(value));
            break;
        case L'W':
        case L'w':
            request.modeCode = writeModeCode(element);
            continue;
        case L'X':
        case L'x':
            request.exitAfterTest = true;
            continue;
        case L'Z':
        case L'z':
            if (hasValue) {
                request.fileTooLong = !fits(value, REQUEST_FILE_UNITS);
                CopyBounded(request.file, REQUEST_FILE_UNITS, request.fileTooLong ? L"" : value);
            }
            break;
        default:
            continue;
        }
        if (hasValue)
            ++i; // the value is consumed whatever it holds
    }
    if (request.modeCode == 0)
        request.exitAfterTest = false;
    return true;
}

namespace {

void rebindStream(DWORD which, const wchar_t* device, DWORD access, DWORD share, int fd,
                  const char* mode) {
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
    rebindStream(STD_OUTPUT_HANDLE, L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, 1, "w");
    rebindStream(STD_INPUT_HANDLE, L"CONIN$", GENERIC_READ, FILE_SHARE_READ, 0, "r");
    rebindStream(STD_ERROR_HANDLE, L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, 2, "w");
    return allocated;
}
