/*
 * Creates child controls in the stock GUI font, registers the tool windows' class and places such
 * a window near its owner inside the screen's work area. The class has to be registered before
 * OpenToolWindow names it, and the controls go into the window that call returns.
 */
#include "ui/child_controls.h"

#include "resource.h"

#include <algorithm>

HWND AddChildControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                     int id, int x, int y, int width, int height) {
    HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parent, reinterpret_cast<HMENU>(INT_PTR{id}),
                                   GetModuleHandleW(nullptr), nullptr);
    // Without WM_SETFONT a control created this way draws in the system font; TRUE redraws it at
    // once.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return control;
}

bool RegisterToolWindowClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = name;
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP));
    // A second registration under the same name fails with ERROR_CLASS_ALREADY_EXISTS, which
    // counts as success, so calling this again for a known class still returns true.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND OpenToolWindow(HWND owner, const wchar_t* className, const wchar_t* caption,
                    int clientWidth, int clientHeight) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, clientWidth, clientHeight};
    // Grows the rectangle by caption and borders, so the client area comes out at the requested
    // size.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    // Beside the main window, but whole on the screen when it fits there.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int x = ownerRect.left + 40;
    int y = ownerRect.top + 40;
    // A failed work-area query leaves work empty, and the window then stays at its unclamped
    // offset.
    if (work.right > work.left) {
        // Right and bottom edges are kept inside the work area first, then left and top: work
        // 0..1000, width 400, owner left 900 gives x = min(940, 600) = 600.
        x = std::max<int>(work.left, std::min<int>(x, work.right - width));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    }
    return CreateWindowExW(0, className, caption, style, x, y, width, height, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}
