// UTF-8 for the two files the program writes (the results log and the crash log) and for the
// crash report it uploads.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Bytes the code point takes in UTF-8 (1 to 4).
size_t Utf8Length(uint32_t codePoint);
// Writes the code point's bytes at out; returns the position after them.
uint8_t* PutUtf8(uint8_t* out, uint32_t codePoint);

enum : int { UTF8_DONE = 0, UTF8_SPLIT_PAIR = 1, UTF8_NO_ROOM = 2 };
// Converts [source, sourceEnd) into [dest, destEnd), moving both pointers past what was done.
// Stops before a leading surrogate whose partner lies past sourceEnd (UTF8_SPLIT_PAIR) and
// before a character that does not fit (UTF8_NO_ROOM). A lone surrogate is encoded as is.
int ConvertUtf16ToUtf8(const wchar_t*& source, const wchar_t* sourceEnd, uint8_t*& dest,
                       uint8_t* destEnd);

// Appends length bytes to an open file, writing the byte-order mark EF BB BF first when the
// file is still empty. True when every byte was written.
bool AppendUtf8Text(HANDLE file, const void* text, DWORD length);
