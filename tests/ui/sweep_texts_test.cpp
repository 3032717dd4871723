// What the sweep says: its console lines, its block names, the cells and progress of its
// window, and where a size lies on the window's axis.
#include <gtest/gtest.h>

#include "output/profile.h"
#include "ui/sweep_window.h"

#include <string>

namespace {

ProfileResult point(uint32_t block, bool write, std::initializer_list<uint64_t> slotBytes,
                    bool timed = true) {
    ProfileResult result{};
    result.sweepBlock = block;
    result.write = write;
    for (uint64_t bytes : slotBytes)
        result.slots.push_back({bytes, static_cast<uint32_t>(bytes / block), 0, 0, 0, block, 500});
    if (timed)
        AddLatency(result.latency, 610, false); // 61 us at 10 MHz
    return result;
}

TEST(SweepLine, NamesTheBlockAndGivesTheSpreadWhereItIsKnown) {
    struct Case {
        const char* name;
        ProfileResult result;
        const wchar_t* line;
    } cases[] = {
        // 990 and 1010 kB a slot: 2.0 MB/s, half-width 1.84 %; 241 and 246 blocks a slot.
        {"four slots", point(4096, false, {990000, 1010000, 990000, 1010000}),
         L"sweep 4 KB read: 2.0 MB/s \u00b11.8% 487 IOPS p99 61 us"},
        {"two slots: no spread", point(1048576, true, {2097152, 2097152}),
         L"sweep 1 MB write: 4.2 MB/s 4 IOPS p99 61 us"},
        {"nothing timed", point(512, false, {990000, 1010000}, false),
         L"sweep 512 B read: 2.0 MB/s 3905 IOPS p99 none"},
    };
    for (const Case& c : cases) {
        wchar_t line[160];
        FormatProfileLine(line, std::size(line), c.result, 10000000);
        EXPECT_EQ(std::wstring(line), c.line) << c.name;
    }
    ProfileResult tooSmall{};
    tooSmall.sweepBlock = 512;
    tooSmall.tooSmall = true;
    wchar_t line[160];
    FormatProfileLine(line, std::size(line), tooSmall, 10000000);
    EXPECT_EQ(std::wstring(line),
              L"sweep 512 B read: the target is smaller than one block, nothing measured");
}

TEST(SweepBlock, BytesKilobytesOrMegabytes) {
    struct Case {
        uint32_t bytes;
        const wchar_t* text;
    } cases[] = {{512, L"512 B"},       {1024, L"1 KB"},         {524288, L"512 KB"},
                 {1048576, L"1 MB"},    {67108864, L"64 MB"}};
    for (const Case& c : cases) {
        wchar_t text[16];
        FormatSweepBlock(text, std::size(text), c.bytes);
        EXPECT_EQ(std::wstring(text), c.text) << c.bytes;
    }
}

TEST(SweepWindow, CellsAndProgress) {
    const ProfileResult measured = point(4096, false, {990000, 1010000, 990000, 1010000});
    ProfileResult failed = measured;
    failed.errors = 2;
    struct CellCase {
        const ProfileResult* result;
        bool inProgress;
        const wchar_t* text;
    } cells[] = {
        {&measured, false, L"2.0 MB/s \u00b11.8%"},
        {&measured, true, L"in corso\u2026"},
        {&failed, false, L"2.0 MB/s \u00b11.8%   errori"},
        {nullptr, false, L"\u2014"},
    };
    for (const CellCase& c : cells) {
        wchar_t text[64];
        FormatSweepCell(text, std::size(text), c.result, c.inProgress);
        EXPECT_EQ(std::wstring(text), c.text);
    }
    struct ProgressCase {
        bool running;
        bool stopped;
        size_t results;
        const wchar_t* text;
    } progress[] = {
        {true, false, 3, L"Passo 3 di 36: 4 KB, lettura"},
        {false, false, 0, L""},
        {false, false, 34, L"Curva completata (34 passi)"},
        {false, true, 5, L"Curva interrotta dopo 4 passi"},
    };
    for (const ProgressCase& c : progress) {
        wchar_t text[128];
        FormatSweepProgress(text, std::size(text), c.running, c.stopped, c.results, 36, &measured);
        EXPECT_EQ(std::wstring(text), c.text);
    }
}

TEST(SweepWindow, EachDoublingTakesTheSameWidth) {
    EXPECT_EQ(SweepPointX(512, 100, 270), 100);
    EXPECT_EQ(SweepPointX(67108864, 100, 270), 270);
    EXPECT_EQ(SweepPointX(1024, 100, 270), 110);
    EXPECT_EQ(SweepPointX(4096, 100, 270) - SweepPointX(2048, 100, 270), 10);
    EXPECT_EQ(SweepPointX(256, 100, 270), 100) << "never left of the axis";
    EXPECT_EQ(SweepPointX(0x80000000u, 100, 270), 270) << "never right of it";
}

} // namespace
