// Text to and from controls, and dialog placement, shared by every window of the program.
#pragma once
#include <windows.h>
#include <cstddef>

// Sends a text-carrying message (WM_SETTEXT, CB_ADDSTRING, CB_FINDSTRING): wide when the
// system offers SendMessageW, else converted to ansiCodePage.
LRESULT SendTextMessage(HWND window, UINT message, const wchar_t* text);
// The 8-bit path converts short texts (up to 63 characters and the NUL) on the stack.
constexpr size_t ANSI_STACK_TEXT_UNITS = 64;
bool ansiTextNeedsHeap(size_t unitsWithNul);

// The control's text, NUL-terminated within capacity units.
void ReadControlText(HWND window, wchar_t* buffer, size_t capacity);

// Centres the window's client area on its farthest visible ancestor (or the primary work
// area), then keeps it inside its monitor's work area.
void CenterWindow(HWND window);
void FitToWorkArea(HWND window);

// Takes a top-level window that is about to be destroyed off the screen without hiding it:
// its drawing stops (it is no longer visible, though its pixels stay) and what lies beneath
// is drawn again over it, which is what a hide shows. Neither EndDialog nor DestroyWindow
// hides it again. (A hide costs Wine's X11 driver two seconds on a display without a window
// manager: it waits for the manager to have taken the window before it lets it go.)
void RemoveFromScreen(HWND window);

// EnumChildWindows callback: enables (lParam != 0) or disables one child, then goes on.
BOOL CALLBACK EnableChildProc(HWND window, LPARAM enable);
// Every direct and indirect child of parent.
void EnableAllChildren(HWND parent, bool enable);

// Sleeps for milliseconds while still answering messages that other threads and processes send
// and painting, so that a window waiting on a busy file never looks hung.
void WaitAnswering(DWORD milliseconds);
