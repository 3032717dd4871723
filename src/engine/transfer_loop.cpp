#include "engine/transfer_loop.h"

#include "common/device_platform.h"
#include "engine/queued_transfers.h"
#include "engine/random_offsets.h"
#include "engine/stream_buffers.h"
#include "engine/surface_pass.h"
#include "engine/target.h"
#include "engine/transfer_units.h"
#include "engine/engine_reporter.h"

#include <cstring>

namespace {

constexpr uint32_t MAX_SECTOR_SIZE = 65536;

uint32_t shiftForSlot(uint32_t transfers) {
    uint32_t shift = 0;
    while ((transfers >> shift) > LATENCY_TIMED_PER_SLOT)
        ++shift;
    return shift;
}

void post(EngineRunState& run, uint32_t blockSize) {
    if (run.shared->reporter)
        run.shared->reporter->postBlockSizeChanged(blockSize);
}

// Whole blocks from `from` to the end of the target, the last one cut to the sectors left.
uint64_t blocksFrom(const EngineRunState& run, int64_t from, uint32_t block) {
    const uint64_t bytes = static_cast<uint64_t>(roundDownToUnit(run, run.targetSize - from));
    return (bytes + block - 1) / block;
}

BlockPlace placeOfBlock(const StreamCrew& crew, uint64_t n) {
    if (n < crew.blocksToEnd)
        return {crew.base + static_cast<int64_t>(n) * crew.block, crew.basePass};
    const uint64_t around = n - crew.blocksToEnd;
    return {static_cast<int64_t>(around % crew.blocksPerPass) * crew.block,
            crew.basePass + 1 + around / crew.blocksPerPass};
}

// The whole block, or the whole sectors left before the end.
DWORD lengthAt(const EngineRunState& run, int64_t offset, uint32_t block) {
    if (offset + block <= run.targetSize)
        return block;
    return static_cast<DWORD>(roundDownToUnit(run, run.targetSize - offset));
}

int64_t drawOffset(const StreamCrew& crew, uint64_t& state) {
    if (crew.regionCount == 0)
        return crew.regionFirst;
    return crew.regionFirst +
           static_cast<int64_t>(RandomBelow(state, crew.regionCount) * crew.block);
}

// Writes that carry stamps differ from any other write of the same block, so no two of them
// may be in flight together over the same bytes, nor a read that expects one of them. Zeros
// are zeros whoever writes them.
bool guardsWrites(const EngineRunState& run) {
    return modeCodeOfRow(run.record.modeIndex) != MODE_READ && !writeBuffersHoldZeros(*run.shared);
}

// A burst repeats each stream's block: in order, stream i's lies i blocks on from the start
// (none beyond the end); at random, it is the first one its generator draws. A stream that
// drew a block an earlier stream writes as well would send other bytes over it while both are
// in flight: it sits the burst out.
void placeBurst(EngineRunState& run, StreamCrew& crew) {
    const bool guarded = guardsWrites(run);
    for (uint32_t i = 0; i < crew.streams; ++i) {
        StreamLane& lane = crew.lanes[i];
        uint64_t start = run.randomStart[i];
        const int64_t offset =
            run.record.randomAccess ? drawOffset(crew, start) : crew.base + int64_t{i} * crew.block;
        lane.burstOffset = offset;
        lane.burstLength = offset < run.targetSize ? lengthAt(run, offset, crew.block) : 0;
        lane.leftOut = lane.burstLength == 0;
        for (uint32_t j = 0; j < i && guarded && !lane.leftOut; ++j)
            lane.leftOut = !crew.lanes[j].leftOut && crew.lanes[j].burstOffset == offset;
    }
}

// Claims of written blocks (see StreamLane::claim). A claim is numbered by the crew's one
// counter, and shown as "claiming" from before it takes its number until its offset is in
// place: whoever takes a later number then sees it, so that of two claims over the same bytes
// the later one always knows of the earlier.
uint64_t beginClaim(StreamCrew& crew, StreamLane& lane) {
    lane.claim.store(LANE_CLAIMING);
    return crew.next.fetch_add(1);
}

void showClaim(StreamLane& lane, uint64_t n, int64_t offset) {
    lane.claimOffset.store(offset);
    lane.claim.store(n);
}

void endClaim(StreamLane& lane) {
    lane.claim.store(LANE_IDLE);
}

// Another stream's claim as it stands, with its offset: LANE_IDLE when it holds none.
uint64_t claimOf(const StreamLane& other, int64_t& offset) {
    for (;;) {
        const uint64_t n = other.claim.load();
        if (n == LANE_IDLE)
            return n;
        if (n != LANE_CLAIMING) {
            offset = other.claimOffset.load();
            // Numbers only grow: still this one, the offset is its own.
            if (other.claim.load() == n)
                return n;
        }
        SwitchToThread();
    }
}

bool overlaps(int64_t a, int64_t b, uint32_t block) {
    return a < b + block && b < a + block;
}

// Waits while another stream holds an earlier claim over the same bytes: its write, and its
// read-back, go first. Only the earlier ever goes first, so two streams never wait for each
// other.
void awaitEarlierClaims(const StreamCrew& crew, const StreamLane& lane, uint64_t n,
                        int64_t offset) {
    for (uint32_t i = 0; i < crew.streams; ++i) {
        const StreamLane& other = crew.lanes[i];
        if (&other == &lane)
            continue;
        int64_t at = 0;
        for (uint64_t held = claimOf(other, at); held < n && overlaps(at, offset, crew.block);
             held = claimOf(other, at))
            SwitchToThread();
    }
}

bool heldByOthers(const StreamCrew& crew, const StreamLane& lane, int64_t offset) {
    for (uint32_t i = 0; i < crew.streams; ++i) {
        const StreamLane& other = crew.lanes[i];
        int64_t at = 0;
        if (&other != &lane && claimOf(other, at) != LANE_IDLE && overlaps(at, offset, crew.block))
            return true;
    }
    return false;
}

// At random each stream draws its own block from the region. Where each write has bytes of its
// own, a block another stream holds is drawn again, and a stream that keeps drawing held ones
// lets this turn go; in the modes that read back, the later claim waits for the earlier.
bool drawBlock(EngineRunState& run, StreamCrew& crew, StreamLane& lane, bool guarded) {
    StreamTransfer& t = lane.transfer;
    const bool redraws = guarded && RedrawsBusyBlocks(run);
    for (int draws = 0;; ++draws) {
        t.offset = drawOffset(crew, lane.randomState);
        lane.lastOffset = t.offset;
        lane.drew = true;
        if (!guarded)
            break;
        showClaim(lane, beginClaim(crew, lane), t.offset);
        if (!redraws) {
            awaitEarlierClaims(crew, lane, lane.claim.load(), t.offset);
            break;
        }
        if (!heldByOthers(crew, lane, t.offset))
            break;
        endClaim(lane);
        if (draws == BUSY_BLOCK_REDRAWS) {
            SwitchToThread();
            return false;
        }
    }
    t.length = lengthAt(run, t.offset, crew.block);
    return t.length != 0;
}

uint64_t takeBlock(StreamCrew& crew, StreamLane& lane) {
    if (lane.taken == lane.takenEnd) {
        lane.taken = crew.next.fetch_add(crew.takeAtOnce);
        lane.takenEnd = lane.taken + crew.takeAtOnce;
    }
    return lane.taken++;
}

// The stream's next block into its transfer; false when it has none to move this time. In
// order the streams take the blocks one after another from the crew's counter, so that
// together they cover the target block after block.
bool placeBlock(EngineRunState& run, StreamCrew& crew, StreamLane& lane, bool guarded) {
    StreamTransfer& t = lane.transfer;
    const bool random = run.record.randomAccess;
    if (crew.nothingToMove) {
        // In order, stream 0 still makes its call: a target that is not there fails it.
        t.offset = crew.base;
        t.length = 0;
        t.pass = crew.basePass;
        return !random && lane.stream == 0;
    }
    if (run.record.burst) {
        t.offset = lane.burstOffset;
        t.length = lane.burstLength;
        lane.lastOffset = t.offset;
        lane.drew = true;
        return !lane.leftOut;
    }
    if (random)
        return drawBlock(run, crew, lane, guarded);
    if (lane.carriedUsed < lane.carriedCount) {
        const BlockPlace& place = lane.carried[lane.carriedUsed++];
        t.offset = place.offset;
        t.length = lengthAt(run, place.offset, crew.block);
        t.pass = place.pass;
        return true;
    }
    const uint64_t n = guarded ? beginClaim(crew, lane) : takeBlock(crew, lane);
    const BlockPlace place = placeOfBlock(crew, n);
    // One pass asked for, and made: a block of the next one is not moved.
    if (run.record.singlePass && place.pass > 0) {
        crew.passOver = true;
        lane.passDone = true;
        return false;
    }
    t.offset = place.offset;
    t.length = lengthAt(run, place.offset, crew.block);
    t.pass = place.pass;
    if (guarded) {
        showClaim(lane, n, t.offset);
        awaitEarlierClaims(crew, lane, n, t.offset);
    }
    return true;
}

// A transfer still running after its call returned. Without an event it is awaited by
// watching its record, a millisecond at a time (several transfers on one file object without
// events cannot be told apart by a wait on the handle); that happens once per run at most,
// for from then on every stream's transfers carry their events. Never leaves a transfer
// running into the record's next use.
bool awaitTransfer(EngineRunState& run, StreamCrew& crew, StreamLane& lane, DWORD* done) {
    DevicePlatform& platform = devicePlatform();
    StreamSlot& slot = run.shared->slots[lane.stream];
    OVERLAPPED& record = slot.overlapped;
    const bool overlapped = run.overlappedTarget;
    // One stream alone: nothing else is in flight on the file, and the handle's own wait is
    // this transfer's.
    const bool alone = crew.streams == 1;
    bool waitFailed = false;
    if (overlapped && !alone && !HasOverlappedIoCompleted(&record)) {
        if (record.hEvent) {
            waitFailed = platform.waitAll(1, &record.hEvent) != WAIT_OBJECT_0;
        } else {
            crew.eventsNeeded = true;
            const volatile ULONG_PTR& status = record.Internal;
            while (status == STATUS_PENDING)
                platform.sleep(1);
        }
    }
    // Alone (or on a synchronous handle) this waits on the handle itself; after a failed wait
    // it waits here for the transfer's end.
    const BOOL ended =
        platform.overlappedResult(slot.handle, &record, done, !overlapped || waitFailed || alone);
    return ended && !waitFailed;
}

// Issues one transfer of the stream and waits for its end, timing it when its turn comes. A
// transfer that ends inside its call (a file under Wine) needs no event at all.
bool moveBlock(EngineRunState& run, StreamCrew& crew, StreamLane& lane, bool write) {
    DevicePlatform& platform = devicePlatform();
    StreamTransfer& t = lane.transfer;
    StreamSlot& slot = run.shared->slots[lane.stream];
    OVERLAPPED& record = slot.overlapped;
    record.Internal = 0;
    record.InternalHigh = 0;
    record.Offset = static_cast<DWORD>(t.offset);
    record.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(t.offset) >> 32);
    record.hEvent = run.overlappedTarget && crew.eventsNeeded.load(std::memory_order_relaxed)
                        ? run.shared->streamEvents[lane.stream]
                        : nullptr;
    const bool timing = run.record.timeTransfers &&
                        sampleTransfer(lane.latencyShift, lane.latencyDraw, lane.timedInSlot,
                                       LATENCY_TIMED_PER_SLOT / crew.streams);
    const uint64_t issuedAt = timing ? platform.counter() : 0;
    DWORD done = 0;
    const BOOL called =
        write ? platform.writeFile(slot.handle, t.data, t.length, &done, &record)
              : platform.readFile(slot.handle, slot.readBuffer, t.length, &done, &record);
    t.bytes = 0;
    if (!called) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            lane.foundGone = targetGone(error);
            return false;
        }
        if (!awaitTransfer(run, crew, lane, &done))
            return false;
    }
    if (timing)
        AddLatency(*lane.latency, platform.counter() - issuedAt, false);
    t.bytes = done;
    return true;
}

bool verifyBlock(const EngineRunState& run, const StreamLane& lane) {
    const StreamTransfer& t = lane.transfer;
    if (memcmp(run.shared->slots[lane.stream].readBuffer, t.data, t.length) == 0)
        return true;
    SetLastError(ERROR_CRC);
    return false;
}

void countStep(EngineRunState& run, StreamCrew& crew, StreamLane& lane, bool ok, DWORD bytes) {
    if (!ok) {
        // A target that is gone fails every stream at once: its first failure stands for them.
        if (!lane.foundGone || !crew.targetGone.exchange(true))
            ++run.shared->errorCount;
        return;
    }
    lane.bytes += bytes;
    lane.kilobytes += bytes / 1024;
    if (bytes != 0)
        ++lane.moved;
}

// One step of a stream: its transfer, and in the modes that read back, its read of the same
// block right after, into its own buffer. A failed step counts one error and no bytes; the
// bytes of a write and its read-back count once.
void stepStream(EngineRunState& run, StreamCrew& crew, StreamLane& lane) {
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    const bool writes = code != MODE_READ;
    const bool guarded = guardsWrites(run);
    StreamTransfer& t = lane.transfer;
    lane.foundGone = false;
    if (!placeBlock(run, crew, lane, guarded)) {
        if (guarded)
            endClaim(lane);
        return;
    }
    if (writes) {
        // At random and in a burst, where blocks come again at any time, each write takes a
        // number of its own; the streams number theirs apart.
        if (run.record.randomAccess || run.record.burst)
            t.pass = run.writeSequence + lane.writes++ * crew.streams + lane.stream;
        // Each block carries its own offset, so that one read back from the wrong place (a
        // misdirected write, a drive that wraps its addresses) no longer matches.
        t.data = PrepareWriteBlock(*run.shared, lane.stream, t.offset, t.length, run.runIdentity,
                                   t.pass, run.sectorSize);
    }
    bool ok = moveBlock(run, crew, lane, writes);
    const DWORD bytes = t.bytes;
    if (ok && (code == MODE_WRITE_READ || code == MODE_WRITE_READ_VERIFY)) {
        ok = moveBlock(run, crew, lane, false);
        if (ok && code == MODE_WRITE_READ_VERIFY)
            ok = verifyBlock(run, lane);
    }
    if (guarded)
        endClaim(lane);
    countStep(run, crew, lane, ok, bytes);
}

// Sets the slot's plan from where the run stands and clears the streams' tallies. Side by
// side, each stream times into its own histogram; one after another, into the run's.
void planSlot(EngineRunState& run, StreamCrew& crew, bool sideBySide) {
    crew.block = blockInSectors(run, run.blockSize);
    crew.base = run.position;
    crew.basePass = run.pass;
    crew.blocksToEnd = blocksFrom(run, run.position, crew.block);
    crew.blocksPerPass = blocksFrom(run, 0, crew.block);
    const BlockRegion region = RandomRegion(run.startPosition, run.targetSize, crew.block);
    crew.regionFirst = region.first;
    crew.regionCount = region.count;
    crew.nothingToMove = run.record.randomAccess
                             ? roundDownToUnit(run, run.targetSize - run.startPosition) == 0
                             : crew.blocksToEnd == 0;
    // Only streams on threads of their own meet at the counter; one after another, the streams
    // take turns block by block, and blocks that must be claimed or end a pass go one at a time.
    const bool takesAtOnce = sideBySide && !run.record.randomAccess && !run.record.burst &&
                             !run.record.singlePass && !guardsWrites(run);
    crew.takeAtOnce = takesAtOnce && crew.block < BYTES_TAKEN_AT_ONCE
                          ? BYTES_TAKEN_AT_ONCE / crew.block
                          : 1;
    crew.next = 0;
    crew.targetGone = false;
    crew.passOver = false;
    for (uint32_t i = 0; i < crew.streams; ++i) {
        StreamLane& lane = crew.lanes[i];
        lane.bytes = 0;
        lane.kilobytes = 0;
        lane.moved = 0;
        lane.writes = 0;
        lane.stepped = false;
        lane.cut = false;
        lane.passDone = false;
        lane.drew = false;
        lane.taken = 0;
        lane.takenEnd = 0;
        if (lane.carriedBlock != crew.block)
            lane.carriedCount = 0;
        lane.randomState = run.randomState[i];
        lane.latency = sideBySide ? &lane.ownLatency : &run.latency;
        if (sideBySide)
            ClearLatency(lane.ownLatency);
    }
    if (run.record.burst)
        placeBurst(run, crew);
}

// The blocks a stream took and did not move before the slot ended, with those it carried in
// and did not reach, as places that keep their meaning in the next slot.
void carryTaken(const StreamCrew& crew, StreamLane& lane) {
    uint32_t count = 0;
    for (uint32_t i = lane.carriedUsed; i < lane.carriedCount; ++i)
        lane.carried[count++] = lane.carried[i];
    for (; lane.taken < lane.takenEnd && count < MAX_BLOCKS_TAKEN_AT_ONCE; ++lane.taken)
        lane.carried[count++] = placeOfBlock(crew, lane.taken);
    lane.carriedCount = count;
    lane.carriedUsed = 0;
    lane.carriedBlock = crew.block;
}

// Takes the slot's end back into the run: where the next one starts, the write numbers used
// and each stream's generator.
void foldSlot(EngineRunState& run, StreamCrew& crew) {
    uint64_t writes = 0;
    for (uint32_t i = 0; i < crew.streams; ++i) {
        StreamLane& lane = crew.lanes[i];
        carryTaken(crew, lane);
        run.randomState[i] = lane.randomState;
        if (lane.writes > writes)
            writes = lane.writes;
    }
    run.writeSequence += writes * crew.streams;
    if (run.record.randomAccess) {
        // The readout shows where the test last was.
        if (crew.lanes[0].drew)
            run.position = crew.lanes[0].lastOffset;
    } else if (!run.record.burst && !crew.nothingToMove) {
        uint64_t claimed = crew.next;
        if (crew.passOver && claimed > crew.blocksToEnd)
            claimed = crew.blocksToEnd;
        const BlockPlace place = placeOfBlock(crew, claimed);
        run.position = place.offset;
        run.pass = place.pass;
    }
}

void mergeLatency(LatencyHistogram& into, const LatencyHistogram& from) {
    if (from.total == 0)
        return;
    for (size_t i = 0; i < LATENCY_BUCKETS; ++i)
        into.counts[i] += from.counts[i];
    into.total += from.total;
    into.cycleTimed += from.cycleTimed;
    if (from.maxTicks > into.maxTicks)
        into.maxTicks = from.maxTicks;
}

// Sleeps away the rest of the slot, or until a command comes.
void sleepOutSlot(EngineRunState& run) {
    DevicePlatform& platform = devicePlatform();
    int32_t left = static_cast<int32_t>(run.deadline - platform.now());
    while (left > 0 && run.shared->pendingCommand.load(std::memory_order_relaxed) == CMD_NONE) {
        platform.sleep(static_cast<DWORD>(left < 10 ? left : 10));
        left = static_cast<int32_t>(run.deadline - platform.now());
    }
}

// A stream's part of a slot: its steps one after another until the deadline, a command, or
// the end of a single pass.
void runLane(EngineRunState& run, StreamCrew& crew, StreamLane& lane) {
    DevicePlatform& platform = devicePlatform();
    EngineShared& shared = *run.shared;
    int32_t left = static_cast<int32_t>(run.deadline - platform.now());
    while (left > 0) {
        // A command waiting (Stop, Exit) ends the slot here: no transfer is issued after it.
        if (shared.pendingCommand.load(std::memory_order_relaxed) != CMD_NONE) {
            lane.cut = true;
            return;
        }
        if (crew.passOver.load(std::memory_order_relaxed))
            return;
        // A target that is gone would fail thousands of steps a second at time-critical
        // priority: a core lost, the window starved and an error count that measures the
        // processor. One such failure stands for the rest of the slot, and so does a step on
        // a target with nothing to move: the worker's stream sleeps the slot out, so that the
        // sample keeps its length, and the others end theirs.
        if (crew.targetGone.load(std::memory_order_relaxed) ||
            (crew.nothingToMove && (lane.stepped || lane.stream != 0))) {
            if (lane.stream != 0)
                return;
            sleepOutSlot(run);
            left = static_cast<int32_t>(run.deadline - platform.now());
            continue;
        }
        const int32_t leftBefore = left;
        stepStream(run, crew, lane);
        lane.stepped = true;
        left = static_cast<int32_t>(run.deadline - platform.now());
        // A step lasts as long as its transfer (or, writing and reading back, its two): see
        // runSteps.
        if (leftBefore - left > static_cast<int32_t>(lane.slowestMs)) {
            lane.slowestMs = static_cast<uint32_t>(leftBefore - left);
            NoteTransferMs(shared, lane.slowestMs);
        }
    }
}

DWORD WINAPI streamThread(void* parameter) {
    StreamLane& lane = *static_cast<StreamLane*>(parameter);
    StreamCrew& crew = *lane.crew;
    while (WaitForSingleObject(lane.go, INFINITE) == WAIT_OBJECT_0 && !crew.quit) {
        runLane(*crew.run, crew, lane);
        SetEvent(lane.done);
    }
    return 0;
}

bool startStreamThread(StreamLane& lane) {
    lane.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    lane.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    lane.thread =
        lane.go && lane.done ? CreateThread(nullptr, 0, streamThread, &lane, 0, nullptr) : nullptr;
    if (lane.thread)
        return true;
    if (lane.go)
        CloseHandle(lane.go);
    if (lane.done)
        CloseHandle(lane.done);
    lane.go = nullptr;
    lane.done = nullptr;
    return false;
}

// The threads wait for their next slot: each takes its go, ends, and is closed.
void endStreamThreads(StreamCrew& crew) {
    crew.quit = true;
    for (uint32_t i = 1; i <= crew.threads; ++i)
        SetEvent(crew.lanes[i].go);
    for (uint32_t i = 1; i <= crew.threads; ++i) {
        StreamLane& lane = crew.lanes[i];
        WaitForSingleObject(lane.thread, INFINITE);
        CloseHandle(lane.thread);
        CloseHandle(lane.go);
        CloseHandle(lane.done);
        lane.thread = nullptr;
        lane.go = nullptr;
        lane.done = nullptr;
    }
    crew.threads = 0;
    crew.quit = false;
}

// The streams of a new run. Several streams of plain transfers go side by side, each but the
// first on a thread of its own, so that under Wine too, where a transfer on a file ends inside
// its call, their transfers move at the same time. The threads run at normal priority: with
// the worker they would otherwise take every core of a small machine from the window, which
// must still take a Stop. Without all of its threads a run goes one stream after another.
void prepareStreams(EngineRunState& run) {
    if (!run.crew)
        run.crew = std::make_unique<StreamCrew>();
    StreamCrew& crew = *run.crew;
    crew.run = &run;
    crew.streams = usedStreamCount(run.record);
    crew.eventsNeeded = false;
    for (uint32_t i = 0; i < MAX_STREAMS; ++i) {
        StreamLane& lane = crew.lanes[i];
        lane.crew = &crew;
        lane.stream = i;
        lane.latencyShift = 0;
        lane.timedInSlot = 0;
        lane.latencyDraw = run.runIdentity + i * 0x9E3779B97F4A7C15ull;
        lane.latency = &run.latency;
        lane.slowestMs = 0;
        lane.claim = LANE_IDLE;
        lane.carriedCount = 0;
        lane.carriedUsed = 0;
    }
    const HANDLE target = run.shared->slots[0].handle;
    if (run.record.purpose != RunPurpose::TEST || run.queue.active ||
        target == INVALID_HANDLE_VALUE)
        return;
    for (uint32_t i = 1; i < crew.streams; ++i) {
        if (!startStreamThread(crew.lanes[i])) {
            endStreamThreads(crew);
            return;
        }
        crew.threads = i;
    }
}

// What a slot moved, as its sample counts it.
struct SlotCount {
    uint32_t kilobytes;
    uint64_t bytes;
    uint32_t moved;
    bool cycled;   // it issued anything
    bool cut;      // a command cut it short
    bool passDone; // the single pass asked for, or a surface pass, is over
};

// A plain run's slot: every stream runs through it on its own, stream 0 on the worker and each
// other one on its thread, and the worker sums their tallies once all of them are done. Only
// the worker talks to the reporter.
void runStreamsSideBySide(EngineRunState& run, SlotCount& count) {
    StreamCrew& crew = *run.crew;
    const bool sideBySide = crew.threads > 0;
    planSlot(run, crew, sideBySide);
    HANDLE done[MAX_STREAMS];
    for (uint32_t i = 1; i <= crew.threads; ++i) {
        done[i - 1] = crew.lanes[i].done;
        SetEvent(crew.lanes[i].go);
    }
    runLane(run, crew, crew.lanes[0]);
    // A stream stuck in its transfer holds the worker here, where a stop's cancel reaches the
    // transfer, or abandons the worker with it.
    if (crew.threads > 0)
        WaitForMultipleObjects(crew.threads, done, TRUE, INFINITE);
    foldSlot(run, crew);
    for (uint32_t i = 0; i < crew.streams; ++i) {
        const StreamLane& lane = crew.lanes[i];
        count.kilobytes += lane.kilobytes;
        count.bytes += lane.bytes;
        count.moved += lane.moved;
        count.cycled = count.cycled || lane.stepped;
        count.cut = count.cut || lane.cut;
        if (sideBySide)
            mergeLatency(run.latency, lane.ownLatency);
    }
    count.passDone = crew.passOver;
}

// The slot of the other runs (queued transfers, a surface pass, streams without their
// threads): step after step on the worker.
void runSteps(EngineRunState& run, SlotCount& count) {
    DevicePlatform& platform = devicePlatform();
    EngineShared& shared = *run.shared;
    int32_t left = static_cast<int32_t>(run.deadline - platform.now());
    while (left > 0) {
        // A command waiting (Stop, Exit) ends the slot here: no transfer is issued after it.
        if (shared.pendingCommand.load(std::memory_order_relaxed) != CMD_NONE) {
            count.cut = true;
            break;
        }
        const uint32_t before = shared.errorCount;
        const int32_t leftBefore = left;
        const uint32_t cycleBytes = run.record.purpose != RunPurpose::TEST ? RunSurfaceStep(run)
                                    : run.queue.active ? RunQueuedStep(run, static_cast<DWORD>(left))
                                                       : runCycle(run);
        count.cycled = true;
        count.kilobytes += cycleBytes / 1024;
        count.bytes += cycleBytes;
        count.moved += run.cycleTransfers;
        left = static_cast<int32_t>(run.deadline - platform.now());
        // A cycle of plain transfers lasts as long as its slowest transfer (or, writing and
        // reading back, its two), and so does a step of a queue without a port, whose
        // transfers end inside their calls: the slot's own clock readings tell it, where a
        // reading around every transfer would cost small blocks their rate. Queued transfers
        // through the port and a surface pass time each of theirs.
        if ((!run.queue.active || !run.queue.port) && run.record.purpose == RunPurpose::TEST &&
            leftBefore > left)
            NoteTransferMs(shared, static_cast<uint32_t>(leftBefore - left));
        // One pass asked for, and made: the slot ends with it, and so does the run, once a
        // queue has taken the ends of the pass's last transfers.
        const bool queueDrained =
            !run.queue.active || run.queue.inFlight + run.queue.held == 0;
        if ((run.record.singlePass && run.pass > 0 && queueDrained) || SurfacePassDone(run)) {
            count.passDone = true;
            break;
        }
        // A target that is gone, or one with nothing to move: see runLane.
        if ((shared.errorCount != before && run.cycleFoundTargetGone) ||
            run.cycleHadNothingToMove) {
            sleepOutSlot(run);
            left = static_cast<int32_t>(run.deadline - platform.now());
        }
    }
}

} // namespace

StreamCrew::~StreamCrew() {
    endStreamThreads(*this);
}

void EndStreamThreads(EngineRunState& run) {
    if (run.crew)
        endStreamThreads(*run.crew);
}

uint32_t runCycle(EngineRunState& run) {
    StreamCrew& crew = *run.crew;
    planSlot(run, crew, false);
    for (uint32_t i = 0; i < crew.streams; ++i)
        stepStream(run, crew, crew.lanes[i]);
    foldSlot(run, crew);
    uint64_t bytes = 0;
    uint32_t moved = 0;
    for (uint32_t i = 0; i < crew.streams; ++i) {
        bytes += crew.lanes[i].bytes;
        moved += crew.lanes[i].moved;
    }
    run.cycleTransfers = moved;
    run.cycleFoundTargetGone = crew.targetGone;
    run.cycleHadNothingToMove = crew.nothingToMove;
    return static_cast<uint32_t>(bytes);
}

uint32_t slotsForDuration(uint32_t seconds) {
    const uint64_t slots = uint64_t{seconds} * 1000 / SLOT_MS;
    return slots > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(slots);
}

void startTestRun(EngineRunState& run, const RunRecord& givenRecord) {
    DevicePlatform& platform = devicePlatform();
    const RunRecord record = SurfaceRecordOf(givenRecord);
    closeTarget(run);
    run.record = record;
    run.slotsRun = 0;
    run.pass = 0;
    run.writeSequence = 0;
    EngineShared& shared = *run.shared;
    shared.errorCount = 0;
    setWriteBufferContent(shared, MAX_STREAMS, record.writeZeros); // skips absent buffers
    run.runIdentity = (uint64_t{platform.now()} << 32) |
                      (static_cast<uint32_t>(GetCurrentProcessId()) << 16 ^ ++shared.runsStarted);
    const uint32_t firstBlock = record.blockSize     ? record.blockSize
                                : record.autoStartBlockSize ? record.autoStartBlockSize
                                                            : AUTO_START_BLOCK_SIZE;
    run.queue.depth = QueueDepthForBlock(record.queueDepth, firstBlock);
    openTarget(run);

    HANDLE target = shared.slots[0].handle;
    run.targetSize = queryTargetSize(platform, target, record.targetPath);
    run.sectorSize = querySectorSize(run, target);
    // Only a power of two up to the buffers' 64 KiB alignment fits them and the block sizes;
    // anything else is not a sector size a device has.
    const uint32_t sector = run.sectorSize;
    if (sector == 0 || (sector & (sector - 1)) != 0 || sector > MAX_SECTOR_SIZE)
        run.sectorSize = DEFAULT_SECTOR_SIZE;
    run.blockNotWhole = record.wholeSectorsOnly && record.blockSize % run.sectorSize != 0;
    const int64_t size = run.targetSize;
    int64_t position = int64_t{record.startPercent} * size / 100;
    position -= position % run.sectorSize;
    run.position = atEnd(run, position, size) ? 0 : position;
    run.startPosition = run.position;
    ClearLatency(run.latency);
    run.latencyShift = 0;
    run.timedInSlot = 0;
    run.latencyDraw = run.runIdentity;

    run.blockSize = record.blockSize;
    if (run.blockSize == 0) {
        run.blockSize = record.autoStartBlockSize ? record.autoStartBlockSize : AUTO_START_BLOCK_SIZE;
        post(run, run.blockSize);
    }
    for (uint32_t& average : run.autoAverages)
        average = AUTO_NOT_MEASURED;
    const int row = blockSizeRowOf(run.blockSize);
    run.autoRow = row >= 0 ? static_cast<uint32_t>(row) : 0;
    SeedRandomStreams(run);
    // Without the queue's memory the run goes one transfer at a time, as with depth 1.
    if (run.queue.depth > 1 && shared.slots[0].handle != INVALID_HANDLE_VALUE &&
        !OpenTransferQueue(run, blockInSectors(run, run.blockSize)))
        run.queue.depth = 1;
    if (record.purpose != RunPurpose::TEST)
        StartSurfacePass(run);
    prepareStreams(run);
    run.deadline = platform.now() + SLOT_MS;
}

bool runSlot(EngineRunState& run) {
    if (run.blockNotWhole)
        return false;
    DevicePlatform& platform = devicePlatform();
    EngineShared& shared = *run.shared;
    const uint32_t blockSize = blockInSectors(run, run.blockSize);
    const uint32_t slotStart = run.deadline - SLOT_MS;
    SlotCount count{};
    StreamCrew& crew = *run.crew;
    // Each stream times its share of the slot's transfers on its own draw.
    for (uint32_t i = 0; i < crew.streams; ++i) {
        crew.lanes[i].latencyShift = run.latencyShift;
        crew.lanes[i].timedInSlot = 0;
    }
    if (run.record.purpose == RunPurpose::TEST && !run.queue.active &&
        crew.threads + 1 == crew.streams)
        runStreamsSideBySide(run, count);
    else
        runSteps(run, count);
    uint32_t kilobytes = count.kilobytes;
    uint64_t bytes = count.bytes;
    uint32_t moved = count.moved;
    const bool cut = count.cut;
    const bool passDone = count.passDone;
    uint32_t ms = SLOT_MS;
    if (cut || passDone) {
        // A slot cut short is reported with the time it really ran; one that had not begun
        // is no slot at all.
        const int32_t ran = static_cast<int32_t>(platform.now() - slotStart);
        if (!count.cycled)
            return false;
        ms = ran <= 0 ? 1 : (ran >= static_cast<int32_t>(SLOT_MS) ? SLOT_MS : static_cast<uint32_t>(ran));
    }
    // A transfer that ended before the slot closed counts in it, though the port still held
    // it (under Wine, every transfer issued).
    for (uint32_t ended = 0; run.queue.active && TakeEndedTransfer(run, ended);) {
        kilobytes += ended / 1024;
        bytes += ended;
        moved += run.cycleTransfers;
    }
    // From the old deadline: after an overrun the slots run empty until the clock is behind.
    run.deadline += SLOT_MS;
    ++run.slotsRun;
    // A warm-up slot only brings the target up to speed: nothing of it counts.
    const bool warmingUp = run.slotsRun <= run.record.warmupSlots;
    if (run.slotsRun == run.record.warmupSlots && !cut) {
        ClearLatency(run.latency);
        shared.errorCount = 0;
    }

    if (TestSample* sample = warmingUp ? nullptr : allocTestSample()) {
        const int64_t size = run.targetSize;
        sample->kilobytes = kilobytes;
        const int32_t progress = SurfaceProgressPercent(run);
        sample->percent = progress >= 0 ? progress
                          : size > 0    ? static_cast<int32_t>(run.position * 100 / size)
                                        : 0;
        sample->position = run.position;
        sample->errors = shared.errorCount;
        sample->bytes = bytes;
        sample->transfers = moved;
        sample->blockSize = blockSize;
        sample->ms = ms;
        if (shared.reporter)
            shared.reporter->postSample(sample);
        else
            freeTestSample(sample);
    }
    run.latencyShift = shiftForSlot(moved);
    run.timedInSlot = 0;
    // Transfers in flight are sized for the block they began with: a queued run holds it.
    if (run.record.blockSize == 0 && !run.record.burst && kilobytes != 0 && !cut &&
        !run.queue.active)
        tuneAuto(run, kilobytes);
    const uint32_t seconds = run.record.durationSeconds;
    return !cut && !passDone &&
           (seconds == 0 || run.slotsRun < slotsForDuration(seconds) + run.record.warmupSlots);
}

RunSummary runSummary(const EngineRunState& run) {
    RunSummary summary{};
    summary.targetSize = run.targetSize;
    summary.sectorSize = run.sectorSize;
    summary.startPosition = run.startPosition;
    summary.blockSize = run.blockSize;
    const uint32_t warmup = run.record.warmupSlots;
    summary.slots = run.slotsRun > warmup ? run.slotsRun - warmup : 0;
    summary.queueDepth = run.queue.depth ? run.queue.depth : 1;
    summary.errors = run.shared->errorCount;
    summary.ranItsDuration = run.record.durationSeconds != 0 &&
                             summary.slots >= slotsForDuration(run.record.durationSeconds);
    // Stopped in its warm-up, a run has counted nothing: what it timed was the warm-up.
    if (summary.slots != 0)
        summary.latency = run.latency;
    else
        ClearLatency(summary.latency);
    // One pass asked for reached its end once its last block was placed and taken back.
    summary.passComplete = run.record.singlePass && run.pass > 0 &&
                           (!run.queue.active || run.queue.inFlight + run.queue.held == 0);
    SummariseSurfacePass(run, summary);
    return summary;
}

void tuneAuto(EngineRunState& run, uint32_t k) {
    uint32_t* avg = run.autoAverages;
    const uint32_t r = run.autoRow < BLOCK_SIZE_ROWS ? run.autoRow : 0;
    avg[r] = avg[r] == AUTO_NOT_MEASURED ? k : static_cast<uint32_t>((uint64_t{avg[r]} + k) / 2);
    uint32_t blockKilobytes = run.blockSize / 1024;
    if (blockKilobytes == 0)
        blockKilobytes = 1; // a size below 1 KB from the command line must not divide by zero
    const uint32_t blocks = k / blockKilobytes;
    // avg[r] is at least 1 here: it is only ever fed slots that moved data.
    const uint32_t current = avg[r] ? avg[r] : 1;

    // Auto steps down while the smaller size measured faster and the slot moved few enough
    // blocks to afford more calls; it steps up while the larger size kept at least three
    // quarters of the rate and the slot moved enough blocks to tell. Rows 1 (1 KB) and
    // BLOCK_SIZE_ROWS - 1 (16 MB) are the ends; row 0 is "Auto" itself.
    constexpr uint32_t SMALLEST_ROW = 1;
    constexpr uint32_t LARGEST_ROW = BLOCK_SIZE_ROWS - 1;
    constexpr uint32_t STEP_DOWN_ABOVE_PERCENT = 100;
    constexpr uint32_t STEP_UP_ABOVE_PERCENT = 75;
    constexpr uint32_t STEP_DOWN_BELOW_BLOCKS = 50000;
    constexpr uint32_t STEP_UP_ABOVE_BLOCKS = 50;
    const bool canGoDown = r > SMALLEST_ROW && blocks < STEP_DOWN_BELOW_BLOCKS;
    const bool canGoUp = r < LARGEST_ROW && blocks > STEP_UP_ABOVE_BLOCKS;

    uint32_t next = r;
    if (canGoDown && avg[r - 1] != AUTO_NOT_MEASURED &&
        avg[r - 1] * 100u / current > STEP_DOWN_ABOVE_PERCENT)
        next = r - 1;
    else if (canGoUp && avg[r + 1] != AUTO_NOT_MEASURED &&
             avg[r + 1] * 100u / current > STEP_UP_ABOVE_PERCENT)
        next = r + 1;
    else if (canGoDown && avg[r - 1] == AUTO_NOT_MEASURED)
        next = r - 1;
    else if (canGoUp && avg[r + 1] == AUTO_NOT_MEASURED)
        next = r + 1;
    if (next == r)
        return;
    run.autoRow = next;
    run.blockSize = blockSizeOfRow[next];
    post(run, run.blockSize);
}
