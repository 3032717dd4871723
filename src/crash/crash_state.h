// The crash reporter's state: what arming it sets up and what a report reads.
#pragma once
#include <windows.h>
#include <tlhelp32.h>
#include <cstdint>

#include "crash/dump_helper.h"

// The redirection of SetUnhandledExceptionFilter: an absolute jump through the 8 bytes that
// follow it (FF 25 00000000, then the stub's address). A 5-byte relative jump does not reach
// from the system library to the program's image in a 64-bit process.
constexpr int ENTRY_PATCH_SIZE = 14;

using CreateToolhelp32SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using Module32FirstFn = BOOL(WINAPI*)(HANDLE, tagMODULEENTRY32*);
using Module32NextFn = BOOL(WINAPI*)(HANDLE, tagMODULEENTRY32*);
using InvalidParameterHandlerFn = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 unsigned, uintptr_t);

struct CrashReporterState {
    bool installed;
    volatile LONG armCount;
    bool entryRedirected;
    bool filterLockOff;    // the last arm left SetUnhandledExceptionFilter unredirected
    uint8_t* entryAddress; // where the redirection was written
    uint8_t savedEntryBytes[ENTRY_PATCH_SIZE];
    InvalidParameterHandlerFn previousInvalidParameterHandler;
    bool invalidParameterHandlerReplaced;
    SYSTEMTIME programStartTime;
    HMODULE programInstance;
    CreateToolhelp32SnapshotFn createToolhelp32Snapshot;
    Module32FirstFn module32First;
    Module32NextFn module32Next;
    DumpHelper dumpHelper;       // ready while armed; the report in progress keeps it
    volatile LONG reportOwner;   // id of the thread whose report runs, 0 when none
    volatile bool fatalReported; // an unhandled fault has been reported: the process is ending
};

extern CrashReporterState CrashReporter;
