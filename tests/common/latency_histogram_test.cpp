// The latency buckets and the percentiles read from them.
#include "common/latency_histogram.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LatencyHistogram, BucketsTileTheRangeWithoutGapsOrOverlaps) {
    // Every bucket starts right after the one before and is at most a quarter of its lower
    // edge wide; checked edge by edge up to the last bucket.
    EXPECT_EQ(LatencyBucketOf(0), 0u);
    for (size_t bucket = 0; bucket + 1 < LATENCY_BUCKETS; ++bucket) {
        const uint64_t top = LatencyBucketTop(bucket);
        ASSERT_EQ(LatencyBucketOf(top), bucket) << bucket;
        ASSERT_EQ(LatencyBucketOf(top + 1), bucket + 1) << bucket;
        const uint64_t bottom = bucket == 0 ? 0 : LatencyBucketTop(bucket - 1) + 1;
        if (bottom >= LATENCY_SUB_BUCKETS) {
            EXPECT_LE((top - bottom + 1) * LATENCY_SUB_BUCKETS, bottom) << bucket;
        }
    }
    EXPECT_EQ(LatencyBucketOf(UINT64_MAX), LATENCY_BUCKETS - 1);
    EXPECT_EQ(LatencyBucketTop(LATENCY_BUCKETS - 1), UINT64_MAX);
}

TEST(LatencyHistogram, BucketsOfKnownValues) {
    struct Case {
        uint64_t ticks;
        uint64_t top;
    };
    const Case cases[] = {
        {0, 0},   {1, 1},     {3, 3},       {4, 4},       {7, 7},         {8, 9},           {9, 9},
        {10, 11}, {100, 111}, {1000, 1023}, {1024, 1279}, {10000, 10239}, {100000, 114687},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LatencyBucketTop(LatencyBucketOf(c.ticks)), c.top) << c.ticks;
}

class LatencyPercentiles : public ::testing::Test {
  protected:
    void SetUp() override { ClearLatency(histogram); }
    void add(uint64_t ticks, int times) {
        for (int i = 0; i < times; ++i)
            AddLatency(histogram, ticks, false);
    }
    LatencyHistogram histogram;
};

TEST_F(LatencyPercentiles, NothingRecordedGivesZero) {
    EXPECT_EQ(LatencyPercentileTicks(histogram, 5000), 0u);
    EXPECT_EQ(histogram.maxTicks, 0u);
}

TEST_F(LatencyPercentiles, KnownDistribution) {
    // 900 fast transfers, 90 slower, 9 slow and one very slow: each percentile lands in the
    // bucket of its group and reads as that bucket's top; the top is capped by the maximum.
    add(100, 900);
    add(1000, 90);
    add(10000, 9);
    add(100000, 1);
    struct Case {
        uint32_t permyriad;
        uint64_t ticks;
    };
    const Case cases[] = {
        {1, 111},      {5000, 111},   {9000, 111},    {9001, 1023},    {9900, 1023},
        {9901, 10239}, {9990, 10239}, {9991, 100000}, {10000, 100000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LatencyPercentileTicks(histogram, c.permyriad), c.ticks) << c.permyriad;
    EXPECT_EQ(histogram.total, 1000u);
    EXPECT_EQ(histogram.maxTicks, 100000u);
}

TEST_F(LatencyPercentiles, UniformDistributionWithinTheBucketWidth) {
    // 1..10000 once each: the value at rank r is r, and the answer is never below it nor more
    // than a quarter above it.
    for (uint64_t v = 1; v <= 10000; ++v)
        AddLatency(histogram, v, false);
    for (uint32_t permyriad : {100u, 2500u, 5000u, 9000u, 9900u, 9990u}) {
        const uint64_t exact = permyriad;
        const uint64_t read = LatencyPercentileTicks(histogram, permyriad);
        EXPECT_GE(read, exact) << permyriad;
        EXPECT_LE(read * 4, exact * 5) << permyriad;
    }
}

TEST_F(LatencyPercentiles, CountsTransfersTimedPerCycle) {
    AddLatency(histogram, 5, true);
    AddLatency(histogram, 6, false);
    EXPECT_EQ(histogram.total, 2u);
    EXPECT_EQ(histogram.cycleTimed, 1u);
}

} // namespace
