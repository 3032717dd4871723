#include "engine/queued_transfers.h"

#include "common/device_platform.h"
#include "engine/random_offsets.h"
#include "engine/stream_buffers.h"
#include "engine/transfer_units.h"

#include <cstddef>
#include <cstring>

// A completion hands back the record; the transfer around it starts at the same address.
static_assert(offsetof(QueuedTransfer, record) == 0, "the record leads its transfer");

namespace {

bool writesFirst(uint32_t code) {
    return code != MODE_READ;
}
bool readsBack(uint32_t code) {
    return code == MODE_WRITE_READ || code == MODE_WRITE_READ_VERIFY;
}

// Where a stream's next transfer goes and how long it is. In order, the streams share one
// cursor, so that together they cover the target block after block; at random each draws its
// own block. A burst stays where it began.
void placeNext(EngineRunState& run, QueuedTransfer& t, uint32_t block, bool first) {
    if (run.record.burst && !first)
        return;
    const int64_t size = run.targetSize;
    if (run.record.randomAccess) {
        t.offset = NextRandomOffset(run, t.stream, block);
        run.position = t.offset; // the readout shows where the test last was
    } else {
        t.offset = run.position;
        t.pass = run.pass;
        if (!run.record.burst) {
            run.position += block;
            if (atEnd(run, run.position, size)) {
                run.position = 0;
                ++run.pass;
            }
        }
    }
    const int64_t left = roundDownToUnit(run, size - t.offset);
    t.length = static_cast<DWORD>(left < block ? left : block);
}

// The pass of a write about to be issued (see EngineRunState). A block that another transfer
// is still writing or reading back gets that transfer's pass, and so the same bytes: the
// read-back of either then finds what it wrote.
uint64_t passOfWrite(EngineRunState& run, const QueuedTransfer& t, uint32_t code) {
    if (readsBack(code))
        for (const QueuedTransfer& other : run.queue.transfers)
            if (other.inFlight && &other != &t && other.offset == t.offset)
                return other.pass;
    if (run.record.randomAccess || run.record.burst)
        return run.writeSequence++;
    return t.pass;
}

// Starts one transfer: the next block, or the read-back of the block it just wrote.
bool issue(EngineRunState& run, QueuedTransfer& t, uint32_t block, bool readBack, bool first) {
    DevicePlatform& platform = devicePlatform();
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    if (!readBack) {
        placeNext(run, t, block, first);
        // Each unit carries its offset, so that a block read back from elsewhere differs.
        if (writesFirst(code) && t.length != 0) {
            t.pass = passOfWrite(run, t, code);
            CopyWriteBlock(t.writeBuffer, t.stream, t.offset, t.length, run.runIdentity, t.pass,
                           run.sectorSize);
        }
    }
    t.readingBack = readBack;
    if (t.length == 0)
        return false;
    t.record = OVERLAPPED{};
    t.record.Offset = static_cast<DWORD>(t.offset);
    t.record.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(t.offset) >> 32);
    t.timed = run.record.timeTransfers && sampleTransfer(run);
    t.issuedAt = t.timed ? platform.counter() : 0;
    t.issuedMs = platform.now();
    const HANDLE handle = streamSlots[t.stream].handle;
    const bool write = writesFirst(code) && !readBack;
    const BOOL called = write ? platform.queueWrite(handle, t.writeBuffer, t.length, &t.record)
                              : platform.queueRead(handle, t.readBuffer, t.length, &t.record);
    if (!called && GetLastError() != ERROR_IO_PENDING) {
        if (targetGone(GetLastError()))
            run.cycleFoundTargetGone = true;
        ++errorCount;
        return false;
    }
    // Even a transfer that ended inside its call comes back through the port.
    t.inFlight = true;
    ++run.queue.inFlight;
    return true;
}

uint32_t queueBlock(const EngineRunState& run) {
    return blockInSectors(run, run.blockSize);
}

} // namespace

bool OpenTransferQueue(EngineRunState& run, uint32_t block) {
    DevicePlatform& platform = devicePlatform();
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
    q.port = platform.createCompletionPort(streamSlots[0].handle);
    if (!q.port) {
        VirtualFree(q.buffers, 0, MEM_RELEASE);
        q.buffers = nullptr;
        q.bufferBytes = 0;
        return false;
    }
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
    q.active = true;
    return true;
}

uint32_t RunQueuedStep(EngineRunState& run, DWORD waitMs) {
    DevicePlatform& platform = devicePlatform();
    TransferQueue& q = run.queue;
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    const uint32_t block = queueBlock(run);
    run.cycleFoundTargetGone = false;
    run.cycleTransfers = 0;
    run.cycleHadNothingToMove = roundDownToUnit(run, run.targetSize - run.startPosition) == 0;
    if (run.cycleHadNothingToMove)
        return 0;
    // Whatever is not in flight (the first step of a run, or a transfer that failed at its
    // call) is issued now; a failure goes on counting until the slot gives up.
    for (QueuedTransfer& t : q.transfers)
        if (!t.inFlight && !issue(run, t, block, false, t.length == 0))
            if (run.cycleFoundTargetGone)
                return 0;
    if (q.inFlight == 0)
        return 0;

    DWORD bytes = 0;
    OVERLAPPED* record = nullptr;
    const BOOL ok = platform.dequeueCompletion(q.port, &bytes, &record, waitMs);
    if (!record)
        return 0; // nothing ended within the wait
    const DWORD error = ok ? NO_ERROR : GetLastError();
    QueuedTransfer& t = *reinterpret_cast<QueuedTransfer*>(record);
    t.inFlight = false;
    --q.inFlight;
    if (t.timed)
        AddLatency(run.latency, platform.counter() - t.issuedAt, false);
    NoteTransferMs(platform.now() - t.issuedMs);
    bool good = ok && bytes == t.length;
    if (!good) {
        if (targetGone(error))
            run.cycleFoundTargetGone = true;
        ++errorCount;
    } else if (readsBack(code) && !t.readingBack) {
        // The block just written is read back before it counts.
        issue(run, t, block, true, false);
        return 0;
    } else if (code == MODE_WRITE_READ_VERIFY && memcmp(t.readBuffer, t.writeBuffer, t.length)) {
        good = false;
        ++errorCount;
    }
    issue(run, t, block, false, false);
    if (!good)
        return 0;
    run.cycleTransfers = 1;
    return bytes;
}

void CloseTransferQueue(EngineRunState& run) {
    DevicePlatform& platform = devicePlatform();
    TransferQueue& q = run.queue;
    // A buffer is freed only once no transfer can still land in it.
    while (q.inFlight > 0) {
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
