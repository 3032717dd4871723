// State shared between the window thread and the worker: the test settings, the two tables
// that name modes and block sizes, the command handshake and the per-slot sample record.
// There are no locks: the window writes the settings only while the worker is idle and waits
// for the acknowledgement of every command.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint32_t MODE_READ = 1;
constexpr uint32_t MODE_WRITE = 2;
constexpr uint32_t MODE_WRITE_READ = 3;
constexpr uint32_t MODE_WRITE_READ_VERIFY = 4;

struct TestModeEntry {
    uint32_t code;
    const wchar_t* name;
};
constexpr size_t TEST_MODE_COUNT = 4;
extern const TestModeEntry testModeTable[TEST_MODE_COUNT];
// The code of a mode row; rows outside the table read as MODE_READ, which never writes.
uint32_t modeCodeOfRow(uint32_t row);

struct BlockSizeEntry {
    const wchar_t* label;
    uint32_t bytes;
};
constexpr size_t BLOCK_SIZE_ROWS = 16;
constexpr uint32_t MIN_BLOCK_SIZE = 1024;
constexpr uint32_t MAX_BLOCK_SIZE = 16u * 1024 * 1024;
extern const BlockSizeEntry blockSizeTable[BLOCK_SIZE_ROWS];
// First row whose size equals bytes, or -1.
int blockSizeRowOf(uint32_t bytes);

constexpr size_t TARGET_PATH_UNITS = 256; // as large as a drive entry's path
constexpr uint32_t MAX_STREAMS = 16;
// The furthest start position, in percent of the target.
constexpr uint32_t MAX_START_PERCENT = 99;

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
};
extern TestSettingsData TestSettings;

constexpr uint32_t CMD_QUIT = 1;
constexpr uint32_t CMD_STOP = 2;
constexpr uint32_t CMD_START = 3;

extern std::atomic<uint32_t> pendingCommand;
extern HANDLE commandEvent; // auto-reset: a command is waiting
extern HANDLE ackEvent;     // auto-reset: the worker has taken it
extern std::atomic<uint32_t> errorCount;

// Window side of the handshake: returns once the worker has taken the command (not when it
// has carried it out).
void SendEngineCommand(uint32_t command);

// One 500 ms slot, posted by the worker; the receiver frees it with freeTestSample.
struct TestSample {
    uint32_t kilobytes; // as the graph and the log lines count: each cycle's bytes / 1024
    int32_t percent;
    int64_t position;
    uint32_t errors;
    uint64_t bytes;     // exact
    uint32_t transfers; // transfers that moved the bytes
    uint32_t blockSize; // in force during the slot, in bytes
};
TestSample* allocTestSample();
void freeTestSample(TestSample* sample);

// Messages from the worker to the main window (wParam 0).
constexpr UINT WM_TEST_SAMPLE = WM_APP;            // lParam: TestSample*
constexpr UINT WM_BLOCK_SIZE_CHANGED = WM_APP + 2; // lParam: bytes

struct StreamSlot {
    HANDLE handle;
    OVERLAPPED overlapped;
    uint8_t* readBuffer;
    uint8_t* writeBuffer;
};
extern StreamSlot streamSlots[MAX_STREAMS];
// Side by side so that one wait covers slots 0..streamCount-1.
extern HANDLE streamEvents[MAX_STREAMS];
constexpr size_t STREAM_BUFFER_BYTES = MAX_BLOCK_SIZE;
