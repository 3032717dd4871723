#include "engine/transfer_units.h"

#include "engine/engine_run.h"
#include "engine/target.h"

// Reading the performance counter costs about 0.1 us under Wine (a call into the host system),
// as much as a tenth of a 4 KiB transfer from the page cache. So when a slot runs more
// transfers than LATENCY_TIMED_PER_SLOT, the next slot times only a random one in 2^shift:
// enough for every percentile, at a cost that stays near 1 % whatever the rate. Random rather
// than every n-th, so that no stream of a cycle is timed more often than the others.
// Within a slot, each further LATENCY_TIMED_PER_SLOT timed transfers halve the share, so that
// a first slot, which knows nothing of the rate yet, costs little more than the others.
bool sampleTransfer(EngineRunState& run) {
    return sampleTransfer(run.latencyShift, run.latencyDraw, run.timedInSlot,
                          LATENCY_TIMED_PER_SLOT);
}

bool sampleTransfer(uint32_t& shift, uint64_t& draw, uint32_t& timedInSlot,
                    uint32_t timedPerSlot) {
    if (shift != 0) {
        draw = draw * 6364136223846793005ull + 1442695040888963407ull;
        if ((draw >> (64 - shift)) != 0)
            return false;
    }
    if (++timedInSlot >= timedPerSlot && shift < 63) {
        ++shift;
        timedInSlot = 0;
    }
    return true;
}

// Errors that mean the target itself is gone (unplugged, no medium, its handle dead): every
// further call would fail the same way at once, wherever it pointed. Any other refusal (access
// denied inside one region, a file cut short behind the test's back) may hold for one position
// only, so the test counts it and moves on to the next block.
bool targetGone(DWORD error) {
    switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_INVALID:
        return true;
    default:
        return false;
    }
}

// Every offset and length is a whole number of the target's sectors: an unbuffered handle
// refuses anything else, and a 4,096-byte disk would fail every cycle on 512-byte units.
int64_t transferUnit(const EngineRunState& run) {
    return run.sectorSize ? run.sectorSize : DEFAULT_SECTOR_SIZE;
}

int64_t roundDownToUnit(const EngineRunState& run, int64_t bytes) {
    return bytes <= 0 ? 0 : bytes - bytes % transferUnit(run);
}

// Fewer than one sector left before the end: the next cycle starts from the beginning instead
// of standing still with empty transfers (a file whose length is not a whole number of sectors).
bool atEnd(const EngineRunState& run, int64_t position, int64_t size) {
    return size - position < transferUnit(run);
}

// The block of one stream in whole sectors: a block smaller than a sector is raised to one.
uint32_t blockInSectors(const EngineRunState& run, uint32_t blockSize) {
    const uint32_t unit = static_cast<uint32_t>(transferUnit(run));
    uint32_t block = blockSize - blockSize % unit;
    if (block < unit)
        block = unit;
    // A larger request would run past the buffers: 64 MiB for a run of one stream, which
    // has the first stream's, 16 MiB for one of several.
    const size_t room = usedStreamCount(run.record) > 1 ? STREAM_BUFFER_BYTES : FIRST_STREAM_BUFFER_BYTES;
    if (block > room)
        block = static_cast<uint32_t>(room - room % unit);
    return block;
}

