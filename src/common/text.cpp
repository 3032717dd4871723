/*
 * Provides bounded formatting, copying and appending of wide and narrow text, a lenient decimal
 * reader, case folding of A to Z only, and size, rate and duration text. The wide and narrow
 * formatters share one template, so both truncate and report alike. FormatRate converts its sample
 * unit and hands the value to FormatScaled, and FormatDuration goes through FormatBounded.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {
// The largest 32-bit signed value; formatBoundedV rejects any larger capacity as invalid.
constexpr size_t MAX_CAPACITY = 2147483647;
}

namespace {

// Both widths follow one rule: msvcrt's printers keep the Microsoft meaning of %s (the width of
// the format), and return -1 when the text does not fit, leaving it unterminated.
template <typename Char>
uint32_t formatBoundedV(Char* buffer, size_t n, const Char* format, va_list args,
                        int (*print)(Char*, size_t, const Char*, va_list)) {
    if (n == 0 || n > MAX_CAPACITY)
        return FORMAT_INVALID_ARG;
    // The printer gets n-1 units, so the last unit is always free for the terminator. For example,
    // with n = 5 and "hello!", four units are written, the call returns -1, and the buffer ends as
    // "hell".
    int written = print(buffer, n - 1, format, args);
    if (written < 0 || static_cast<size_t>(written) > n - 1) {
        buffer[n - 1] = Char(0);
        return FORMAT_TRUNCATED;
    }
    // A return of exactly n-1 leaves the printer's text unterminated, so the terminator is always
    // written here.
    buffer[written] = Char(0);
    return FORMAT_OK;
}

} // namespace

uint32_t FormatBoundedV(wchar_t* buffer, size_t n, const wchar_t* format, va_list args) {
    return formatBoundedV<wchar_t>(buffer, n, format, args, _vsnwprintf);
}

uint32_t FormatBounded(wchar_t* buffer, size_t n, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = FormatBoundedV(buffer, n, format, args);
    va_end(args);
    return result;
}

uint32_t FormatBoundedNarrowV(char* buffer, size_t n, const char* format, va_list args) {
    return formatBoundedV<char>(buffer, n, format, args, _vsnprintf);
}

uint32_t FormatBoundedNarrow(char* buffer, size_t n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = FormatBoundedNarrowV(buffer, n, format, args);
    va_end(args);
    return result;
}

int64_t parseDecimal(const wchar_t* text) {
    bool negative = false;
    const wchar_t* p = text;
    for (;; ++p) {
        // Spaces, pluses and minuses may come in any order before the digits: " - -5" reads 5, and
        // "-12" reads -12.
        if (*p == L' ' || *p == L'+')
            continue;
        if (*p == L'-') {
            negative = !negative;
            continue;
        }
        break;
    }
    uint64_t value = 0; // unsigned so that overflow wraps instead of being undefined
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = value * 10 + static_cast<uint64_t>(*p - L'0');
    return static_cast<int64_t>(negative ? 0 - value : value);
}

void CopyBounded(wchar_t* dest, size_t capacity, const wchar_t* source) {
    if (capacity == 0)
        return;
    size_t i = 0;
    // A null source leaves an empty string; capacity 4 with "hello" gives "hel".
    if (source)
        for (; i + 1 < capacity && source[i]; ++i)
            dest[i] = source[i];
    dest[i] = L'\0';
}

void AppendBounded(wchar_t* dest, size_t capacity, const wchar_t* source) {
    size_t used = 0;
    // The scan stops at capacity, so a destination with no terminator inside it is left untouched.
    while (used < capacity && dest[used])
        ++used;
    if (used >= capacity)
        return;
    CopyBounded(dest + used, capacity - used, source);
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t FoldAZ(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

bool EqualFoldAZ(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAZ(*a) != FoldAZ(*b))
            return false;
    return *a == *b;
}

bool StartsWithFoldAZ(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || FoldAZ(*text) != FoldAZ(*prefix))
            return false;
    return true;
}

void FormatScaled(int64_t value, wchar_t* buffer, size_t n, const wchar_t* suffix, uint32_t base) {
    if (n == 0)
        return;
    static const wchar_t* const upper[] = {L"", L"K", L"M", L"G", L"T", L"P"};
    static const wchar_t* const lower[] = {L"", L"k", L"m", L"g", L"t", L"p"};
    int64_t b = base;
    int power = 0;
    int64_t d = b;
    // Raises power while value exceeds base to the power+1, up to 5. A value equal to that bound
    // stays one step down, so 1024 with base 1024 reads "1024.0". For 123400000 with base 1024,
    // the loop stops at power 2 with unit 1048576, and the rounded tenths are 1177, giving "117.7
    // M".
    while (value > d && power < 5) {
        d *= b;
        ++power;
    }
    int64_t unit = d / b;
    int64_t tenths = (unit / 2 + value * 10) / unit;

    // Assemble right to left in a scratch area, then keep the tail that fits.
    wchar_t scratch[64];
    size_t pos = 63;
    scratch[pos] = L'\0';
    auto prepend = [&](const wchar_t* s) {
        size_t len = wcslen(s);
        while (len > 0 && pos > 0)
            scratch[--pos] = s[--len];
    };
    prepend(suffix ? suffix : L"");
    prepend(base == 1000 ? lower[power] : upper[power]);
    prepend(L" ");
    wchar_t digit[2] = {static_cast<wchar_t>(L'0' + tenths % 10), L'\0'};
    prepend(digit);
    prepend(L".");
    int64_t whole = tenths / 10;
    do {
        digit[0] = static_cast<wchar_t>(L'0' + whole % 10);
        prepend(digit);
        whole /= 10;
    } while (whole > 0);

    size_t length = 63 - pos;
    size_t keep = length < n - 1 ? length : n - 1;
    // Copies the last keep units plus the terminator at scratch[63]; with n = 5, "117.7 MB"
    // becomes "7 MB".
    wmemmove(buffer, scratch + 63 - keep, keep + 1);
}

void FormatRate(int64_t rate, wchar_t* buffer, size_t n, uint32_t base, bool bits) {
    // A sample unit is a kilobyte per 500 ms, so multiplying by 2048 gives bytes per second; rate
    // 1 gives 2048, which FormatScaled writes as "2.0 KB".
    int64_t value = rate * 2048 * (bits ? 8 : 1);
    FormatScaled(value, buffer, n, bits ? L"b" : L"B", base);
}

void FormatDuration(int32_t milliseconds, wchar_t* buffer, size_t n) {
    // Whole seconds and minutes come from truncating division: 125500 ms gives "02:05", and 100
    // minutes or more take more than two digits.
    int32_t seconds = milliseconds / 1000;
    int32_t minutes = seconds / 60;
    FormatBounded(buffer, n, L"%02i:%02i", minutes, seconds - 60 * minutes);
}
