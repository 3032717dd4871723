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

// Plans the streams of a cycle. Returns false when a stream cannot be issued (only stream 0
// beyond the end; later streams with nothing left are simply left out).
bool planCycle(EngineRunState& run, int64_t position, uint32_t blockSize, uint32_t streams) {
    const int64_t size = run.targetSize;
    bool valid = true;
    for (uint32_t i = 0; i < streams; ++i) {
        StreamTransfer& t = run.transfers[i];
        t = StreamTransfer{};
        t.offset = position + int64_t{i} * blockSize;
        if (t.offset > size || (i > 0 && t.offset >= size)) {
            t.length = 0;
            if (i == 0)
                valid = false;
            continue;
        }
        t.length = blockSize;
        if (t.offset + blockSize > size)
            t.length = static_cast<DWORD>(roundDownToUnit(run, size - t.offset));
        t.issued = true; // provisionally: planned for issue
    }
    return valid;
}

bool drawnBefore(const EngineRunState& run, uint32_t stream) {
    for (uint32_t j = 0; j < stream; ++j)
        if (run.transfers[j].issued && run.transfers[j].offset == run.transfers[stream].offset)
            return true;
    return false;
}

// Under random access each stream draws its own block from the region. Where each write has
// bytes of its own, a stream that drew a block an earlier stream writes draws again, and sits
// the cycle out when it keeps drawing taken ones.
bool planRandomCycle(EngineRunState& run, uint32_t blockSize, uint32_t streams) {
    const int64_t size = run.targetSize;
    const bool redraws = RedrawsBusyBlocks(run);
    for (uint32_t i = 0; i < streams; ++i) {
        StreamTransfer& t = run.transfers[i];
        t = StreamTransfer{};
        t.offset = NextRandomOffset(run, i, blockSize);
        for (int tries = 0; redraws && tries < BUSY_BLOCK_REDRAWS && drawnBefore(run, i); ++tries)
            t.offset = NextRandomOffset(run, i, blockSize);
        t.length = blockSize;
        if (t.offset + blockSize > size)
            t.length = static_cast<DWORD>(roundDownToUnit(run, size - t.offset));
        t.issued = t.length != 0 && !(redraws && drawnBefore(run, i));
    }
    return run.transfers[0].issued;
}

// Issues the planned streams in order, then waits for those that did not end inside their
// call. A transfer that ended in its call needs no event traffic at all. Returns whether every
// planned stream was issued and completed; fills each stream's byte count.
bool runPhase(EngineRunState& run, bool write, uint32_t streams) {
    DevicePlatform& platform = devicePlatform();
    StreamTransfer* transfers = run.transfers;
    const bool overlapped = run.overlappedTarget;
    StreamSlot* slots = run.shared->slots;
    bool ok = true;
    HANDLE waitEvents[MAX_STREAMS];
    DWORD waitCount = 0;
    bool anyPending = false;
    uint32_t inFlight = 0; // pending transfers not seen to end right after their call
    const bool alone = streams == 1;
    for (uint32_t i = 0; i < streams; ++i) {
        StreamTransfer& t = transfers[i];
        if (!t.issued)
            continue;
        StreamSlot& slot = slots[i];
        OVERLAPPED& record = slot.overlapped;
        record.Internal = 0;
        record.InternalHigh = 0;
        record.Offset = static_cast<DWORD>(t.offset);
        record.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(t.offset) >> 32);
        record.hEvent =
            overlapped && run.streamEventsNeeded ? run.shared->streamEvents[i] : nullptr;
        DWORD done = 0;
        const bool timing = run.record.timeTransfers && sampleTransfer(run);
        t.sampled = timing;
        t.issuedAt = timing ? platform.counter() : 0;
        const BOOL called =
            write ? platform.writeFile(slot.handle, t.data, t.length, &done, &record)
                  : platform.readFile(slot.handle, slot.readBuffer, t.length, &done, &record);
        t.bytes = done;
        t.pending = false;
        t.polled = false;
        t.timed = false;
        const DWORD error = called ? NO_ERROR : GetLastError();
        if (targetGone(error))
            run.cycleFoundTargetGone = true;
        if (called && timing)
            AddLatency(run.latency, platform.counter() - t.issuedAt, false);
        if (!called) {
            if (error != ERROR_IO_PENDING) {
                t.issued = false;
                t.bytes = 0;
                ok = false;
                continue;
            }
            t.pending = true;
            anyPending = true;
            // Already over (as for a file under some systems): nothing to wait for.
            if (overlapped && !HasOverlappedIoCompleted(&record)) {
                ++inFlight;
                if (alone) {
                    // Awaited on its handle below: nothing else is in flight on the file.
                } else if (record.hEvent) {
                    waitEvents[waitCount++] = record.hEvent;
                } else {
                    t.polled = true;
                    run.streamEventsNeeded = true;
                }
            } else if (overlapped && timing) {
                AddLatency(run.latency, platform.counter() - t.issuedAt, false);
                t.timed = true;
            } else {
                ++inFlight;
            }
        }
    }
    if (!anyPending)
        return ok;
    bool waitFailed = false;
    if (waitCount > 0) {
        const DWORD result = platform.waitAll(waitCount, waitEvents);
        waitFailed = result >= WAIT_OBJECT_0 + waitCount;
        if (waitFailed)
            ok = false;
    }
    // Several transfers on one file object without events cannot be told apart by a wait on
    // the handle, so their records are watched, a millisecond at a time. This happens once per
    // test at most.
    for (uint32_t i = 0; i < streams; ++i) {
        const volatile ULONG_PTR& status = slots[i].overlapped.Internal;
        if (transfers[i].issued && transfers[i].polled)
            while (status == STATUS_PENDING)
                platform.sleep(1);
    }
    for (uint32_t i = 0; i < streams; ++i) {
        StreamTransfer& t = transfers[i];
        if (!t.issued || !t.pending)
            continue;
        DWORD done = 0;
        // Without an event (one stream) this waits on the handle itself; a polled transfer is
        // over by now. After a failed wait it waits here, so no transfer still runs into a
        // record the next cycle reuses.
        if (!platform.overlappedResult(slots[i].handle, &slots[i].overlapped, &done,
                                       !overlapped || waitFailed || alone)) {
            ok = false;
            done = 0;
        } else if (t.sampled && !t.timed) {
            // Alone in flight, its end is its own; with others, the wait for all of them only
            // says when the last one ended.
            AddLatency(run.latency, platform.counter() - t.issuedAt, inFlight > 1);
        }
        t.bytes = done;
    }
    return ok;
}

bool verifyStreams(const EngineRunState& run, uint32_t streams) {
    bool same = true;
    for (uint32_t i = 0; i < streams; ++i) {
        const StreamTransfer& t = run.transfers[i];
        if (t.issued && memcmp(run.shared->slots[i].readBuffer, t.data, t.length) != 0)
            same = false;
    }
    if (!same)
        SetLastError(ERROR_CRC);
    return same;
}

void advancePosition(EngineRunState& run, int64_t advance) {
    if (run.record.burst)
        return;
    run.position += advance;
    if (atEnd(run, run.position, run.targetSize)) {
        run.position = 0;
        ++run.pass;
    }
}

// The bytes every planned write of the cycle sends: its stretch of the pattern, stamped with
// its offset, the run and its pass. Two streams that drew the same block in one cycle of a
// mode that reads back, or of a burst, write the same bytes, so that the read-back of either
// finds what it wrote and no write in flight meets other bytes.
void prepareWrites(EngineRunState& run, uint32_t streams, bool readsBack) {
    const bool repeats = run.record.randomAccess || run.record.burst;
    const bool shares = readsBack || run.record.burst;
    for (uint32_t i = 0; i < streams; ++i) {
        StreamTransfer& t = run.transfers[i];
        if (!t.issued)
            continue;
        t.pass = repeats ? run.writeSequence : run.pass;
        bool shared = false;
        for (uint32_t j = 0; j < i && repeats && shares && !shared; ++j)
            if (run.transfers[j].issued && run.transfers[j].offset == t.offset) {
                t.pass = run.transfers[j].pass;
                shared = true;
            }
        if (repeats && !shared)
            ++run.writeSequence;
        t.data = PrepareWriteBlock(*run.shared, i, t.offset, t.length, run.runIdentity, t.pass,
                                   run.sectorSize);
    }
}

} // namespace

uint32_t runCycle(EngineRunState& run) {
    StreamTransfer* transfers = run.transfers;
    const uint32_t blockSize = blockInSectors(run, run.blockSize);
    const uint32_t streams = usedStreamCount(run.record);
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    const int64_t position = run.position;
    const int64_t size = run.targetSize;

    const bool random = run.record.randomAccess;
    int64_t advance = int64_t{blockSize} * streams;
    if (position + advance > size)
        advance = roundDownToUnit(run, size - position);

    run.cycleFoundTargetGone = false;
    run.cycleHadNothingToMove =
        random ? roundDownToUnit(run, size - run.startPosition) == 0 : advance == 0;
    // A burst repeats its blocks: at random, the same draws every cycle.
    if (random && run.record.burst)
        memcpy(run.randomState, run.randomStart, sizeof run.randomState);
    bool ok = random ? planRandomCycle(run, blockSize, streams)
                     : planCycle(run, position, blockSize, streams);
    // Each block carries its own offset, so that one read back from the wrong place (a
    // misdirected write, a drive that wraps its addresses) no longer matches.
    if (code != MODE_READ)
        prepareWrites(run, streams, code == MODE_WRITE_READ || code == MODE_WRITE_READ_VERIFY);
    ok = runPhase(run, code != MODE_READ, streams) && ok;
    uint64_t bytes = 0;
    uint32_t moved = 0;
    for (uint32_t i = 0; i < streams; ++i) {
        bytes += transfers[i].bytes;
        if (transfers[i].bytes != 0)
            ++moved;
    }

    if (ok && (code == MODE_WRITE_READ || code == MODE_WRITE_READ_VERIFY)) {
        ok = runPhase(run, false, streams);
        // Compared only once the reads have ended, so that a transfer still in flight is never
        // taken for a mismatch.
        if (ok && code == MODE_WRITE_READ_VERIFY)
            ok = verifyStreams(run, streams);
    }
    if (!ok) {
        ++run.shared->errorCount;
        bytes = 0;
        moved = 0;
    }
    run.cycleTransfers = moved;
    if (random)
        run.position = transfers[0].offset; // the readout shows where the test last was
    else
        advancePosition(run, advance);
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
    run.streamEventsNeeded = false;
    SeedRandomStreams(run);
    // Without the queue's memory the run goes one transfer at a time, as with depth 1.
    if (run.queue.depth > 1 && shared.slots[0].handle != INVALID_HANDLE_VALUE &&
        !OpenTransferQueue(run, blockInSectors(run, run.blockSize)))
        run.queue.depth = 1;
    if (record.purpose != RunPurpose::TEST)
        StartSurfacePass(run);
    run.deadline = platform.now() + SLOT_MS;
}

bool runSlot(EngineRunState& run) {
    if (run.blockNotWhole)
        return false;
    DevicePlatform& platform = devicePlatform();
    EngineShared& shared = *run.shared;
    uint32_t kilobytes = 0;
    uint64_t bytes = 0;
    uint32_t moved = 0;
    const uint32_t blockSize = blockInSectors(run, run.blockSize);
    const uint32_t slotStart = run.deadline - SLOT_MS;
    bool cycled = false;
    bool cut = false;
    bool passDone = false;
    int32_t left = static_cast<int32_t>(run.deadline - platform.now());
    while (left > 0) {
        // A command waiting (Stop, Exit) ends the slot here: no transfer is issued after it.
        if (shared.pendingCommand.load(std::memory_order_relaxed) != CMD_NONE) {
            cut = true;
            break;
        }
        const uint32_t before = shared.errorCount;
        const int32_t leftBefore = left;
        const uint32_t cycleBytes = run.record.purpose != RunPurpose::TEST ? RunSurfaceStep(run)
                                    : run.queue.active ? RunQueuedStep(run, static_cast<DWORD>(left))
                                                       : runCycle(run);
        cycled = true;
        kilobytes += cycleBytes / 1024;
        bytes += cycleBytes;
        moved += run.cycleTransfers;
        left = static_cast<int32_t>(run.deadline - platform.now());
        // A cycle of plain transfers lasts as long as its slowest transfer (or, writing and
        // reading back, its two), and so does a step of a queue without a port, whose
        // transfers end inside their calls: the slot's own clock readings tell it, where a
        // reading around every transfer would cost small blocks their rate. Queued transfers
        // through the port and a surface pass time each of theirs.
        if ((!run.queue.active || !run.queue.port) && run.record.purpose == RunPurpose::TEST &&
            leftBefore > left)
            NoteTransferMs(shared, static_cast<uint32_t>(leftBefore - left));
        // One pass asked for, and made: the slot ends with it, and so does the run.
        if ((run.record.singlePass && run.pass > 0) || SurfacePassDone(run)) {
            passDone = true;
            break;
        }
        // A target that is gone would fail thousands of cycles a second at time-critical
        // priority: a core lost, the window starved and an error count that measures the
        // processor. One such failure stands for the rest of the slot, and so does a cycle on
        // a target with nothing to move.
        if ((shared.errorCount != before && run.cycleFoundTargetGone) ||
            run.cycleHadNothingToMove) {
            while (left > 0 && shared.pendingCommand.load(std::memory_order_relaxed) == CMD_NONE) {
                platform.sleep(static_cast<DWORD>(left < 10 ? left : 10));
                left = static_cast<int32_t>(run.deadline - platform.now());
            }
        }
    }
    uint32_t ms = SLOT_MS;
    if (cut || passDone) {
        // A slot cut short is reported with the time it really ran; one that had not begun
        // is no slot at all.
        const int32_t ran = static_cast<int32_t>(platform.now() - slotStart);
        if (!cycled)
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
