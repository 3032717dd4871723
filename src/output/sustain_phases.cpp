#include "output/sustain_phases.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

double rateOf(const SustainSlot& slot) {
    return slot.ms ? static_cast<double>(slot.bytes) * 1000 / slot.ms : 0;
}

double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> ratesOf(const std::vector<SustainSlot>& slots, size_t from, size_t to) {
    std::vector<double> rates;
    for (size_t i = from; i < to; ++i)
        rates.push_back(rateOf(slots[i]));
    return rates;
}

// The slots a phase's baseline is taken over: at least five, and as many as write 2 % of
// what was left to write when the phase began.
size_t baselineSlots(const std::vector<SustainSlot>& slots, size_t first, uint64_t left) {
    const uint64_t wanted = left / 1000 * SUSTAIN_BASELINE_REMAINING_PERMILLE;
    uint64_t written = 0;
    size_t n = 0;
    while (first + n < slots.size() && (n < SUSTAIN_FEWEST_BASELINE_SLOTS || written < wanted))
        written += slots[first + n++].bytes;
    return n;
}

struct Edge {
    size_t slot;     // the first slot of the next phase
    uint64_t offset; // where in the bytes the phase changed, within that slot
};

// Within the window [from, to] whose median fell below the threshold: the slot from which
// the window's slots are most consistently below it, the earliest of equals: the fewest slots
// above it after that slot and below it before. A dip before the fall is one slot below
// before it, where starting at the dip would leave every fast slot up to the fall above it
// after, so a dip never pulls the edge early. Within the slot, the bytes written at the
// baseline's rate before the rate fell to what the window's later slots show.
Edge placeEdge(const std::vector<SustainSlot>& slots, size_t from, size_t to, double threshold,
               double baseline, uint64_t offsetOfFrom) {
    size_t best = to;
    size_t bestCost = SIZE_MAX;
    size_t lowBefore = 0;
    for (size_t j = from; j <= to; ++j) {
        size_t highAfter = 0;
        for (size_t k = j; k <= to; ++k)
            highAfter += rateOf(slots[k]) >= threshold;
        if (rateOf(slots[j]) < threshold && lowBefore + highAfter < bestCost) {
            bestCost = lowBefore + highAfter;
            best = j;
        }
        lowBefore += rateOf(slots[j]) < threshold;
    }
    uint64_t offset = offsetOfFrom;
    for (size_t j = from; j < best; ++j)
        offset += slots[j].bytes;
    const double after = best < to ? medianOf(ratesOf(slots, best + 1, to + 1)) : rateOf(slots[best]);
    const double rate = rateOf(slots[best]);
    // The share of the slot's time still at the baseline's rate.
    double share = baseline > after ? (rate - after) / (baseline - after) : 0;
    share = std::min(std::max(share, 0.0), 1.0);
    const double fast = share * baseline * slots[best].ms / 1000;
    return {best, offset + std::min<uint64_t>(static_cast<uint64_t>(fast), slots[best].bytes)};
}

// Whether more than half of the window's slots are below the threshold: its median, of an
// even count the upper of the two middle ones, is below it.
bool windowBelow(const std::vector<SustainSlot>& slots, size_t from, size_t to,
                 double threshold) {
    size_t below = 0;
    for (size_t k = from; k <= to; ++k)
        below += rateOf(slots[k]) < threshold;
    return below * 2 > to - from + 1;
}

SustainPhase phaseOf(const std::vector<SustainSlot>& slots, size_t first, size_t end,
                     uint64_t startOffset, uint64_t endOffset, double baseline) {
    SustainPhase phase{};
    phase.firstSlot = first;
    phase.endSlot = end;
    phase.startOffset = startOffset;
    phase.endOffset = endOffset;
    phase.baseline = baseline;
    uint64_t ms = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < first; ++i)
        phase.startMs += slots[i].ms;
    for (size_t i = first; i < end; ++i) {
        ms += slots[i].ms;
        bytes += slots[i].bytes;
    }
    phase.endMs = phase.startMs + ms;
    // Over its own slots: the slot it shares with the next phase counts in that one.
    phase.rateMean = ms ? static_cast<double>(bytes) * 1000 / ms : 0;
    std::vector<double> rates = ratesOf(slots, first, end);
    if (!rates.empty()) {
        std::sort(rates.begin(), rates.end());
        // Nearest rank.
        const size_t rank = static_cast<size_t>(std::ceil(rates.size() * 0.1));
        phase.rateP10 = rates[rank ? rank - 1 : 0];
    }
    return phase;
}

} // namespace

size_t SustainWindowSlots(uint64_t targetBytes, double baselineBytesPerSlot) {
    const double share = static_cast<double>(targetBytes) * SUSTAIN_WINDOW_TARGET_PERMILLE / 1000;
    const double slots = baselineBytesPerSlot > 0 ? std::ceil(share / baselineBytesPerSlot) : 0;
    return slots > SUSTAIN_FEWEST_WINDOW_SLOTS ? static_cast<size_t>(slots)
                                               : SUSTAIN_FEWEST_WINDOW_SLOTS;
}

SustainVerdict FindSustainPhases(const std::vector<SustainSlot>& slots, uint64_t targetBytes) {
    SustainVerdict verdict{};
    uint64_t total = 0;
    uint64_t totalMs = 0;
    for (const SustainSlot& slot : slots) {
        total += slot.bytes;
        totalMs += slot.ms;
    }
    verdict.fillAverage = totalMs ? static_cast<double>(total) * 1000 / totalMs : 0;
    if (slots.empty())
        return verdict;
    size_t first = 0;
    uint64_t startOffset = 0;
    for (;;) {
        uint64_t offsetOfFirst = 0;
        for (size_t i = 0; i < first; ++i)
            offsetOfFirst += slots[i].bytes;
        const uint64_t left = targetBytes > startOffset ? targetBytes - startOffset : 0;
        const size_t n = baselineSlots(slots, first, left);
        const double baseline = medianOf(ratesOf(slots, first, first + n));
        double perSlot = 0;
        for (size_t i = first; i < first + n; ++i)
            perSlot += static_cast<double>(slots[i].bytes);
        perSlot = n ? perSlot / n : 0;
        const size_t window = SustainWindowSlots(targetBytes, perSlot);
        if (verdict.phases.empty())
            verdict.windowSlots = window;
        const double threshold = SUSTAIN_EDGE_SHARE * baseline;
        bool found = false;
        Edge edge{};
        // A window only of this phase's slots, after its baseline was taken.
        for (size_t last = first + std::max(n, window) - 1; last < slots.size(); ++last) {
            const size_t from = last + 1 - window;
            if (!windowBelow(slots, from, last, threshold))
                continue;
            uint64_t offsetOfFrom = offsetOfFirst;
            for (size_t i = first; i < from; ++i)
                offsetOfFrom += slots[i].bytes;
            edge = placeEdge(slots, from, last, threshold, baseline, offsetOfFrom);
            found = edge.slot > first;
            break;
        }
        if (!found) {
            verdict.phases.push_back(phaseOf(slots, first, slots.size(), startOffset, total, baseline));
            break;
        }
        verdict.phases.push_back(phaseOf(slots, first, edge.slot, startOffset, edge.offset, baseline));
        first = edge.slot;
        startOffset = edge.offset;
    }
    verdict.edgeFound = verdict.phases.size() > 1;
    verdict.cacheBytes = verdict.edgeFound ? verdict.phases[0].endOffset : 0;
    verdict.inCacheRate = verdict.phases[0].rateMean;
    verdict.postCacheRate = verdict.phases[0].rateMean;
    for (const SustainPhase& phase : verdict.phases)
        verdict.postCacheRate = std::min(verdict.postCacheRate, phase.rateMean);
    return verdict;
}

void MarkThermalPhases(SustainVerdict& verdict, const std::vector<SustainHeat>& heat) {
    const size_t window = verdict.windowSlots ? verdict.windowSlots : SUSTAIN_FEWEST_WINDOW_SLOTS;
    for (SustainPhase& phase : verdict.phases) {
        const size_t first = phase.firstSlot;
        if (first >= heat.size())
            continue;
        const SustainHeat& start = heat[first];
        bool thermal = start.known && start.warningKnown && start.celsius >= start.warningCelsius;
        const size_t from = first > window ? first - window : 0;
        const size_t to = std::min(first + 1, heat.size() - 1);
        for (size_t i = from + 1; i <= to && !thermal; ++i)
            thermal = heat[i].countersKnown && heat[i - 1].countersKnown &&
                      heat[i].throttleTransitions > heat[i - 1].throttleTransitions;
        phase.thermal = thermal;
    }
}

bool RefillEnded(const std::vector<SustainSlot>& slots, double inCacheRate, size_t windowSlots) {
    if (windowSlots == 0 || slots.size() < windowSlots)
        return false;
    return windowBelow(slots, slots.size() - windowSlots, slots.size() - 1,
                       SUSTAIN_EDGE_SHARE * inCacheRate);
}

uint64_t RefillBytes(const std::vector<SustainSlot>& slots, double inCacheRate,
                     size_t windowSlots) {
    const double threshold = SUSTAIN_EDGE_SHARE * inCacheRate;
    uint64_t offsetOfFrom = 0;
    for (size_t from = 0; windowSlots && from + windowSlots <= slots.size(); ++from) {
        const size_t last = from + windowSlots - 1;
        if (windowBelow(slots, from, last, threshold))
            return placeEdge(slots, from, last, threshold, inCacheRate, offsetOfFrom).offset;
        offsetOfFrom += slots[from].bytes;
    }
    uint64_t total = 0;
    for (const SustainSlot& slot : slots)
        total += slot.bytes;
    return total;
}

bool SustainHeatKnown(const std::vector<SustainHeat>& heat) {
    for (const SustainHeat& slot : heat)
        if (slot.known)
            return true;
    return false;
}
