// Bounded text helpers shared by every subsystem: nothing here ever writes past a buffer.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr uint32_t FORMAT_OK = 0;
constexpr uint32_t FORMAT_TRUNCATED = 0x8007007A;   // the text had to be cut
constexpr uint32_t FORMAT_INVALID_ARG = 0x80070057; // capacity 0 or absurdly large

// The narrow formats are checked by the compiler against msvcrt's printf (GCC checks no
// wide format strings, so the wide ones rely on their tests).
#define QV_PRINTF_FORMAT(formatIndex, firstArgument)                                               \
    __attribute__((format(ms_printf, formatIndex, firstArgument)))

// printf-style wide formatting with Microsoft conventions (%s wide, %S narrow) into n units.
uint32_t FormatBounded(wchar_t* buffer, size_t n, const wchar_t* format, ...);
uint32_t FormatBoundedV(wchar_t* buffer, size_t n, const wchar_t* format, va_list args);
// The 8-bit twin: %s narrow, %S wide.
uint32_t FormatBoundedNarrow(char* buffer, size_t n, const char* format, ...)
    QV_PRINTF_FORMAT(3, 4);
uint32_t FormatBoundedNarrowV(char* buffer, size_t n, const char* format, va_list args)
    QV_PRINTF_FORMAT(3, 0);

// Spaces, then any number of '+' / '-' (each '-' flips the sign), then decimal digits.
// No overflow check; text without digits reads 0.
int64_t parseDecimal(const wchar_t* text);

// Copies at most capacity-1 units and always terminates (capacity > 0).
void CopyBounded(wchar_t* dest, size_t capacity, const wchar_t* source);
// Appends within capacity, always terminated.
void AppendBounded(wchar_t* dest, size_t capacity, const wchar_t* source);

// Drive names compare with only the letters A to Z folded.
bool IsAsciiLetter(wchar_t c);
wchar_t FoldAZ(wchar_t c);
bool EqualFoldAZ(const wchar_t* a, const wchar_t* b);
bool StartsWithFoldAZ(const wchar_t* text, const wchar_t* prefix);

// Scaled size or rate text such as "117.7 MB": powers of base (1024 or 1000), one decimal,
// built from the end of the buffer so a short buffer loses leading characters.
void FormatScaled(int64_t value, wchar_t* buffer, size_t n, const wchar_t* suffix, uint32_t base);

// Rate text of a value in sample units (kilobytes per 500 ms) in the chosen unit,
// e.g. "117.7 MB"; 64 units are enough.
void FormatRate(int64_t rate, wchar_t* buffer, size_t n, uint32_t base, bool bits);
// "%02i:%02i" of whole minutes and seconds.
void FormatDuration(int32_t milliseconds, wchar_t* buffer, size_t n);
