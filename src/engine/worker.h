// The transfer worker: one thread that takes commands and, while a test runs, moves data and
// reports one sample per 500 ms slot through an EngineReporter. It knows no window.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/test_state.h"

class EngineReporter {
  public:
    virtual ~EngineReporter() = default;
    // The receiver owns the sample from here on.
    virtual void postSample(TestSample* sample) = 0;
    virtual void postBlockSizeChanged(uint32_t bytes) = 0;
    // A timed run has run all its slots; the worker holds its target until the stop.
    virtual void postRunFinished() = 0;
};

// Set before the worker thread starts; the worker reports through it.
void setEngineReporter(EngineReporter* reporter);
// Tells the reporter that a timed run is over.
void reportRunFinished();

// Thread procedure of the worker; returns 0 after CMD_QUIT.
DWORD WINAPI WorkerThreadProc(void* unused);
