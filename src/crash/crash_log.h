// The text of a crash report and the minidump beside it.
#pragma once
#include <windows.h>
#include <dbghelp.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "crash/dump_helper.h"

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
