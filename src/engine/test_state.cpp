#include "engine/test_state.h"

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

const BlockSizeEntry blockSizeTable[BLOCK_SIZE_ROWS] = {
    {L"Auto", 0},        {L"1 KB", 1024},     {L"2 KB", 2048},     {L"4 KB", 4096},
    {L"8 KB", 8192},     {L"16 KB", 16384},   {L"32 KB", 32768},   {L"64 KB", 65536},
    {L"128 KB", 131072}, {L"256 KB", 262144}, {L"512 KB", 524288}, {L"1 MB", 1048576},
    {L"2 MB", 2097152},  {L"4 MB", 4194304},  {L"8 MB", 8388608},  {L"16 MB", 16777216},
};

int blockSizeRowOf(uint32_t bytes) {
    for (size_t row = 0; row < BLOCK_SIZE_ROWS; ++row)
        if (blockSizeTable[row].bytes == bytes)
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

TestSettingsData TestSettings;
std::atomic<uint32_t> pendingCommand;
HANDLE commandEvent;
HANDLE ackEvent;
std::atomic<uint32_t> errorCount;
StreamSlot streamSlots[MAX_STREAMS];
HANDLE streamEvents[MAX_STREAMS];

RunRecord pendingRun;
RunSummary* pendingSummary;

void SendEngineCommand(uint32_t command) {
    pendingCommand = command;
    SetEvent(commandEvent);
    WaitForSingleObject(ackEvent, INFINITE);
}

void StartEngineRun(const RunRecord& run) {
    pendingRun = run;
    SendEngineCommand(CMD_START);
}

void StopEngineRun(RunSummary* summary) {
    pendingSummary = summary;
    SendEngineCommand(CMD_STOP);
    pendingSummary = nullptr;
}

TestSample* allocTestSample() {
    return static_cast<TestSample*>(malloc(sizeof(TestSample)));
}

void freeTestSample(TestSample* sample) {
    free(sample);
}
