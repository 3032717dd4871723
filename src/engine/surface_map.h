// The surface map: one pass over a region of the target, divided into at most 1,000 buckets
// of whole blocks, each keeping what its transfers took; then the slow buckets (read twice,
// slow both times) and the unreadable ranges, merged into regions. Pure arithmetic: the
// worker feeds it transfers, the outputs read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t MAP_MAX_BUCKETS = 1000;
// The block of a map whose block size is Auto: a pass in order gains nothing from tuning.
constexpr uint32_t MAP_AUTO_BLOCK_SIZE = 1024 * 1024;
// Reads a failed block may cost beyond its retry while its unreadable part is narrowed down.
constexpr uint32_t MAP_MAX_EXTRA_READS = 64;
// A bucket slow on the pass is read again up to this many times, each time beside a bucket
// that was not slow: the machine may stall for longer than a fast pass takes.
constexpr uint32_t MAP_SLOW_READINGS = 3;

struct MapBucket {
    int64_t offset;         // from the start of the target
    int64_t bytes;          // how much of the target the pass has gone over in it
    int64_t goodBytes;      // of those, read (or written) without error
    uint64_t ticks;         // the counter ticks its good transfers took, together
    uint64_t slowestTicks;  // its slowest transfer
    double rateMin;         // bytes per second of its slowest and fastest transfer
    double rateMax;
    uint32_t transfers;
    uint32_t errors;        // unreadable ranges found in it
    // Its transfers of a whole block: what its rate is judged by. A shorter one (the pass's
    // last, or a piece of a failed block) costs more per byte on any disk.
    int64_t wholeBytes;
    uint64_t wholeTicks;
    bool partial;           // it holds a transfer shorter than a block
    bool reread;            // read again, being slow the first time
    double rereadRate;      // bytes per second of its fastest reading after the first
    bool slow;              // slow on the first reading and on every one after
};

struct MapRegion {
    int64_t offset;
    int64_t length;
    double rateMean; // bytes per second; slow regions only
};

struct SurfaceMap {
    bool present = false; // this run made a map
    int64_t regionStart = 0;
    int64_t regionEnd = 0;
    int64_t bucketBytes = 0;
    uint32_t blockSize = 0;
    uint64_t ticksPerSecond = 1;
    std::vector<MapBucket> buckets; // in order, as far as the pass went
    std::vector<MapRegion> slowRegions;
    std::vector<MapRegion> unreadableRegions;
    // Read back without an error but not as written (a map in a verifying mode).
    std::vector<MapRegion> mismatchedRegions;
    bool complete = false; // the pass reached the end of its region
};

// Bytes per bucket: the fewest whole blocks that keep the buckets within MAP_MAX_BUCKETS.
int64_t MapBucketBytes(int64_t regionLength, uint32_t blockSize);
// An empty map of the region [start, end) read in blocks of blockSize.
void StartSurfaceMap(SurfaceMap& map, int64_t start, int64_t end, uint32_t blockSize,
                     uint64_t ticksPerSecond);
// A transfer of bytes at offset that succeeded in ticks.
void AddMapTransfer(SurfaceMap& map, int64_t offset, uint32_t bytes, uint64_t ticks);
// A range the pass could not read; joins the range before it when they touch.
void AddUnreadable(SurfaceMap& map, int64_t offset, int64_t length);
// A range read back without an error but not as it was written; likewise.
void AddMismatched(SurfaceMap& map, int64_t offset, int64_t length);
// Bytes per second of a bucket's good transfers together; 0 when it had none.
double BucketRate(const SurfaceMap& map, const MapBucket& bucket);
// Bytes per second of its transfers of a whole block, by which it is judged slow; 0 when it
// had none (such a bucket is never judged).
double JudgedBucketRate(const SurfaceMap& map, const MapBucket& bucket);
// The median of the judged rates of the buckets that have one; 0 when none has.
double MedianBucketRate(const SurfaceMap& map);
// The buckets judged slower than half the median: the ones to read a second time.
std::vector<size_t> SlowCandidates(const SurfaceMap& map, double median);
// Whether a bucket slow on the pass is slow again: below half the pass's median, and below
// half the rate of a bucket that was not slow, read right after it (0: none was read).
bool SlowAgain(double rate, double neighbourRate, double median);
// The bucket nearest to index that was not slow and read without error: the measure of
// what the machine does at the time of a second reading. size() when there is none.
size_t ReferenceBucket(const SurfaceMap& map, const std::vector<size_t>& candidates,
                       size_t index);
// The slow regions: neighbouring slow buckets, merged.
void FindSlowRegions(SurfaceMap& map);
