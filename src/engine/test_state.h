// The engine's hand-over between the window thread and the worker, and the streams' slots.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/run_types.h"



// Commands from the window to the worker; CMD_NONE while none is waiting.
enum EngineCommand : uint32_t { CMD_NONE = 0, CMD_QUIT = 1, CMD_STOP = 2, CMD_START = 3 };

extern std::atomic<uint32_t> pendingCommand;
extern HANDLE commandEvent; // auto-reset: a command is waiting
extern HANDLE ackEvent;     // auto-reset: the worker has taken it
extern std::atomic<uint32_t> errorCount;
// Handed over with CMD_START and CMD_STOP: the window writes them before the command and does
// not touch them until the acknowledgement, by which time the worker has read or filled them.
// pendingSummary points at a record that is never freed, so that a worker that comes back after
// it was abandoned still writes into memory of its own.
extern RunRecord pendingRun;
extern RunSummary* pendingSummary;

// The worker's thread, for cancelling a call it is stuck in; null when unknown.
extern HANDLE workerThread;

// The slowest transfer the current run has completed, in milliseconds: raised by the engine as
// transfers end, cleared at each start.
extern std::atomic<uint32_t> slowestTransferMs;
void NoteTransferMs(uint32_t ms);
// The limit for the run under way.
DWORD WorkerWaitLimitMs();

// Set once the worker did not answer a command within its limit: it may still be inside a
// transfer, and may come back at any time or never. From then on nothing it could still touch
// is freed or reused (its stream buffers, the handshake's events and records), and no command
// is sent to it again.
extern std::atomic<bool> workerAbandoned;

// Window side of the handshake. A start returns once the worker has taken it; a stop and a quit
// once the worker has carried them out, the target closed. With a limit, the transfers in
// flight are cancelled halfway through it, and a worker that has still not answered at its end
// is abandoned (see workerAbandoned): false.
bool SendEngineCommand(uint32_t command, DWORD limitMs = INFINITE);
// CMD_START with the run's record.
void StartEngineRun(const RunRecord& run);
// CMD_STOP within limitMs; summary (may be null) holds the run's summary when this returns
// true. False when the worker was abandoned: summary is left as it was.
bool StopEngineRun(RunSummary* summary, DWORD limitMs = WorkerWaitLimitMs());




struct StreamSlot {
    HANDLE handle;
    OVERLAPPED overlapped;
    uint8_t* readBuffer;
    uint8_t* writeBuffer;
};
extern StreamSlot streamSlots[MAX_STREAMS];
// Side by side so that one wait covers slots 0..streamCount-1.
extern HANDLE streamEvents[MAX_STREAMS];
constexpr size_t STREAM_BUFFER_BYTES = MAX_BLOCK_SIZE;
