// The main window's settings as its controls hold them, and the labels of its block sizes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/run_types.h"

struct BlockSizeEntry {
    const wchar_t* label;
    uint32_t bytes;
};
extern const BlockSizeEntry blockSizeTable[BLOCK_SIZE_ROWS];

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
