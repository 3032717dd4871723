#include "engine/stream_buffers.h"

#include <cstring>

namespace {

void* virtualAllocBuffer(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
}
void virtualFreeBuffer(void* buffer) {
    VirtualFree(buffer, 0, MEM_RELEASE);
}
HANDLE createManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void fillWriteBuffer(EngineShared& shared, uint32_t stream, bool zeros) {
    uint8_t* buffer = shared.slots[stream].writeBuffer;
    const size_t size = WriteBufferBytes(stream);
    if (zeros) {
        memset(buffer, 0, size);
    } else if (stream == 0) {
        fillTestPattern(buffer, PATTERN_BYTES, shared.patternSeed);
        for (size_t at = PATTERN_BYTES; at < size; at += PATTERN_BYTES) {
            const size_t left = size - at;
            memcpy(buffer + at, buffer, left < PATTERN_BYTES ? left : PATTERN_BYTES);
        }
    } else {
        // The first stream's buffer is the largest: its beginning is this one whole.
        memcpy(buffer, shared.slots[0].writeBuffer, size);
    }
}

void storeLittleEndian(uint8_t* at, uint64_t value) {
    for (size_t i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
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

bool createStreamResources(EngineShared& shared, uint32_t count, uint32_t seed, bool writeZeros,
                           const StreamAllocator& allocator) {
    shared.patternSeed = seed;
    shared.buffersHoldZeros = writeZeros;
    shared.buffersStamped = false;
    HANDLE* streamEvents = shared.streamEvents;
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i) {
        StreamSlot& slot = shared.slots[i];
        slot.handle = INVALID_HANDLE_VALUE;
        streamEvents[i] = allocator.createEvent();
        if (!streamEvents[i])
            return false;
        slot.overlapped = OVERLAPPED{};
        slot.overlapped.hEvent = streamEvents[i];
        slot.readBuffer = static_cast<uint8_t*>(allocator.allocateBuffer(StreamBufferBytes(i)));
        if (!slot.readBuffer)
            return false;
        slot.writeBuffer = static_cast<uint8_t*>(allocator.allocateBuffer(WriteBufferBytes(i)));
        if (!slot.writeBuffer)
            return false;
        fillWriteBuffer(shared, i, writeZeros);
    }
    return true;
}

void releaseStreamResources(EngineShared& shared, uint32_t count,
                            const StreamAllocator& allocator) {
    HANDLE* streamEvents = shared.streamEvents;
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i) {
        StreamSlot& slot = shared.slots[i];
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

void setWriteBufferContent(EngineShared& shared, uint32_t count, bool zeros) {
    if (zeros == shared.buffersHoldZeros && !shared.buffersStamped)
        return;
    for (uint32_t i = 0; i < count && i < MAX_STREAMS; ++i)
        if (shared.slots[i].writeBuffer)
            fillWriteBuffer(shared, i, zeros);
    shared.buffersHoldZeros = zeros;
    shared.buffersStamped = false;
}

size_t PatternSliceStart(int64_t offset, uint32_t sectorSize) {
    const uint64_t alignment = sectorSize > 4096 ? sectorSize : 4096;
    const uint64_t start =
        static_cast<uint64_t>(offset) % PATTERN_BYTES;
    return static_cast<size_t>(start - start % alignment);
}

void StampBlock(uint8_t* buffer, int64_t offset, size_t bytes, uint64_t runIdentity,
                uint64_t pass) {
    // The identity and the pass are the same in every unit: made once, copied.
    uint8_t tail[16];
    storeLittleEndian(tail, runIdentity);
    storeLittleEndian(tail + 8, pass);
    for (size_t at = 0; at + WRITE_STAMP_BYTES <= bytes; at += WRITE_STAMP_UNIT) {
        storeLittleEndian(buffer + at, static_cast<uint64_t>(offset) + at);
        memcpy(buffer + at + 8, tail, sizeof tail);
    }
}

const uint8_t* PrepareWriteBlock(EngineShared& shared, uint32_t stream, int64_t offset,
                                 uint32_t length, uint64_t runIdentity, uint64_t pass,
                                 uint32_t sectorSize) {
    uint8_t* buffer = stream < MAX_STREAMS ? shared.slots[stream].writeBuffer : nullptr;
    if (!buffer || shared.buffersHoldZeros)
        return buffer;
    uint8_t* block = buffer + PatternSliceStart(offset, sectorSize);
    const size_t bytes = length < StreamBufferBytes(stream) ? length : StreamBufferBytes(stream);
    if (!shared.buffersStamped.load(std::memory_order_relaxed))
        shared.buffersStamped.store(true, std::memory_order_relaxed);
    StampBlock(block, offset, bytes, runIdentity, pass);
    return block;
}

void CopyWriteBlock(const EngineShared& shared, uint8_t* target, uint32_t stream, int64_t offset,
                    uint32_t length, uint64_t runIdentity, uint64_t pass, uint32_t sectorSize) {
    const uint8_t* buffer = stream < MAX_STREAMS ? shared.slots[stream].writeBuffer : nullptr;
    const size_t bytes = length < StreamBufferBytes(stream) ? length : StreamBufferBytes(stream);
    if (!buffer || shared.buffersHoldZeros) {
        memset(target, 0, bytes);
        return;
    }
    memcpy(target, buffer + PatternSliceStart(offset, sectorSize), bytes);
    StampBlock(target, offset, bytes, runIdentity, pass);
}

bool writeBuffersHoldZeros(const EngineShared& shared) {
    return shared.buffersHoldZeros;
}
