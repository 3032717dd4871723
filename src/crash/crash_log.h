// The text of a crash report and the minidump beside it.
#pragma once
#include <windows.h>
#include <dbghelp.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Every path a crash report names or looks up (the report, the dump, modules, the system and
// temporary folders) comes from a call bounded by MAX_PATH.
constexpr size_t CRASH_PATH_UNITS = MAX_PATH;

struct CrashRecord {
    EXCEPTION_POINTERS* exceptionPointers;
    wchar_t* text; // crash heap, NUL-terminated when present
    int32_t capacity;
    int32_t length; // bytes, without the terminator
    wchar_t logPath[CRASH_PATH_UNITS];
    wchar_t dumpPath[CRASH_PATH_UNITS]; // empty when no minidump was written
    // module whose range holds the fault address, empty if none
    char faultModule[64];
};

constexpr size_t CRASH_TEXT_UNITS = 4096; // one append, terminator included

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

void AppendCrashText(CrashRecord& record, const wchar_t* format, ...);
void FreeCrashText(CrashRecord& record);

void TrimWhitespace(wchar_t* text);
void TrimWhitespaceNarrow(char* text);
void FormatLogTime(const SYSTEMTIME& time, wchar_t* buffer); // 64 units

// The link time of a loaded image as local time; all zeros when its header cannot be read or
// the stamp cannot be converted.
void ReadLinkTime(const void* imageBase, tm* out);
void LinkStampToLocalTime(uint32_t stamp, tm* out);

uint64_t QueryVersionInfo(const wchar_t* path, wchar_t* description, size_t descriptionUnits,
                          wchar_t* product, size_t productUnits);

// Single report lines, so that their exact form does not depend on the machine.
void AppendVersionLine(CrashRecord& record, uint64_t version, const tm& linkTime);
void AppendProcessLine(CrashRecord& record, DWORD processId, DWORD threadId);
void AppendSystemLine(CrashRecord& record, const char* windowsVersion, const char* ieVersion);
void AppendModuleLine(CrashRecord& record, const char* name, uintptr_t base, uint32_t size,
                      uint64_t version, const tm& linkTime, const wchar_t* product,
                      const wchar_t* description);
constexpr size_t WINDOWS_VERSION_BYTES = 128;
void FormatWindowsVersion(const OSVERSIONINFOA& info, char* buffer /* WINDOWS_VERSION_BYTES */);

void AppendProgramLines(CrashRecord& record, const wchar_t* programPath);
void WriteMinidump(CrashRecord& record, MiniDumpWriteDumpFn writeDump);
void BuildCrashLog(CrashRecord& record, EXCEPTION_POINTERS* pointers);
void AppendModuleList(CrashRecord& record);
