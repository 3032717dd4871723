// The heap that the crash report's own code allocates from. A fault may strike while its thread
// holds the lock of the process heap or of the run-time library's heap; a report that asked
// either of them for memory would wait for that lock for ever.
#pragma once
#include <windows.h>

#include <cstddef>

// Creates the heap unless it exists. The reporter does so when it is armed: creating a heap is
// no safe thing to do at crash time, as the system keeps its list of heaps under a lock (under
// Wine, the process heap's own).
HANDLE CreateCrashHeap();
// Destroys the heap with whatever blocks are left in it.
void DestroyCrashHeap();
// The heap, or null when none exists.
HANDLE CrashHeap();

// Blocks of the crash heap. Code that runs the report's pieces without an armed reporter (the
// unit tests) gets the heap created on first use.
void* CrashAlloc(size_t bytes);
void* CrashReAlloc(void* block, size_t bytes); // a null block: a new one
void CrashFree(void* block);                   // a null block is fine
