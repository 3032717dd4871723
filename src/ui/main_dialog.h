// The program's only top-level window.
#pragma once
#include <windows.h>
#include <cstdint>

#include "common/app_messages.h"
#include "engine/worker.h"


extern HWND mainWindow;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Posts the worker's samples and block-size changes to the main window.
EngineReporter& windowReporter();

// What the shield button does for a token's integrity level.
enum class ShieldChoice { Hide, Show, ShowWithHint };
ShieldChoice ChooseShield(bool levelKnown, uint32_t integrityLevel, uint32_t commandLineMode);
