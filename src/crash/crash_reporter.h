// Catches unhandled faults and run-time library error reports, writes a crash report and
// offers to upload it.
#pragma once
#include <windows.h>
#include <cstdint>

#include "crash/crash_log.h"
#include "crash/crash_state.h"

void InstallCrashReporter();
void RemoveCrashReporter();
void ArmCrashReporter();
void DisarmCrashReporter();

// The address whose first bytes the redirection replaces: the final entry of
// SetUnhandledExceptionFilter, reached from the program's own import through any jump thunks
// (a system library may export it as a jump to another library's code). While redirected, the
// address that was patched.
uint8_t* FilterEntryAddress();

// Where the jumps starting at code lead: jmp rel32, jmp rel8 and jmp [rip+disp32] (with or
// without a REX prefix) are followed, a few hops at most.
uint8_t* FinalJumpTarget(uint8_t* code);

// Whether ENTRY_PATCH_SIZE bytes from entry lie inside one function, as the unwind table of
// its module tells. Without such an entry, nobody can say what the bytes overwrite.
bool EntryHasRoomForRedirect(const uint8_t* entry);

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers);
void ReportCrash(EXCEPTION_POINTERS* pointers);
void __cdecl InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                     uintptr_t);

// The invalid-parameter hook of the run-time library the program runs on: msvcrt.dll's own
// setter where that library exports one, else the link-time one. Wine's msvcrt has no setter
// and reports invalid parameters to nobody, so there the hook is only reached by calling it.
InvalidParameterHandlerFn SetCrtInvalidParameterHandler(InvalidParameterHandlerFn handler);
bool CrtRoutesInvalidParameters();
