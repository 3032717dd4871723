// A run's slots as its outputs keep them, and the figures every output derives from them:
// totals, and the rate and transfers per second of each slot, with their spread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct ReportSlot {
    uint64_t bytes;
    uint32_t transfers;
    int32_t percent;
    int64_t position;
    uint32_t errors; // the test's count at the end of the slot
    uint32_t blockSize;
    uint32_t ms; // how long the slot ran
};

// How long a slot ran: one that does not say ran a whole slot.
uint64_t ReportSlotMs(const ReportSlot& slot);

// The slot moved data faster than ceiling bytes per second (0: no ceiling) allows.
bool SlotOverCeiling(const ReportSlot& slot, uint64_t ceiling);

// Per-second figures of the slots: min and max over the slots, the mean over their whole
// time (a slot cut short weighs what it ran), and the population deviation of the slots
// around that mean; and the 95 % confidence interval of that mean, from the means of batches
// of consecutive slots (4 slots from 12 slots on, else one): slots next to each other vary
// together, batches much less. Student's t with one degree of freedom fewer than the batches;
// known from 3 batches on; never below 0.
struct PerSecond {
    uint64_t min;
    uint64_t max;
    double stddev;
    uint32_t batches;
    bool intervalKnown;
    double low;
    double high;
};

// Slots per batch of the confidence interval, and the fewest slots that use them.
constexpr size_t INTERVAL_BATCH_SLOTS = 4;
constexpr size_t INTERVAL_BATCHED_FROM_SLOTS = 12;
constexpr uint32_t INTERVAL_FEWEST_BATCHES = 3;
// The 97.5th percentile of Student's t with this many degrees of freedom (at least 1).
double StudentT975(uint32_t degrees);
// The interval's half-width in tenths of a per cent of the mean (rounded), as the windows
// show it; false where it is not known or the mean is 0.
bool IntervalHalfWidthPermille(const PerSecond& figures, double mean, uint64_t* permille);

struct SlotFigures {
    uint64_t slots;
    uint64_t bytes;
    uint64_t transfers;
    uint64_t ms;
    PerSecond rate; // bytes per second
    PerSecond iops; // transfers per second
};

SlotFigures FiguresOfSlots(const std::vector<ReportSlot>& slots);

// Of several runs of one test, given as their slots: the median run by mean rate (the lower
// median of an even count), among the runs that ran the longest (a run cut short by Stop is
// chosen only when no run ran longer), never the best one. SIZE_MAX when there is none.
size_t MedianRun(const std::vector<const std::vector<ReportSlot>*>& runs);
