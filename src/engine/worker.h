// The transfer worker: one thread that takes commands and, while a test runs, moves data (the
// further streams of a test on threads of their own, which it lets go for each slot) and
// reports one sample per 500 ms slot through an EngineReporter. It knows no window. What the
// window thread and the worker share lives in one EngineShared, which the Engine owns; the
// worker gets it as its thread parameter.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/engine_reporter.h"
#include "engine/run_types.h"

// Commands from the window to the worker; CMD_NONE while none is waiting.
enum EngineCommand : uint32_t { CMD_NONE = 0, CMD_QUIT = 1, CMD_STOP = 2, CMD_START = 3 };

// Aligned apart: each stream's thread writes its record at every transfer.
struct alignas(64) StreamSlot {
    HANDLE handle;
    OVERLAPPED overlapped;
    uint8_t* readBuffer;
    uint8_t* writeBuffer;
};
// A stream's buffers hold its largest block: the first stream's the largest the engine takes
// (a block of the sweep, which runs one stream), every other one the largest a run of several
// streams may ask.
constexpr size_t STREAM_BUFFER_BYTES = MAX_BLOCK_SIZE;
constexpr size_t FIRST_STREAM_BUFFER_BYTES = LARGEST_TRANSFER;
inline size_t StreamBufferBytes(uint32_t stream) {
    return stream == 0 ? FIRST_STREAM_BUFFER_BYTES : STREAM_BUFFER_BYTES;
}

struct EngineShared {
    std::atomic<uint32_t> pendingCommand{CMD_NONE};
    HANDLE commandEvent = nullptr; // auto-reset: a command is waiting
    HANDLE ackEvent = nullptr;     // auto-reset: the worker has taken it
    std::atomic<uint32_t> errorCount{0};
    // Handed over with CMD_START and CMD_STOP: the window writes them before the command and
    // does not touch them until the acknowledgement, by which time the worker has read or
    // filled them. pendingSummary points at handedBack, which an abandoned worker may still
    // fill: it goes with the rest of this, never freed once the worker was abandoned.
    RunRecord pendingRun{};
    RunSummary* pendingSummary = nullptr;
    RunSummary handedBack{};

    // The worker's thread, for cancelling a call it is stuck in; null when unknown.
    HANDLE workerThread = nullptr;
    // The slowest transfer the current run has completed, in milliseconds: raised by the
    // engine as transfers end, cleared at each start.
    std::atomic<uint32_t> slowestTransferMs{0};
    // Set once the worker did not answer a command within its limit: it may still be inside a
    // transfer, and may come back at any time or never. From then on nothing it could still
    // touch is freed or reused (its stream buffers, the handshake's events and records), and
    // no command is sent to it again.
    std::atomic<bool> abandoned{false};

    // A slot never opened (null) counts as closed.
    StreamSlot slots[MAX_STREAMS]{};
    // Side by side so that one wait covers slots 0..streamCount-1.
    HANDLE streamEvents[MAX_STREAMS]{};

    // Set before the worker thread starts; the worker reports through it. Null: nobody hears.
    EngineReporter* reporter = nullptr;

    // The write pattern in the write buffers: its seed, whether they hold zeros instead, and
    // whether some buffer carries stamps over its pattern.
    uint32_t patternSeed = 0;
    bool buffersHoldZeros = false;
    std::atomic<bool> buffersStamped{false}; // stamped by each stream on its own thread
    // Runs started so far, part of each run's identity.
    uint32_t runsStarted = 0;
};

// Raises the slowest transfer of the run to ms.
void NoteTransferMs(EngineShared& shared, uint32_t ms);
// Tells the reporter that a timed run is over.
void reportRunFinished(EngineShared& shared);

// Thread procedure of the worker, given its EngineShared; returns 0 after CMD_QUIT.
DWORD WINAPI WorkerThreadProc(void* shared);
