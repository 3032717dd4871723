// The disk profile: the four rows people compare disks by, each run for a while with a warm-up
// that does not count, and what each row and operation measured.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/latency_histogram.h"
#include "output/slot_figures.h"

struct ProfileRowSpec {
    const wchar_t* name;
    bool random;
    uint32_t blockSize;
    uint32_t queueDepth;
};
constexpr size_t PROFILE_ROW_COUNT = 4;
extern const ProfileRowSpec PROFILE_ROWS[PROFILE_ROW_COUNT];
// Each row and operation runs this long when the command line gives no duration.
constexpr uint32_t PROFILE_DEFAULT_SECONDS = 5;
// The second before each row and operation that brings the target up to speed (in slots).
constexpr uint32_t PROFILE_WARMUP_SLOTS = 2;

// What one row and operation measured.
struct ProfileResult {
    uint32_t row; // of PROFILE_ROWS
    // A point of the block-size sweep: its block (0: a profile row).
    uint32_t sweepBlock;
    bool write;
    bool tooSmall; // the target holds less than one of its blocks: not run
    uint32_t queueDepth; // kept in flight
    uint32_t errors;
    uint32_t randomSeed; // of its offsets, its own (see ProfileStepSeed)
    std::vector<ReportSlot> slots;
    LatencyHistogram latency;
    // A row run several times (/repeat): every run, in order; this result is then the median
    // one. Empty when it ran once.
    std::vector<ProfileResult> repeats;
};

// The steps of a profile: every row in order, each written first when writing was asked.
struct ProfileStep {
    uint32_t row;
    bool write;
};
std::vector<ProfileStep> ProfileSteps(bool write);
// The seed of one step's offsets, derived from the profile's seed: every row and operation
// draws offsets of its own (a row that read the blocks the row before it had just read or
// written would measure the cache), and the same profile seed repeats every step.
uint32_t ProfileStepSeed(uint32_t profileSeed, const ProfileStep& step);

// Megabytes (10^6 bytes) per second over the result's slots, in tenths; transfers per second;
// the 99th percentile of latency in whole microseconds, known only where transfers were
// counted and timed (not in a row stopped in its warm-up); the rate's spread.
struct ProfileLineFigures {
    uint64_t megabytesTenths;
    uint64_t iops;
    bool latencyKnown;
    uint64_t p99Microseconds;
    // Half the 95 % confidence interval of the rate, in tenths of a per cent of it.
    bool spreadKnown;
    uint64_t spreadPermille;
};
ProfileLineFigures FiguresOfProfileResult(const ProfileResult& result, int64_t counterFrequency);
// "RND4K Q32T1 read: 432.3 MB/s 105547 IOPS p99 611 us" ("p99 none" where no latency is
// known), or the row and operation and why it did not run; no line end. A sweep point's line
// names its block and gives the rate's spread where it is known:
// "sweep 4 KB read: 312.4 MB/s ±1.2% 76270 IOPS p99 61 us".
void FormatProfileLine(wchar_t* buffer, size_t n, const ProfileResult& result,
                       int64_t counterFrequency);
// A sweep's block as its lines and its window name it: "512 B", "4 KB", "64 MB".
void FormatSweepBlock(wchar_t* buffer, size_t n, uint32_t bytes);
