#include "ui/tool_window.h"

#include "common/window_text.h"
#include "resource.h"
#include "ui/main_dialog.h"
#include "ui/main_run.h"

#include <algorithm>

namespace {

// The run part of the main window, which owns every tool window.
MainRun& mainRun() {
    return *MainRunOf(mainWindow);
}

// The kind of the window, as it was created; null before its first messages.
const ToolWindowKind* kindOf(HWND window) {
    return reinterpret_cast<const ToolWindowKind*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void startOrStop(HWND window, const ToolWindowKind& kind) {
    if (kind.runIsMine())
        mainRun().stop();
    else if (mainRun().startAllowed())
        kind.startMine(window);
    kind.refresh();
}

LRESULT CALLBACK toolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    const ToolWindowKind* kind = kindOf(window);
    if (!kind)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        kind->createControls(window);
        return 0;
    case WM_PAINT:
        if (!kind->paint)
            break;
        kind->paint(window);
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kind->startId)
            startOrStop(window, *kind);
        else if (id == IDCANCEL)
            SendMessageW(window, WM_CLOSE, 0, 0);
        else if (kind->command)
            kind->command(window, id);
        return 0;
    }
    case WM_CLOSE:
        // Nobody watches a run whose window is gone.
        if (kind->runIsMine())
            mainRun().stop();
        RemoveFromScreen(window);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        *kind->handle = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class of a kind: the program's icon on a dialog-coloured background. True when it
// exists afterwards.
bool registerClass(const ToolWindowKind& kind) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = toolWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kind.className;
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP));
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A captioned window of the kind's client size, owned by owner and a little below and right
// of it; not yet shown. Null when it could not be made.
HWND createBeside(HWND owner, const ToolWindowKind& kind) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, kind.clientWidth, kind.clientHeight};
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
    if (work.right > work.left) {
        x = std::max<int>(work.left, std::min<int>(x, work.right - width));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    }
    return CreateWindowExW(0, kind.className, kind.caption, style, x, y, width, height, owner,
                           nullptr, GetModuleHandleW(nullptr),
                           const_cast<ToolWindowKind*>(&kind));
}

} // namespace

void OpenToolWindow(HWND owner, const ToolWindowKind& kind) {
    if (*kind.handle) {
        SetForegroundWindow(*kind.handle);
        return;
    }
    if (!registerClass(kind))
        return;
    *kind.handle = createBeside(owner, kind);
    if (!*kind.handle)
        return;
    kind.refresh();
    ShowWindow(*kind.handle, SW_SHOW);
}

HWND AddChildControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                     int id, int x, int y, int width, int height) {
    HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parent, reinterpret_cast<HMENU>(INT_PTR{id}),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    return control;
}

void CopyTextToClipboard(HWND window, const std::wstring& text) {
    if (text.empty() || !OpenClipboard(window))
        return;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory) {
        void* target = GlobalLock(memory);
        if (target) {
            memcpy(target, text.c_str(), bytes);
            GlobalUnlock(memory);
            // Once placed, the memory belongs to the clipboard.
            if (SetClipboardData(CF_UNICODETEXT, memory))
                memory = nullptr;
        }
        if (memory)
            GlobalFree(memory);
    }
    CloseClipboard();
}
