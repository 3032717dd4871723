#include "common/utf8.h"

namespace {

const uint8_t BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};

bool isLeading(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isTrailing(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool writeAll(HANDLE file, const void* bytes, DWORD length) {
    DWORD written = 0;
    return WriteFile(file, bytes, length, &written, nullptr) && written == length;
}

} // namespace

size_t Utf8Length(uint32_t codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

uint8_t* PutUtf8(uint8_t* out, uint32_t c) {
    static const uint8_t lead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    const size_t bytes = Utf8Length(c);
    for (size_t i = bytes - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<uint8_t>(lead[bytes] | c);
    return out + bytes;
}

int ConvertUtf16ToUtf8(const wchar_t*& source, const wchar_t* sourceEnd, uint8_t*& dest,
                       uint8_t* destEnd) {
    while (source < sourceEnd) {
        const unsigned unit = static_cast<uint16_t>(source[0]);
        int consumed = 1;
        uint32_t code = unit;
        if (isLeading(unit)) {
            if (source + 1 >= sourceEnd)
                return UTF8_SPLIT_PAIR;
            const unsigned next = static_cast<uint16_t>(source[1]);
            if (isTrailing(next)) {
                code = (unit - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000;
                consumed = 2;
            }
        }
        if (static_cast<size_t>(destEnd - dest) < Utf8Length(code))
            return UTF8_NO_ROOM;
        dest = PutUtf8(dest, code);
        source += consumed;
    }
    return UTF8_DONE;
}

bool AppendUtf8Text(HANDLE file, const void* text, DWORD length) {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END))
        return false;
    if (end.QuadPart == 0 && !writeAll(file, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK))
        return false;
    return writeAll(file, text, length);
}
