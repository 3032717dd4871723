// What the plain windows opened from the main window's system menu share: one window
// procedure, which starts the window's own run from its Start button or stops it, stops it
// when the window closes and forgets the window when it is gone; their child controls in the
// dialog font; their class; and their place beside the main window. What each one is and
// shows is told by its kind.
#pragma once
#include <windows.h>

#include <string>

struct ToolWindowKind {
    const wchar_t* className;
    const wchar_t* caption;
    int clientWidth;
    int clientHeight;
    // Where the open window's handle is kept (null while it is closed).
    HWND* handle;
    // The Start button: it starts this window's run, or stops it while it goes.
    int startId;
    // The run going is the one this window asked for.
    bool (*runIsMine)();
    // Asks for this window's run, once a run may start.
    void (*startMine)(HWND window);
    void (*createControls)(HWND window);
    // Paints the client area (null: nothing beyond its controls).
    void (*paint)(HWND window);
    // A command of its other controls (null: it has none).
    void (*command)(HWND window, int id);
    // Shows again where the run stands, in this window and in those beside it that show it.
    void (*refresh)();
};

// Opens a window of this kind beside owner, or brings the open one forward.
void OpenToolWindow(HWND owner, const ToolWindowKind& kind);

// Puts the text on the clipboard as Unicode text; nothing when it is empty.
void CopyTextToClipboard(HWND window, const std::wstring& text);

HWND AddChildControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                     int id, int x, int y, int width, int height);
