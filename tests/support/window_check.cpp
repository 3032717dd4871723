// Run once before the tests that open windows: creates, shows and destroys one top-level
// window. Under Wine a window needs a working X display; when there is none, this fails in
// seconds and names the display, instead of every window test waiting for its own timeout.
#include <windows.h>
#include <cstdio>

static const char* displayName(char* buffer, DWORD size) {
    DWORD n = GetEnvironmentVariableA("DISPLAY", buffer, size);
    if (n == 0 || n >= size)
        return "(DISPLAY not set)";
    return buffer;
}

int main() {
    char display[256];
    const char* name = displayName(display, sizeof display);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuorvaneWindowCheck";
    if (!RegisterClassW(&wc)) {
        std::printf("window check: RegisterClass failed (error %lu) on X display %s\n",
                    GetLastError(), name);
        return 1;
    }
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"window check", WS_OVERLAPPEDWINDOW,
                                  0, 0, 200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) {
        std::printf("window check: no window could be created on X display %s (error %lu); "
                    "the tests that open windows are not run. Is an X server answering "
                    "there?\n",
                    name, GetLastError());
        return 1;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    DestroyWindow(window);
    std::printf("window check: a window was created on X display %s\n", name);
    return 0;
}
