// How a scripted run ends, as the process's exit status.
#pragma once
#include <cstdint>

#include "engine/capacity_check.h"

enum ExitStatus : int32_t {
    EXIT_RAN_CLEAN = 0,     // it ran its whole duration and counted no errors
    EXIT_ERRORS = 1,        // it counted errors, or its results log or report was lost
    EXIT_NOT_STARTED = 2,   // it never ran: refused, not found, or the window closed first
    EXIT_STOPPED_EARLY = 3, // it was stopped before its duration
    EXIT_FAKE_CAPACITY = 4, // a capacity check found the drive holds less than it claims
};

// What a run that ran came to, as its status reads it.
struct RunOutcome {
    bool early;      // stopped before its duration, or before its pass ended
    bool errors;     // it counted errors
    bool workerLost; // its worker was abandoned inside a transfer
    bool logLost;    // its results log could not be written
    bool reportLost; // ... nor its report
    bool capacityChecked;
    CapacityVerdict verdict; // of a capacity check
};

ExitStatus ExitStatusOf(const RunOutcome& outcome);
