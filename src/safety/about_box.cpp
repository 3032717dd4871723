#include "safety/about_box.h"

#include <shellapi.h>

void RunAboutBox(HWND) {}

INT_PTR ShellOpen(const wchar_t* verb, const wchar_t* file, int showCommand) {
    return reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, verb, file, nullptr, nullptr, showCommand));
}
