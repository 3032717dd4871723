// The About box and the shell helper it shares with the main window.
#pragma once
#include <windows.h>

void RunAboutBox(HWND owner);
// ShellExecute with no owner, parameters or directory; > 32 on success.
INT_PTR ShellOpen(const wchar_t* verb, const wchar_t* file, int showCommand);
