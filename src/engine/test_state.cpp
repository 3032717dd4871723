/*
 * Holds the state shared by the window thread and the worker, and the window side of their command
 * handshake: a command goes into pendingCommand, commandEvent is set, and the caller waits on
 * ackEvent. With a limit, half of it passes untouched, then the worker's transfers are cancelled,
 * and if the second half also passes the worker is marked abandoned. The file also maps list rows
 * to mode codes and block sizes, and caps a queue's depth by the memory allowed per stream.
 */
#include "engine/test_state.h"

#include <cstdlib>

#include "common/device_platform.h"

const TestModeEntry testModeTable[TEST_MODE_COUNT] = {
    {MODE_READ, L"Lettura"},
    {MODE_WRITE, L"Scrittura"},
    {MODE_WRITE_READ, L"Scrittura+Lettura"},
    {MODE_WRITE_READ_VERIFY, L"Scrittura+Lettura+Verifica"},
};

// A row out of range falls back to MODE_READ, so a bad row never selects a mode that writes.
uint32_t modeCodeOfRow(uint32_t row) {
    return row < TEST_MODE_COUNT ? testModeTable[row].code : MODE_READ;
}

// Row 0 holds 0, the automatic size; the other rows double from 1 KiB up to 16 MiB.
const uint32_t blockSizeOfRow[BLOCK_SIZE_ROWS] = {
    0,      1024,   2048,    4096,    8192,    16384,   32768,   65536,
    131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216,
};

// Returns -1 when no row matches; a size of 0 matches row 0.
int blockSizeRowOf(uint32_t bytes) {
    for (size_t row = 0; row < BLOCK_SIZE_ROWS; ++row)
        if (blockSizeOfRow[row] == bytes)
            return static_cast<int>(row);
    return -1;
}

// A block size of 0 is sized as MAX_BLOCK_SIZE. If QUEUE_BYTES_PER_STREAM holds fewer blocks than
// the depth, the depth drops to that count, never below 1.
uint32_t QueueDepthForBlock(uint32_t depth, uint32_t blockSize) {
    if (depth <= 1)
        return 1;
    if (depth > MAX_QUEUE_DEPTH)
        depth = MAX_QUEUE_DEPTH;
    const uint64_t block = blockSize ? blockSize : MAX_BLOCK_SIZE;
    const uint64_t fits = QUEUE_BYTES_PER_STREAM / block;
    if (fits < depth)
        depth = fits > 1 ? static_cast<uint32_t>(fits) : 1;
    return depth;
}

std::atomic<uint32_t> pendingCommand;
HANDLE commandEvent;
HANDLE ackEvent;
std::atomic<uint32_t> errorCount;
StreamSlot streamSlots[MAX_STREAMS];
HANDLE streamEvents[MAX_STREAMS];

RunRecord pendingRun;
RunSummary* pendingSummary;
HANDLE workerThread;
std::atomic<uint32_t> slowestTransferMs;
std::atomic<bool> workerAbandoned;

namespace {

// Asks the system to end the worker's transfers: those in flight on the run's handles, and the
// call the worker itself is waiting in. A transfer that ends so fails, and the worker goes on
// to the command; a device or a system that ignores the request leaves it where it is.
void cancelWorkerTransfers() {
    DevicePlatform& platform = devicePlatform();
    for (const StreamSlot& slot : streamSlots)
        if (slot.handle != INVALID_HANDLE_VALUE && slot.handle != nullptr)
            platform.cancelTransfers(slot.handle);
    if (workerThread)
        platform.cancelThreadCall(workerThread);
}

} // namespace

// Twice the slowest transfer, held between WORKER_WAIT_MIN_MS and WORKER_WAIT_MAX_MS. The 64-bit
// product keeps a large slowest from wrapping; a slowest of 0 gives the minimum.
DWORD WorkerWaitLimitMs(uint32_t slowest) {
    const uint64_t twice = uint64_t{slowest} * 2;
    if (twice > WORKER_WAIT_MAX_MS)
        return WORKER_WAIT_MAX_MS;
    return twice > WORKER_WAIT_MIN_MS ? static_cast<DWORD>(twice) : WORKER_WAIT_MIN_MS;
}

DWORD WorkerWaitLimitMs() {
    return WorkerWaitLimitMs(slowestTransferMs.load());
}

// The loop only raises the value. A failed exchange reloads slowest and stops once ms no longer
// exceeds it.
void NoteTransferMs(uint32_t ms) {
    uint32_t slowest = slowestTransferMs.load(std::memory_order_relaxed);
    while (ms > slowest &&
           !slowestTransferMs.compare_exchange_weak(slowest, ms, std::memory_order_relaxed)) {
    }
}

bool SendEngineCommand(uint32_t command, DWORD limitMs) {
    pendingCommand = command;
    SetEvent(commandEvent);
    if (limitMs == INFINITE)
        return WaitForSingleObject(ackEvent, INFINITE) == WAIT_OBJECT_0;
    if (WaitForSingleObject(ackEvent, limitMs / 2) == WAIT_OBJECT_0)
        return true;
    cancelWorkerTransfers();
    // The second wait takes the remainder, so the whole limit is used: 1001 ms waits 500, then
    // 501.
    if (WaitForSingleObject(ackEvent, limitMs - limitMs / 2) == WAIT_OBJECT_0)
        return true;
    workerAbandoned = true;
    return false;
}

void StartEngineRun(const RunRecord& run) {
    pendingRun = run;
    // Cleared before the command so that the new run's limit starts fresh.
    slowestTransferMs = 0;
    SendEngineCommand(CMD_START);
}

bool StopEngineRun(RunSummary* summary, DWORD limitMs) {
    // Never freed: see pendingSummary.
    static RunSummary* const handedBack = new RunSummary{};
    // The record is reused by every stop. On failure pendingSummary keeps pointing at it, so a
    // late worker still has somewhere to write.
    pendingSummary = handedBack;
    if (!SendEngineCommand(CMD_STOP, limitMs))
        return false;
    if (summary)
        *summary = *handedBack;
    *handedBack = RunSummary{};
    pendingSummary = nullptr;
    return true;
}

TestSample* allocTestSample() {
    // The result may be null; runSlot skips its sample then.
    return static_cast<TestSample*>(malloc(sizeof(TestSample)));
}

void freeTestSample(TestSample* sample) {
    free(sample);
}
