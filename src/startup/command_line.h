// The switches: they preset a test and, if asked, start it and end the program afterwards.
#pragma once
#include <cstddef>
#include <string>

#include "common/command_line_request.h"
#include "engine/test_state.h"
#include "output/results_log.h" // LOG_PATH_UNITS

// The exact text of the syntax box.
extern const wchar_t* const SYNTAX_TEXT;

struct CommandLineTargets {
    TestSettingsData* settings;
    CommandLineRequestData* request;
    wchar_t* logPath; // LOG_PATH_UNITS units
};

// Walks argv[1..count-1]; returns false when help was asked for (the caller shows the box
// and ends). Unknown switches, stray words and missing values are ignored.
bool parseCommandLine(int count, wchar_t** argv, const CommandLineTargets& targets);

// text with every line ending in CR LF, as a console line.
std::wstring ConsoleLines(const wchar_t* text);

// With a test and /x: attach to the parent's console (or create one) and rebind the standard
// streams. Returns true when a console was created (shut-down frees it).
bool connectConsole();
