/*
 * Maps tick counts to logarithmic bucket indexes and each bucket back to its largest value, then
 * reads a percentile by summing bucket counts up to the wanted rank; LatencyBucketOf and
 * LatencyBucketTop must agree on the layout.
 */
#include "common/latency_histogram.h"

#include <cstring>

void ClearLatency(LatencyHistogram& histogram) {
    memset(&histogram, 0, sizeof histogram);
}

size_t LatencyBucketOf(uint64_t ticks) {
    if (ticks < LATENCY_SUB_BUCKETS)
        return static_cast<size_t>(ticks);
    // power is the highest set bit; e.g. 13 (0b1101) gives power 3, sub (13>>1)&3 = 2, bucket
    // 4*2+2 = 10.
    const uint32_t power = 63 - static_cast<uint32_t>(__builtin_clzll(ticks));
    const uint32_t sub =
        static_cast<uint32_t>(ticks >> (power - LATENCY_SUB_BITS)) & (LATENCY_SUB_BUCKETS - 1);
    return LATENCY_SUB_BUCKETS * (power - 1) + sub;
}

uint64_t LatencyBucketTop(size_t bucket) {
    if (bucket < LATENCY_SUB_BUCKETS)
        return bucket;
    // Inverse of LatencyBucketOf: bucket 10 gives power 3, sub 2, width 2, top (6<<1)+1 = 13.
    const uint32_t power = static_cast<uint32_t>(bucket / LATENCY_SUB_BUCKETS) + 1;
    const uint64_t sub = bucket % LATENCY_SUB_BUCKETS;
    const uint64_t width = uint64_t{1} << (power - LATENCY_SUB_BITS);
    return ((LATENCY_SUB_BUCKETS + sub) << (power - LATENCY_SUB_BITS)) + (width - 1);
}

uint64_t LatencyPercentileTicks(const LatencyHistogram& histogram, uint32_t permyriad) {
    if (histogram.total == 0)
        return 0;
    // The rank of the value asked for, counted from 1 and rounded up, so that p50 of two
    // values is the first and p100 the last.
    const uint64_t rank = (histogram.total * permyriad + 9999) / 10000;
    // A permyriad of 0 gives rank 0, taken as the smallest value.
    const uint64_t wanted = rank == 0 ? 1 : rank;
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < LATENCY_BUCKETS; ++bucket) {
        seen += histogram.counts[bucket];
        if (seen >= wanted) {
            const uint64_t top = LatencyBucketTop(bucket);
            // The bucket's top can exceed every recorded value, so it is clamped to maxTicks.
            return top < histogram.maxTicks ? top : histogram.maxTicks;
        }
    }
    return histogram.maxTicks;
}
