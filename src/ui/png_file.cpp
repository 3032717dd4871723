#include "ui/png_file.h"

#include "common/owned.h"
#include "common/target_path.h"
#include "common/text.h"
#include "common/user_channel.h"

#include <commdlg.h>

#include <zlib.h>

#include <iterator>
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

std::string RenderPng(int width, int height, const std::function<void(HDC, const RECT&)>& draw) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down, as the PNG's rows go
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!dc)
        return {};
    GdiObject<HBITMAP> bitmap(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    std::string png;
    if (bitmap.get() && bits) {
        HGDIOBJ old = SelectObject(dc, bitmap.get());
        draw(dc, RECT{0, 0, width, height});
        GdiFlush();
        png = EncodePng(static_cast<const uint8_t*>(bits), static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height));
        SelectObject(dc, old);
    }
    DeleteDC(dc);
    return png;
}

void SavePictureAs(HWND owner, const wchar_t* suggestedName, const wchar_t* caption,
                   const std::function<std::string()>& makePng) {
    wchar_t path[MAX_PATH];
    CopyBounded(path, std::size(path), suggestedName);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Immagini PNG (*.png)\0*.png\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = static_cast<DWORD>(std::size(path));
    dialog.lpstrTitle = L"Salva immagine";
    dialog.lpstrDefExt = L"png";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog))
        return;
    // A name typed into the box may spell a device; a picture goes to files only.
    if (ClassifyTargetPath(path, std::size(path)).kind != TargetKind::FILE) {
        userChannel().messageBox(owner, L"L'immagine pu\u00f2 andare solo in un file.", caption,
                                 MB_OK | MB_ICONWARNING);
        return;
    }
    const std::string png = makePng();
    if (png.empty() || WriteWholeFile(path, png) != NO_ERROR)
        userChannel().messageBox(owner, L"L'immagine non \u00e8 stata salvata.", caption,
                                 MB_OK | MB_ICONWARNING);
}
