// Per-stream events and buffers (64 MiB for the first stream, 16 MiB for the others), allocated
// once at start-up so that a test never
// allocates memory for its transfers. What a write sends is made here: every block of a run
// unlike every other, and nothing in it that a compressing or deduplicating drive could save.
#pragma once
#include <cstddef>
#include <cstdint>
#include <windows.h>

#include "engine/worker.h"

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

// The write pattern repeats every PATTERN_BYTES: small enough that the stretch a block is
// made of stays in the processor's cache while the run goes on (a 16 MiB pattern cost small
// writes a quarter of their rate in cache misses), large enough that no compressor that works
// on records of up to that size finds anything to save. The stamps keep every 512-byte unit of
// a run unique all the same.
constexpr size_t PATTERN_BYTES = 512 * 1024;
// A write buffer: the pattern over and over, room enough for a block of any size the stream
// takes to start anywhere in the pattern and run on.
inline size_t WriteBufferBytes(uint32_t stream) {
    return StreamBufferBytes(stream) + PATTERN_BYTES;
}

// For the engine's streams 0..count-1 in order: handle closed, event, read buffer, write buffer
// filled (zeros when writeZeros, else the pattern of seed, copied from stream 0). Stops at the
// first failure and returns false; what was made stays for releaseStreamResources.
bool createStreamResources(EngineShared& shared, uint32_t count, uint32_t seed, bool writeZeros,
                           const StreamAllocator& allocator = systemStreamAllocator);
// Releases what exists of streams 0..count-1; safe after a partial creation.
void releaseStreamResources(EngineShared& shared, uint32_t count,
                            const StreamAllocator& allocator = systemStreamAllocator);

// Makes the write buffers of streams 0..count-1 hold zeros or this run's pattern; does
// nothing when they already do. The pattern never changes within a run.
void setWriteBufferContent(EngineShared& shared, uint32_t count, bool zeros);
bool writeBuffersHoldZeros(const EngineShared& shared);

// Bytes at the head of every 512-byte unit that a write gives to its stamp: the unit's byte
// offset on the target, the run's identity and the pass, each 64-bit little-endian. The
// offset makes a block read back from anywhere else differ from it; with the pass, no two
// blocks a run writes are alike, not even one block written again.
constexpr size_t WRITE_STAMP_UNIT = 512;
constexpr size_t WRITE_STAMP_BYTES = 24;
// A block starts in the pattern at its offset mod 512 KiB, rounded down to 4 KiB (or to the
// sector, when larger, so that an unbuffered transfer may take it as it stands), whichever pass
// writes it: what a target holds after any number of passes, at random or in order, so repeats
// no 32 bytes within 512 KiB. A block written again differs from what it held by its stamps.
size_t PatternSliceStart(int64_t offset, uint32_t sectorSize);

// The stamps on bytes of any buffer, for a write at offset.
void StampBlock(uint8_t* buffer, int64_t offset, size_t bytes, uint64_t runIdentity,
                uint64_t pass);
// The bytes of a write of length at offset by stream, in that stream's write buffer: its
// stretch of the pattern, stamped. Zeros stay zeros, unstamped: "write zeros" wipes. Valid
// until the stream's next write.
const uint8_t* PrepareWriteBlock(EngineShared& shared, uint32_t stream, int64_t offset,
                                 uint32_t length, uint64_t runIdentity, uint64_t pass,
                                 uint32_t sectorSize);
// The same bytes copied into a buffer of a transfer's own (a transfer in flight among others).
void CopyWriteBlock(const EngineShared& shared, uint8_t* target, uint32_t stream, int64_t offset,
                    uint32_t length, uint64_t runIdentity, uint64_t pass, uint32_t sectorSize);
