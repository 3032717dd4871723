#include "engine/queued_transfers.h"

#include "common/device_platform.h"
#include "engine/random_offsets.h"
#include "engine/stream_buffers.h"
#include "engine/transfer_units.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// A completion hands back the record; the transfer around it starts at the same address.
static_assert(offsetof(QueuedTransfer, record) == 0, "the record leads its transfer");

namespace {

bool writesFirst(uint32_t code) {
    return code != MODE_READ;
}
bool readsBack(uint32_t code) {
    return code == MODE_WRITE_READ || code == MODE_WRITE_READ_VERIFY;
}

bool overlap(const QueuedTransfer& a, const QueuedTransfer& b) {
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// Two transfers of a test that writes that may not be in flight together: they share bytes of
// the target, one of them writes, and it writes there other bytes than the other writes or
// expects to read back (a read-back expects what its own write wrote). Windows carries out
// transfers in flight in any order, so what would land or be read there is anyone's guess. A
// block written twice with one pass gets the same bytes, and so does any block of zeros.
bool clash(const EngineRunState& run, const QueuedTransfer& a, const QueuedTransfer& b) {
    if (!overlap(a, b) || (a.readingBack && b.readingBack))
        return false;
    return !writeBuffersHoldZeros(*run.shared) && !(a.offset == b.offset && a.pass == b.pass);
}

// A transfer waits while one in flight, or one placed before it that waits too, clashes with
// it: the oldest that waits never waits for a newer one, so every one of them gets its turn.
bool mustWait(const EngineRunState& run, const QueuedTransfer& t) {
    for (const QueuedTransfer& other : run.queue.transfers)
        if (&other != &t && (other.inFlight || (other.held && other.placedAt < t.placedAt)) &&
            clash(run, t, other))
            return true;
    return false;
}

bool blockBusy(const EngineRunState& run, const QueuedTransfer& t) {
    for (const QueuedTransfer& other : run.queue.transfers)
        if (&other != &t && (other.inFlight || other.held) && overlap(t, other))
            return true;
    return false;
}

// A command waits, or the slot's time is up: nothing more is issued in this slot.
bool slotOver(const EngineRunState& run) {
    return run.shared->pendingCommand.load(std::memory_order_relaxed) != CMD_NONE ||
           static_cast<int32_t>(run.deadline - devicePlatform().now()) <= 0;
}

void setLength(const EngineRunState& run, QueuedTransfer& t, uint32_t block) {
    const int64_t left = roundDownToUnit(run, run.targetSize - t.offset);
    t.length = static_cast<DWORD>(left < block ? left : block);
}

// Where a stream's next transfer goes and how long it is. In order, the streams share one
// cursor, so that together they cover the target block after block; at random each draws its
// own block. A burst stays where it began.
void placeNext(EngineRunState& run, QueuedTransfer& t, uint32_t block, bool first) {
    if (run.record.burst && !first)
        return;
    if (run.record.randomAccess) {
        t.offset = NextRandomOffset(run, t.stream, block);
        setLength(run, t, block);
        const bool redraws = RedrawsBusyBlocks(run);
        for (int tries = 0; redraws && tries < BUSY_BLOCK_REDRAWS && blockBusy(run, t); ++tries) {
            t.offset = NextRandomOffset(run, t.stream, block);
            setLength(run, t, block);
        }
        run.position = t.offset; // the readout shows where the test last was
        return;
    }
    // One pass asked for, and made: a block of the next one is not moved, and the queue
    // drains.
    if (run.record.singlePass && run.pass > 0) {
        t.length = 0;
        return;
    }
    t.offset = run.position;
    t.pass = run.pass;
    if (!run.record.burst) {
        run.position += block;
        if (atEnd(run, run.position, run.targetSize)) {
            run.position = 0;
            ++run.pass;
        }
    }
    setLength(run, t, block);
}

// The pass of a write about to be placed (see EngineRunState). Where the block repeats by
// design (a burst) or is read back, a block that another transfer is still writing, reading
// back or waiting to write gets that transfer's pass, and so the same bytes: the read-back of
// either then finds what it wrote, and the two may be in flight together.
uint64_t passOfWrite(EngineRunState& run, const QueuedTransfer& t, uint32_t code) {
    if (readsBack(code) || run.record.burst)
        for (const QueuedTransfer& other : run.queue.transfers)
            if ((other.inFlight || other.held) && &other != &t && other.offset == t.offset)
                return other.pass;
    if (run.record.randomAccess || run.record.burst)
        return run.writeSequence++;
    return t.pass;
}

// Puts a transfer on its next block with what it writes there.
void place(EngineRunState& run, QueuedTransfer& t, uint32_t block, uint32_t code, bool first) {
    placeNext(run, t, block, first);
    t.placedAt = ++run.queue.placements;
    t.readingBack = false;
    // Each unit carries its offset, so that a block read back from elsewhere differs.
    if (writesFirst(code) && t.length != 0) {
        t.pass = passOfWrite(run, t, code);
        CopyWriteBlock(*run.shared, t.writeBuffer, t.stream, t.offset, t.length, run.runIdentity,
                       t.pass, run.sectorSize);
    }
}

void setHeld(TransferQueue& q, QueuedTransfer& t, bool held) {
    if (t.held == held)
        return;
    t.held = held;
    if (held)
        ++q.held;
    else
        --q.held;
}

void noteEndedInCall(EngineRunState& run, QueuedTransfer& t, BOOL ok, DWORD bytes, DWORD error) {
    DevicePlatform& platform = devicePlatform();
    TransferQueue& q = run.queue;
    t.endedInCall = true;
    t.endOk = ok;
    t.endBytes = ok ? bytes : 0;
    t.endError = error;
    t.endedAt = t.timed ? platform.counter() : 0;
    const size_t index = static_cast<size_t>(&t - q.transfers.data());
    q.ended[(q.endedFirst + q.endedCount) % q.ended.size()] = static_cast<uint32_t>(index);
    ++q.endedCount;
}

QueuedTransfer* takeEndedInCall(TransferQueue& q) {
    if (q.endedCount == 0)
        return nullptr;
    QueuedTransfer& t = q.transfers[q.ended[q.endedFirst]];
    q.endedFirst = (q.endedFirst + 1) % q.ended.size();
    --q.endedCount;
    return &t;
}

// Issues a transfer of a queue that has no port: with no completion context, so that one that
// ends inside its call costs nothing more. The first one still running when its call returns
// is awaited on its handle (every earlier one had ended, so the handle's end is its own), and
// the target is then tied to a port for the rest of the run: from then on each transfer has
// its own buffers in flight. False when the call failed.
bool issueWithoutPort(EngineRunState& run, QueuedTransfer& t, HANDLE handle, bool write) {
    DevicePlatform& platform = devicePlatform();
    DWORD done = 0;
    // What a read test reads is never looked at, and here no two transfers are ever in flight
    // together: they all read into the first one's buffer, which stays in the processor's
    // cache as one transfer's does (32 buffers of 4 KiB do not stay in its first level).
    const bool readOnly = modeCodeOfRow(run.record.modeIndex) == MODE_READ;
    uint8_t* into = readOnly ? run.queue.transfers.front().readBuffer : t.readBuffer;
    BOOL ok = write ? platform.writeFile(handle, t.writeBuffer, t.length, &done, &t.record)
                    : platform.readFile(handle, into, t.length, &done, &t.record);
    DWORD error = ok ? NO_ERROR : GetLastError();
    if (!ok && error != ERROR_IO_PENDING)
        return false;
    if (!ok) {
        const bool running = !HasOverlappedIoCompleted(&t.record);
        ok = platform.overlappedResult(handle, &t.record, &done, running);
        error = ok ? NO_ERROR : GetLastError();
        // Without a port, each such transfer is awaited in its turn: one at a time, but sound.
        if (running)
            run.queue.port = platform.createCompletionPort(run.shared->slots[0].handle);
    }
    noteEndedInCall(run, t, ok, done, error);
    return true;
}

// Starts a placed transfer: its write or read, or the read-back of its write. One that would
// meet a write in flight with other bytes is held back instead, until that write has ended.
bool start(EngineRunState& run, QueuedTransfer& t, uint32_t code) {
    DevicePlatform& platform = devicePlatform();
    if (t.length == 0)
        return false;
    setHeld(run.queue, t, writesFirst(code) && mustWait(run, t));
    if (t.held)
        return false;
    t.record = OVERLAPPED{};
    t.record.Offset = static_cast<DWORD>(t.offset);
    t.record.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(t.offset) >> 32);
    t.timed = run.record.timeTransfers && sampleTransfer(run);
    t.issuedAt = t.timed ? platform.counter() : 0;
    // Without a port a transfer ends inside its call, and the slot's own clock readings
    // around each step time it (see runSlot).
    t.issuedMs = run.queue.port ? platform.now() : 0;
    const HANDLE handle = run.shared->slots[t.stream].handle;
    const bool write = writesFirst(code) && !t.readingBack;
    bool issued;
    if (run.queue.port) {
        // Even a transfer that ends inside its call comes back through the port.
        const BOOL called = write
                                ? platform.queueWrite(handle, t.writeBuffer, t.length, &t.record)
                                : platform.queueRead(handle, t.readBuffer, t.length, &t.record);
        issued = called || GetLastError() == ERROR_IO_PENDING;
    } else {
        issued = issueWithoutPort(run, t, handle, write);
    }
    if (!issued) {
        if (targetGone(GetLastError()))
            run.cycleFoundTargetGone = true;
        ++run.shared->errorCount;
        return false;
    }
    // In flight until its end is taken, even one that ended inside its call.
    t.inFlight = true;
    ++run.queue.inFlight;
    return true;
}

// Issues what is not in flight until the slot is over: first the transfers held back, oldest
// first, then the others on new blocks. A failure goes on counting until the slot gives up;
// false when it says that the target is gone.
bool fillQueue(EngineRunState& run, uint32_t block, uint32_t code) {
    TransferQueue& q = run.queue;
    if (q.held > 0) {
        std::vector<QueuedTransfer*> waiting;
        for (QueuedTransfer& t : q.transfers)
            if (t.held)
                waiting.push_back(&t);
        std::sort(waiting.begin(), waiting.end(),
                  [](const QueuedTransfer* a, const QueuedTransfer* b) {
                      return a->placedAt < b->placedAt;
                  });
        for (QueuedTransfer* t : waiting)
            if (slotOver(run) || (!start(run, *t, code) && run.cycleFoundTargetGone))
                return !run.cycleFoundTargetGone;
    }
    if (q.inFlight + q.held == q.transfers.size())
        return true;
    for (QueuedTransfer& t : q.transfers) {
        if (t.inFlight || t.held)
            continue;
        if (slotOver(run))
            break;
        place(run, t, block, code, t.length == 0);
        if (!start(run, t, code) && run.cycleFoundTargetGone)
            return false;
    }
    return true;
}

// A transfer the port handed back. Returns the bytes it counts: a write or a read that ended
// well (in the write+read modes, once its read-back has, and verified where asked). A write
// to read back has its read-back started at once, or, at the close of a slot, held for the
// next one.
uint32_t takeEnd(EngineRunState& run, QueuedTransfer& t, BOOL ok, DWORD bytes, DWORD error,
                 bool goOn) {
    TransferQueue& q = run.queue;
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    t.inFlight = false;
    --q.inFlight;
    // One that ended inside its call ended then, not when it is taken.
    const bool inCall = t.endedInCall;
    t.endedInCall = false;
    if (t.timed)
        AddLatency(run.latency, (inCall ? t.endedAt : devicePlatform().counter()) - t.issuedAt,
                   false);
    if (!inCall)
        NoteTransferMs(*run.shared, devicePlatform().now() - t.issuedMs);
    bool good = ok && bytes == t.length;
    if (!good) {
        if (targetGone(error))
            run.cycleFoundTargetGone = true;
        ++run.shared->errorCount;
    } else if (readsBack(code) && !t.readingBack) {
        // The block just written is read back before it counts.
        t.readingBack = true;
        if (goOn)
            start(run, t, code);
        else
            setHeld(q, t, true);
        return 0;
    } else if (code == MODE_WRITE_READ_VERIFY && memcmp(t.readBuffer, t.writeBuffer, t.length)) {
        good = false;
        ++run.shared->errorCount;
    }
    if (!good)
        return 0;
    run.cycleTransfers = 1;
    return bytes;
}

uint32_t queueBlock(const EngineRunState& run) {
    return blockInSectors(run, run.blockSize);
}

// Takes the end of a transfer, then puts it on its next block.
uint32_t takeAndReplace(EngineRunState& run, QueuedTransfer& t, BOOL ok, DWORD bytes,
                        DWORD error) {
    const uint32_t counted = takeEnd(run, t, ok, bytes, error, true);
    // One ends, the next begins, even as the slot closes: the queue keeps its depth.
    if (!t.inFlight && !t.held &&
        run.shared->pendingCommand.load(std::memory_order_relaxed) == CMD_NONE) {
        const uint32_t code = modeCodeOfRow(run.record.modeIndex);
        place(run, t, queueBlock(run), code, false);
        start(run, t, code);
    }
    return counted;
}

} // namespace

bool OpenTransferQueue(EngineRunState& run, uint32_t block) {
    TransferQueue& q = run.queue;
    const uint32_t streams = run.record.streamCount == 0 ? 1
                             : run.record.streamCount > MAX_STREAMS ? MAX_STREAMS
                                                                    : run.record.streamCount;
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    const size_t count = size_t{streams} * q.depth;
    const size_t regions = (writesFirst(code) ? 1 : 0) + (code == MODE_WRITE ? 0 : 1);
    q.bufferBytes = count * regions * block;
    q.buffers = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, q.bufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!q.buffers) {
        q.bufferBytes = 0;
        return false;
    }
    q.port = nullptr;
    q.ended.assign(count, 0);
    q.endedFirst = 0;
    q.endedCount = 0;
    q.transfers.assign(count, QueuedTransfer{});
    uint8_t* next = q.buffers;
    for (size_t i = 0; i < count; ++i) {
        QueuedTransfer& t = q.transfers[i];
        t.stream = static_cast<uint32_t>(i / q.depth);
        if (writesFirst(code)) {
            t.writeBuffer = next;
            next += block;
        }
        if (code != MODE_WRITE) {
            t.readBuffer = next;
            next += block;
        }
    }
    q.inFlight = 0;
    q.held = 0;
    q.placements = 0;
    q.active = true;
    return true;
}

uint32_t RunQueuedStep(EngineRunState& run, DWORD waitMs) {
    DevicePlatform& platform = devicePlatform();
    TransferQueue& q = run.queue;
    run.cycleFoundTargetGone = false;
    run.cycleTransfers = 0;
    run.cycleHadNothingToMove = roundDownToUnit(run, run.targetSize - run.startPosition) == 0;
    if (run.cycleHadNothingToMove)
        return 0;
    if (!fillQueue(run, queueBlock(run), modeCodeOfRow(run.record.modeIndex)) || q.inFlight == 0)
        return 0;
    // One that ended inside its call is taken without a look at the clock.
    if (QueuedTransfer* ended = takeEndedInCall(q))
        return takeAndReplace(run, *ended, ended->endOk, ended->endBytes, ended->endError);
    if (!q.port)
        return 0;
    // Issuing may have taken the rest of the slot: what ended meanwhile is taken at its close.
    const int32_t left = static_cast<int32_t>(run.deadline - platform.now());
    if (left <= 0)
        return 0;
    DWORD bytes = 0;
    OVERLAPPED* record = nullptr;
    const DWORD wait = waitMs < static_cast<DWORD>(left) ? waitMs : static_cast<DWORD>(left);
    const BOOL ok = platform.dequeueCompletion(q.port, &bytes, &record, wait);
    if (!record)
        return 0; // nothing ended within the wait
    const DWORD error = ok ? NO_ERROR : GetLastError();
    return takeAndReplace(run, *reinterpret_cast<QueuedTransfer*>(record), ok, bytes, error);
}


bool TakeEndedTransfer(EngineRunState& run, uint32_t& counted) {
    TransferQueue& q = run.queue;
    counted = 0;
    run.cycleTransfers = 0;
    if (!q.active || q.inFlight == 0)
        return false;
    if (QueuedTransfer* ended = takeEndedInCall(q)) {
        counted = takeEnd(run, *ended, ended->endOk, ended->endBytes, ended->endError, false);
        return true;
    }
    if (!q.port)
        return false;
    DWORD bytes = 0;
    OVERLAPPED* record = nullptr;
    const BOOL ok = devicePlatform().dequeueCompletion(q.port, &bytes, &record, 0);
    if (!record)
        return false;
    const DWORD error = ok ? NO_ERROR : GetLastError();
    counted = takeEnd(run, *reinterpret_cast<QueuedTransfer*>(record), ok, bytes, error, false);
    return true;
}

void CloseTransferQueue(EngineRunState& run) {
    DevicePlatform& platform = devicePlatform();
    TransferQueue& q = run.queue;
    while (QueuedTransfer* ended = takeEndedInCall(q)) {
        ended->inFlight = false;
        ended->endedInCall = false;
        --q.inFlight;
    }
    // A buffer is freed only once no transfer can still land in it.
    while (q.port && q.inFlight > 0) {
        DWORD bytes = 0;
        OVERLAPPED* record = nullptr;
        platform.dequeueCompletion(q.port, &bytes, &record, INFINITE);
        if (!record)
            break;
        reinterpret_cast<QueuedTransfer*>(record)->inFlight = false;
        --q.inFlight;
    }
    if (q.port)
        platform.closeHandle(q.port);
    // Transfers the port never gave back may still write into their buffers: those stay.
    if (q.buffers && q.inFlight == 0)
        VirtualFree(q.buffers, 0, MEM_RELEASE);
    const uint32_t depth = q.depth;
    q = TransferQueue{};
    q.depth = depth;
}
