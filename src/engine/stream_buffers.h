// Per-stream events and 16 MiB buffers, allocated once at start-up so that a test never
// allocates memory for its transfers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <windows.h>

// Injectable so that tests can make the allocation of any one buffer or event fail.
struct StreamAllocator {
    void* (*allocateBuffer)(size_t bytes); // page-aligned, committed, zero-filled
    void (*releaseBuffer)(void* buffer);
    HANDLE (*createEvent)(); // manual-reset, non-signalled
};
extern const StreamAllocator systemStreamAllocator;

// The write pattern: a 32-bit LCG state (x * 214013 + 2531011) seeded with the tick count;
// each byte is bits 16..23 of the new state.
void fillTestPattern(uint8_t* buffer, size_t bytes, uint32_t seed);

// For streams 0..count-1 in order: handle closed, event, read buffer, write buffer filled
// (zeros when writeZeros, else the pattern of seed, copied from stream 0). Stops at the first
// failure and returns false; what was made stays for releaseStreamResources.
bool createStreamResources(uint32_t count, uint32_t seed, bool writeZeros,
                           const StreamAllocator& allocator = systemStreamAllocator);
// Releases what exists of streams 0..count-1; safe after a partial creation.
void releaseStreamResources(uint32_t count,
                            const StreamAllocator& allocator = systemStreamAllocator);

// Makes the write buffers of streams 0..count-1 hold zeros or this run's pattern; does
// nothing when they already do. The pattern never changes within a run.
void setWriteBufferContent(uint32_t count, bool zeros);
bool writeBuffersHoldZeros();

// Bytes at the head of every 512-byte unit that a verified write gives to its stamp: the
// unit's byte offset on the target, then the run's identity, both 64-bit little-endian.
constexpr size_t WRITE_STAMP_UNIT = 512;
constexpr size_t WRITE_STAMP_BYTES = 16;
// Stamps the units of the first length bytes of stream's write buffer for a write at offset,
// so that a block read back from anywhere else differs from it. The pattern comes back at the
// next setWriteBufferContent.
void stampWriteBuffer(uint32_t stream, int64_t offset, uint32_t length, uint64_t runIdentity);
// The same stamps on bytes of any buffer, for a write at offset.
void StampBlock(uint8_t* buffer, int64_t offset, size_t bytes, uint64_t runIdentity);
