#include "common/window_text.h"

#include "common/system_functions.h"

#include <cstdlib>
#include <cwchar>
#include <iterator>

namespace {
// The longest control text the 8-bit path reads back.
constexpr size_t ANSI_READ_BYTES = 4096;
} // namespace

bool ansiTextNeedsHeap(size_t unitsWithNul) {
    return unitsWithNul > ANSI_STACK_TEXT_UNITS;
}

LRESULT SendTextMessage(HWND window, UINT message, const wchar_t* text) {
    if (SystemFunctionTable.SendMessageW)
        return SystemFunctionTable.SendMessageW(window, message, 0, reinterpret_cast<LPARAM>(text));
    size_t units = wcslen(text) + 1;
    // A UTF-16 unit becomes at most this many bytes in any 8-bit code page.
    constexpr size_t BYTES_PER_UNIT = 4;
    char stackText[ANSI_STACK_TEXT_UNITS * BYTES_PER_UNIT];
    char* converted = stackText;
    size_t capacity = sizeof stackText;
    if (ansiTextNeedsHeap(units)) {
        capacity = BYTES_PER_UNIT * units;
        converted = static_cast<char*>(malloc(capacity));
        if (!converted) // no memory for the conversion: send what fits on the stack
        {
            converted = stackText;
            capacity = sizeof stackText;
        }
    }
    int n = WideCharToMultiByte(ansiCodePage, 0, text, static_cast<int>(units), converted,
                                static_cast<int>(capacity), nullptr, nullptr);
    if (n <= 0)
        converted[0] = '\0';
    converted[capacity - 1] = '\0';
    LRESULT result = SendMessageA(window, message, 0, reinterpret_cast<LPARAM>(converted));
    if (converted != stackText)
        free(converted);
    return result;
}

void ReadControlText(HWND window, wchar_t* buffer, size_t capacity) {
    if (capacity == 0)
        return;
    buffer[0] = L'\0';
    if (SystemFunctionTable.SendMessageW) {
        SystemFunctionTable.SendMessageW(window, WM_GETTEXT, capacity,
                                         reinterpret_cast<LPARAM>(buffer));
        buffer[capacity - 1] = L'\0';
        return;
    }
    char ansi[ANSI_READ_BYTES] = {};
    SendMessageA(window, WM_GETTEXT, sizeof ansi, reinterpret_cast<LPARAM>(ansi));
    ansi[sizeof ansi - 1] = '\0';
    int n = MultiByteToWideChar(ansiCodePage, 0, ansi, -1, buffer, static_cast<int>(capacity));
    if (n <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // Too long for the buffer: keep what fits.
        wchar_t wide[ANSI_READ_BYTES];
        MultiByteToWideChar(ansiCodePage, 0, ansi, -1, wide, static_cast<int>(std::size(wide)));
        wide[std::size(wide) - 1] = L'\0';
        for (size_t i = 0; i < capacity; ++i)
            buffer[i] = wide[i];
    } else if (n <= 0) {
        buffer[0] = L'\0';
    }
    buffer[capacity - 1] = L'\0';
}

namespace {

struct Frame {
    RECT window;
    RECT client; // screen coordinates
    int left, top, right, bottom;
};

Frame measure(HWND w) {
    Frame f;
    GetWindowRect(w, &f.window);
    GetClientRect(w, &f.client);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&f.client), 2);
    f.left = f.client.left - f.window.left;
    f.top = f.client.top - f.window.top;
    f.right = f.window.right - f.client.right;
    f.bottom = f.window.bottom - f.client.bottom;
    return f;
}

RECT primaryWorkArea() {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

HWND referenceWindow(HWND w) {
    HWND current = w;
    HWND desktop = GetDesktopWindow();
    for (;;) {
        HWND next = GetParent(current);
        if (!next)
            next = GetWindow(current, GW_OWNER);
        if (!next || next == desktop || !IsWindowVisible(next) || IsIconic(next))
            return current;
        current = next;
    }
}

} // namespace

void CenterWindow(HWND w) {
    if (IsZoomed(w))
        return;
    if (IsIconic(w))
        ShowWindow(w, SW_RESTORE);
    Frame f = measure(w);
    int cw = f.client.right - f.client.left;
    int ch = f.client.bottom - f.client.top;
    HWND reference = referenceWindow(w);
    RECT area;
    if (reference == w) {
        area = primaryWorkArea();
    } else {
        GetClientRect(reference, &area);
        MapWindowPoints(reference, nullptr, reinterpret_cast<POINT*>(&area), 2);
    }
    int aw = area.right - area.left;
    int ah = area.bottom - area.top;
    int x = area.left + aw / 2 - cw / 2 - f.left;
    int y = area.top + ah / 2 - ch / 2 - f.top;
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitToWorkArea(w);
}

void FitToWorkArea(HWND w) {
    if (IsIconic(w))
        ShowWindow(w, SW_RESTORE);
    for (;;) {
        Frame f = measure(w);
        int cw = f.client.right - f.client.left;
        int ch = f.client.bottom - f.client.top;
        int ww = f.left + cw + f.right;
        int wh = f.top + ch + f.bottom;
        RECT a = primaryWorkArea();
        HMODULE user32 = GetModuleHandleW(L"user32");
        auto monitorFromWindow = reinterpret_cast<HMONITOR(WINAPI*)(HWND, DWORD)>(
            user32 ? GetProcAddress(user32, "MonitorFromWindow") : nullptr);
        auto getMonitorInfo = reinterpret_cast<BOOL(WINAPI*)(HMONITOR, LPMONITORINFO)>(
            user32 ? GetProcAddress(user32, "GetMonitorInfoA") : nullptr);
        if (monitorFromWindow && getMonitorInfo) {
            MONITORINFO info{};
            info.cbSize = sizeof info; // 40 bytes
            HMONITOR monitor = monitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
            if (monitor && getMonitorInfo(monitor, &info))
                a = info.rcWork;
        }
        int x, y;
        if (ww > a.right - a.left) {
            if (IsZoomed(w)) {
                ShowWindow(w, SW_RESTORE);
                continue;
            }
            x = a.left - f.left;
        } else if (f.window.left < a.left) {
            x = a.left;
        } else if (f.window.left + ww > a.right) {
            x = a.right - ww;
        } else {
            x = f.window.left;
        }
        if (wh > a.bottom - a.top) {
            if (IsZoomed(w)) {
                ShowWindow(w, SW_RESTORE);
                continue;
            }
            y = a.top - f.top;
        } else if (f.window.top < a.top) {
            y = a.top;
        } else if (f.window.top + wh > a.bottom) {
            y = a.bottom - wh;
        } else {
            y = f.window.top;
        }
        SetWindowPos(w, HWND_TOP, x, y, ww, wh, SWP_SHOWWINDOW);
        return;
    }
}

void RemoveFromScreen(HWND window) {
    RECT covered{};
    GetWindowRect(window, &covered);
    SendMessageW(window, WM_SETREDRAW, FALSE, 0);
    RedrawWindow(nullptr, &covered, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

BOOL CALLBACK EnableChildProc(HWND window, LPARAM enable) {
    EnableWindow(window, enable != 0);
    return TRUE;
}

void EnableAllChildren(HWND parent, bool enable) {
    EnumChildWindows(parent, EnableChildProc, enable ? 1 : 0);
}

void WaitAnswering(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed,
                                  QS_SENDMESSAGE | QS_PAINT);
        // Only what others send and what must be painted: no click can start anything while
        // the caller is in the middle of its work.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE))
            DispatchMessageW(&message);
    }
}
