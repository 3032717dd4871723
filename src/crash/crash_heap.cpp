#include "crash/crash_heap.h"

namespace {

// Committed when the heap is created, so that a report in a process short of memory still
// finds room for its text and its upload's smaller buffers.
constexpr SIZE_T COMMITTED_BYTES = 0x20000;

HANDLE volatile crashHeap;

} // namespace

HANDLE CreateCrashHeap() {
    if (HANDLE existing = crashHeap)
        return existing;
    HANDLE created = HeapCreate(0, COMMITTED_BYTES, 0);
    if (!created)
        return nullptr;
    // Two first users at once keep the one heap that came first.
    HANDLE earlier =
        InterlockedCompareExchangePointer(const_cast<HANDLE*>(&crashHeap), created, nullptr);
    if (!earlier)
        return created;
    HeapDestroy(created);
    return earlier;
}

void DestroyCrashHeap() {
    HANDLE heap = InterlockedExchangePointer(const_cast<HANDLE*>(&crashHeap), nullptr);
    if (heap)
        HeapDestroy(heap);
}

HANDLE CrashHeap() {
    return crashHeap;
}

void* CrashAlloc(size_t bytes) {
    HANDLE heap = CreateCrashHeap();
    return heap ? HeapAlloc(heap, 0, bytes) : nullptr;
}

void* CrashReAlloc(void* block, size_t bytes) {
    if (!block)
        return CrashAlloc(bytes);
    HANDLE heap = CrashHeap();
    return heap ? HeapReAlloc(heap, 0, block, bytes) : nullptr;
}

void CrashFree(void* block) {
    HANDLE heap = CrashHeap();
    if (block && heap)
        HeapFree(heap, 0, block);
}
