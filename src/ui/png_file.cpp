#include "ui/png_file.h"

#include "common/owned.h"

#include <zlib.h>

#include <vector>

namespace {

void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Length, type, data, and the CRC of type and data.
void appendChunk(std::string& out, const char type[4], const std::string& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(typed.data()),
                            static_cast<uInt>(typed.size()));
    appendBigEndian(out, static_cast<uint32_t>(crc));
}

} // namespace

std::string EncodePng(const uint8_t* bgrx, uint32_t width, uint32_t height) {
    if (!bgrx || width == 0 || height == 0 || width > 16384 || height > 16384)
        return {};
    // Each row: filter type 0, then its pixels as RGB.
    const size_t rowBytes = 1 + size_t{width} * 3;
    std::vector<uint8_t> raw(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = raw.data() + y * rowBytes;
        const uint8_t* source = bgrx + size_t{y} * width * 4;
        row[0] = 0;
        for (uint32_t x = 0; x < width; ++x) {
            row[1 + x * 3] = source[x * 4 + 2];
            row[2 + x * 3] = source[x * 4 + 1];
            row[3 + x * 3] = source[x * 4];
        }
    }
    uLongf packedBytes = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedBytes, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedBytes, raw.data(),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedBytes);

    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += '\x08'; // bits per sample
    header += '\x02'; // RGB
    header += '\x00'; // deflate
    header += '\x00'; // filters of method 0
    header += '\x00'; // not interlaced
    std::string file("\x89PNG\r\n\x1a\n", 8);
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", packed);
    appendChunk(file, "IEND", std::string());
    return file;
}

DWORD WriteWholeFile(const wchar_t* path, const std::string& bytes) {
    FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return GetLastError();
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size())
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    return NO_ERROR;
}
