// The transfer worker: one thread that takes commands and, while a test runs, moves data and
// reports one sample per 500 ms slot through an EngineReporter. It knows no window.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine_reporter.h"
#include "engine/test_state.h"

// Thread procedure of the worker; returns 0 after CMD_QUIT.
DWORD WINAPI WorkerThreadProc(void* unused);
