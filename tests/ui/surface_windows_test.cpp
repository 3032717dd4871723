// What the map and capacity windows say and save: their progress lines as exact text, and the
// PNG file of a picture, read back through zlib.
#include "ui/png_file.h"
#include "ui/surface_picture.h"
#include "ui/surface_windows.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

struct Chunk {
    std::string type;
    std::string data;
    bool crcRight;
};

std::vector<Chunk> chunksOf(const std::string& png) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian(png, at);
        if (at + 12 + length > png.size())
            break;
        const std::string typed = png.substr(at + 4, 4 + length);
        const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(typed.data()),
                                static_cast<uInt>(typed.size()));
        chunks.push_back({typed.substr(0, 4), typed.substr(4), bigEndian(png, at + 8 + length) == crc});
        at += 12 + length;
    }
    return chunks;
}

TEST(PngFile, RowsOfRgbUnfilteredBehindTheSignature) {
    // Two rows of three pixels, BGRX as a DIB section holds them.
    const std::vector<uint8_t> bgrx = {
        1, 2, 3, 0,  4, 5, 6, 0,  7, 8, 9, 0,
        10, 11, 12, 0,  13, 14, 15, 0,  16, 17, 18, 0,
    };
    const std::string png = EncodePng(bgrx.data(), 3, 2);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const std::vector<Chunk> chunks = chunksOf(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, std::string("\0\0\0\3\0\0\0\2\x08\x02\0\0\0", 13));
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    for (const Chunk& chunk : chunks)
        EXPECT_TRUE(chunk.crcRight) << chunk.type;
    std::vector<uint8_t> rows(64);
    uLongf rowBytes = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &rowBytes,
                         reinterpret_cast<const Bytef*>(chunks[1].data.data()),
                         static_cast<uLong>(chunks[1].data.size())),
              Z_OK);
    rows.resize(rowBytes);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0, 3, 2, 1, 6, 5, 4, 9, 8, 7,
                                          0, 12, 11, 10, 15, 14, 13, 18, 17, 16}));
    EXPECT_TRUE(EncodePng(bgrx.data(), 0, 2).empty());
    EXPECT_TRUE(EncodePng(nullptr, 3, 2).empty());
}

// The picture of a map as the window saves it: a PNG of the size asked for, on which a bad
// region shows in its own colour where it lies: red where the drive could not read, purple
// where a verifying map read back other data than it wrote.
TEST(SurfacePicture, SavedWithItsBadRegionsInTheirColours) {
    struct Case {
        const char* name;
        void (*mark)(SurfaceMap&, int64_t, int64_t);
        uint8_t red, green, blue; // at least, at most, at least (or at most when 0)
    };
    const Case cases[] = {
        {"Unreadable", AddUnreadable, 200, 60, 0},
        {"Mismatched", AddMismatched, 120, 60, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceMap map;
        StartSurfaceMap(map, 0, 64 << 20, 1 << 20, 1000);
        for (int64_t at = 0; at < (64 << 20); at += 1 << 20)
            if (at != (32 << 20))
                AddMapTransfer(map, at, 1 << 20, 1000);
        c.mark(map, 32 << 20, 1 << 20);
        map.complete = true;
        SurfacePictureData data{64 << 20, &map, nullptr, 1024};
        const std::string png = SurfacePicturePng(data, 800, 300);
        ASSERT_FALSE(png.empty());
        const std::vector<Chunk> chunks = chunksOf(png);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(bigEndian(chunks[0].data, 0), 800u);
        EXPECT_EQ(bigEndian(chunks[0].data, 4), 300u);
        std::vector<uint8_t> rows(size_t(1 + 800 * 3) * 300);
        uLongf rowBytes = static_cast<uLongf>(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &rowBytes,
                             reinterpret_cast<const Bytef*>(chunks[1].data.data()),
                             static_cast<uLong>(chunks[1].data.size())),
                  Z_OK);
        // Half way along the plot, a little above its bottom. The plot runs from 78 to
        // 800 - 64 pixels across.
        const int x = 78 + (800 - 64 - 78) / 2 + 1;
        const int y = 200;
        const uint8_t* pixel = rows.data() + size_t(y) * (1 + 800 * 3) + 1 + size_t(x) * 3;
        EXPECT_GT(pixel[0], c.red);
        EXPECT_LT(pixel[1], c.green);
        if (c.blue)
            EXPECT_GT(pixel[2], c.blue);
        else
            EXPECT_LT(pixel[2], 60);
    }
}

TEST(SurfaceWindows, ProgressLines) {
    wchar_t line[160];
    FormatMapProgress(line, std::size(line), true, 42, nullptr);
    EXPECT_STREQ(line, L"Mappatura in corso: 42 %");
    FormatMapProgress(line, std::size(line), false, 0, nullptr);
    EXPECT_STREQ(line, L"");
    RunSummary summary{};
    auto map = std::make_shared<SurfaceMap>();
    map->complete = true;
    map->slowRegions = {{0, 1, 0.0}, {5, 1, 0.0}};
    map->unreadableRegions = {{9, 1, 0.0}};
    summary.map = map;
    FormatMapProgress(line, std::size(line), false, 100, &summary);
    EXPECT_STREQ(line, L"Mappa completata: 2 regioni lente, 1 regione illeggibile");
    map->complete = false;
    map->slowRegions.resize(1);
    map->unreadableRegions.clear();
    FormatMapProgress(line, std::size(line), false, 30, &summary);
    EXPECT_STREQ(line, L"Mappa interrotta prima della fine: 1 regione lenta, 0 regioni illeggibili");
    map->mismatchedRegions = {{3, 1, 0.0}, {7, 1, 0.0}};
    FormatMapProgress(line, std::size(line), false, 30, &summary);
    EXPECT_STREQ(line, L"Mappa interrotta prima della fine: 1 regione lenta, 0 regioni "
                       L"illeggibili, 2 regioni rilette diverse");

    FormatCapacityProgress(line, std::size(line), true, 21, nullptr);
    EXPECT_STREQ(line, L"Scrittura dei blocchi marcati: 42 %");
    FormatCapacityProgress(line, std::size(line), true, 75, nullptr);
    EXPECT_STREQ(line, L"Rilettura dei blocchi: 50 %");
    auto capacity = std::make_shared<CapacityResult>();
    capacity->verdict = CapacityVerdict::FAKE;
    capacity->blocksWritten = 1060;
    capacity->blocksOk = 530;
    summary.capacity = capacity;
    FormatCapacityProgress(line, std::size(line), false, 100, &summary);
    EXPECT_STREQ(line, L"Verifica completata: 1060 blocchi scritti, 530 riletti intatti");
    capacity->verdict = CapacityVerdict::NONE;
    FormatCapacityProgress(line, std::size(line), false, 10, &summary);
    EXPECT_STREQ(line, L"Verifica interrotta: 1060 blocchi scritti, 530 riletti intatti");
}

// The full check's choice says how long it takes: every block written and read back at the
// rate the first blocks were written.
TEST(SurfaceWindows, TheFullCheckSaysHowLongItTakes) {
    struct Case {
        int64_t size;
        uint64_t rate;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 0, L"Completa: ogni blocco (la durata si stima dai primi blocchi scritti)"},
        {64LL << 30, 0, L"Completa: ogni blocco (la durata si stima dai primi blocchi scritti)"},
        // 64 GiB twice at 10 MiB/s: 13,107 s.
        {64LL << 30, 10 << 20, L"Completa: ogni blocco, circa 3 h 38 min per 64.0 GB a 10.0 MB/s"},
        {1LL << 30, 20 << 20, L"Completa: ogni blocco, circa 1 min per 1024.0 MB a 20.0 MB/s"},
        {64LL << 20, 100 << 20, L"Completa: ogni blocco, circa 1 s per 64.0 MB a 100.0 MB/s"},
    };
    wchar_t line[160];
    for (const Case& c : cases) {
        FormatFullCheckChoice(line, std::size(line), c.size, c.rate, 1024);
        EXPECT_STREQ(line, c.text);
    }
}

} // namespace
