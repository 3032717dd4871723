// How the worker tells of a run: the narrow interface through which its samples, Auto's sizes
// and a timed run's end leave the engine. It knows no window.
#pragma once
#include <cstdint>

#include "engine/run_types.h"

class EngineReporter {
  public:
    virtual ~EngineReporter() = default;
    // The receiver owns the sample from here on.
    virtual void postSample(TestSample* sample) = 0;
    virtual void postBlockSizeChanged(uint32_t bytes) = 0;
    // A timed run has run all its slots; the worker holds its target until the stop.
    virtual void postRunFinished() = 0;
};
