// What the plain windows opened from the main window's system menu share: their child
// controls in the dialog font, their class, and their place beside the main window.
#pragma once
#include <windows.h>

HWND AddChildControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                     int id, int x, int y, int width, int height);
// Registers a window class with the program's icon on a dialog-coloured background; true
// when it exists afterwards.
bool RegisterToolWindowClass(const wchar_t* name, WNDPROC procedure);
// A captioned window of this client size, owned by owner and a little below and right of it;
// shown. Null when it could not be made.
HWND OpenToolWindow(HWND owner, const wchar_t* className, const wchar_t* caption,
                    int clientWidth, int clientHeight);
