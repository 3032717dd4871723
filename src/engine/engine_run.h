// One run as the worker holds it: its record, its target, where it stands and what it has
// counted. Private to the worker thread while the run goes on, but for what the threads of its
// streams read during a slot (see StreamCrew).
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/latency_histogram.h"
#include "engine/worker.h"

// What one stream does in its current step: one transfer, or a write and its read-back.
struct StreamTransfer {
    int64_t offset;
    DWORD length;
    DWORD bytes;         // what the last transfer of the step moved
    const uint8_t* data; // what a write sends
    uint64_t pass;       // in its stamps
};

struct StreamCrew;
struct EngineRunState;

// A stream claims the block it writes (see StreamLane::claim): none, or not yet numbered.
constexpr uint64_t LANE_IDLE = UINT64_MAX;
constexpr uint64_t LANE_CLAIMING = UINT64_MAX - 1;

// Where a block of a run in order lies: its offset, and the pass it belongs to.
struct BlockPlace {
    int64_t offset;
    uint64_t pass;
};

// Streams reading in order side by side take this many bytes of blocks from the crew's counter
// at once (at least one block): a counter that every thread takes from at every transfer is a
// cache line passed from processor to processor, which at small blocks costs more than the
// transfer.
constexpr uint32_t BYTES_TAKEN_AT_ONCE = 65536;
constexpr uint32_t MAX_BLOCKS_TAKEN_AT_ONCE = BYTES_TAKEN_AT_ONCE / 512;

// One stream of a plain run through a slot: its step, its own tally of the slot (summed by the
// worker at the slot's end), the block it holds while it writes, and the thread it runs on.
// Aligned apart so that streams on their threads do not share cache lines.
struct alignas(64) StreamLane {
    StreamCrew* crew;
    uint32_t stream;
    StreamTransfer transfer;

    // Which of its transfers are timed: a draw of its own, so that no stream waits for another.
    uint32_t latencyShift;
    uint64_t latencyDraw;
    uint32_t timedInSlot;
    // Where its latencies go: its own histogram while streams go side by side, else the run's.
    LatencyHistogram* latency;
    LatencyHistogram ownLatency;
    uint32_t slowestMs; // of the run's steps, for the engine's wait limits

    // At random: its generator, taken from the run for the slot. In a burst: its block, the same
    // every time, or none (beyond the end, or a block an earlier stream writes already).
    uint64_t randomState;
    int64_t burstOffset;
    DWORD burstLength;
    bool leftOut;

    // The slot so far.
    uint64_t bytes;
    uint32_t kilobytes; // each step's bytes / 1024, as the samples count
    uint32_t moved;
    uint64_t writes; // numbered apart from every other stream's (random access and bursts)
    bool stepped;
    bool cut;           // it saw a command waiting
    bool passDone;      // the single pass asked for is over
    bool foundGone;     // its last transfer failed in a way that says the target is gone
    int64_t lastOffset; // at random: its latest block, for the readout
    bool drew;

    // Blocks it took from the crew's counter at once and has still to move: numbers taken..end
    // of the slot. Those a slot ends before are carried into the next one as places, so that
    // the streams still cover the target block after block (a change of block size drops them).
    uint64_t taken;
    uint64_t takenEnd;
    BlockPlace carried[MAX_BLOCKS_TAKEN_AT_ONCE];
    uint32_t carriedCount;
    uint32_t carriedUsed;
    uint32_t carriedBlock;

    // Written blocks of several streams must never be in flight together over the same bytes.
    // A stream that writes holds the number of its claim here from before its write is issued
    // until its read-back is over, and its offset beside it; a later claim over the same bytes
    // waits for it (or, at random, draws again).
    std::atomic<uint64_t> claim{LANE_IDLE};
    std::atomic<int64_t> claimOffset{0};

    // Streams from 1 on run on threads of their own, let go for each slot by go; done says
    // that the slot is over for them. Stream 0 runs on the worker.
    HANDLE thread;
    HANDLE go;
    HANDLE done;
};

// The streams of a plain run and the slot they share. The worker plans each slot before it
// lets the stream threads go and reads their tallies only after all of them said done, so
// nothing but the atomics below is touched by two threads at once.
struct StreamCrew {
    EngineRunState* run;
    uint32_t streams;
    uint32_t threads;              // lanes 1..threads have a thread
    std::atomic<bool> quit{false}; // the threads end at their next go

    // The slot's blocks in order: block n lies n blocks on from where the slot began, through
    // to the end of the target, and then round it again from 0, pass after pass.
    uint32_t block;
    int64_t base;
    uint64_t basePass;
    uint64_t blocksToEnd;   // from base
    uint64_t blocksPerPass; // from 0
    // At random: the whole blocks that are drawn from.
    int64_t regionFirst;
    uint64_t regionCount;
    bool nothingToMove; // a target of size 0 (not ready) or shorter than a sector
    uint32_t takeAtOnce; // blocks a stream takes from the counter at once

    // Each on a cache line of its own: every step takes a number, and every step reads the
    // plan above and the flags below, which change once a slot at most.
    alignas(64) std::atomic<uint64_t> next{0};       // in order: blocks claimed; else claims made
    alignas(64) std::atomic<bool> targetGone{false}; // its one error stands for the slot
    std::atomic<bool> passOver{false};               // a single pass is over
    // Setting an event is a round trip to the server under Wine, where a transfer on a file
    // always ends inside its call. So the streams of a run go without events until one is seen
    // still running after its call returns (that one is awaited by watching its record); from
    // then on they carry them.
    std::atomic<bool> eventsNeeded{false};

    StreamLane lanes[MAX_STREAMS];

    StreamCrew() = default;
    StreamCrew(const StreamCrew&) = delete;
    StreamCrew& operator=(const StreamCrew&) = delete;
    // Ends the threads still there (the run ends them at its close).
    ~StreamCrew();
};

// One transfer of a queued run (several in flight per stream): its own record, first so that
// the record a completion hands back leads to it, and its own part of the stream's buffers.
struct QueuedTransfer {
    OVERLAPPED record;
    uint32_t stream;
    int64_t offset;
    DWORD length;
    uint8_t* writeBuffer;
    uint8_t* readBuffer;
    uint64_t pass; // of its write, in its stamps
    bool inFlight;
    bool readingBack; // the read of a write+read mode, after its write
    // Placed but not issued: a write in flight with other bytes covers part of its block, or
    // (a read-back) its write ended as the slot closed.
    bool held;
    uint64_t placedAt; // the queue's count of placements when it took its block
    uint64_t issuedAt;
    bool timed;
    DWORD issuedMs; // now() when issued: for the slowest transfer of the run
    // Ended inside its call, and how, while the queue goes without a port: taken in turn.
    bool endedInCall;
    BOOL endOk;
    DWORD endBytes;
    DWORD endError;
    uint64_t endedAt; // latency counter when its call returned (timed transfers only)
};

// The transfers of a queued run. Each is first issued with no completion context and its
// status block looked at as its call returns: where transfers end inside their calls (files
// under Wine) that is all a transfer costs, where a port would cost two round trips to the
// server for each. The first transfer seen still running after its call returned shows a
// platform that carries them out on their own time (Windows on a device): it is awaited, and
// from then on every transfer ends through one completion port, which has no limit on how
// many it follows (a wait on events takes at most 64).
struct TransferQueue {
    bool active;
    uint32_t depth; // per stream
    HANDLE port;    // null while the queue goes without one
    std::vector<uint32_t> ended; // ring of transfers that ended in their calls, oldest first
    size_t endedFirst;
    size_t endedCount;
    std::vector<QueuedTransfer> transfers; // stream-major: stream s owns [s*depth, (s+1)*depth)
    uint8_t* buffers;                      // every transfer's write and read regions
    size_t bufferBytes;
    uint32_t inFlight;
    uint32_t held;
    uint64_t placements;
};

// A map's pass as it goes: in order over the region, then each slow bucket again, each time
// followed by a bucket that was not slow.
struct MapPassState {
    enum class Phase { READING, REREADING, DONE } phase;
    SurfaceMap map;
    double median;                  // bucket rate of the first reading
    std::vector<size_t> candidates; // buckets to read again, in order
    size_t candidate;               // the one being read again
    uint32_t reading;               // how often it has been read again
    bool readingNeighbour;          // ... and now the bucket read beside it
    size_t neighbour;               // that bucket; buckets.size() when there is none
    double candidateRate;           // of its latest reading
    int64_t rereadAt;               // the next block of the bucket being read
    int64_t rereadBytes;
    uint64_t rereadTicks;
};

// A capacity check as it goes: the grid written from the top down, then read from the bottom.
struct CapacityPassState {
    enum class Phase { WRITING, READING, DONE } phase;
    CapacityGrid grid;
    uint64_t next; // writing: blocks still to write; reading: the next block to read
    std::vector<BlockOutcome> outcomes; // of each grid block written, lowest first
    std::vector<bool> writeFailed;      // ... whose write the drive refused: not read back
    int64_t smallestAlias;              // of the blocks read back overwritten; 0: none yet
    bool finished;                      // every block written and read back
};

// Everything of one run, private to the worker thread: the record it was started with, the
// target it holds, where it stands and what it has counted.
struct EngineRunState {
    // The engine whose worker runs it: its stream slots, error count, command flag, reporter
    // and write buffers.
    EngineShared* shared;
    RunRecord record;
    uint32_t blockSize; // in force now: the record's, or Auto's current size
    int64_t position;   // where the next cycle starts
    int64_t targetSize; // bytes
    uint32_t sectorSize;
    uint32_t deadline;  // end of the current slot, in timeGetTime milliseconds
    bool blockNotWhole; // a block that must run as it is fills no whole sectors: no slot runs
    uint32_t slotsRun;  // slots posted so far
    uint32_t autoAverages[BLOCK_SIZE_ROWS];
    uint32_t autoRow;
    // Differs from one test to the next; part of the stamps of every written block.
    uint64_t runIdentity;
    // The pass of the written blocks' stamps: in order, how often the region was started
    // over; at random and in a burst, where blocks come again at any time, each write takes
    // the next number of writeSequence instead.
    uint64_t pass;
    uint64_t writeSequence;
    int64_t startPosition;
    LatencyHistogram latency;

    // The target: stream handles opened for overlapped transfers (several streams), and the
    // lettered volumes of a disk under a write test, each locked and dismounted until closed.
    bool overlappedTarget;
    std::vector<HANDLE> lockedVolumes;

    // The streams of a plain run, side by side; made at a run's first start.
    std::unique_ptr<StreamCrew> crew;
    bool cycleFoundTargetGone;  // a transfer failed in a way that says the target is gone
    bool cycleHadNothingToMove; // a target of size 0 (not ready) or shorter than a sector
    uint32_t cycleTransfers;

    // Random access: each stream's generator, and where it stood when the run began (a burst
    // goes back there for every cycle, so that it repeats the same blocks).
    uint64_t randomState[MAX_STREAMS];
    uint64_t randomStart[MAX_STREAMS];

    TransferQueue queue;

    MapPassState mapPass;
    CapacityPassState capacityPass;

    // Which transfers are timed (see sampleTransfer in transfer_loop.cpp).
    uint32_t latencyShift;
    uint64_t latencyDraw;
    uint32_t timedInSlot;
};
