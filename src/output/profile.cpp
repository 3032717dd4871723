#include "output/profile.h"

#include "common/text.h"

#include <iterator>

const ProfileRowSpec PROFILE_ROWS[PROFILE_ROW_COUNT] = {
    {L"SEQ1M Q8T1", false, 1024 * 1024, 8},
    {L"SEQ1M Q1T1", false, 1024 * 1024, 1},
    {L"RND4K Q32T1", true, 4096, 32},
    {L"RND4K Q1T1", true, 4096, 1},
};

std::vector<ProfileStep> ProfileSteps(bool write) {
    std::vector<ProfileStep> steps;
    for (uint32_t row = 0; row < PROFILE_ROW_COUNT; ++row) {
        if (write)
            steps.push_back({row, true});
        steps.push_back({row, false});
    }
    return steps;
}

uint32_t ProfileStepSeed(uint32_t profileSeed, const ProfileStep& step) {
    // One splitmix64 round over the seed and the step: neighbouring steps land far apart.
    uint64_t z = (uint64_t{profileSeed} << 8 | uint64_t{step.row} << 1 | (step.write ? 1 : 0)) +
                 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

ProfileLineFigures FiguresOfProfileResult(const ProfileResult& result, int64_t counterFrequency) {
    const SlotFigures f = FiguresOfSlots(result.slots);
    ProfileLineFigures line{};
    if (f.ms != 0) {
        // Tenths of 10^6 bytes per second, rounded half up.
        line.megabytesTenths = (f.bytes * 1000 / f.ms + 50000) / 100000;
        line.iops = (f.transfers * 1000 + f.ms / 2) / f.ms;
        line.spreadKnown = IntervalHalfWidthPermille(
            f.rate, static_cast<double>(f.bytes) * 1000 / static_cast<double>(f.ms),
            &line.spreadPermille);
    }
    // Latency of transfers that were not counted (a warm-up's) describes nothing measured.
    line.latencyKnown = f.transfers != 0 && result.latency.total != 0;
    if (line.latencyKnown && counterFrequency > 0) {
        const uint64_t ticks = LatencyPercentileTicks(result.latency, 9900);
        line.p99Microseconds = static_cast<uint64_t>(
            (static_cast<unsigned __int128>(ticks) * 1000000 + uint64_t(counterFrequency) / 2) /
            uint64_t(counterFrequency));
    }
    return line;
}

void FormatSweepBlock(wchar_t* buffer, size_t n, uint32_t bytes) {
    if (bytes >= 1024 * 1024)
        FormatBounded(buffer, n, L"%u MB", bytes >> 20);
    else if (bytes >= 1024)
        FormatBounded(buffer, n, L"%u KB", bytes >> 10);
    else
        FormatBounded(buffer, n, L"%u B", bytes);
}

void FormatProfileLine(wchar_t* buffer, size_t n, const ProfileResult& result,
                       int64_t counterFrequency) {
    wchar_t name[32];
    if (result.sweepBlock) {
        wchar_t block[16];
        FormatSweepBlock(block, std::size(block), result.sweepBlock);
        FormatBounded(name, std::size(name), L"sweep %s", block);
    } else {
        FormatBounded(name, std::size(name), L"%s", PROFILE_ROWS[result.row % PROFILE_ROW_COUNT].name);
    }
    const wchar_t* operation = result.write ? L"write" : L"read";
    if (result.tooSmall) {
        FormatBounded(buffer, n, L"%s %s: the target is smaller than one block, nothing measured",
                      name, operation);
        return;
    }
    const ProfileLineFigures f = FiguresOfProfileResult(result, counterFrequency);
    wchar_t p99[32];
    if (f.latencyKnown)
        FormatBounded(p99, 32, L"%I64u us", static_cast<unsigned long long>(f.p99Microseconds));
    else
        FormatBounded(p99, 32, L"none");
    wchar_t spread[24] = L"";
    if (result.sweepBlock && f.spreadKnown)
        FormatBounded(spread, std::size(spread), L" \u00b1%I64u.%I64u%%",
                      static_cast<unsigned long long>(f.spreadPermille / 10),
                      static_cast<unsigned long long>(f.spreadPermille % 10));
    FormatBounded(buffer, n, L"%s %s: %I64u.%I64u MB/s%s %I64u IOPS p99 %s", name, operation,
                  static_cast<unsigned long long>(f.megabytesTenths / 10),
                  static_cast<unsigned long long>(f.megabytesTenths % 10), spread,
                  static_cast<unsigned long long>(f.iops), p99);
}
