#include "crash/crash_reporter.h"

#include "crash/crash_heap.h"
#include "crash/crash_log.h"
#include "crash/crash_upload.h"
#include "crash/guarded_call.h"

#include <cstdlib>
#include <cstring>

// MinGW builds carry no run-time error checks (there is no /RTC in GCC), so the run-time
// library never calls a run-time-check report function and none is installed here.

CrashReporterState CrashReporter;

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI NullFilterStub(LPTOP_LEVEL_EXCEPTION_FILTER) {
    return nullptr;
}

using SetterFn = InvalidParameterHandlerFn(__cdecl*)(InvalidParameterHandlerFn);

SetterFn crtSetter() {
    // The setter of the msvcrt.dll the program runs on, where it has one; MinGW's link-time
    // setter only keeps the handler in a variable of its own that msvcrt never reads.
    HMODULE crt = GetModuleHandleW(L"msvcrt");
    FARPROC exported = crt ? GetProcAddress(crt, "_set_invalid_parameter_handler") : nullptr;
    if (exported)
        return reinterpret_cast<SetterFn>(exported);
    return reinterpret_cast<SetterFn>(&_set_invalid_parameter_handler);
}

void writeEntry(uint8_t* entry, const uint8_t* bytes) {
    memcpy(entry, bytes, ENTRY_PATCH_SIZE);
    FlushInstructionCache(GetCurrentProcess(), entry, ENTRY_PATCH_SIZE);
}

void redirectFilterEntry() {
    uint8_t* entry = FilterEntryAddress();
    // Overwriting the start of the next function would break whoever calls it; without the
    // room the filter is left unprotected, and the crash log says so.
    if (!EntryHasRoomForRedirect(entry))
        return;
    DWORD oldProtection = 0;
    if (!VirtualProtect(entry, ENTRY_PATCH_SIZE, PAGE_EXECUTE_READWRITE, &oldProtection))
        return;
    memcpy(CrashReporter.savedEntryBytes, entry, ENTRY_PATCH_SIZE);
    // jmp qword ptr [rip+0], followed by the stub's absolute address.
    uint8_t jump[ENTRY_PATCH_SIZE] = {0xFF, 0x25, 0, 0, 0, 0};
    uintptr_t stub = reinterpret_cast<uintptr_t>(&NullFilterStub);
    memcpy(jump + 6, &stub, sizeof stub);
    writeEntry(entry, jump);
    CrashReporter.entryAddress = entry;
    CrashReporter.entryRedirected = true;
    VirtualProtect(entry, ENTRY_PATCH_SIZE, oldProtection, &oldProtection);
}

void restoreFilterEntry() {
    uint8_t* entry = CrashReporter.entryAddress;
    DWORD oldProtection = 0;
    if (!VirtualProtect(entry, ENTRY_PATCH_SIZE, PAGE_EXECUTE_READWRITE, &oldProtection))
        return; // the redirection stays; SetUnhandledExceptionFilter(null) then changes nothing
    writeEntry(entry, CrashReporter.savedEntryBytes);
    CrashReporter.entryRedirected = false;
    VirtualProtect(entry, ENTRY_PATCH_SIZE, oldProtection, &oldProtection);
}

void disarm(bool keepDumpHelper) {
    if (InterlockedDecrement(&CrashReporter.armCount) != 0)
        return;
    if (!keepDumpHelper)
        StopDumpHelper(CrashReporter.dumpHelper);
    if (CrashReporter.invalidParameterHandlerReplaced) {
        SetCrtInvalidParameterHandler(CrashReporter.previousInvalidParameterHandler);
        CrashReporter.invalidParameterHandlerReplaced = false;
    }
    if (CrashReporter.entryRedirected)
        restoreFilterEntry();
    // After the entry is back, so that this call reaches the system.
    SetUnhandledExceptionFilter(nullptr);
}

// One report at a time. False for a fault inside this thread's own report, which takes the
// system's way; another thread's report is waited for.
bool enterReport() {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    constexpr DWORD POLL_MS = 10;
    for (;;) {
        LONG owner = InterlockedCompareExchange(&CrashReporter.reportOwner, self, 0);
        if (owner == 0)
            return true;
        if (owner == self)
            return false;
        Sleep(POLL_MS);
    }
}

void leaveReport() {
    InterlockedExchange(&CrashReporter.reportOwner, 0);
}

// A fault that comes after an unhandled one was reported belongs to a process on its way out:
// one report of the two is what the user is asked about, and this thread waits for the end.
[[noreturn]] void awaitProcessEnd() {
    for (;;)
        Sleep(INFINITE);
}

void report(EXCEPTION_POINTERS* pointers, bool unhandled) {
    if (!enterReport())
        return;
    if (CrashReporter.fatalReported) {
        leaveReport();
        awaitProcessEnd();
    }
    disarm(true);
    // Still registered (though no longer locked) while the report runs, so that another
    // thread's fault waits for this report instead of ending the process in its middle.
    SetUnhandledExceptionFilter(TopLevelFilter);
    CrashRecord record;
    BuildCrashLog(record, pointers);
    AppendModuleList(record);
    AppendCrashText(record, L"\r\n");
    if (record.text)
        SubmitCrashReport(record);
    if (unhandled)
        CrashReporter.fatalReported = true;
    ArmCrashReporter();
    leaveReport();
}

void GuardFilter(EXCEPTION_POINTERS* pointers) {
    ReportCrash(pointers);
}

} // namespace

uint8_t* FilterEntryAddress() {
    if (CrashReporter.entryRedirected)
        return CrashReporter.entryAddress;
    // With MinGW the address of an imported function is what its import slot holds.
    return FinalJumpTarget(reinterpret_cast<uint8_t*>(&SetUnhandledExceptionFilter));
}

namespace {

// Bytes that do nothing and may stand before a thunk's jump: hot-patch padding such as
// lea rsp,[rsp+0] (48 8D A4 24 00000000), the two-byte nop 66 90 and nop 90.
int paddingLength(const uint8_t* bytes) {
    static const uint8_t leaRsp[8] = {0x48, 0x8D, 0xA4, 0x24, 0, 0, 0, 0};
    if (memcmp(bytes, leaRsp, sizeof leaRsp) == 0)
        return sizeof leaRsp;
    if (bytes[0] == 0x66 && bytes[1] == 0x90)
        return 2;
    return bytes[0] == 0x90 ? 1 : 0;
}

} // namespace

uint8_t* FinalJumpTarget(uint8_t* code) {
    constexpr int MAX_HOPS = 8;
    constexpr int MAX_PADDING = 16;
    for (int hop = 0; hop < MAX_HOPS; ++hop) {
        uint8_t bytes[MAX_PADDING + 16];
        if (!ReadMemorySafely(code, bytes, sizeof bytes))
            break;
        // Padding counts only in front of a jump: a function may well begin with it.
        int at = 0;
        for (int step; at < MAX_PADDING && (step = paddingLength(bytes + at)) > 0;)
            at += step;
        const uint8_t* op = bytes + at;
        int32_t displacement = 0;
        if (op[0] == 0xE9) {
            memcpy(&displacement, op + 1, 4);
            code += at + 5 + displacement;
            continue;
        }
        if (op[0] == 0xEB) {
            code += at + 2 + static_cast<int8_t>(op[1]);
            continue;
        }
        const int rex = (op[0] & 0xF0) == 0x40 ? 1 : 0; // as in 48 FF 25
        if (op[rex] == 0xFF && op[rex + 1] == 0x25) {
            memcpy(&displacement, op + rex + 2, 4);
            uint8_t* target = nullptr;
            if (!ReadMemorySafely(code + at + rex + 6 + displacement, &target, sizeof target) ||
                !target)
                break;
            code = target;
            continue;
        }
        break;
    }
    return code;
}

bool EntryHasRoomForRedirect(const uint8_t* entry) {
    DWORD64 imageBase = 0;
    const DWORD64 address = reinterpret_cast<uintptr_t>(entry);
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(address, &imageBase, nullptr);
    if (!function)
        return false;
    const DWORD64 begin = imageBase + function->BeginAddress;
    const DWORD64 end = imageBase + function->EndAddress;
    return address >= begin && address < end && end - address >= ENTRY_PATCH_SIZE;
}

InvalidParameterHandlerFn SetCrtInvalidParameterHandler(InvalidParameterHandlerFn handler) {
    return crtSetter()(handler);
}

bool CrtRoutesInvalidParameters() {
    HMODULE crt = GetModuleHandleW(L"msvcrt");
    return crt && GetProcAddress(crt, "_set_invalid_parameter_handler");
}

void InstallCrashReporter() {
    CrashReporter.installed = true;
    CrashReporter.programInstance = GetModuleHandleW(nullptr);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel) {
        CrashReporter.createToolhelp32Snapshot = reinterpret_cast<CreateToolhelp32SnapshotFn>(
            GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
        CrashReporter.module32First =
            reinterpret_cast<Module32FirstFn>(GetProcAddress(kernel, "Module32First"));
        CrashReporter.module32Next =
            reinterpret_cast<Module32NextFn>(GetProcAddress(kernel, "Module32Next"));
    }
    GetLocalTime(&CrashReporter.programStartTime);
    ArmCrashReporter();
}

void RemoveCrashReporter() {
    if (!CrashReporter.installed)
        return;
    CrashReporter.installed = false;
    DisarmCrashReporter();
    // Blocks of a report still running, or of another arming, live in the heap.
    if (CrashReporter.armCount == 0 && CrashReporter.reportOwner == 0)
        DestroyCrashHeap();
}

void ArmCrashReporter() {
    if (InterlockedIncrement(&CrashReporter.armCount) != 1)
        return;
    // Registered before the entry is redirected, which would swallow this very call.
    SetUnhandledExceptionFilter(TopLevelFilter);
    if (!CrashReporter.entryRedirected)
        redirectFilterEntry();
    CrashReporter.filterLockOff = !CrashReporter.entryRedirected;
    if (!CrashReporter.invalidParameterHandlerReplaced) {
        CrashReporter.previousInvalidParameterHandler =
            SetCrtInvalidParameterHandler(InvalidParameterHandler);
        CrashReporter.invalidParameterHandlerReplaced = true;
    }
    // Also the memory that a report in a process short of memory needs: the heap commits it.
    CreateCrashHeap();
    // When this fails, the report starts a helper of its own.
    StartDumpHelper(CrashReporter.dumpHelper);
}

void DisarmCrashReporter() {
    disarm(false);
}

void ReportCrash(EXCEPTION_POINTERS* pointers) {
    report(pointers, false);
}

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers) {
    report(pointers, true);
    return EXCEPTION_CONTINUE_SEARCH;
}

void __cdecl InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                     uintptr_t) {
    // The deliberate fault gives the report an exception record and a context to dump.
    RunGuarded(StoreZeroAtNull, nullptr, GuardFilter);
}
