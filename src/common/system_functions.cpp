/*
 * Fills a process-wide table of wide-character entries by looking each name up in a system module
 * that is already loaded. It then records the user's locale and that locale's ANSI code page,
 * which ConvertToAnsi uses for every 8-bit conversion. ResolveSystemFunctions must run before any
 * entry, ansiCodePage or ConvertToAnsi is used, because until then these globals hold their zero
 * initial values.
 */
#include "common/system_functions.h"

#include "common/text.h"

SystemFunctionTableData SystemFunctionTable;
uint32_t ansiCodePage;
uint32_t userLocale;

namespace {

// A null module leaves the entry null, and so does a name the module does not export; callers test
// each entry before they use it.
template <typename T> void resolve(HMODULE module, const char* name, T& entry) {
    entry = module ? reinterpret_cast<T>(GetProcAddress(module, name)) : nullptr;
}

void resolveTable() {
    SystemFunctionTableData& t = SystemFunctionTable;
    // GetModuleHandleW finds only modules already loaded in the process and never loads one, so
    // every entry of a module not yet loaded stays null.
    HMODULE m = GetModuleHandleW(L"advapi32");
    resolve(m, "GetUserNameW", t.GetUserNameW);
    resolve(m, "RegDeleteKeyW", t.RegDeleteKeyW);
    resolve(m, "RegOpenKeyExW", t.RegOpenKeyExW);
    resolve(m, "RegSetValueExW", t.RegSetValueExW);
    resolve(m, "RegCreateKeyW", t.RegCreateKeyW);
    resolve(m, "RegQueryValueExW", t.RegQueryValueExW);
    resolve(m, "RegEnumKeyExW", t.RegEnumKeyExW);
    resolve(m, "RegCreateKeyExW", t.RegCreateKeyExW);
    resolve(m, "RegEnumValueW", t.RegEnumValueW);
    m = GetModuleHandleW(L"shell32");
    resolve(m, "SHGetPathFromIDListW", t.SHGetPathFromIDListW);
    resolve(m, "DragQueryFileW", t.DragQueryFileW);
    resolve(m, "ShellExecuteW", t.ShellExecuteW);
    resolve(m, "SHFileOperationW", t.SHFileOperationW);
    m = GetModuleHandleW(L"version");
    resolve(m, "GetFileVersionInfoSizeW", t.GetFileVersionInfoSizeW);
    resolve(m, "GetFileVersionInfoW", t.GetFileVersionInfoW);
    m = GetModuleHandleW(L"gdi32");
    resolve(m, "CreateDCW", t.CreateDCW);
    resolve(m, "StartDocW", t.StartDocW);
    resolve(m, "CreateFontW", t.CreateFontW);
    m = GetModuleHandleW(L"user32");
    resolve(m, "CreateDialogParamW", t.CreateDialogParamW);
    resolve(m, "RegisterClassW", t.RegisterClassW);
    resolve(m, "DefWindowProcW", t.DefWindowProcW);
    resolve(m, "SendMessageW", t.SendMessageW);
    resolve(m, "DrawTextW", t.DrawTextW);
    resolve(m, "CharLowerBuffW", t.CharLowerBuffW);
    resolve(m, "AppendMenuW", t.AppendMenuW);
    resolve(m, "ModifyMenuW", t.ModifyMenuW);
    resolve(m, "InsertMenuW", t.InsertMenuW);
    resolve(m, "FindWindowExW", t.FindWindowExW);
    m = GetModuleHandleW(L"kernel32");
    resolve(m, "GetFullPathNameW", t.GetFullPathNameW);
    resolve(m, "GetLongPathNameW", t.GetLongPathNameW);
    resolve(m, "GetComputerNameW", t.GetComputerNameW);
}

} // namespace

uint32_t parseCodePageText(const wchar_t* text) {
    return static_cast<uint32_t>(parseDecimal(text));
}

void ResolveSystemFunctions() {
    resolveTable();
    userLocale = GetUserDefaultLCID();
    wchar_t codePage[8] = {};
    // When the query fails the text stays empty and the system's ANSI code page (0) is used.
    GetLocaleInfoW(userLocale, LOCALE_IDEFAULTANSICODEPAGE, codePage, 8);
    // Keeps the text terminated even when the call filled all eight units.
    codePage[7] = L'\0';
    // For example "1252" reads 1252, and empty text reads 0.
    ansiCodePage = parseCodePageText(codePage);
    SetThreadLocale(userLocale);
    HMODULE comctl = GetModuleHandleW(L"comctl32");
    if (comctl) {
        // Looked up by name, so a comctl32 without this export, or one not yet loaded, just skips
        // setting the UI language; LANGIDFROMLCID keeps the low 16 bits of the locale.
        auto initMui =
            reinterpret_cast<void(WINAPI*)(LANGID)>(GetProcAddress(comctl, "InitMUILanguage"));
        if (initMui)
            initMui(LANGIDFROMLCID(userLocale));
    }
}

void ConvertToAnsi(const wchar_t* text, char* out, size_t capacity) {
    if (capacity == 0)
        return;
    int n = WideCharToMultiByte(ansiCodePage, 0, text, -1, out, static_cast<int>(capacity), nullptr,
                                nullptr);
    // Length -1 converts through the terminator, and text that does not fit makes the call fail,
    // so the output is emptied rather than left partial.
    if (n <= 0)
        out[0] = '\0';
    out[capacity - 1] = '\0';
}
