// Per-stream events and buffers: content, and clean release after a failure at any stream.
#include <gtest/gtest.h>

#include "engine/stream_buffers.h"

#include <cstring>
#include <tuple>
#include <vector>

namespace {

// Counts what the allocator made and gave back; fails the call numbered failAt of one kind.
enum Kind { EVENT, READ_BUFFER, WRITE_BUFFER };
struct Counts {
    int buffersMade = 0;
    int buffersFreed = 0;
    int eventsMade = 0;
    int failAtCall = -1; // index of the call that fails, counted over all calls
    int calls = 0;
    std::vector<HANDLE> events;
} counts;

void* countingBuffer(size_t bytes) {
    if (counts.calls++ == counts.failAtCall)
        return nullptr;
    ++counts.buffersMade;
    return systemStreamAllocator.allocateBuffer(bytes);
}
void countingRelease(void* buffer) {
    ++counts.buffersFreed;
    systemStreamAllocator.releaseBuffer(buffer);
}
HANDLE countingEvent() {
    if (counts.calls++ == counts.failAtCall)
        return nullptr;
    ++counts.eventsMade;
    HANDLE event = systemStreamAllocator.createEvent();
    counts.events.push_back(event);
    return event;
}
const StreamAllocator countingAllocator = {countingBuffer, countingRelease, countingEvent};

bool allZero(const uint8_t* data, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4093)
        if (data[i])
            return false;
    return data[bytes - 1] == 0;
}

TEST(StreamBuffers, EveryStreamWritesTheSamePatternOfTheSeed) {
    EngineShared shared; // an engine of its own: its slots and write pattern
    ASSERT_TRUE(createStreamResources(shared, 3, 1, false));
    const uint8_t known[4] = {41, 35, 190, 132}; // the generator's first bytes for seed 1
    EXPECT_EQ(memcmp(shared.slots[0].writeBuffer, known, 4), 0);
    for (uint32_t i = 1; i < 3; ++i)
        EXPECT_EQ(
            memcmp(shared.slots[i].writeBuffer, shared.slots[0].writeBuffer, STREAM_BUFFER_BYTES),
            0)
            << "stream " << i;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shared.slots[i].handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.slots[i].readBuffer) % 4096, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.slots[i].writeBuffer) % 4096, 0u);
        EXPECT_EQ(shared.slots[i].overlapped.hEvent, shared.streamEvents[i]);
        EXPECT_EQ(WaitForSingleObject(shared.streamEvents[i], 0), DWORD(WAIT_TIMEOUT));
    }
    releaseStreamResources(shared, 3);
}

TEST(StreamBuffers, WriteZerosAndBackToTheSamePattern) {
    EngineShared shared;
    ASSERT_TRUE(createStreamResources(shared, 2, 0xDEADBEEF, true));
    EXPECT_TRUE(writeBuffersHoldZeros(shared));
    EXPECT_TRUE(allZero(shared.slots[1].writeBuffer, STREAM_BUFFER_BYTES));
    setWriteBufferContent(shared, 2, false);
    const uint8_t known[4] = {161, 24, 44, 58};
    EXPECT_EQ(memcmp(shared.slots[0].writeBuffer, known, 4), 0);
    EXPECT_EQ(memcmp(shared.slots[1].writeBuffer, known, 4), 0);
    setWriteBufferContent(shared, 2, true);
    EXPECT_TRUE(allZero(shared.slots[0].writeBuffer, STREAM_BUFFER_BYTES));
    EXPECT_TRUE(allZero(shared.slots[1].writeBuffer, STREAM_BUFFER_BYTES));
    releaseStreamResources(shared, 2);
}

// Two engines side by side: each keeps its own buffers and its own idea of what they hold.
TEST(StreamBuffers, TwoEnginesKeepTheirOwnContent) {
    EngineShared zeros;
    EngineShared pattern;
    ASSERT_TRUE(createStreamResources(zeros, 1, 1, true));
    ASSERT_TRUE(createStreamResources(pattern, 1, 1, false));
    const uint8_t known[4] = {41, 35, 190, 132}; // the generator's first bytes for seed 1
    setWriteBufferContent(pattern, 1, false);
    EXPECT_TRUE(writeBuffersHoldZeros(zeros));
    EXPECT_FALSE(writeBuffersHoldZeros(pattern));
    EXPECT_TRUE(allZero(zeros.slots[0].writeBuffer, STREAM_BUFFER_BYTES));
    EXPECT_EQ(memcmp(pattern.slots[0].writeBuffer, known, 4), 0);
    // A stamped block in one leaves the other's buffer as it was.
    const uint8_t* block = PrepareWriteBlock(pattern, 0, 0, 4096, 7, 0, 512);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PrepareWriteBlock(zeros, 0, 0, 4096, 7, 0, 512), zeros.slots[0].writeBuffer);
    EXPECT_TRUE(allZero(zeros.slots[0].writeBuffer, STREAM_BUFFER_BYTES));
    setWriteBufferContent(zeros, 1, false);
    EXPECT_EQ(memcmp(zeros.slots[0].writeBuffer, known, 4), 0);
    EXPECT_FALSE(writeBuffersHoldZeros(zeros));
    releaseStreamResources(zeros, 1);
    releaseStreamResources(pattern, 1);
}

class StreamBufferFailure : public ::testing::TestWithParam<std::tuple<int, Kind>> {};

TEST_P(StreamBufferFailure, ReleasesEverythingMadeBeforeIt) {
    EngineShared shared;
    const int stream = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    counts = Counts{};
    counts.failAtCall = stream * 3 + kind; // per stream: event, read buffer, write buffer
    EXPECT_FALSE(createStreamResources(shared, 3, 7, false, countingAllocator));
    releaseStreamResources(shared, 3, countingAllocator);
    EXPECT_EQ(counts.buffersFreed, counts.buffersMade);
    EXPECT_EQ(counts.buffersMade, stream * 2 + (kind == WRITE_BUFFER ? 1 : 0));
    for (HANDLE event : counts.events) {
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(event, &flags)) << "event left open";
    }
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shared.slots[i].readBuffer, nullptr);
        EXPECT_EQ(shared.slots[i].writeBuffer, nullptr);
        EXPECT_EQ(shared.streamEvents[i], nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(AtEachStream, StreamBufferFailure,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(EVENT, READ_BUFFER, WRITE_BUFFER)));

} // namespace
