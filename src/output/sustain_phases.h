// Where a drive's fast write cache ends: the phases of one long write pass, told from its
// 500 ms slots. A phase's baseline is the median slot rate over its first slots; an edge is
// confirmed once the median of the last W slots falls below 0.7 of the baseline, and placed at
// the first slot from which most of those W slots stay below that threshold, so that neither
// a short dip (a garbage collection, a one-slot stall) nor the slot before the fall pulls it
// early. Pure arithmetic, for the outputs and the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/device_temperature.h"

// One slot of the pass: what it wrote and how long it ran.
struct SustainSlot {
    uint64_t bytes;
    uint32_t ms;
};

// The settings of the rule.
constexpr size_t SUSTAIN_FEWEST_WINDOW_SLOTS = 20;
constexpr uint32_t SUSTAIN_WINDOW_TARGET_PERMILLE = 10;   // W covers 1 % of the target
constexpr uint32_t SUSTAIN_BASELINE_REMAINING_PERMILLE = 20; // 2 % of what is left to write
constexpr size_t SUSTAIN_FEWEST_BASELINE_SLOTS = 5;
constexpr double SUSTAIN_EDGE_SHARE = 0.7;

struct SustainPhase {
    size_t firstSlot;
    size_t endSlot; // one past its last
    uint64_t startOffset; // bytes written before it
    uint64_t endOffset;
    uint64_t startMs; // since the pass began
    uint64_t endMs;
    double rateMean;  // bytes per second over its time
    double rateP10;   // the 10th percentile of its slot rates
    double baseline;  // the median slot rate its edge was judged against
    bool thermal;     // it began while the device throttled for heat, not where a cache ran out
};

struct SustainVerdict {
    std::vector<SustainPhase> phases; // in order; one when no edge was found
    bool edgeFound;
    uint64_t cacheBytes;   // written before the first edge, when there is one
    double inCacheRate;    // the first phase's mean
    double postCacheRate;  // the slowest phase's mean
    double fillAverage;    // bytes over the time of the whole pass
    size_t windowSlots;    // W of the first phase
};

// The slots W spans for a phase whose baseline writes baselineBytesPerSlot: the longer of 20
// slots and the slots that write 1 % of the target.
size_t SustainWindowSlots(uint64_t targetBytes, double baselineBytesPerSlot);
// The phases of a pass over a target of targetBytes.
SustainVerdict FindSustainPhases(const std::vector<SustainSlot>& slots, uint64_t targetBytes);

// What the device said of its heat during one slot; nothing known where the system does not
// say.
using SustainHeat = TemperatureReading;

// Marks the phases that began while the device throttled: its thermal-management counter rose
// within the window before the phase's first slot (or in that slot and the next), or it was at
// or above its warning temperature when the phase began. heat has one entry per slot.
void MarkThermalPhases(SustainVerdict& verdict, const std::vector<SustainHeat>& heat);

// The write after the pause, against the pass's in-cache rate: it has shown the cache's end
// once more than half of its last windowSlots slots ran below 0.7 of that rate.
bool RefillEnded(const std::vector<SustainSlot>& slots, double inCacheRate, size_t windowSlots);
// What the pause gave back: the bytes written before that fall, placed as an edge is; every
// byte written when it never fell.
uint64_t RefillBytes(const std::vector<SustainSlot>& slots, double inCacheRate,
                     size_t windowSlots);

// A sustained write as the outputs tell it.
struct SustainRecord {
    bool complete = false; // the pass reached the end of the target
    int64_t startPosition = 0;
    SustainVerdict verdict{};
    bool refillMeasured = false;
    uint64_t refillBytes = 0;
    // One entry per slot of the pass; empty when no slot had a temperature.
    std::vector<SustainHeat> heat;
};
// Whether any slot of the record had a temperature.
bool SustainHeatKnown(const std::vector<SustainHeat>& heat);
