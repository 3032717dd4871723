// Transfer latencies in fixed logarithmic buckets: the worker adds to it on the transfer path,
// where nothing may allocate or lock, so every bucket exists before the test starts.
#pragma once
#include <cstddef>
#include <cstdint>

// Four buckets per power of two: a bucket is at most a quarter of its lower edge wide, so a
// percentile read from the buckets is high by less than 25 %.
constexpr uint32_t LATENCY_SUB_BUCKETS = 4;
constexpr uint32_t LATENCY_SUB_BITS = 2;
// Values below 4 ticks each have a bucket of their own; from 4 up, four buckets for each of the
// 62 powers of two from 2^2 to 2^63.
constexpr size_t LATENCY_BUCKETS = LATENCY_SUB_BUCKETS + LATENCY_SUB_BUCKETS * 62;

struct LatencyHistogram {
    uint64_t counts[LATENCY_BUCKETS];
    uint64_t total;
    uint64_t maxTicks;
    // Transfers timed only to the end of a wait for the whole cycle (several in flight, the
    // platform said only when all were done); the rest were timed each on its own.
    uint64_t cycleTimed;
};

void ClearLatency(LatencyHistogram& histogram);
size_t LatencyBucketOf(uint64_t ticks);
// Largest value of the bucket, in ticks.
uint64_t LatencyBucketTop(size_t bucket);
// Adds one transfer; the inline body keeps the transfer path free of calls.
inline void AddLatency(LatencyHistogram& histogram, uint64_t ticks, bool cycleTimed) {
    ++histogram.counts[LatencyBucketOf(ticks)];
    ++histogram.total;
    if (ticks > histogram.maxTicks)
        histogram.maxTicks = ticks;
    if (cycleTimed)
        ++histogram.cycleTimed;
}
// The value at or below which the given share of the transfers lie (permyriad: 5000 is the
// median, 9990 is p99.9), as the top of its bucket and never above the largest value seen.
// 0 when nothing was recorded.
uint64_t LatencyPercentileTicks(const LatencyHistogram& histogram, uint32_t permyriad);
