// The About box and the shell helper it shares with the main window.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "resource.h"

#define QV_WIDEN_LITERAL(text) L##text
#define QV_WIDEN(text) QV_WIDEN_LITERAL(text)
// The one web address of the maker, shown by the link control and opened by it.
#define QV_WEB_ADDRESS_W QV_WIDEN(QV_WEB_ADDRESS)

void RunAboutBox(HWND owner);
// Ends the About box if it is open: a program that must end (a scripted run that is over)
// does not wait for a click on it.
void CloseAboutBox();
// Dialog IDD_ABOUT; always ends with 0.
INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ShellExecute with no owner, parameters or directory; > 32 on success. verb and file may be
// null.
INT_PTR ShellOpen(const wchar_t* verb, const wchar_t* file, int showCommand);
// What the link calls to open the address: ShellOpen, unless a test put a recorder in its
// place (nullptr restores ShellOpen).
using LinkOpener = INT_PTR (*)(const wchar_t* verb, const wchar_t* file, int showCommand);
void SetAboutLinkOpener(LinkOpener opener);

// Decimal text of value, "-" first when negative. Needs 12 units for any value; a smaller
// buffer gets an empty text (capacity > 0) and false.
constexpr size_t DECIMAL_TEXT_UNITS = 12;
bool FormatDecimal(int32_t value, wchar_t* buffer, size_t capacity);
