#include "output/console.h"

#include <windows.h>

#include <cwchar>

namespace {

void writeStandardStream(DWORD which, const wchar_t* text) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
        return;
    }
    // Redirected to a file or pipe: the console's code page, byte for byte as given.
    char bytes[1024];
    int n = WideCharToMultiByte(GetConsoleOutputCP() ? GetConsoleOutputCP() : CP_ACP, 0, text, -1,
                                bytes, sizeof bytes, nullptr, nullptr);
    if (n > 1)
        WriteFile(out, bytes, static_cast<DWORD>(n - 1), &written, nullptr);
}

} // namespace

void WriteStandardOutput(const wchar_t* text) {
    writeStandardStream(STD_OUTPUT_HANDLE, text);
}

void WriteStandardError(const wchar_t* text) {
    writeStandardStream(STD_ERROR_HANDLE, text);
}
