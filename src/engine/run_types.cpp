#include "engine/run_types.h"

#include <cstdlib>

const TestModeEntry testModeTable[TEST_MODE_COUNT] = {
    {MODE_READ, L"Lettura"},
    {MODE_WRITE, L"Scrittura"},
    {MODE_WRITE_READ, L"Scrittura+Lettura"},
    {MODE_WRITE_READ_VERIFY, L"Scrittura+Lettura+Verifica"},
};

uint32_t modeCodeOfRow(uint32_t row) {
    return row < TEST_MODE_COUNT ? testModeTable[row].code : MODE_READ;
}

const uint32_t blockSizeOfRow[BLOCK_SIZE_ROWS] = {
    0,      1024,   2048,    4096,    8192,    16384,   32768,   65536,
    131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216,
};

int blockSizeRowOf(uint32_t bytes) {
    for (size_t row = 0; row < BLOCK_SIZE_ROWS; ++row)
        if (blockSizeOfRow[row] == bytes)
            return static_cast<int>(row);
    return -1;
}

uint32_t QueueDepthForBlock(uint32_t depth, uint32_t blockSize) {
    if (depth <= 1)
        return 1;
    if (depth > MAX_QUEUE_DEPTH)
        depth = MAX_QUEUE_DEPTH;
    const uint64_t block = blockSize ? blockSize : MAX_BLOCK_SIZE;
    const uint64_t fits = QUEUE_BYTES_PER_STREAM / block;
    if (fits < depth)
        depth = fits > 1 ? static_cast<uint32_t>(fits) : 1;
    return depth;
}

DWORD WorkerWaitLimitMs(uint32_t slowest) {
    const uint64_t twice = uint64_t{slowest} * 2;
    if (twice > WORKER_WAIT_MAX_MS)
        return WORKER_WAIT_MAX_MS;
    return twice > WORKER_WAIT_MIN_MS ? static_cast<DWORD>(twice) : WORKER_WAIT_MIN_MS;
}

TestSample* allocTestSample() {
    return static_cast<TestSample*>(malloc(sizeof(TestSample)));
}

void freeTestSample(TestSample* sample) {
    free(sample);
}
