#include "output/slot_figures.h"

#include "engine/run_types.h"

#include <cmath>

uint64_t ReportSlotMs(const ReportSlot& slot) {
    return slot.ms ? slot.ms : SLOT_MS;
}

namespace {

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
