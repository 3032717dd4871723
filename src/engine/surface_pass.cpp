#include "engine/surface_pass.h"

#include "common/device_platform.h"
#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_units.h"

#include <algorithm>
#include <cstring>

namespace {

// One call of one transfer on stream 0's handle, waited for; ticks receives how long it took.
bool moveOnce(EngineRunState& run, bool write, const uint8_t* data, int64_t offset,
              uint32_t length, uint64_t* ticks) {
    DevicePlatform& platform = devicePlatform();
    StreamSlot& slot = run.shared->slots[0];
    OVERLAPPED& record = slot.overlapped;
    record = OVERLAPPED{};
    record.Offset = static_cast<DWORD>(offset);
    record.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD done = 0;
    const uint64_t start = platform.counter();
    BOOL ok = write ? platform.writeFile(slot.handle, data, length, &done, &record)
                    : platform.readFile(slot.handle, slot.readBuffer, length, &done, &record);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = platform.overlappedResult(slot.handle, &record, &done, TRUE);
    *ticks = platform.counter() - start;
    NoteTransferMs(*run.shared, static_cast<uint32_t>(*ticks * 1000 / platform.counterFrequency()));
    AddLatency(run.latency, *ticks, false);
    return ok && done == length;
}

enum class BlockResult { MOVED, FAILED, MISMATCHED };

// The run's mode on one block: written, read back and compared as the mode says.
BlockResult transferBlock(EngineRunState& run, int64_t offset, uint32_t length, uint64_t* ticks) {
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    *ticks = 0;
    uint64_t spent = 0;
    if (code != MODE_READ) {
        const uint8_t* data = PrepareWriteBlock(*run.shared, 0, offset, length, run.runIdentity,
                                                run.pass, run.sectorSize);
        if (!moveOnce(run, true, data, offset, length, &spent))
            return BlockResult::FAILED;
        *ticks += spent;
        if (code == MODE_WRITE)
            return BlockResult::MOVED;
    }
    if (!moveOnce(run, false, nullptr, offset, length, &spent))
        return BlockResult::FAILED;
    *ticks += spent;
    if (code == MODE_WRITE_READ_VERIFY) {
        const uint8_t* data = PrepareWriteBlock(*run.shared, 0, offset, length, run.runIdentity,
                                                run.pass, run.sectorSize);
        if (memcmp(run.shared->slots[0].readBuffer, data, length) != 0)
            return BlockResult::MISMATCHED;
    }
    return BlockResult::MOVED;
}

// The block just read back differs from what was written: the sectors that differ, as
// ranges, into the map. The drive answered; what it answered was wrong.
void addMismatches(EngineRunState& run, int64_t offset, uint32_t length) {
    const uint8_t* expected = PrepareWriteBlock(*run.shared, 0, offset, length, run.runIdentity,
                                                run.pass, run.sectorSize);
    const uint8_t* read = run.shared->slots[0].readBuffer;
    const uint32_t unit = static_cast<uint32_t>(transferUnit(run));
    const size_t before = run.mapPass.map.mismatchedRegions.size();
    for (uint32_t at = 0; at < length; at += unit) {
        const uint32_t size = std::min(unit, length - at);
        if (memcmp(read + at, expected + at, size) != 0)
            AddMismatched(run.mapPass.map, offset + at, size);
    }
    // Each new range is an error; one that only grew the last range was counted already.
    const size_t after = run.mapPass.map.mismatchedRegions.size();
    run.shared->errorCount += static_cast<uint32_t>(after - before);
}

// A transfer failed twice where a target still answers: it may be only its size that went.
bool targetStillThere(EngineRunState& run, int64_t offset) {
    const HANDLE handle = run.shared->slots[0].handle;
    return handle != INVALID_HANDLE_VALUE &&
           queryTargetSize(devicePlatform(), handle, run.record.targetPath) > offset;
}

// The block at offset failed twice: its halves are read again, and the failing halves
// halved, down to single sectors, within MAP_MAX_EXTRA_READS reads; what stays unresolved
// when they run out counts as unreadable as it stands. Left before right, so that the ranges
// come out in order.
void narrowDown(EngineRunState& run, int64_t offset, int64_t length, uint32_t& budget,
                uint32_t& moved, uint64_t& bytes) {
    SurfaceMap& map = run.mapPass.map;
    const int64_t unit = transferUnit(run);
    if (length <= unit || budget == 0) {
        AddUnreadable(map, offset, length);
        ++run.shared->errorCount;
        return;
    }
    int64_t half = roundDownToUnit(run, length / 2);
    if (half == 0)
        half = unit;
    const int64_t pieces[2][2] = {{offset, half}, {offset + half, length - half}};
    for (const auto& piece : pieces) {
        if (budget == 0) {
            AddUnreadable(map, piece[0], piece[1]);
            ++run.shared->errorCount;
            continue;
        }
        --budget;
        uint64_t ticks = 0;
        const uint32_t size = static_cast<uint32_t>(piece[1]);
        const BlockResult result = transferBlock(run, piece[0], size, &ticks);
        if (result == BlockResult::FAILED) {
            narrowDown(run, piece[0], piece[1], budget, moved, bytes);
            continue;
        }
        AddMapTransfer(map, piece[0], size, ticks);
        ++moved;
        bytes += size;
        if (result == BlockResult::MISMATCHED)
            addMismatches(run, piece[0], size);
    }
}

// The next reading of the bucket being read again: the bucket itself, or the one beside it.
void startReading(MapPassState& pass, size_t bucket, bool neighbour) {
    pass.readingNeighbour = neighbour;
    pass.rereadAt = pass.map.buckets[bucket].offset;
    pass.rereadBytes = 0;
    pass.rereadTicks = 0;
}

void nextCandidate(MapPassState& pass) {
    if (pass.candidate >= pass.candidates.size()) {
        pass.phase = MapPassState::Phase::DONE;
        return;
    }
    const size_t bucket = pass.candidates[pass.candidate];
    pass.reading = 0;
    pass.neighbour = ReferenceBucket(pass.map, pass.candidates, bucket);
    startReading(pass, bucket, false);
}

void beginRereading(EngineRunState& run) {
    MapPassState& pass = run.mapPass;
    pass.median = MedianBucketRate(pass.map);
    pass.candidates = SlowCandidates(pass.map, pass.median);
    pass.candidate = 0;
    pass.phase = MapPassState::Phase::REREADING;
    nextCandidate(pass);
}

// A reading of the bucket (and of its neighbour) is over: it is slow again, or not slow.
void judgeReading(MapPassState& pass, double neighbourRate) {
    MapBucket& bucket = pass.map.buckets[pass.candidates[pass.candidate]];
    const bool slowAgain = SlowAgain(pass.candidateRate, neighbourRate, pass.median);
    if (slowAgain && ++pass.reading < MAP_SLOW_READINGS) {
        startReading(pass, pass.candidates[pass.candidate], false);
        return;
    }
    bucket.slow = slowAgain;
    ++pass.candidate;
    nextCandidate(pass);
}

uint32_t mapReadStep(EngineRunState& run) {
    MapPassState& pass = run.mapPass;
    const int64_t offset = run.position;
    const int64_t left = pass.map.regionEnd - offset;
    // The last transfer takes the sectors that remain.
    const int64_t length = roundDownToUnit(run, std::min<int64_t>(left, run.blockSize));
    if (length <= 0) {
        pass.map.complete = true;
        beginRereading(run);
        return 0;
    }
    uint32_t moved = 0;
    uint64_t bytes = 0;
    uint64_t ticks = 0;
    const uint32_t size = static_cast<uint32_t>(length);
    // A block that failed or came back different is tried once more.
    BlockResult result = transferBlock(run, offset, size, &ticks);
    if (result != BlockResult::MOVED)
        result = transferBlock(run, offset, size, &ticks);
    if (result != BlockResult::FAILED) {
        AddMapTransfer(pass.map, offset, size, ticks);
        moved = 1;
        bytes = size;
        if (result == BlockResult::MISMATCHED)
            addMismatches(run, offset, size);
    } else if (!targetStillThere(run, offset)) {
        // Gone (a drive pulled, a medium taken out): the map ends where it got to.
        ++run.shared->errorCount;
        pass.phase = MapPassState::Phase::DONE;
        run.cycleTransfers = 0;
        return 0;
    } else {
        uint32_t budget = MAP_MAX_EXTRA_READS;
        narrowDown(run, offset, length, budget, moved, bytes);
    }
    run.position = offset + length;
    run.cycleTransfers = moved;
    return static_cast<uint32_t>(bytes);
}

// A slow bucket read again, a block per step, and after it the bucket beside it; a failure
// there was found already.
uint32_t mapRereadStep(EngineRunState& run) {
    MapPassState& pass = run.mapPass;
    const size_t index = pass.readingNeighbour ? pass.neighbour : pass.candidates[pass.candidate];
    MapBucket& bucket = pass.map.buckets[index];
    const int64_t end = bucket.offset + bucket.bytes;
    const int64_t length =
        roundDownToUnit(run, std::min<int64_t>(end - pass.rereadAt, run.blockSize));
    uint64_t ticks = 0;
    uint32_t bytes = 0;
    run.cycleTransfers = 0;
    if (length > 0) {
        run.position = pass.rereadAt;
        if (transferBlock(run, pass.rereadAt, static_cast<uint32_t>(length), &ticks) !=
            BlockResult::FAILED) {
            // Judged as on the pass: by its transfers of a whole block.
            if (length >= pass.map.blockSize) {
                pass.rereadBytes += length;
                pass.rereadTicks += ticks ? ticks : 1;
            }
            bytes = static_cast<uint32_t>(length);
            run.cycleTransfers = 1;
        }
        pass.rereadAt += length;
    }
    if (length > 0 && pass.rereadAt < end)
        return bytes;
    // A reading none of which succeeded shows nothing slow.
    const double rate = pass.rereadTicks == 0
                            ? pass.median
                            : static_cast<double>(pass.rereadBytes) *
                                  static_cast<double>(pass.map.ticksPerSecond) /
                                  static_cast<double>(pass.rereadTicks);
    if (pass.readingNeighbour) {
        judgeReading(pass, rate);
        return bytes;
    }
    bucket.reread = true;
    bucket.rereadRate = std::max(bucket.rereadRate, rate);
    pass.candidateRate = rate;
    if (pass.neighbour < pass.map.buckets.size())
        startReading(pass, pass.neighbour, true);
    else
        judgeReading(pass, 0.0);
    return bytes;
}

uint32_t mapStep(EngineRunState& run) {
    switch (run.mapPass.phase) {
    case MapPassState::Phase::READING:
        return mapReadStep(run);
    case MapPassState::Phase::REREADING:
        return mapRereadStep(run);
    default:
        run.cycleTransfers = 0;
        return 0;
    }
}

int64_t gridOffset(const CapacityGrid& grid, uint64_t i) {
    return static_cast<int64_t>(grid.index(i) * grid.blockSize);
}

// Everything written reaches the device, and the reading starts on a fresh handle: no cache
// of this program or of its handle can answer for the device.
void reopenForReading(EngineRunState& run) {
    CapacityPassState& pass = run.capacityPass;
    if (run.shared->slots[0].handle != INVALID_HANDLE_VALUE)
        devicePlatform().flushFile(run.shared->slots[0].handle);
    closeTarget(run);
    openTarget(run);
    pass.next = 0;
    pass.phase = run.shared->slots[0].handle == INVALID_HANDLE_VALUE
                     ? CapacityPassState::Phase::DONE
                     : CapacityPassState::Phase::READING;
    if (pass.phase == CapacityPassState::Phase::DONE)
        ++run.shared->errorCount;
}

uint32_t capacityWriteStep(EngineRunState& run) {
    CapacityPassState& pass = run.capacityPass;
    run.cycleTransfers = 0;
    if (pass.next == 0) {
        reopenForReading(run);
        return 0;
    }
    const uint64_t i = --pass.next;
    const int64_t offset = gridOffset(pass.grid, i);
    const uint32_t length = pass.grid.blockSize;
    run.position = offset;
    const uint8_t* data =
        PrepareWriteBlock(*run.shared, 0, offset, length, run.runIdentity, 0, run.sectorSize);
    uint64_t ticks = 0;
    if (moveOnce(run, true, data, offset, length, &ticks)) {
        run.cycleTransfers = 1;
        return length;
    }
    // A block that could not be written holds nothing of this check: the drive said so, and
    // it is not read back.
    pass.writeFailed[static_cast<size_t>(i)] = true;
    if (!targetStillThere(run, offset)) {
        ++run.shared->errorCount;
        pass.phase = CapacityPassState::Phase::DONE;
    }
    return 0;
}

uint32_t capacityReadStep(EngineRunState& run) {
    CapacityPassState& pass = run.capacityPass;
    run.cycleTransfers = 0;
    if (pass.next >= pass.grid.count()) {
        pass.finished = true;
        pass.phase = CapacityPassState::Phase::DONE;
        return 0;
    }
    const uint64_t i = pass.next++;
    BlockOutcome& outcome = pass.outcomes[static_cast<size_t>(i)];
    if (pass.writeFailed[static_cast<size_t>(i)]) {
        outcome = BlockOutcome::UNREADABLE;
        return 0;
    }
    const int64_t offset = gridOffset(pass.grid, i);
    const uint32_t length = pass.grid.blockSize;
    run.position = offset;
    uint64_t ticks = 0;
    if (!moveOnce(run, false, nullptr, offset, length, &ticks)) {
        // The drive reported an error: a damaged drive, not data that came back wrong.
        outcome = BlockOutcome::UNREADABLE;
        if (!targetStillThere(run, offset)) {
            ++run.shared->errorCount;
            pass.phase = CapacityPassState::Phase::DONE;
        }
        return 0;
    }
    const uint8_t* expected =
        PrepareWriteBlock(*run.shared, 0, offset, length, run.runIdentity, 0, run.sectorSize);
    int64_t alias = 0;
    outcome = ClassifyReadBack(run.shared->slots[0].readBuffer, expected, length, offset,
                               run.runIdentity, &alias);
    if (alias > 0 && (pass.smallestAlias == 0 || alias < pass.smallestAlias))
        pass.smallestAlias = alias;
    run.cycleTransfers = 1;
    return length;
}

uint32_t capacityStep(EngineRunState& run) {
    switch (run.capacityPass.phase) {
    case CapacityPassState::Phase::WRITING:
        return capacityWriteStep(run);
    case CapacityPassState::Phase::READING:
        return capacityReadStep(run);
    default:
        run.cycleTransfers = 0;
        return 0;
    }
}

} // namespace

RunRecord SurfaceRecordOf(const RunRecord& record) {
    RunRecord run = record;
    if (record.purpose == RunPurpose::TEST)
        return run;
    run.streamCount = 1;
    run.queueDepth = 1;
    run.randomAccess = false;
    run.burst = false;
    run.writeZeros = false;
    run.singlePass = false;
    run.warmupSlots = 0;
    run.timeTransfers = true;
    if (run.blockSize == 0)
        run.blockSize = MAP_AUTO_BLOCK_SIZE;
    if (record.purpose == RunPurpose::CAPACITY) {
        run.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
        run.blockSize = CAPACITY_BLOCK_SIZE;
        run.durationSeconds = 0;
        run.startPercent = 0;
    }
    return run;
}

void StartSurfacePass(EngineRunState& run) {
    run.mapPass = MapPassState{};
    run.capacityPass = CapacityPassState{};
    const bool open = run.shared->slots[0].handle != INVALID_HANDLE_VALUE;
    if (run.record.purpose == RunPurpose::SURFACE_MAP) {
        MapPassState& pass = run.mapPass;
        StartSurfaceMap(pass.map, run.position, run.targetSize, blockInSectors(run, run.blockSize),
                        devicePlatform().counterFrequency());
        pass.phase = open ? MapPassState::Phase::READING : MapPassState::Phase::DONE;
    } else if (run.record.purpose == RunPurpose::CAPACITY) {
        CapacityPassState& pass = run.capacityPass;
        pass.grid = PlanCapacityGrid(run.targetSize, run.sectorSize, run.record.capacityFull);
        pass.outcomes.assign(static_cast<size_t>(pass.grid.count()), BlockOutcome::UNREAD);
        pass.writeFailed.assign(static_cast<size_t>(pass.grid.count()), false);
        pass.next = pass.grid.count();
        // The report and the slots say the block that runs, which a small target shrinks.
        if (pass.grid.blockSize != 0)
            run.blockSize = pass.grid.blockSize;
        pass.phase = open && pass.grid.count() != 0 ? CapacityPassState::Phase::WRITING
                                                    : CapacityPassState::Phase::DONE;
    }
    if (!open)
        ++run.shared->errorCount;
}

uint32_t RunSurfaceStep(EngineRunState& run) {
    run.cycleFoundTargetGone = false;
    run.cycleHadNothingToMove = false;
    return run.record.purpose == RunPurpose::SURFACE_MAP ? mapStep(run) : capacityStep(run);
}

bool SurfacePassDone(const EngineRunState& run) {
    switch (run.record.purpose) {
    case RunPurpose::SURFACE_MAP:
        return run.mapPass.phase == MapPassState::Phase::DONE;
    case RunPurpose::CAPACITY:
        return run.capacityPass.phase == CapacityPassState::Phase::DONE;
    default:
        return false;
    }
}

int32_t SurfaceProgressPercent(const EngineRunState& run) {
    const CapacityPassState& pass = run.capacityPass;
    if (run.record.purpose != RunPurpose::CAPACITY || pass.grid.count() == 0)
        return -1;
    const uint64_t total = pass.grid.count() * 2;
    uint64_t done = pass.grid.count() - pass.next;
    if (pass.phase == CapacityPassState::Phase::READING)
        done = pass.grid.count() + pass.next;
    if (pass.phase == CapacityPassState::Phase::DONE && pass.finished)
        done = total;
    return static_cast<int32_t>(done * 100 / total);
}

void SummariseSurfacePass(const EngineRunState& run, RunSummary& summary) {
    if (run.record.purpose == RunPurpose::SURFACE_MAP) {
        auto map = std::make_shared<SurfaceMap>(run.mapPass.map);
        FindSlowRegions(*map);
        summary.map = map;
        summary.passComplete = run.mapPass.phase == MapPassState::Phase::DONE &&
                               run.mapPass.map.complete;
    } else if (run.record.purpose == RunPurpose::CAPACITY) {
        const CapacityPassState& pass = run.capacityPass;
        auto capacity = std::make_shared<CapacityResult>(JudgeCapacity(
            pass.grid, pass.outcomes, pass.smallestAlias, run.targetSize, pass.finished));
        capacity->full = run.record.capacityFull; // as asked: a small target is read whole anyway
        capacity->blocksWritten = pass.phase == CapacityPassState::Phase::WRITING
                                      ? pass.grid.count() - pass.next
                                      : pass.grid.count();
        summary.capacity = capacity;
        summary.passComplete = pass.finished;
    }
}
