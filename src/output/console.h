// The one console line of a scripted run.
#pragma once

// Writes text to the standard output: as text on a console, else (a file or a pipe) in the
// console's code page, byte for byte as given. Nothing happens without a standard output.
void WriteStandardOutput(const wchar_t* text);
// The same on the standard error, for what must not mix with a document on the output.
void WriteStandardError(const wchar_t* text);
