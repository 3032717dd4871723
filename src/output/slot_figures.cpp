#include "output/slot_figures.h"

#include "engine/run_types.h"

#include <algorithm>
#include <cmath>
#include <iterator>

uint64_t ReportSlotMs(const ReportSlot& slot) {
    return slot.ms ? slot.ms : SLOT_MS;
}

double StudentT975(uint32_t degrees) {
    static const double TABLE[] = {12.7062, 4.3027, 3.1824, 2.7764, 2.5706, 2.4469, 2.3646,
                                   2.3060,  2.2622, 2.2281, 2.2010, 2.1788, 2.1604, 2.1448,
                                   2.1314,  2.1199, 2.1098, 2.1009, 2.0930, 2.0860, 2.0796,
                                   2.0739,  2.0687, 2.0639, 2.0595, 2.0555, 2.0518, 2.0484,
                                   2.0452,  2.0423};
    if (degrees == 0)
        degrees = 1;
    if (degrees <= std::size(TABLE))
        return TABLE[degrees - 1];
    // Beyond the table, the first terms of its expansion around the normal quantile: within
    // 1e-4 from 30 degrees on.
    const double z = 1.959963985;
    const double v = degrees;
    const double z3 = z * z * z;
    const double z5 = z3 * z * z;
    const double z7 = z5 * z * z;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

bool IntervalHalfWidthPermille(const PerSecond& figures, double mean, uint64_t* permille) {
    if (!figures.intervalKnown || mean <= 0)
        return false;
    *permille = static_cast<uint64_t>((figures.high - figures.low) / 2 / mean * 1000 + 0.5);
    return true;
}

namespace {

// The interval of the mean from the means of batches of consecutive slots; the last batch
// takes the slots left over.
template <typename Count>
void intervalOf(const std::vector<ReportSlot>& slots, Count count, long double mean,
                PerSecond& figures) {
    const size_t size = slots.size() >= INTERVAL_BATCHED_FROM_SLOTS ? INTERVAL_BATCH_SLOTS : 1;
    const size_t batches = slots.size() / size;
    figures.batches = static_cast<uint32_t>(batches);
    if (batches < INTERVAL_FEWEST_BATCHES)
        return;
    std::vector<long double> means(batches);
    long double sum = 0;
    for (size_t b = 0; b < batches; ++b) {
        const size_t end = b + 1 == batches ? slots.size() : (b + 1) * size;
        long double counted = 0;
        uint64_t ms = 0;
        for (size_t i = b * size; i < end; ++i) {
            counted += static_cast<long double>(count(slots[i]));
            ms += ReportSlotMs(slots[i]);
        }
        means[b] = counted * 1000 / ms;
        sum += means[b];
    }
    const long double average = sum / batches;
    long double squares = 0;
    for (long double m : means)
        squares += (m - average) * (m - average);
    const long double error = sqrtl(squares / (batches - 1) / batches);
    const long double half = StudentT975(static_cast<uint32_t>(batches - 1)) * error;
    figures.intervalKnown = true;
    figures.low = static_cast<double>(mean > half ? mean - half : 0);
    figures.high = static_cast<double>(mean + half);
}

template <typename Count>
PerSecond perSecondOf(const std::vector<ReportSlot>& slots, Count count, uint64_t total,
                      uint64_t ms) {
    PerSecond figures{};
    if (slots.empty() || ms == 0)
        return figures;
    const long double mean = static_cast<long double>(total) * 1000 / ms;
    long double squares = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const uint64_t slotMs = ReportSlotMs(slots[i]);
        const uint64_t value = count(slots[i]) * 1000 / slotMs;
        figures.min = i == 0 || value < figures.min ? value : figures.min;
        figures.max = value > figures.max ? value : figures.max;
        const long double d = static_cast<long double>(count(slots[i])) * 1000 / slotMs - mean;
        squares += d * d;
    }
    figures.stddev = static_cast<double>(sqrtl(squares / slots.size()));
    intervalOf(slots, count, mean, figures);
    return figures;
}

} // namespace

SlotFigures FiguresOfSlots(const std::vector<ReportSlot>& slots) {
    SlotFigures f{};
    f.slots = slots.size();
    for (const ReportSlot& slot : slots) {
        f.bytes += slot.bytes;
        f.transfers += slot.transfers;
        f.ms += ReportSlotMs(slot);
    }
    f.rate = perSecondOf(slots, [](const ReportSlot& s) { return s.bytes; }, f.bytes, f.ms);
    f.iops = perSecondOf(slots, [](const ReportSlot& s) { return uint64_t{s.transfers}; },
                         f.transfers, f.ms);
    return f;
}

bool SlotOverCeiling(const ReportSlot& slot, uint64_t ceiling) {
    return ceiling != 0 && static_cast<unsigned __int128>(slot.bytes) * 1000 >
                               static_cast<unsigned __int128>(ceiling) * ReportSlotMs(slot);
}

size_t MedianRun(const std::vector<const std::vector<ReportSlot>*>& runs) {
    uint64_t longest = 0;
    for (const std::vector<ReportSlot>* slots : runs)
        longest = slots->size() > longest ? slots->size() : longest;
    struct Candidate {
        size_t index;
        long double rate;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i]->size() != longest)
            continue;
        const SlotFigures f = FiguresOfSlots(*runs[i]);
        candidates.push_back({i, f.ms ? static_cast<long double>(f.bytes) / f.ms : 0});
    }
    if (candidates.empty())
        return SIZE_MAX;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rate < b.rate; });
    return candidates[(candidates.size() - 1) / 2].index;
}
