// The spread of a figure: Student's t, the confidence interval of a mean rate from batch
// means, and how often that interval holds the true mean of noisy slots.
#include <gtest/gtest.h>

#include "output/slot_figures.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

TEST(StudentT, MatchesItsTableAndTendsToTheNormalQuantile) {
    struct Case {
        uint32_t degrees;
        double t;
    } cases[] = {{0, 12.7062}, {1, 12.7062}, {2, 4.3027}, {9, 2.2622}, {29, 2.0452},
                 {30, 2.0423}, {31, 2.0395}, {40, 2.0211}, {60, 2.0003}, {120, 1.9799},
                 {1000, 1.9623}};
    for (const Case& c : cases)
        EXPECT_NEAR(StudentT975(c.degrees), c.t, 2e-4) << c.degrees;
}

// Slots of 500 ms moving these many bytes per second.
std::vector<ReportSlot> slotsAt(const std::vector<double>& rates) {
    std::vector<ReportSlot> slots;
    for (double rate : rates)
        slots.push_back({static_cast<uint64_t>(std::llround(rate / 2)), 1, 0, 0, 0, 65536, 500});
    return slots;
}

std::vector<double> repeated(std::initializer_list<std::pair<double, int>> runs) {
    std::vector<double> rates;
    for (const auto& run : runs)
        rates.insert(rates.end(), static_cast<size_t>(run.second), run.first);
    return rates;
}

TEST(MeanInterval, ComesFromBatchMeansAndIsKnownFromThreeBatches) {
    // Means 100, 200 and 300: s = 100, t(2) = 4.3027, half-width 248.42, never below 0.
    const double half = 4.3027 * 100 / std::sqrt(3.0);
    struct Case {
        const char* name;
        std::vector<double> rates;
        uint32_t batches;
        bool known;
        double low;
        double high;
    } cases[] = {
        {"two slots, two batches: not known", {100, 300}, 2, false, 0, 0},
        {"three slots, batches of one", {100, 200, 300}, 3, true, 0, 200 + half},
        // The same three means from twelve slots in batches of four: the slots' own wider
        // spread within each batch does not count.
        {"twelve slots, batches of four",
         {90, 110, 90, 110, 190, 210, 190, 210, 290, 310, 290, 310}, 3, true, 0, 200 + half},
        // The slot left over joins the last batch; the interval stays around the mean of
        // every slot (2700 / 13).
        {"thirteen slots", repeated({{100, 4}, {200, 4}, {300, 5}}), 3, true, 0,
         2700.0 / 13 + half},
        // Four batches of one around 1000: s = 11.547, t(3) = 3.1824, half-width 18.374.
        {"a narrow interval", {990, 1010, 990, 1010}, 4, true, 981.626, 1018.374},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SlotFigures f = FiguresOfSlots(slotsAt(c.rates));
        EXPECT_EQ(f.rate.batches, c.batches);
        EXPECT_EQ(f.rate.intervalKnown, c.known);
        if (c.known) {
            EXPECT_NEAR(f.rate.low, c.low, 0.05);
            EXPECT_NEAR(f.rate.high, c.high, 0.05);
        }
        // Transfers per second: one per slot, no spread.
        EXPECT_EQ(f.iops.batches, c.batches);
        if (c.known) {
            EXPECT_NEAR(f.iops.low, 2.0, 1e-9);
            EXPECT_NEAR(f.iops.high, 2.0, 1e-9);
        }
    }
}

TEST(MeanInterval, HalfWidthInTenthsOfAPerCentOfTheMean) {
    const SlotFigures narrow = FiguresOfSlots(slotsAt({990, 1010, 990, 1010}));
    uint64_t permille = 0;
    ASSERT_TRUE(IntervalHalfWidthPermille(narrow.rate, 1000, &permille));
    EXPECT_EQ(permille, 18u); // 1.84 %
    EXPECT_FALSE(IntervalHalfWidthPermille(narrow.rate, 0, &permille));
    const SlotFigures unknown = FiguresOfSlots(slotsAt({990, 1010}));
    EXPECT_FALSE(IntervalHalfWidthPermille(unknown.rate, 1000, &permille));
}

// A seeded source of noise for the simulations.
class Noise {
  public:
    explicit Noise(uint64_t seed) : state(seed) {}
    double uniform() { // in (0, 1)
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    }

  private:
    uint64_t state;
};

// Slot rates around a true mean of 1000 bytes per second.
struct NoisySlots {
    const char* name;
    size_t slots;
    double trueMean;
    std::function<std::vector<double>(Noise&, size_t)> draw;
};

TEST(MeanInterval, HoldsTheTrueMeanInAtLeastNinetyOfAHundredSeededRuns) {
    const NoisySlots cases[] = {
        {"normal, 5 s in batches of one", 10, 1000,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             for (size_t i = 0; i < count; ++i)
                 r.push_back(1000 + 50 * n.normal());
             return r;
         }},
        {"normal, 20 s in batches of four", 40, 1000,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             for (size_t i = 0; i < count; ++i)
                 r.push_back(1000 + 50 * n.normal());
             return r;
         }},
        {"uniform within 10 %", 20, 1000,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             for (size_t i = 0; i < count; ++i)
                 r.push_back(900 + 200 * n.uniform());
             return r;
         }},
        {"skewed: exponential bursts", 24, 1000,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             for (size_t i = 0; i < count; ++i)
                 r.push_back(1000 * (0.8 - 0.2 * std::log(n.uniform())));
             return r;
         }},
        // Each slot carries half of the one before it: neighbours vary together.
        {"autocorrelated", 60, 1000,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             double deviation = 50 * n.normal() / std::sqrt(1 - 0.25);
             for (size_t i = 0; i < count; ++i) {
                 r.push_back(1000 + deviation);
                 deviation = 0.5 * deviation + 50 * n.normal();
             }
             return r;
         }},
        // A slot at half the rate every ten, from a random phase: 5 % less on average.
        {"periodic dips", 40, 950,
         [](Noise& n, size_t count) {
             std::vector<double> r;
             const size_t phase = static_cast<size_t>(n.uniform() * 10);
             for (size_t i = 0; i < count; ++i)
                 r.push_back((i % 10 == phase ? 500 : 1000) + 20 * n.normal());
             return r;
         }},
    };
    for (const NoisySlots& c : cases) {
        int held = 0;
        for (uint64_t seed = 1; seed <= 100; ++seed) {
            Noise noise(seed * 7919);
            const SlotFigures f = FiguresOfSlots(slotsAt(c.draw(noise, c.slots)));
            ASSERT_TRUE(f.rate.intervalKnown) << c.name;
            if (f.rate.low <= c.trueMean && c.trueMean <= f.rate.high)
                ++held;
        }
        EXPECT_GE(held, 90) << c.name;
    }
}

} // namespace

namespace {

// The run that stands for a repeated test: the median by mean rate, the lower one of an even
// count, among the runs that ran longest; never the best.
TEST(MedianRun, IsTheMiddleRunByRateAmongThoseThatRanLongest) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> runs; // slot rates of each run
        size_t median;
    } cases[] = {
        {"none", {}, SIZE_MAX},
        {"one", {{100, 100}}, 0},
        {"three", {{300, 300}, {100, 100}, {200, 200}}, 2},
        {"four: the lower median", {{400, 400}, {100, 100}, {300, 300}, {200, 200}}, 3},
        {"two", {{500, 500}, {100, 100}}, 1},
        // The last run was cut short by Stop: it is not among them.
        {"a run cut short", {{300, 300}, {100, 100}, {900}}, 1},
        {"only runs cut short", {{300}, {100}}, 1},
        {"equal rates: the middle one", {{100, 100}, {100, 100}, {100, 100}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<ReportSlot>> slots;
        for (const std::vector<double>& rates : c.runs)
            slots.push_back(slotsAt(rates));
        std::vector<const std::vector<ReportSlot>*> runs;
        for (const std::vector<ReportSlot>& run : slots)
            runs.push_back(&run);
        EXPECT_EQ(MedianRun(runs), c.median) << c.name;
    }
}

} // namespace
