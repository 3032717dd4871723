#include "crash/crash_log.h"

#include "common/version_block.h"

#include "common/owned.h"
#include "common/system_functions.h"
#include "common/text.h"
#include "crash/crash_state.h"
#include "crash/guarded_call.h"
#include "common/target_path.h"
#include "crash/crash_heap.h"

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <cwchar>

namespace {

bool isTrimmed(unsigned c) {
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

template <typename Char> void trimInPlace(Char* text) {
    size_t length = 0;
    while (text[length])
        ++length;
    while (length > 0 && isTrimmed(static_cast<unsigned>(text[length - 1])))
        --length;
    text[length] = 0;
    size_t start = 0;
    while (start < length && isTrimmed(static_cast<unsigned>(text[start])))
        ++start;
    if (start > 0)
        memmove(text, text + start, (length - start + 1) * sizeof(Char));
}

void fileVersionParts(uint64_t version, int parts[4]) {
    parts[0] = static_cast<int>((version >> 48) & 0xFFFF);
    parts[1] = static_cast<int>((version >> 32) & 0xFFFF);
    parts[2] = static_cast<int>((version >> 16) & 0xFFFF);
    parts[3] = static_cast<int>(version & 0xFFFF);
}

// One string of the version block's first translation, converted within capacity; a value
// that does not fit leaves the text empty.
void queryVersionString(const void* block, unsigned language, unsigned codePage, const char* name,
                        wchar_t* out, size_t capacity) {
    char key[64];
    FormatBoundedNarrow(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", language, codePage,
                        name);
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, key, reinterpret_cast<void**>(&value), &length) || !value)
        return;
    int units = MultiByteToWideChar(ansiCodePage, 0, value, -1, out, static_cast<int>(capacity));
    if (units == 0)
        out[0] = 0;
}

void appendBounded(wchar_t* dest, const wchar_t* source) {
    AppendBounded(dest, CRASH_PATH_UNITS, source);
}

void copyNarrow(char* dest, size_t capacity, const char* source) {
    size_t i = 0;
    for (; i + 1 < capacity && source[i]; ++i)
        dest[i] = source[i];
    dest[i] = 0;
}

const wchar_t* fileNamePart(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

void buildLogPath(CrashRecord& record, const wchar_t* programPath) {
    // A temporary folder too long for the buffer counts as none: nothing was written.
    DWORD length = GetTempPathW(CRASH_PATH_UNITS, record.logPath);
    if (length != 0 && length < CRASH_PATH_UNITS) {
        CreateDirectoryW(record.logPath, nullptr);
        appendBounded(record.logPath, fileNamePart(programPath));
    } else {
        CopyBounded(record.logPath, CRASH_PATH_UNITS, programPath);
    }
    appendBounded(record.logPath, L" CrashLog.txt");
}

void appendMemoryLine(CrashRecord& record) {
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    auto statusEx = reinterpret_cast<BOOL(WINAPI*)(MEMORYSTATUSEX*)>(
        kernel ? GetProcAddress(kernel, "GlobalMemoryStatusEx") : nullptr);
    if (statusEx) {
        MEMORYSTATUSEX status{};
        status.dwLength = 64;
        if (statusEx(&status)) {
            AppendCrashText(record, L"MemoryAvail: p=%iMB pf=%iMB v=%iMB ev=%iMB\r\n",
                            static_cast<int>(status.ullAvailPhys >> 20),
                            static_cast<int>(status.ullAvailPageFile >> 20),
                            static_cast<int>(status.ullAvailVirtual >> 20),
                            static_cast<int>(status.ullAvailExtendedVirtual >> 20));
            return;
        }
    }
    auto status32 = reinterpret_cast<void(WINAPI*)(MEMORYSTATUS*)>(
        kernel ? GetProcAddress(kernel, "GlobalMemoryStatus") : nullptr);
    if (!status32)
        return;
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    status32(&status);
    AppendCrashText(record, L"MemoryAvail: p=%iMB pf=%iMB v=%iMB\r\n",
                    static_cast<int>(status.dwAvailPhys >> 20),
                    static_cast<int>(status.dwAvailPageFile >> 20),
                    static_cast<int>(status.dwAvailVirtual >> 20));
}

void windowsVersionText(char* buffer) {
    buffer[0] = 0;
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExA(&info))
        FormatWindowsVersion(info, buffer);
}

void browserVersionText(char* buffer, size_t capacity) {
    buffer[0] = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    wchar_t value[32] = {};
    DWORD bytes = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
        ERROR_SUCCESS) {
        value[std::size(value) - 1] = 0;
        TrimWhitespace(value);
        ConvertToAnsi(value, buffer, capacity);
    }
    RegCloseKey(key);
}

void writeMinidumpWithDbgHelp(CrashRecord& record) {
    wchar_t path[CRASH_PATH_UNITS];
    if (GetSystemDirectoryW(path, CRASH_PATH_UNITS) == 0)
        path[0] = 0;
    path[CRASH_PATH_UNITS - 1] = 0;
    AppendBounded(path, CRASH_PATH_UNITS, L"\\dbghelp.dll");
    HMODULE dbghelp = LoadLibraryW(path);
    if (!dbghelp)
        return;
    auto writeDump =
        reinterpret_cast<MiniDumpWriteDumpFn>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
    if (writeDump) {
        // A dump written under an impersonated token could end up unreadable for the user.
        HMODULE advapi = GetModuleHandleW(L"advapi32");
        auto revert = reinterpret_cast<BOOL(WINAPI*)()>(
            advapi ? GetProcAddress(advapi, "RevertToSelf") : nullptr);
        if (revert)
            revert();
        WriteMinidump(record, writeDump);
    }
    FreeLibrary(dbghelp);
}

constexpr DWORD DUMP_WAIT_MS = 60000; // long enough for a large dump, short of a hang
constexpr DWORD HELPER_STOP_WAIT_MS = 5000;

void callWriteDump(void* argument) {
    auto* call = static_cast<DumpCall*>(argument);
    call->result = call->writeDump(GetCurrentProcess(), GetCurrentProcessId(), call->file,
                                   MiniDumpNormal, &call->exception, nullptr, nullptr);
}

DWORD WINAPI dumpHelperMain(void* argument) {
    auto* helper = static_cast<DumpHelper*>(argument);
    for (;;) {
        if (WaitForSingleObject(helper->wake, INFINITE) != WAIT_OBJECT_0 || helper->quit)
            return 0;
        // A fault inside the dump writer fails the dump, never the program.
        if (!RunGuarded(callWriteDump, &helper->call, nullptr))
            helper->call.result = FALSE;
        SetEvent(helper->done);
    }
}

// The helper started at crash time when none was ready. Process-wide rather than on the
// stack: a helper that never comes back must not be left pointing into a dead frame.
DumpHelper crashTimeHelper;

// Owns the crash-time helper for one dump.
struct OwnedDumpHelper {
    DumpHelper& helper;
    ~OwnedDumpHelper() { StopDumpHelper(helper); }
};

// Writes the dump on helper's thread and waits for it. False when the helper did not answer;
// then it is marked stuck and keeps the file.
bool dumpOnHelper(DumpHelper& helper, const DumpCall& call) {
    helper.call = call;
    SetEvent(helper.wake);
    if (WaitForSingleObject(helper.done, DUMP_WAIT_MS) != WAIT_OBJECT_0) {
        helper.stuck = true;
        return false;
    }
    return helper.call.result != FALSE;
}

} // namespace

bool StartDumpHelper(DumpHelper& helper) {
    if (helper.thread)
        return !helper.stuck;
    helper.quit = false;
    helper.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    helper.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (helper.wake && helper.done)
        helper.thread = CreateThread(nullptr, 0, dumpHelperMain, &helper, 0, nullptr);
    if (helper.thread)
        return true;
    if (helper.wake)
        CloseHandle(helper.wake);
    if (helper.done)
        CloseHandle(helper.done);
    helper = DumpHelper{};
    return false;
}

void StopDumpHelper(DumpHelper& helper) {
    if (!helper.thread || helper.stuck)
        return;
    helper.quit = true;
    SetEvent(helper.wake);
    WaitForSingleObject(helper.thread, HELPER_STOP_WAIT_MS);
    CloseHandle(helper.thread);
    CloseHandle(helper.wake);
    CloseHandle(helper.done);
    helper = DumpHelper{};
}

void AppendCrashText(CrashRecord& record, const wchar_t* format, ...) {
    auto* scratch = static_cast<wchar_t*>(CrashAlloc(CRASH_TEXT_UNITS * sizeof(wchar_t)));
    if (!scratch)
        return;
    va_list args;
    va_start(args, format);
    FormatBoundedV(scratch, CRASH_TEXT_UNITS, format, args);
    va_end(args);
    constexpr int32_t TERMINATOR_BYTES = sizeof(wchar_t);
    constexpr int32_t GROWTH_STEP_BYTES = 4096; // the text grows in whole pages
    int32_t n = static_cast<int32_t>(wcslen(scratch) * sizeof(wchar_t));
    if (record.length + n + TERMINATOR_BYTES > record.capacity) {
        int32_t capacity = (record.capacity + n + TERMINATOR_BYTES + GROWTH_STEP_BYTES - 1) /
                           GROWTH_STEP_BYTES * GROWTH_STEP_BYTES;
        void* grown = CrashReAlloc(record.text, capacity);
        if (!grown) {
            // What was gathered so far is dropped; a later append starts afresh.
            CrashFree(record.text);
            record.text = nullptr;
            record.capacity = record.length = 0;
        } else {
            record.text = static_cast<wchar_t*>(grown);
            record.capacity = capacity;
        }
    }
    if (record.text) {
        memcpy(reinterpret_cast<char*>(record.text) + record.length, scratch, n + TERMINATOR_BYTES);
        record.length += n;
    }
    CrashFree(scratch);
}

void FreeCrashText(CrashRecord& record) {
    CrashFree(record.text);
    record.text = nullptr;
    record.capacity = record.length = 0;
}

void TrimWhitespace(wchar_t* text) {
    trimInPlace(text);
}
void TrimWhitespaceNarrow(char* text) {
    trimInPlace(text);
}

void FormatLogTime(const SYSTEMTIME& time, wchar_t* buffer) {
    constexpr size_t UNITS = 64;
    buffer[0] = 0;
    if (GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, L"yyyy-MM-dd", buffer, UNITS) == 0)
        buffer[0] = 0;
    buffer[UNITS - 1] = 0;
    TrimWhitespace(buffer);
    AppendBounded(buffer, UNITS, L" ");
    wchar_t clock[16] = {};
    if (GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, L"HH:mm:ss", clock,
                       static_cast<int>(std::size(clock))) == 0)
        clock[0] = 0;
    clock[std::size(clock) - 1] = 0;
    if (clock[0]) {
        TrimWhitespace(clock);
        AppendBounded(buffer, UNITS, clock);
    }
}

void LinkStampToLocalTime(uint32_t stamp, tm* out) {
    memset(out, 0, sizeof *out);
    // Stamps with the top bit set lie beyond the signed 32-bit range that _localtime32_s takes;
    // they are read as unsigned seconds (dates after January 2038) rather than dropped.
    if (stamp & 0x80000000u) {
        __time64_t wide = stamp;
        if (_localtime64_s(out, &wide) != 0)
            memset(out, 0, sizeof *out);
        return;
    }
    __time32_t narrow = static_cast<__time32_t>(stamp);
    if (_localtime32_s(out, &narrow) != 0)
        memset(out, 0, sizeof *out);
}

void ReadLinkTime(const void* imageBase, tm* out) {
    memset(out, 0, sizeof *out);
    if (!imageBase)
        return;
    // The header of a module may be unmapped or damaged by the time a crash is reported.
    const auto* base = static_cast<const uint8_t*>(imageBase);
    LONG headerOffset = 0;
    uint32_t stamp = 0;
    if (!ReadMemorySafely(base + offsetof(IMAGE_DOS_HEADER, e_lfanew), &headerOffset,
                          sizeof headerOffset))
        return;
    if (!ReadMemorySafely(base + headerOffset + offsetof(IMAGE_NT_HEADERS, FileHeader) +
                              offsetof(IMAGE_FILE_HEADER, TimeDateStamp),
                          &stamp, sizeof stamp))
        return;
    LinkStampToLocalTime(stamp, out);
}

uint64_t QueryVersionInfo(const wchar_t* path, wchar_t* description, size_t descriptionUnits,
                          wchar_t* product, size_t productUnits) {
    if (description && descriptionUnits)
        description[0] = 0;
    if (product && productUnits)
        product[0] = 0;
    // Armed, the reporter has the heap already; the call only creates it for unarmed callers.
    const VersionBlock version(path, CreateCrashHeap());
    if (!version.valid())
        return 0;
    const void* block = version.data();
    bool wantDescription = description && descriptionUnits;
    bool wantProduct = product && productUnits;
    if (wantDescription || wantProduct) {
        uint16_t* translation = nullptr;
        UINT length = 0;
        if (VerQueryValueA(const_cast<void*>(block), "\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length) &&
            translation && length >= 2 * sizeof(uint16_t)) { // language and code page
            if (wantDescription)
                queryVersionString(block, translation[0], translation[1], "FileDescription",
                                   description, descriptionUnits);
            if (wantProduct)
                queryVersionString(block, translation[0], translation[1], "ProductName", product,
                                   productUnits);
        }
    }
    return version.fixedVersion();
}

void AppendVersionLine(CrashRecord& record, uint64_t version, const tm& linkTime) {
    int parts[4];
    fileVersionParts(version, parts);
    AppendCrashText(record, L"%sVer: %i.%i.%i.%i,  %sDateTime: %04i-%02i-%02i %02i:%02i:%02i\r\n",
                    L"Mod", parts[0], parts[1], parts[2], parts[3], L"Mod", linkTime.tm_year + 1900,
                    linkTime.tm_mon + 1, linkTime.tm_mday, linkTime.tm_hour, linkTime.tm_min,
                    linkTime.tm_sec);
}

void AppendProcessLine(CrashRecord& record, DWORD processId, DWORD threadId) {
    AppendCrashText(record, L"ProcessID: %u,  ThreadID: %u\r\n", processId, threadId);
}

void AppendSystemLine(CrashRecord& record, const char* windowsVersion, const char* ieVersion) {
    AppendCrashText(record, L"WinVer: %S,  IEVer: %S\r\n", windowsVersion, ieVersion);
}

void AppendModuleLine(CrashRecord& record, const char* name, uintptr_t base, uint32_t size,
                      uint64_t version, const tm& linkTime, const wchar_t* product,
                      const wchar_t* description) {
    int parts[4];
    fileVersionParts(version, parts);
    AppendCrashText(
        record, L"\t%S: 0x%08x-0x%08x %i.%i.%i.%i %04i-%02i-%02i %02i:%02i:%02i %s %s\r\n", name,
        static_cast<unsigned>(base), static_cast<unsigned>(base + size), parts[0], parts[1],
        parts[2], parts[3], linkTime.tm_year + 1900, linkTime.tm_mon + 1, linkTime.tm_mday,
        linkTime.tm_hour, linkTime.tm_min, linkTime.tm_sec, product, description);
}

void FormatWindowsVersion(const OSVERSIONINFOA& info, char* buffer) {
    DWORD major = info.dwMajorVersion;
    DWORD minor = info.dwMinorVersion;
    DWORD build = info.dwBuildNumber;
    // Windows 9x packs its version into the build number. A 64-bit build never runs there;
    // the branch stays deliberately so that the line reads the same on every system.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        major = (info.dwBuildNumber >> 24) & 0xFF;
        minor = (info.dwBuildNumber >> 16) & 0xFF;
        build = info.dwBuildNumber & 0xFFFF;
    }
    char servicePack[sizeof info.szCSDVersion + 1];
    memcpy(servicePack, info.szCSDVersion, sizeof info.szCSDVersion);
    servicePack[sizeof info.szCSDVersion] = 0;
    TrimWhitespaceNarrow(servicePack);
    FormatBoundedNarrow(buffer, WINDOWS_VERSION_BYTES, "%i.%i (b%i)%s%s", static_cast<int>(major),
                        static_cast<int>(minor), static_cast<int>(build), servicePack[0] ? " " : "",
                        servicePack);
}

void AppendProgramLines(CrashRecord& record, const wchar_t* programPath) {
    AppendCrashText(record, L"%sName: %s\r\n", L"Mod", programPath);
    uint64_t version = QueryVersionInfo(programPath, nullptr, 0, nullptr, 0);
    tm linkTime;
    ReadLinkTime(GetModuleHandleW(programPath), &linkTime);
    AppendVersionLine(record, version, linkTime);
}

void WriteMinidump(CrashRecord& record, MiniDumpWriteDumpFn writeDump) {
    wchar_t folder[CRASH_PATH_UNITS];
    // A folder name too long for the buffer is reported by its length, with nothing written.
    DWORD length = GetTempPathW(CRASH_PATH_UNITS, folder);
    if (length == 0 || length >= CRASH_PATH_UNITS)
        folder[0] = 0;
    CreateDirectoryW(folder, nullptr);
    wchar_t path[CRASH_PATH_UNITS];
    if (GetTempFileNameW(folder, L"dmp", 0, path) == 0)
        return;
    FileHandle file(
        openWithRetry(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 10000));
    bool written = false;
    if (file) {
        DumpCall call{writeDump, file.get(), {}, FALSE};
        call.exception.ThreadId = GetCurrentThreadId();
        call.exception.ExceptionPointers = record.exceptionPointers;
        call.exception.ClientPointers = FALSE;
        DumpHelper& ready = CrashReporter.dumpHelper;
        OwnedDumpHelper ownHelper{crashTimeHelper};
        if (ready.thread && !ready.stuck) {
            written = dumpOnHelper(ready, call);
        } else if (StartDumpHelper(ownHelper.helper)) {
            written = dumpOnHelper(ownHelper.helper, call);
        } else {
            // No thread to spare: a dump from this thread is still better than none.
            written = RunGuarded(callWriteDump, &call, nullptr) && call.result;
        }
        // A stuck writer still holds the file; it is left to it.
        if (ready.stuck || ownHelper.helper.stuck) {
            file.release();
            return;
        }
        file.reset();
    }
    if (!written) {
        DeleteFileW(path);
        return;
    }
    AppendCrashText(record, L"DmpFile: %s\r\n", path);
    if (record.dumpPath[0] == 0)
        CopyBounded(record.dumpPath, CRASH_PATH_UNITS, path);
}

void BuildCrashLog(CrashRecord& record, EXCEPTION_POINTERS* pointers) {
    memset(&record, 0, sizeof record);
    record.exceptionPointers = pointers;
    wchar_t programPath[CRASH_PATH_UNITS];
    if (GetModuleFileNameW(CrashReporter.programInstance, programPath, CRASH_PATH_UNITS) == 0)
        programPath[0] = 0;
    programPath[CRASH_PATH_UNITS - 1] = 0;
    buildLogPath(record, programPath);

    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t timeText[64];
    FormatLogTime(now, timeText);
    AppendCrashText(record, L"LogDateTime: %s\r\n", timeText);
    FormatLogTime(CrashReporter.programStartTime, timeText);
    AppendCrashText(record, L"ProgStartTime: %s\r\n", timeText);
    AppendCrashText(record, L"LogFile: %s\r\n", record.logPath);
    AppendProgramLines(record, programPath);
    AppendProcessLine(record, GetCurrentProcessId(), GetCurrentThreadId());
    // Whoever reads the report should know that another filter may have taken faults before.
    if (CrashReporter.filterLockOff)
        AppendCrashText(record, L"FilterLock: off\r\n");
    appendMemoryLine(record);
    char windowsVersion[128];
    char ieVersion[64];
    windowsVersionText(windowsVersion);
    browserVersionText(ieVersion, sizeof ieVersion);
    AppendSystemLine(record, windowsVersion, ieVersion);
    writeMinidumpWithDbgHelp(record);
}

void AppendModuleList(CrashRecord& record) {
    FileHandle snapshot; // the Toolhelp calls answer INVALID_HANDLE_VALUE for none
    if (CrashReporter.createToolhelp32Snapshot && CrashReporter.module32First &&
        CrashReporter.module32Next)
        snapshot.reset(
            CrashReporter.createToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId()));
    AppendCrashText(record, L"ModuleList:\r\n");
    if (!snapshot)
        return;
    const uint8_t* faultAddress = nullptr;
    if (record.exceptionPointers && record.exceptionPointers->ExceptionRecord)
        faultAddress = static_cast<const uint8_t*>(
            record.exceptionPointers->ExceptionRecord->ExceptionAddress);
    tagMODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = CrashReporter.module32First(snapshot.get(), &entry); more;
         more = CrashReporter.module32Next(snapshot.get(), &entry)) {
        wchar_t path[CRASH_PATH_UNITS];
        if (GetModuleFileNameW(entry.hModule, path, CRASH_PATH_UNITS) == 0)
            path[0] = 0;
        path[CRASH_PATH_UNITS - 1] = 0;
        wchar_t description[256];
        wchar_t product[256];
        uint64_t version = QueryVersionInfo(path, description, std::size(description), product,
                                            std::size(product));
        tm linkTime;
        ReadLinkTime(entry.modBaseAddr, &linkTime);
        entry.szModule[sizeof entry.szModule - 1] = 0;
        AppendModuleLine(record, entry.szModule, reinterpret_cast<uintptr_t>(entry.modBaseAddr),
                         entry.modBaseSize, version, linkTime, product, description);
        if (faultAddress && record.faultModule[0] == 0 && faultAddress >= entry.modBaseAddr &&
            faultAddress < entry.modBaseAddr + entry.modBaseSize)
            copyNarrow(record.faultModule, sizeof record.faultModule, entry.szModule);
    }
}
