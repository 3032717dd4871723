// State shared between the window thread and the worker: the test settings, the two tables
// that name modes and block sizes, the command handshake and the per-slot sample record.
// There are no locks: the window writes the settings only while the worker is idle and waits
// for the acknowledgement of every command (of a stop or a quit within a limit, past which the
// worker is abandoned).
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/latency_histogram.h"
#include "engine/capacity_check.h"
#include "engine/surface_map.h"

constexpr uint32_t MODE_READ = 1;
constexpr uint32_t MODE_WRITE = 2;
constexpr uint32_t MODE_WRITE_READ = 3;
constexpr uint32_t MODE_WRITE_READ_VERIFY = 4;

struct TestModeEntry {
    uint32_t code;
    const wchar_t* name;
};
constexpr size_t TEST_MODE_COUNT = 4;
// The rows of the two single-operation modes.
constexpr uint32_t MODE_ROW_READ = 0;
constexpr uint32_t MODE_ROW_WRITE = 1;
constexpr uint32_t MODE_ROW_WRITE_READ_VERIFY = 3;
extern const TestModeEntry testModeTable[TEST_MODE_COUNT];
// The code of a mode row; rows outside the table read as MODE_READ, which never writes.
uint32_t modeCodeOfRow(uint32_t row);

struct BlockSizeEntry {
    const wchar_t* label;
    uint32_t bytes;
};
constexpr size_t BLOCK_SIZE_ROWS = 16;
constexpr uint32_t MIN_BLOCK_SIZE = 1024;
constexpr uint32_t MAX_BLOCK_SIZE = 16u * 1024 * 1024;
extern const BlockSizeEntry blockSizeTable[BLOCK_SIZE_ROWS];
// First row whose size equals bytes, or -1.
int blockSizeRowOf(uint32_t bytes);

constexpr size_t TARGET_PATH_UNITS = 256; // as large as a drive entry's path
constexpr uint32_t MAX_STREAMS = 16;
// The furthest start position, in percent of the target.
constexpr uint32_t MAX_START_PERCENT = 99;

struct TestSettingsData {
    wchar_t targetPath[TARGET_PATH_UNITS];
    uint32_t modeIndex;
    uint32_t blockSize;     // bytes; 0 means Auto
    int32_t blockSizeIndex; // row chosen by the user; 0 means Auto
    uint32_t autoBlockSize; // where Auto settled last; 0: start from 64 KB
    uint32_t streamCount;   // 1..16, fixed for the run
    uint32_t startPercent;
    uint32_t duration; // seconds; 0 means until stopped
    bool burst;
    bool writeZeros;
    // Time every transfer into the run's latency histogram: only when a report will use it.
    bool timeTransfers;
    bool randomAccess;   // offsets drawn at random over the region instead of in order
    uint32_t queueDepth; // transfers each stream keeps in flight, 1..MAX_QUEUE_DEPTH
    uint32_t randomSeed; // the offsets' seed, when seedGiven; else each Start draws one
    bool seedGiven;
};
extern TestSettingsData TestSettings;

// Transfers in flight per stream, and the memory they may hold: a deeper queue of large
// blocks runs at the depth that fits.
constexpr uint32_t MAX_QUEUE_DEPTH = 64;
constexpr uint64_t QUEUE_BYTES_PER_STREAM = 64ull * 1024 * 1024;
// The depth a run of this block size really keeps in flight: the one asked for, within
// 1..MAX_QUEUE_DEPTH and within QUEUE_BYTES_PER_STREAM (Auto counts as its largest size).
uint32_t QueueDepthForBlock(uint32_t depth, uint32_t blockSize);

// The worker measures in slots of this many milliseconds: one sample, one graph point, one
// result line each.
constexpr uint32_t SLOT_MS = 500;
// Above this many transfers in a slot, the next slot times a random sample of its transfers.
constexpr uint32_t LATENCY_TIMED_PER_SLOT = 16384;

// Where Auto begins when it has not settled before.
constexpr uint32_t AUTO_START_BLOCK_SIZE = 65536;

// What a run is for: a test of rates, one pass mapping the rate over the surface, or a check
// of the capacity the target claims.
enum class RunPurpose : uint32_t { TEST = 0, SURFACE_MAP = 1, CAPACITY = 2 };

// One run as the window hands it to the worker with the start command: the worker reads
// nothing else of the window's settings, and changes none of them.
struct RunRecord {
    wchar_t targetPath[TARGET_PATH_UNITS];
    uint32_t modeIndex;          // row of testModeTable
    uint32_t blockSize;          // bytes; 0 means Auto
    uint32_t autoStartBlockSize; // where Auto begins: where it settled last, or 64 KB
    uint32_t streamCount;        // 1..MAX_STREAMS
    uint32_t startPercent;
    uint32_t durationSeconds; // 0 means until stopped
    bool burst;
    bool writeZeros;
    // Time every transfer into the run's latency histogram: only when a report will use it.
    bool timeTransfers;
    bool randomAccess;
    uint32_t queueDepth;  // 0 or 1: one transfer per stream at a time
    uint32_t randomSeed;  // where every stream's offsets come from, under randomAccess
    uint32_t warmupSlots; // the run's first slots, run but neither posted nor counted
    bool singlePass;      // in order: the run ends once it has gone round its region once
    RunPurpose purpose;
    bool capacityFull; // a capacity check of every grid block, not a sample
};

// What the worker hands back when a run ends, for the outputs to read.
struct RunSummary {
    int64_t targetSize; // bytes
    uint32_t sectorSize;
    int64_t startPosition;
    uint32_t blockSize; // in force at the end: where Auto ended, in an Auto run
    uint32_t slots;     // slots posted, the last one possibly cut short by Stop
    uint32_t queueDepth; // transfers each stream kept in flight
    uint32_t errors;
    bool ranItsDuration; // a timed run that completed every one of its slots
    LatencyHistogram latency;
    bool passComplete;       // a map or a capacity check that ran to its end
    std::shared_ptr<const SurfaceMap> map;          // of a map run; else none
    std::shared_ptr<const CapacityResult> capacity; // of a capacity check; else none
    // The worker never handed this summary back (it was abandoned inside a transfer): the
    // window made it of what it had received, and what only the worker knew (sector size,
    // latency, map, capacity verdict) is unknown.
    bool workerLost;
};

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

// How long the window waits for the worker to carry out a stop or a quit: a drive that stops
// answering holds the worker inside its transfer, and must not hold the window as well. Twice
// the slowest transfer the run has completed, within these bounds.
constexpr DWORD WORKER_WAIT_MIN_MS = 5000;
constexpr DWORD WORKER_WAIT_MAX_MS = 60000;
DWORD WorkerWaitLimitMs(uint32_t slowestTransferMs);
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

// One 500 ms slot, posted by the worker; the receiver frees it with freeTestSample.
struct TestSample {
    uint32_t kilobytes; // as the graph and the log lines count: each cycle's bytes / 1024
    int32_t percent;
    int64_t position;
    uint32_t errors;
    uint64_t bytes;     // exact
    uint32_t transfers; // transfers that moved the bytes
    uint32_t blockSize; // in force during the slot, in bytes
    uint32_t ms;        // how long the slot ran: SLOT_MS, or less when Stop cut it short
};
// How long a sample's slot ran; a sample that does not say ran a whole slot.
inline uint32_t SlotLengthMs(const TestSample& sample) {
    return sample.ms ? sample.ms : SLOT_MS;
}
TestSample* allocTestSample();
void freeTestSample(TestSample* sample);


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
