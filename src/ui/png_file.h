// A picture as a PNG file: 8-bit RGB, no interlace, each row unfiltered, the rows compressed
// with zlib.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>

// The file's bytes for a top-down picture of 32-bit BGRX pixels (as a DIB section holds
// them), rows of width * 4 bytes; empty when the picture is empty or cannot be compressed.
std::string EncodePng(const uint8_t* bgrx, uint32_t width, uint32_t height);
// Writes the bytes to path, replacing what was there; NO_ERROR or the reason.
DWORD WriteWholeFile(const wchar_t* path, const std::string& bytes);
// A picture drawn into a bitmap of this size, as a PNG file's bytes; empty when it could not
// be made.
std::string RenderPng(int width, int height, const std::function<void(HDC, const RECT&)>& draw);
// "Salva immagine": asks where (suggesting a name), refuses a name that reaches a device, and
// writes the picture made by makePng; a box captioned caption says what went wrong.
void SavePictureAs(HWND owner, const wchar_t* suggestedName, const wchar_t* caption,
                   const std::function<std::string()>& makePng);
