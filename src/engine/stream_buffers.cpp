#include "engine/stream_buffers.h"

#include "engine/test_state.h"

#include <cstring>

namespace {

uint32_t patternSeed;
bool buffersHoldZeros;
bool buffersStamped; // some write buffer carries stamps over its pattern

void* virtualAllocBuffer(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
}
void virtualFreeBuffer(void* buffer) {
    VirtualFree(buffer, 0, MEM_RELEASE);
}
HANDLE createManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void fillWriteBuffer(uint32_t stream, bool zeros) {
    uint8_t* buffer = streamSlots[stream].writeBuffer;
    if (zeros)
        memset(buffer, 0, STREAM_BUFFER_BYTES);
    else if (stream == 0)
        fillTestPattern(buffer, STREAM_BUFFER_BYTES, patternSeed);
    else
        memcpy(buffer, streamSlots[0].writeBuffer, STREAM_BUFFER_BYTES);
}

} // namespace

const StreamAllocator systemStreamAllocator = {virtualAllocBuffer, virtualFreeBuffer,
                                               createManualResetEvent};

void fillTestPattern(uint8_t* buffer, size_t bytes, uint32_t seed) {
    uint32_t state = seed;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 214013u + 2531011u;
        buffer[i] = static_cast<uint8_t>(state >> 16);
    }
}

bool createStreamResources(uint32_t count, uint32_t seed, bool writeZeros,
                           const StreamAllocator& allocator) {
    patternSeed = seed;
    buffersHoldZeros = writeZeros;
    buffersStamped = false;
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i) {
        StreamSlot& slot = streamSlots[i];
        slot.handle = INVALID_HANDLE_VALUE;
        streamEvents[i] = allocator.createEvent();
        if (!streamEvents[i])
            return false;
        slot.overlapped = OVERLAPPED{};
        slot.overlapped.hEvent = streamEvents[i];
        slot.readBuffer = static_cast<uint8_t*>(allocator.allocateBuffer(STREAM_BUFFER_BYTES));
        if (!slot.readBuffer)
            return false;
        slot.writeBuffer = static_cast<uint8_t*>(allocator.allocateBuffer(STREAM_BUFFER_BYTES));
        if (!slot.writeBuffer)
            return false;
        fillWriteBuffer(i, writeZeros);
    }
    return true;
}

void releaseStreamResources(uint32_t count, const StreamAllocator& allocator) {
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i) {
        StreamSlot& slot = streamSlots[i];
        if (slot.readBuffer)
            allocator.releaseBuffer(slot.readBuffer);
        if (slot.writeBuffer)
            allocator.releaseBuffer(slot.writeBuffer);
        slot.readBuffer = nullptr;
        slot.writeBuffer = nullptr;
        if (streamEvents[i])
            CloseHandle(streamEvents[i]);
        streamEvents[i] = nullptr;
        slot.overlapped.hEvent = nullptr;
    }
}

void setWriteBufferContent(uint32_t count, bool zeros) {
    if (zeros == buffersHoldZeros && !buffersStamped)
        return;
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i)
        if (streamSlots[i].writeBuffer)
            fillWriteBuffer(i, zeros);
    buffersHoldZeros = zeros;
    buffersStamped = false;
}

void StampBlock(uint8_t* buffer, int64_t offset, size_t bytes, uint64_t runIdentity) {
    uint8_t stamp[WRITE_STAMP_BYTES];
    for (size_t at = 0; at + WRITE_STAMP_BYTES <= bytes; at += WRITE_STAMP_UNIT) {
        const uint64_t unitOffset = static_cast<uint64_t>(offset) + at;
        for (size_t i = 0; i < 8; ++i) {
            stamp[i] = static_cast<uint8_t>(unitOffset >> (8 * i));
            stamp[8 + i] = static_cast<uint8_t>(runIdentity >> (8 * i));
        }
        memcpy(buffer + at, stamp, sizeof stamp);
    }
}

void stampWriteBuffer(uint32_t stream, int64_t offset, uint32_t length, uint64_t runIdentity) {
    uint8_t* buffer = stream < MAX_STREAMS ? streamSlots[stream].writeBuffer : nullptr;
    if (!buffer)
        return;
    buffersStamped = true;
    StampBlock(buffer, offset, length < STREAM_BUFFER_BYTES ? length : STREAM_BUFFER_BYTES,
               runIdentity);
}

bool writeBuffersHoldZeros() {
    return buffersHoldZeros;
}
