// Where a write cache ends, told from a long pass's slots: a simulated drive that writes at one
// rate until its cache is full and slower after it, with noise and short dips that must not
// make edges of their own.
#include <gtest/gtest.h>

#include "output/sustain_phases.h"

#include <cmath>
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
