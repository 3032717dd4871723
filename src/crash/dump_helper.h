// The thread that writes a minidump for a faulting thread, kept ready while the reporter is
// armed (its work is in crash_log.cpp).
#pragma once
#include <windows.h>
#include <dbghelp.h>

using MiniDumpWriteDumpFn = decltype(&MiniDumpWriteDump);

// One MiniDumpWriteDump call, as the faulting thread hands it to the dump helper.
struct DumpCall {
    MiniDumpWriteDumpFn writeDump;
    HANDLE file;
    MINIDUMP_EXCEPTION_INFORMATION exception; // names the faulting thread and its fault
    BOOL result;
};

// A thread that writes the minidump while the faulting thread waits: a dump written by the
// faulting thread itself records that thread's stack as the dump writer left it, not as it
// stood at the fault. Kept ready while the reporter is armed, since a thread may not be
// creatable at crash time.
struct DumpHelper {
    HANDLE thread;
    HANDLE wake; // auto-reset: a call (or the order to end) is waiting
    HANDLE done; // auto-reset: the call has returned
    volatile bool quit;
    bool stuck; // a call never came back: the helper is left alone, with its handles
    DumpCall call;
};

// Starts helper's thread, unless it runs already. False when it could not be started.
bool StartDumpHelper(DumpHelper& helper);
// Ends and waits for helper's thread, and closes its handles (a stuck helper is left).
void StopDumpHelper(DumpHelper& helper);
