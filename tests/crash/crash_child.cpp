// A program that installs the crash reporter and then fails on purpose, for the crash tests.
// Usage: crash_child fault|invalid <port>   (port 0: upload to the built-in server)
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

bool armedAsInstalled() {
    return CrashReporter.armCount == 1 && CrashReporter.reserveBlock &&
           CrashReporter.entryRedirected && SetUnhandledExceptionFilter(otherFilter) == nullptr;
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
        HANDLE worker = CreateThread(nullptr, 0, faultingWorker, nullptr, 0, nullptr);
        WaitForSingleObject(worker, INFINITE);
        status = 5; // the fault should have ended the process
    } else if (wcscmp(argv[1], L"invalid") == 0) {
        status = passInvalidParameter();
    }
    RemoveCrashReporter();
    return status;
}
