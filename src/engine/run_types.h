// What a run is and what it leaves: the record a run starts with, the sample of each slot and
// the summary at its end. The engine reads and fills them; the run and the outputs read them.
// Nothing here knows a window.
#pragma once
#include <windows.h>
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

// The four modes by row, with the names the window and the results log give them.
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

// The block sizes a run may have, by row: row 0 is Auto (0 bytes), which moves between the
// others.
constexpr size_t BLOCK_SIZE_ROWS = 16;
constexpr uint32_t MIN_BLOCK_SIZE = 1024;
constexpr uint32_t MAX_BLOCK_SIZE = 16u * 1024 * 1024;
extern const uint32_t blockSizeOfRow[BLOCK_SIZE_ROWS];
// First row whose size equals bytes, or -1.
int blockSizeRowOf(uint32_t bytes);

constexpr size_t TARGET_PATH_UNITS = 256; // as large as a drive entry's path
constexpr uint32_t MAX_STREAMS = 16;
// The furthest start position, in percent of the target.
constexpr uint32_t MAX_START_PERCENT = 99;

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

// The largest block the engine transfers: the block-size sweep's last point, on one stream.
// A run of several streams asks no more than MAX_BLOCK_SIZE.
constexpr uint32_t LARGEST_TRANSFER = 64u * 1024 * 1024;

// Where Auto begins when it has not settled before.
constexpr uint32_t AUTO_START_BLOCK_SIZE = 65536;

// What a run is for: a test of rates, one pass mapping the rate over the surface, or a check
// of the capacity the target claims.
enum class RunPurpose : uint32_t { TEST = 0, SURFACE_MAP = 1, CAPACITY = 2 };

// One run as the engine is handed it at its start: the worker reads nothing else, and
// changes none of it.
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
    // The block is to be run as it is: on a target whose sectors it does not fill whole, the
    // run ends at once with no slot (its summary says the sector size), where a test would
    // round the block up to the sectors.
    bool wholeSectorsOnly;
};

// What the engine hands back when a run ends, for the outputs to read.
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
    bool passComplete; // a single pass, a map or a capacity check that ran to its end
    std::shared_ptr<const SurfaceMap> map;          // of a map run; else none
    std::shared_ptr<const CapacityResult> capacity; // of a capacity check; else none
    // The worker never handed this summary back (it was abandoned inside a transfer): the
    // run made it of what it had received, and what only the worker knew (sector size,
    // latency, map, capacity verdict) is unknown.
    bool workerLost;
};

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

// How long a stop or a quit may take the worker: a drive that stops answering holds the
// worker inside its transfer, and must not hold the window as well. Twice the slowest
// transfer the run has completed, within these bounds.
constexpr DWORD WORKER_WAIT_MIN_MS = 5000;
constexpr DWORD WORKER_WAIT_MAX_MS = 60000;
DWORD WorkerWaitLimitMs(uint32_t slowestTransferMs);
