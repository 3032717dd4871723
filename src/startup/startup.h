// Everything prepared before the main window opens and released after it closes.
#pragma once
#include <windows.h>

#include "engine/engine.h"
#include "ui/form_settings.h"

extern HINSTANCE programInstance;

// Returns true when the main dialog is to be shown, with engine launched and settings preset
// by the command line.
bool StartUp(int argc, wchar_t** argv, Engine& engine, TestSettingsData& settings);
// Safe after a start-up that stopped part-way: releases only what exists.
void ShutDown();
// The whole program: start-up, the modal main dialog, shut-down. Always 0, unless a
// command-line test with /x asks for a status of its own.
int RunProgram(int argc, wchar_t** argv);
