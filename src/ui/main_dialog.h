// The program's only top-level window.
#pragma once
#include <windows.h>
#include <cstdint>

#include "common/app_messages.h"
#include "engine/engine.h"
#include "output/run_outputs.h"
#include "ui/form_settings.h"

class MainRun;


extern HWND mainWindow;

// What the window opens with (lParam of WM_INITDIALOG points to it): the engine its runs go
// on, where their lines and reports go, and its settings as the command line's numbers preset
// them.
struct MainDialogStart {
    RunEngine* engine;
    RunOutputs* outputs;
    TestSettingsData settings;
};
// The dialog ends with the program's exit status.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The run part and the graph of the main window dialog (null before they are made and after
// they are gone).
MainRun* MainRunOf(HWND dialog);
struct ThroughputGraph;
const ThroughputGraph* GraphOf(HWND dialog);

// Posts the worker's samples and block-size changes to the main window.
EngineReporter& windowReporter();

// What the shield button does for a token's integrity level.
enum class ShieldChoice { Hide, Show, ShowWithHint };
ShieldChoice ChooseShield(bool levelKnown, uint32_t integrityLevel, uint32_t commandLineMode);
