// Where a write cache ends, told from a long pass's slots: a simulated drive that writes at one
// rate until its cache is full and slower after it, with noise and short dips that must not
// make edges of their own.
#include <gtest/gtest.h>

#include "output/json_report.h"
#include "output/surface_lines.h"
#include "output/sustain_phases.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MB = 1000 * 1000;
constexpr uint64_t GIB = 1024ull * 1024 * 1024;

// A drive written from the start to target bytes in 500 ms slots: each phase's rate until its
// end offset, noise of up to noisePercent either way, and every dipEvery slots one at half
// the rate.
struct SimulatedDrive {
    uint64_t target;
    std::vector<std::pair<uint64_t, double>> phases; // (end offset, bytes per second)
    double noisePercent = 0;
    size_t dipEvery = 0;
    uint64_t seed = 1;

    double uniform() { // in [-1, 1)
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 4503599627370496.0 - 1.0;
    }

    std::vector<SustainSlot> pass() {
        std::vector<SustainSlot> slots;
        uint64_t written = 0;
        while (written < target) {
            double factor = 1 + noisePercent / 100 * uniform();
            if (dipEvery && slots.size() % dipEvery == dipEvery - 1)
                factor *= 0.5;
            // The slot's 500 ms, spent phase by phase as the offset crosses their ends.
            double time = 0.5;
            uint64_t bytes = 0;
            for (const auto& phase : phases) {
                if (written + bytes >= phase.first || time <= 0)
                    continue;
                const double rate = phase.second * factor;
                const double room = static_cast<double>(phase.first - written - bytes);
                const double here = std::min(room, rate * time);
                bytes += static_cast<uint64_t>(here);
                time -= here / rate;
            }
            bytes = std::min(bytes, target - written);
            if (bytes == 0)
                break;
            written += bytes;
            slots.push_back({bytes, 500});
        }
        return slots;
    }
};

TEST(SustainWindow, TwentySlotsOrOnePerCentOfTheTarget) {
    EXPECT_EQ(SustainWindowSlots(16 * GIB, 50.0 * MB), 20u);
    EXPECT_EQ(SustainWindowSlots(1000 * 1000 * MB, 50.0 * MB), 200u);
    EXPECT_EQ(SustainWindowSlots(1000 * MB, 0), 20u);
}

TEST(SustainPhases, FindsTheCacheAndTheRateAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, double>> phases;
        double noise;
        size_t dipEvery;
    } cases[] = {
        // A quarter of 16 GiB at 100 MB/s, then a quarter of that rate: 86 slots of cache,
        // more than twice the window of 20.
        {"a cache of a quarter", {{4 * GIB, 100.0 * MB}, {16 * GIB, 25.0 * MB}}, 0, 0},
        {"with noise and dips", {{4 * GIB, 100.0 * MB}, {16 * GIB, 25.0 * MB}}, 5, 10},
        {"three phases",
         {{3 * GIB, 100.0 * MB}, {6 * GIB, 50.0 * MB}, {16 * GIB, 20.0 * MB}}, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDrive drive{16 * GIB, c.phases, c.noise, c.dipEvery, 7};
        const SustainVerdict verdict = FindSustainPhases(drive.pass(), 16 * GIB);
        ASSERT_EQ(verdict.phases.size(), c.phases.size());
        EXPECT_TRUE(verdict.edgeFound);
        for (size_t i = 0; i + 1 < c.phases.size(); ++i)
            EXPECT_NEAR(static_cast<double>(verdict.phases[i].endOffset),
                        static_cast<double>(c.phases[i].first), 0.02 * c.phases[i].first)
                << "edge " << i;
        EXPECT_EQ(verdict.cacheBytes, verdict.phases[0].endOffset);
        // Dips of one slot in ten take 5 % off a phase's mean.
        const double dips = c.dipEvery ? 0.95 : 1.0;
        EXPECT_NEAR(verdict.postCacheRate, c.phases.back().second * dips,
                    0.05 * c.phases.back().second);
        EXPECT_NEAR(verdict.inCacheRate, c.phases.front().second * dips,
                    0.05 * c.phases.front().second);
        for (size_t i = 1; i < verdict.phases.size(); ++i) {
            EXPECT_EQ(verdict.phases[i].startOffset, verdict.phases[i - 1].endOffset);
            EXPECT_EQ(verdict.phases[i].startMs, verdict.phases[i - 1].endMs);
        }
        EXPECT_LE(verdict.phases.back().rateP10, verdict.phases.back().rateMean * 1.01);
    }
}

TEST(SustainPhases, AFlatDriveHasNoEdgeWhateverItsNoise) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        SimulatedDrive drive{8 * GIB, {{8 * GIB, 60.0 * MB}}, 5, 10, seed};
        const SustainVerdict verdict = FindSustainPhases(drive.pass(), 8 * GIB);
        EXPECT_FALSE(verdict.edgeFound) << seed;
        ASSERT_EQ(verdict.phases.size(), 1u) << seed;
        EXPECT_EQ(verdict.cacheBytes, 0u);
        EXPECT_EQ(verdict.inCacheRate, verdict.postCacheRate);
    }
}

// A dip of up to half the window, however deep, is no edge.
TEST(SustainPhases, ADipOfHalfTheWindowIsNoEdge) {
    SimulatedDrive drive{8 * GIB, {{8 * GIB, 60.0 * MB}}};
    std::vector<SustainSlot> slots = drive.pass();
    for (size_t i = 50; i < 50 + SUSTAIN_FEWEST_WINDOW_SLOTS / 2; ++i)
        slots[i].bytes /= 10;
    EXPECT_FALSE(FindSustainPhases(slots, 8 * GIB).edgeFound);
    // Held for a whole window, the same fall is one.
    for (size_t i = 50; i < 50 + SUSTAIN_FEWEST_WINDOW_SLOTS * 2; ++i)
        slots[i].bytes = slots[0].bytes / 10;
    EXPECT_TRUE(FindSustainPhases(slots, 8 * GIB).edgeFound);
}

TEST(SustainPhases, NothingWrittenIsNoPhase) {
    const SustainVerdict verdict = FindSustainPhases({}, 8 * GIB);
    EXPECT_TRUE(verdict.phases.empty());
    EXPECT_FALSE(verdict.edgeFound);
    EXPECT_EQ(verdict.fillAverage, 0);
}

} // namespace

// The write after the pause: at the in-cache rate for what the pause gave back, then slow.
TEST(SustainRefill, TheBytesWrittenBeforeTheRateFell) {
    struct Case {
        const char* name;
        uint64_t refilled; // what the simulated drive writes fast again
        bool noisy;
        bool ends; // the write runs long enough after the fall to show it
    } cases[] = {
        {"a refill of many slots", 3 * GIB, false, true},
        {"the same with noise and dips", 3 * GIB, true, true},
        {"a refill within the first slot", 20 * MB, false, true},
        {"nothing given back", 0, false, true},
        {"the fall not yet shown", 3 * GIB, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t written = c.ends ? c.refilled + 2 * GIB : c.refilled + 100 * MB;
        SimulatedDrive drive{written, {{c.refilled, 100.0 * MB}, {16 * GIB, 25.0 * MB}}};
        if (c.noisy) {
            drive.noisePercent = 5;
            drive.dipEvery = 10;
        }
        const std::vector<SustainSlot> slots = drive.pass();
        EXPECT_EQ(RefillEnded(slots, 100.0 * MB, 20), c.ends);
        const uint64_t refill = RefillBytes(slots, 100.0 * MB, 20);
        if (c.ends)
            EXPECT_NEAR(static_cast<double>(refill), static_cast<double>(c.refilled),
                        0.02 * c.refilled + 1 * MB);
        else
            EXPECT_EQ(refill, written) << "every byte, while the rate has not fallen";
    }
    EXPECT_FALSE(RefillEnded({}, 100.0 * MB, 20));
    EXPECT_EQ(RefillBytes({}, 100.0 * MB, 20), 0u);
}

// A phase that begins while the device throttles for heat is thermal; a cache's end is not,
// and neither is anything on a device that says nothing of its heat.
TEST(SustainHeat, PhasesThatBeganWhileTheDeviceThrottled) {
    SimulatedDrive drive{16 * GIB, {{4 * GIB, 100.0 * MB}, {16 * GIB, 25.0 * MB}}};
    const std::vector<SustainSlot> slots = drive.pass();
    const SustainVerdict found = FindSustainPhases(slots, 16 * GIB);
    ASSERT_EQ(found.phases.size(), 2u);
    const size_t edge = found.phases[1].firstSlot;
    struct Case {
        const char* name;
        bool countersRise;      // the transition counter goes up a few slots before the edge
        double peak;            // degrees reached at the edge
        bool sensor;
        bool thermal;
    } cases[] = {
        {"heat rising with the transition counter", true, 70, true, true},
        {"at the warning temperature", false, 80, true, true},
        {"warm, below the warning, counter still", false, 70, true, false},
        {"no sensor", false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SustainHeat> heat(slots.size());
        for (size_t i = 0; i < heat.size(); ++i) {
            if (!c.sensor)
                continue;
            heat[i].known = heat[i].warningKnown = heat[i].countersKnown = true;
            heat[i].warningCelsius = 78;
            heat[i].celsius = 40 + (c.peak - 40) * std::min<double>(1.0, double(i) / edge);
            heat[i].throttleTransitions = c.countersRise && i + 3 >= edge ? 2 : 0;
        }
        SustainVerdict verdict = found;
        MarkThermalPhases(verdict, heat);
        EXPECT_FALSE(verdict.phases[0].thermal);
        EXPECT_EQ(verdict.phases[1].thermal, c.thermal);
        EXPECT_EQ(SustainHeatKnown(heat), c.sensor);
    }
}


namespace {

SustainVerdict twoPhases() {
    SustainVerdict verdict{};
    verdict.edgeFound = true;
    verdict.cacheBytes = 64200ull * 1000 * 1000;
    verdict.inCacheRate = 3012.4e6;
    verdict.postCacheRate = 812.0e6;
    verdict.fillAverage = 1514.3e6;
    verdict.windowSlots = 20;
    SustainPhase cache{};
    cache.endOffset = verdict.cacheBytes;
    cache.endMs = 21312;
    cache.rateMean = verdict.inCacheRate;
    cache.rateP10 = 2990e6;
    SustainPhase after = cache;
    after.startOffset = cache.endOffset;
    after.endOffset = 200000ull * 1000 * 1000;
    after.startMs = cache.endMs;
    after.endMs = 188795;
    after.rateMean = verdict.postCacheRate;
    after.rateP10 = 790e6;
    after.thermal = true;
    verdict.phases = {cache, after};
    return verdict;
}

TEST(SustainLine, InTheMainWindowsUnit) {
    SustainVerdict flat{};
    flat.fillAverage = 812.0e6;
    struct Case {
        const char* name;
        SustainVerdict verdict;
        bool complete;
        uint32_t base;
        bool bits;
        const wchar_t* line;
    } cases[] = {
        {"an edge", twoPhases(), true, 1000, false,
         L"sustain: cache 64.2 gB at 3.0 gB/s, then 812.0 mB/s; fill average 1.5 gB/s"},
        {"in powers of 1024", twoPhases(), true, 1024, false,
         L"sustain: cache 59.8 GB at 2.8 GB/s, then 774.4 MB/s; fill average 1.4 GB/s"},
        {"in bits", twoPhases(), true, 1000, true,
         L"sustain: cache 64.2 gB at 24.1 gb/s, then 6.5 gb/s; fill average 12.1 gb/s"},
        {"no edge", flat, true, 1000, false, L"sustain: no cache edge found; 812.0 mB/s throughout"},
        {"a pass cut short", flat, false, 1000, false,
         L"sustain: no cache edge found; 812.0 mB/s throughout (the pass did not reach the end)"},
    };
    for (const Case& c : cases) {
        wchar_t line[256];
        FormatSustainLine(line, std::size(line), c.verdict, c.complete, c.base, c.bits);
        EXPECT_EQ(std::wstring(line), std::wstring(c.line)) << c.name;
    }
}

TEST(SustainReport, PhasesRefillAndHeat) {
    ReportRecord record{};
    record.sustainRun = true;
    record.sustained.complete = true;
    record.sustained.startPosition = 4096;
    record.sustained.verdict = twoPhases();
    record.sustained.refillMeasured = true;
    record.sustained.refillBytes = 123456789;
    SustainHeat warm{};
    warm.known = true;
    warm.celsius = 41.25;
    record.sustained.heat = {warm, SustainHeat{}};
    const std::string document = FormatJsonReport(record);
    const size_t at = document.find("\"sustained\": {");
    ASSERT_NE(at, std::string::npos) << document;
    const std::string expected =
        "\"sustained\": {\n"
        "    \"complete\": true,\n"
        "    \"cache_bytes\": 64200000000,\n"
        "    \"in_cache_rate\": 3012400000,\n"
        "    \"post_cache_rate\": 812000000,\n"
        "    \"fill_average\": 1514300000,\n"
        "    \"refill_bytes_after_30s\": 123456789,\n"
        "    \"window_slots\": 20,\n"
        "    \"phases\": [\n"
        "      {\"start_offset\": 4096, \"end_offset\": 64200004096, \"start_s\": 0.000, "
        "\"end_s\": 21.312, \"rate_mean\": 3012400000, \"rate_p10\": 2990000000, \"cause\": "
        "\"cache\"},\n"
        "      {\"start_offset\": 64200004096, \"end_offset\": 200000004096, \"start_s\": 21.312, "
        "\"end_s\": 188.795, \"rate_mean\": 812000000, \"rate_p10\": 790000000, \"cause\": "
        "\"thermal\"}\n"
        "    ],\n"
        "    \"temperature_c\": [41.2, null]\n"
        "  }";
    EXPECT_EQ(document.substr(at, expected.size()), expected);

    // No edge, no refill, no sensor: nulls, never zeros.
    record.sustained = SustainRecord{};
    record.sustained.verdict.fillAverage = 5e8;
    record.sustained.heat = {SustainHeat{}, SustainHeat{}};
    const std::string flat = FormatJsonReport(record);
    EXPECT_NE(flat.find("\"cache_bytes\": null"), std::string::npos);
    EXPECT_NE(flat.find("\"refill_bytes_after_30s\": null"), std::string::npos);
    EXPECT_NE(flat.find("\"temperature_c\": null"), std::string::npos);
    EXPECT_NE(flat.find("\"complete\": false"), std::string::npos);
    // Only a sustained write's report has the object.
    EXPECT_EQ(FormatJsonReport(ReportRecord{}).find("\"sustained\""), std::string::npos);
}

} // namespace
