// Optional wide-character system functions, looked up by name at start-up. Every caller of an
// entry falls back to the 8-bit twin (text converted with ansiCodePage) when the entry is null.
// Every system this 64-bit build runs on has all of them, so the 8-bit branches never run
// here; they stay so that an entry missing on some system (an emulator, a cut-down build of
// Windows) costs the characters outside the code page, not a call through a null pointer.
#pragma once
#include <windows.h>
#include <shellapi.h>
#include <cstddef>
#include <cstdint>

// Every entry is resolved as the table has always been laid out; only GetFileVersionInfo*W,
// CreateDialogParamW, SendMessageW and ShellExecuteW are read. The others are kept on purpose,
// so that the table keeps its one known shape: do not prune them as dead code.
struct SystemFunctionTableData {
    // advapi32
    decltype(&::GetUserNameW) GetUserNameW;
    decltype(&::RegDeleteKeyW) RegDeleteKeyW;
    decltype(&::RegOpenKeyExW) RegOpenKeyExW;
    decltype(&::RegSetValueExW) RegSetValueExW;
    decltype(&::RegCreateKeyW) RegCreateKeyW;
    decltype(&::RegQueryValueExW) RegQueryValueExW;
    decltype(&::RegEnumKeyExW) RegEnumKeyExW;
    decltype(&::RegCreateKeyExW) RegCreateKeyExW;
    decltype(&::RegEnumValueW) RegEnumValueW;
    // shell32
    FARPROC SHGetPathFromIDListW;
    FARPROC DragQueryFileW;
    decltype(&::ShellExecuteW) ShellExecuteW;
    FARPROC SHFileOperationW;
    // version
    DWORD(WINAPI* GetFileVersionInfoSizeW)(LPCWSTR, LPDWORD);
    BOOL(WINAPI* GetFileVersionInfoW)(LPCWSTR, DWORD, DWORD, LPVOID);
    // gdi32
    FARPROC CreateDCW;
    FARPROC StartDocW;
    FARPROC CreateFontW;
    // user32
    decltype(&::CreateDialogParamW) CreateDialogParamW;
    FARPROC RegisterClassW;
    FARPROC DefWindowProcW;
    decltype(&::SendMessageW) SendMessageW;
    FARPROC DrawTextW;
    FARPROC CharLowerBuffW;
    FARPROC AppendMenuW;
    FARPROC ModifyMenuW;
    FARPROC InsertMenuW;
    FARPROC FindWindowExW;
    // kernel32
    FARPROC GetFullPathNameW;
    FARPROC GetLongPathNameW;
    FARPROC GetComputerNameW;
};

extern SystemFunctionTableData SystemFunctionTable;
extern uint32_t ansiCodePage; // 0 means the system's ANSI code page (CP_ACP)
extern uint32_t userLocale;

// Fills the table, userLocale and ansiCodePage; sets the thread locale and the common
// controls' UI language. Called once by start-up before any other thread exists.
void ResolveSystemFunctions();

// The decimal code-page text of the locale (spaces, signs, digits).
uint32_t parseCodePageText(const wchar_t* text);

// UTF-16 to ansiCodePage, whole terminated string, into capacity bytes (always terminated).
void ConvertToAnsi(const wchar_t* text, char* out, size_t capacity);
