// The program's only top-level window.
#pragma once
#include <windows.h>

#include "engine/worker.h"

extern HWND mainWindow;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Posts the worker's samples and block-size changes to the main window.
EngineReporter& windowReporter();
