// One run as it is asked for, from the main window's form or from the command line, read once
// before anything is checked: what it is for, the record it runs with, what it leaves behind
// and what the user agreed to.
#pragma once
#include <cstdint>

#include "common/command_line_request.h"
#include "engine/run_types.h"

struct RunRequest {
    // A rate test, a map or a capacity check; a rate test may be a disk profile instead.
    RunPurpose purpose;
    bool profile;
    bool sweep; // a rate test may be the block-size sweep instead
    bool sustain; // ... or a sustained write: one pass to find where the write cache ends
    bool capacityFull; // a capacity check of every block, not a sample
    // Target, mode, block, streams, position, duration and access, as the form holds them.
    // A seed nobody gave is drawn when the run starts.
    RunRecord record;
    bool seedGiven;
    // Outputs: the results log (its file, when kept, is the output's own) and the report.
    wchar_t report[REQUEST_REPORT_UNITS]; // "-": the standard output; empty: none
    bool reportTooLong;                   // the report was asked for, and cannot be written
    bool logTooLong;                      // ... and so was the log
    // A script's run: it says what happens on the console, never in a box, and the window
    // closes at its end.
    bool scripted;
    // The typed confirmation is waived (/DESTROYDATA, for the command line's own test).
    bool consent;
    // The /f file is filled before the run.
    bool fill;
    // A tool window asked for the run and holds its Stop; the main window's Start waits.
    bool fromToolWindow;
    // Runs of a plain test, or of each profile row, one after another (/repeat); 0 or 1: one.
    // A map and a capacity check run once.
    uint32_t repeats;
};
