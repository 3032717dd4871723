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
// around that mean.
struct PerSecond {
    uint64_t min;
    uint64_t max;
    double stddev;
};

struct SlotFigures {
    uint64_t slots;
    uint64_t bytes;
    uint64_t transfers;
    uint64_t ms;
    PerSecond rate; // bytes per second
    PerSecond iops; // transfers per second
};

SlotFigures FiguresOfSlots(const std::vector<ReportSlot>& slots);
