// What the sustained-write window says and where it draws: the phases' names and the line
// beneath the chart as exact text, the chart's axes, its temperature scale, and a picture that
// stays inside the area it is given.
#include "ui/sustain_window.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

SustainPhase phase(uint64_t start, uint64_t end, double rate, bool thermal = false) {
    SustainPhase p{};
    p.startOffset = start;
    p.endOffset = end;
    p.rateMean = rate;
    p.thermal = thermal;
    return p;
}

// A cache of 64 GiB at 3 GiB/s, then 812 MiB/s, then (from 96 GiB) 400 MiB/s.
SustainVerdict threePhases() {
    SustainVerdict v{};
    v.phases = {phase(0, 64 * GiB, 3.0 * GiB), phase(64 * GiB, 96 * GiB, 812.0 * MiB),
                phase(96 * GiB, 128 * GiB, 400.0 * MiB)};
    v.edgeFound = true;
    v.cacheBytes = 64 * GiB;
    v.inCacheRate = 3.0 * GiB;
    v.postCacheRate = 400.0 * MiB;
    v.fillAverage = 1.5 * GiB;
    return v;
}

SustainVerdict flat() {
    SustainVerdict v{};
    v.phases = {phase(0, 128 * GiB, 812.0 * MiB)};
    v.fillAverage = 812.0 * MiB;
    return v;
}

TEST(SustainChart, PhaseLabels) {
    SustainVerdict hot = threePhases();
    hot.phases[1].thermal = true;
    const SustainVerdict three = threePhases();
    const SustainVerdict none = flat();
    struct Case {
        const SustainVerdict* verdict;
        size_t index;
        uint32_t base;
        const wchar_t* text;
    } cases[] = {
        {&three, 0, 1024, L"Cache 64.0 GB \u00b7 3.0 GB/s"},
        {&three, 1, 1024, L"Dopo la cache \u00b7 812.0 MB/s"},
        {&three, 2, 1024, L"Fase 3 \u00b7 400.0 MB/s"},
        {&hot, 1, 1024, L"Termico \u00b7 812.0 MB/s"},
        {&none, 0, 1024, L"Nessun limite della cache \u00b7 812.0 MB/s"},
        // 64 GiB and 3 GiB/s in powers of ten.
        {&three, 0, 1000, L"Cache 68.7 gB \u00b7 3.2 gB/s"},
        {&three, 3, 1024, L""},
    };
    for (const Case& c : cases) {
        wchar_t text[96];
        FormatSustainPhaseLabel(text, std::size(text), *c.verdict, c.index, c.base);
        EXPECT_EQ(std::wstring(text), c.text) << c.index;
    }
}

// Slots of 500 ms, each writing one of these amounts.
std::vector<SustainSlot> slots(std::initializer_list<uint64_t> amounts) {
    std::vector<SustainSlot> result;
    for (uint64_t bytes : amounts)
        result.push_back({bytes, 500});
    return result;
}

SustainProgress over(const SustainVerdict& verdict, bool complete) {
    SustainProgress p{};
    p.regionBytes = 128 * GiB;
    p.slots = slots({8 * GiB, 8 * GiB});
    p.passOver = true;
    p.record.complete = complete;
    p.record.verdict = verdict;
    return p;
}

TEST(SustainChart, ProgressLines) {
    SustainProgress writing{};
    writing.regionBytes = 64 * GiB;
    writing.slots = slots({15 * GiB, 1 * GiB}); // the last at 2 GiB/s
    SustainProgress starting = writing;
    starting.slots.clear();
    SustainProgress paused = over(threePhases(), true);
    paused.pauseLeftMs = 27400;
    SustainProgress lastSecond = paused;
    lastSecond.pauseLeftMs = 1;
    SustainProgress refilling = over(threePhases(), true);
    refilling.refilling = true;
    refilling.refillSlots = slots({1 * GiB, 2 * GiB});
    SustainProgress refilled = over(threePhases(), true);
    refilled.record.refillMeasured = true;
    refilled.record.refillBytes = 10 * GiB;
    SustainProgress refillStopped = over(threePhases(), true);
    SustainProgress cut = over(flat(), false);
    SustainProgress cutAfterEdge = over(threePhases(), false);
    SustainProgress noSlot{};
    noSlot.passOver = true;
    struct Case {
        const char* name;
        const SustainProgress progress;
        bool running;
        const wchar_t* text;
    } cases[] = {
        {"never run", SustainProgress{}, false, L""},
        {"first slot to come", starting, true, L"Scrittura in corso\u2026"},
        {"pass", writing, true, L"Scritti 16.0 GB di 64.0 GB (25 %) \u00b7 2.0 GB/s"},
        {"pause", paused, true, L"Pausa perch\u00e9 la cache si liberi: ancora 28 s"},
        {"pause's last second", lastSecond, true,
         L"Pausa perch\u00e9 la cache si liberi: ancora 1 s"},
        {"refill", refilling, true, L"Riscrittura dall'inizio dopo la pausa: 3.0 GB scritti"},
        {"edge and refill", refilled, false,
         L"Cache 64.0 GB a 3.0 GB/s, poi 400.0 MB/s; media 1.5 GB/s; dopo 30 s di pausa "
         L"ricaricati 10.0 GB"},
        {"stopped in the pause", refillStopped, false,
         L"Cache 64.0 GB a 3.0 GB/s, poi 400.0 MB/s; media 1.5 GB/s; ricarica non misurata"},
        {"no edge, cut short", cut, false,
         L"Passaggio fermato a 16.0 GB di 128.0 GB. Nessun limite della cache trovato: "
         L"812.0 MB/s per tutto il passaggio"},
        {"edge, cut short: no refill to speak of", cutAfterEdge, false,
         L"Passaggio fermato a 16.0 GB di 128.0 GB. Cache 64.0 GB a 3.0 GB/s, poi 400.0 MB/s; "
         L"media 1.5 GB/s"},
        {"stopped before a slot", noSlot, false,
         L"Nessuna misura: il passaggio si \u00e8 fermato subito"},
    };
    for (const Case& c : cases) {
        wchar_t text[320];
        FormatSustainProgress(text, std::size(text), c.progress, c.running, 1024);
        EXPECT_EQ(std::wstring(text), c.text) << c.name;
    }
}

TEST(SustainChart, AmountsAlongXRatesUpY) {
    const int64_t region = 64 * GiB;
    EXPECT_EQ(SustainPointX(0, region, 100, 500), 100);
    EXPECT_EQ(SustainPointX(16 * GiB, region, 100, 500), 200);
    EXPECT_EQ(SustainPointX(64 * GiB, region, 100, 500), 500);
    EXPECT_EQ(SustainPointX(65 * GiB, region, 100, 500), 500) << "never right of the axis";
    EXPECT_EQ(SustainPointX(1 * GiB, 0, 100, 500), 100) << "a region not known yet";

    EXPECT_EQ(SustainRateY(0, 1000, 10, 210), 210);
    EXPECT_EQ(SustainRateY(250, 1000, 10, 210), 160);
    EXPECT_EQ(SustainRateY(1000, 1000, 10, 210), 10);
    EXPECT_EQ(SustainRateY(5000, 1000, 10, 210), 10) << "never above the chart";
    EXPECT_EQ(SustainRateY(-1, 1000, 10, 210), 210);
    EXPECT_EQ(SustainRateY(500, 0, 10, 210), 210) << "no scale yet";
}

TEST(SustainChart, ScaleReachesAboveThePassAndTheRefillInRoundSteps) {
    EXPECT_EQ(SustainScaleTop(SustainProgress{}, 1024), 1.0);
    SustainProgress p{};
    p.slots = slots({100 * MiB, 300 * MiB, 200 * MiB}); // at most 600 MiB/s
    EXPECT_EQ(SustainScaleTop(p, 1024), 1000.0 * MiB) << "ticks 250 MB apart";
    p.refillSlots = slots({500 * MiB}); // 1000 MiB/s: the rate after a pause may be higher
    EXPECT_EQ(SustainScaleTop(p, 1024), 1600.0 * MiB) << "ticks 400 MB apart";
    SustainProgress decimal{};
    decimal.slots = slots({8250000}); // 16.5 MB/s
    EXPECT_EQ(SustainScaleTop(decimal, 1000), 24e6) << "ticks 6 MB apart";
}

SustainHeat heat(bool known, double celsius) {
    SustainHeat h{};
    h.known = known;
    h.celsius = celsius;
    return h;
}

TEST(SustainChart, TemperatureScaleOnlyWhereTheSystemSaidIt) {
    struct Case {
        const char* name;
        std::vector<SustainHeat> heat;
        bool shown;
        int low;
        int high;
    } cases[] = {
        {"no sensor", {heat(false, 0), heat(false, 0)}, false, 0, 0},
        {"none at all", {}, false, 0, 0},
        {"rising", {heat(true, 41.5), heat(true, 58.0), heat(true, 50)}, true, 40, 60},
        {"steady on a ten", {heat(true, 50), heat(true, 50)}, true, 50, 60},
        {"slots without a reading are not 0 degrees", {heat(false, 0), heat(true, 45)}, true, 40,
         50},
    };
    for (const Case& c : cases) {
        int low = -1;
        int high = -1;
        EXPECT_EQ(SustainTemperatureScale(c.heat, &low, &high), c.shown) << c.name;
        if (!c.shown)
            continue;
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

// A 32-bit picture filled with one colour, to draw into a part of it.
struct Canvas {
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 300;
    HDC dc = CreateCompatibleDC(nullptr);
    uint32_t* pixels = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    Canvas() {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = WIDTH;
        info.bmiHeader.biHeight = -HEIGHT;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < WIDTH * HEIGHT; ++i)
            pixels[i] = 0x00FF00FF;
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Pixels outside the rectangle that are no longer the first colour.
    int touchedOutside(const RECT& r) const {
        int touched = 0;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) &&
                    (pixels[y * WIDTH + x] & 0xFFFFFF) != 0xFF00FF)
                    ++touched;
        return touched;
    }
};

// Names, scales and the legend are clipped or placed within the area: the window's controls
// and the PNG's edge are never painted over.
TEST(SustainChart, PictureStaysInsideItsArea) {
    SustainProgress live{};
    live.regionBytes = 64 * GiB;
    live.slots = slots({1 * GiB, 2 * GiB, 1 * GiB});
    live.heat = {heat(true, 40), heat(true, 71), heat(true, 90)};
    SustainProgress ended = over(threePhases(), true);
    ended.regionBytes = 128 * GiB;
    // A last phase too short for its name.
    ended.record.verdict.phases[2].startOffset = 127 * GiB;
    ended.refillSlots = slots({1 * GiB, 2 * GiB});
    const SustainProgress* cases[] = {&live, &ended, nullptr};
    for (const SustainProgress* progress : cases) {
        Canvas canvas;
        ASSERT_NE(canvas.pixels, nullptr);
        const RECT area{20, 15, 600, 280};
        DrawSustainPicture(canvas.dc, area, progress ? *progress : SustainProgress{}, 1024);
        GdiFlush();
        EXPECT_EQ(canvas.touchedOutside(area), 0);
        EXPECT_NE(canvas.pixels[(area.top + 2) * Canvas::WIDTH + area.left + 2] & 0xFFFFFF,
                  0xFF00FFu)
            << "the area is painted";
    }
}

} // namespace
