#include "engine/surface_map.h"

#include <algorithm>

namespace {

MapBucket* bucketAt(SurfaceMap& map, int64_t offset) {
    if (map.bucketBytes <= 0 || offset < map.regionStart || offset >= map.regionEnd)
        return nullptr;
    const size_t index = static_cast<size_t>((offset - map.regionStart) / map.bucketBytes);
    while (map.buckets.size() <= index) {
        MapBucket bucket{};
        bucket.offset = map.regionStart + static_cast<int64_t>(map.buckets.size()) * map.bucketBytes;
        map.buckets.push_back(bucket);
    }
    return &map.buckets[index];
}

// Extends the bucket's covered bytes to reach end (never past the bucket).
void coverTo(SurfaceMap& map, MapBucket& bucket, int64_t end) {
    const int64_t limit = std::min(bucket.offset + map.bucketBytes, map.regionEnd);
    const int64_t reached = std::min(end, limit) - bucket.offset;
    if (reached > bucket.bytes)
        bucket.bytes = reached;
}

} // namespace

int64_t MapBucketBytes(int64_t regionLength, uint32_t blockSize) {
    if (regionLength <= 0 || blockSize == 0)
        return blockSize;
    const int64_t blocks = (regionLength + blockSize - 1) / blockSize;
    const int64_t perBucket = (blocks + MAP_MAX_BUCKETS - 1) / MAP_MAX_BUCKETS;
    return perBucket * blockSize;
}

void StartSurfaceMap(SurfaceMap& map, int64_t start, int64_t end, uint32_t blockSize,
                     uint64_t ticksPerSecond) {
    map = SurfaceMap{};
    map.present = true;
    map.regionStart = start;
    map.regionEnd = end > start ? end : start;
    map.bucketBytes = MapBucketBytes(map.regionEnd - start, blockSize);
    map.blockSize = blockSize;
    map.ticksPerSecond = ticksPerSecond ? ticksPerSecond : 1;
    const int64_t length = map.regionEnd - start;
    map.buckets.reserve(static_cast<size_t>(
        map.bucketBytes > 0 ? (length + map.bucketBytes - 1) / map.bucketBytes : 0));
}

void AddMapTransfer(SurfaceMap& map, int64_t offset, uint32_t bytes, uint64_t ticks) {
    MapBucket* bucket = bucketAt(map, offset);
    if (!bucket || bytes == 0)
        return;
    // A clock too coarse to see the transfer counts it as one tick, not as infinitely fast.
    const uint64_t spent = ticks ? ticks : 1;
    const double rate = static_cast<double>(bytes) * static_cast<double>(map.ticksPerSecond) /
                        static_cast<double>(spent);
    if (bucket->transfers == 0 || rate < bucket->rateMin)
        bucket->rateMin = rate;
    if (bucket->transfers == 0 || rate > bucket->rateMax)
        bucket->rateMax = rate;
    ++bucket->transfers;
    bucket->goodBytes += bytes;
    bucket->ticks += spent;
    bucket->slowestTicks = std::max(bucket->slowestTicks, spent);
    if (bytes >= map.blockSize) {
        bucket->wholeBytes += bytes;
        bucket->wholeTicks += spent;
    } else {
        bucket->partial = true;
    }
    coverTo(map, *bucket, offset + bytes);
}

namespace {

void addRegion(std::vector<MapRegion>& regions, int64_t offset, int64_t length) {
    if (!regions.empty() && regions.back().offset + regions.back().length == offset)
        regions.back().length += length;
    else
        regions.push_back(MapRegion{offset, length, 0.0});
}

} // namespace

void AddUnreadable(SurfaceMap& map, int64_t offset, int64_t length) {
    if (length <= 0)
        return;
    if (MapBucket* bucket = bucketAt(map, offset)) {
        ++bucket->errors;
        coverTo(map, *bucket, offset + length);
    }
    addRegion(map.unreadableRegions, offset, length);
}

void AddMismatched(SurfaceMap& map, int64_t offset, int64_t length) {
    if (length <= 0)
        return;
    if (MapBucket* bucket = bucketAt(map, offset))
        coverTo(map, *bucket, offset + length);
    addRegion(map.mismatchedRegions, offset, length);
}

double BucketRate(const SurfaceMap& map, const MapBucket& bucket) {
    if (bucket.ticks == 0)
        return 0.0;
    return static_cast<double>(bucket.goodBytes) * static_cast<double>(map.ticksPerSecond) /
           static_cast<double>(bucket.ticks);
}

double JudgedBucketRate(const SurfaceMap& map, const MapBucket& bucket) {
    if (bucket.wholeTicks == 0)
        return 0.0;
    return static_cast<double>(bucket.wholeBytes) * static_cast<double>(map.ticksPerSecond) /
           static_cast<double>(bucket.wholeTicks);
}

double MedianBucketRate(const SurfaceMap& map) {
    std::vector<double> rates;
    rates.reserve(map.buckets.size());
    for (const MapBucket& bucket : map.buckets)
        if (bucket.wholeTicks != 0)
            rates.push_back(JudgedBucketRate(map, bucket));
    if (rates.empty())
        return 0.0;
    const size_t middle = rates.size() / 2;
    std::nth_element(rates.begin(), rates.begin() + middle, rates.end());
    if (rates.size() % 2 == 1)
        return rates[middle];
    const double upper = rates[middle];
    const double lower = *std::max_element(rates.begin(), rates.begin() + middle);
    return (lower + upper) / 2;
}

std::vector<size_t> SlowCandidates(const SurfaceMap& map, double median) {
    std::vector<size_t> slow;
    for (size_t i = 0; i < map.buckets.size(); ++i) {
        const MapBucket& bucket = map.buckets[i];
        if (bucket.wholeTicks != 0 && JudgedBucketRate(map, bucket) < median / 2)
            slow.push_back(i);
    }
    return slow;
}

bool SlowAgain(double rate, double neighbourRate, double median) {
    return rate < median / 2 && (neighbourRate <= 0 || rate < neighbourRate / 2);
}

size_t ReferenceBucket(const SurfaceMap& map, const std::vector<size_t>& candidates,
                       size_t index) {
    const size_t count = map.buckets.size();
    auto usable = [&](size_t i) {
        return map.buckets[i].wholeTicks != 0 && map.buckets[i].errors == 0 &&
               !std::binary_search(candidates.begin(), candidates.end(), i);
    };
    for (size_t distance = 1; distance < count; ++distance) {
        if (index + distance < count && usable(index + distance))
            return index + distance;
        if (index >= distance && usable(index - distance))
            return index - distance;
    }
    return count;
}

void FindSlowRegions(SurfaceMap& map) {
    map.slowRegions.clear();
    int64_t regionBytes = 0;
    uint64_t regionTicks = 0;
    bool open = false;
    for (size_t i = 0; i <= map.buckets.size(); ++i) {
        const bool slow = i < map.buckets.size() && map.buckets[i].slow;
        if (slow) {
            const MapBucket& bucket = map.buckets[i];
            if (!open)
                map.slowRegions.push_back(MapRegion{bucket.offset, 0, 0.0});
            open = true;
            map.slowRegions.back().length = bucket.offset + bucket.bytes - map.slowRegions.back().offset;
            regionBytes += bucket.goodBytes;
            regionTicks += bucket.ticks;
            continue;
        }
        if (open && regionTicks != 0)
            map.slowRegions.back().rateMean = static_cast<double>(regionBytes) *
                                              static_cast<double>(map.ticksPerSecond) /
                                              static_cast<double>(regionTicks);
        open = false;
        regionBytes = 0;
        regionTicks = 0;
    }
}
