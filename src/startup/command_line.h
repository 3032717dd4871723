// The switches: they preset a test and, if asked, start it and end the program afterwards.
#pragma once
#include <cstddef>
#include <string>

#include "common/command_line_request.h"
#include "ui/form_settings.h"
#include "output/results_log.h" // LOG_PATH_UNITS

// The exact text of the syntax box.
extern const wchar_t* const SYNTAX_TEXT;

// Walks argv[1..count-1] into request, and nothing else; returns false when help was asked for
// (the caller shows the syntax and ends). Unknown switches and stray words are ignored; what a
// script got wrong is noted in the request (CommandLineProblem).
bool parseCommandLine(int count, wchar_t** argv, CommandLineRequestData& request);
// The numbers and the log path of the request into the window's settings and the results
// log, before the window opens.
void TakeCommandLineSettings(const CommandLineRequestData& request, TestSettingsData& settings);
// /f: the command line's file is made before the window's first scan, so that the scan finds
// it; its run fills it first (fillPending), or says why it could not be made (fillProblem). A
// file that is there already is left as it is. The last part of reading the command line.
void MakeCommandLineFillFile(CommandLineRequestData& request);

// text with every line ending in CR LF, as a console line.
std::wstring ConsoleLines(const wchar_t* text);

// With a test and /x: attach to the parent's console (or create one) and rebind the standard
// streams. Returns true when a console was created (shut-down frees it).
bool connectConsole();
