// A picture as a PNG file: 8-bit RGB, no interlace, each row unfiltered, the rows compressed
// with zlib.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// The file's bytes for a top-down picture of 32-bit BGRX pixels (as a DIB section holds
// them), rows of width * 4 bytes; empty when the picture is empty or cannot be compressed.
std::string EncodePng(const uint8_t* bgrx, uint32_t width, uint32_t height);
// Writes the bytes to path, replacing what was there; NO_ERROR or the reason.
DWORD WriteWholeFile(const wchar_t* path, const std::string& bytes);
