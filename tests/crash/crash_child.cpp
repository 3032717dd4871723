// A program that installs the crash reporter and then fails on purpose, for the crash tests.
// Usage: crash_child <mode> <port>   (port 0: upload to the built-in server)
//   fault: a worker thread faults;  invalid: an invalid parameter reaches the run-time library;
//   kernelbase: kernelbase's SetUnhandledExceptionFilter is called, then a worker faults;
//   twofaults: two workers fault at the same moment;
//   handled: a guarded routine meets a fault that the system handles itself.
#include "crash/crash_heap.h"
#include "crash/crash_reporter.h"
#include "crash/crash_upload.h"
#include "crash/guarded_call.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

LONG WINAPI otherFilter(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI faultingWorker(void*) {
    StoreZeroAtNull(nullptr); // unguarded: a genuine access violation on this thread
    return 0;
}

HANDLE startTogether;

DWORD WINAPI faultTogether(void*) {
    WaitForSingleObject(startTogether, INFINITE);
    StoreZeroAtNull(nullptr);
    return 0;
}

// Waits for workers that should have ended the process with their faults.
int faultIn(int workers, LPTHREAD_START_ROUTINE routine) {
    HANDLE threads[2] = {};
    for (int i = 0; i < workers; ++i)
        threads[i] = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
    if (startTogether)
        SetEvent(startTogether);
    WaitForMultipleObjects(workers, threads, TRUE, INFINITE);
    return 5;
}

using SetFilterFn = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

// 0: the filter could not be replaced that way; 6: kernelbase's export is missing.
int replaceThroughKernelbase() {
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase");
    auto set = reinterpret_cast<SetFilterFn>(
        kernelbase ? GetProcAddress(kernelbase, "SetUnhandledExceptionFilter") : nullptr);
    if (!set)
        return 6;
    return set(otherFilter) == nullptr ? 0 : 7;
}

void probeBadAddress(void*) {
    IsBadReadPtr(reinterpret_cast<const void*>(0x10), 4);
}

void reportFault(EXCEPTION_POINTERS* pointers) {
    ReportCrash(pointers);
}

bool armedAsInstalled() {
    return CrashReporter.armCount == 1 && CrashHeap() && CrashReporter.entryRedirected &&
           SetUnhandledExceptionFilter(otherFilter) == nullptr;
}

// 0: reported and still running armed; 2: the function did not return its error;
// 3: the handler was not the reporter's; 4: not armed again afterwards.
int passInvalidParameter() {
    char target[4];
    errno_t result = strcpy_s(nullptr, sizeof target, "abc");
    if (result != EINVAL)
        return 2;
    if (!CrtRoutesInvalidParameters()) {
        // This run-time library reports invalid parameters to no handler (Wine's msvcrt):
        // make the report it would make, through the handler that is installed.
        InvalidParameterHandlerFn installed = SetCrtInvalidParameterHandler(nullptr);
        SetCrtInvalidParameterHandler(installed);
        if (installed != InvalidParameterHandler)
            return 3;
        installed(nullptr, nullptr, nullptr, 0, 0);
    }
    return armedAsInstalled() ? 0 : 4;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 1;
    static char host[] = "127.0.0.1";
    uint16_t port = static_cast<uint16_t>(wcstoul(argv[2], nullptr, 10));
    if (port)
        SetCrashUploadTarget(host, port);
    InstallCrashReporter();
    int status = 1;
    if (wcscmp(argv[1], L"fault") == 0) {
        status = faultIn(1, faultingWorker);
    } else if (wcscmp(argv[1], L"kernelbase") == 0) {
        status = replaceThroughKernelbase();
        if (status == 0)
            status = faultIn(1, faultingWorker);
    } else if (wcscmp(argv[1], L"twofaults") == 0) {
        startTogether = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        status = faultIn(2, faultTogether);
    } else if (wcscmp(argv[1], L"handled") == 0) {
        status = RunGuarded(probeBadAddress, nullptr, reportFault) && armedAsInstalled() ? 0 : 8;
    } else if (wcscmp(argv[1], L"invalid") == 0) {
        status = passInvalidParameter();
    }
    RemoveCrashReporter();
    return status;
}
