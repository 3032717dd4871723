#include "crash/crash_reporter.h"

#include "crash/crash_log.h"
#include "crash/crash_upload.h"
#include "crash/guarded_call.h"

#include <cstdlib>
#include <cstring>

// MinGW builds carry no run-time error checks (there is no /RTC in GCC), so the run-time
// library never calls a run-time-check report function and none is installed here.

CrashReporterState CrashReporter;

namespace {

constexpr SIZE_T RESERVE_BYTES = 0x20000;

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

void GuardFilter(EXCEPTION_POINTERS* pointers) {
    ReportCrash(pointers);
}

} // namespace

uint8_t* FilterEntryAddress() {
    // With MinGW the address of an imported function is what its import slot holds.
    return reinterpret_cast<uint8_t*>(&SetUnhandledExceptionFilter);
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
}

void ArmCrashReporter() {
    if (InterlockedIncrement(&CrashReporter.armCount) != 1)
        return;
    // Registered before the entry is redirected, which would swallow this very call.
    SetUnhandledExceptionFilter(TopLevelFilter);
    if (!CrashReporter.entryRedirected)
        redirectFilterEntry();
    if (!CrashReporter.invalidParameterHandlerReplaced) {
        CrashReporter.previousInvalidParameterHandler =
            SetCrtInvalidParameterHandler(InvalidParameterHandler);
        CrashReporter.invalidParameterHandlerReplaced = true;
    }
    if (!CrashReporter.reserveBlock)
        CrashReporter.reserveBlock = LocalAlloc(LMEM_MOVEABLE, RESERVE_BYTES);
}

void DisarmCrashReporter() {
    if (InterlockedDecrement(&CrashReporter.armCount) != 0)
        return;
    if (CrashReporter.reserveBlock) {
        LocalFree(CrashReporter.reserveBlock);
        CrashReporter.reserveBlock = nullptr;
    }
    if (CrashReporter.invalidParameterHandlerReplaced) {
        SetCrtInvalidParameterHandler(CrashReporter.previousInvalidParameterHandler);
        CrashReporter.invalidParameterHandlerReplaced = false;
    }
    if (CrashReporter.entryRedirected)
        restoreFilterEntry();
    // After the entry is back, so that this call reaches the system.
    SetUnhandledExceptionFilter(nullptr);
}

void ReportCrash(EXCEPTION_POINTERS* pointers) {
    DisarmCrashReporter();
    CrashRecord record;
    BuildCrashLog(record, pointers);
    AppendModuleList(record);
    AppendCrashText(record, L"\r\n");
    if (record.text)
        SubmitCrashReport(record);
    ArmCrashReporter();
}

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers) {
    ReportCrash(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

void __cdecl InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                     uintptr_t) {
    // The deliberate fault gives the report an exception record and a context to dump.
    RunGuarded(StoreZeroAtNull, nullptr, GuardFilter);
}
