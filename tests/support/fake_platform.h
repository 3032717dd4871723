// A fake device and clock behind the device platform: transfers are recorded, take a
// programmable time on a clock that only moves when the device works, and may fail, pend or
// read back altered data; transfers that meet in flight over other bytes are counted. Volumes
// and control codes answer from tables, and the system's directories from the test. As on Windows, a handle transfers only what it was opened for,
// and an open must share what others hold; an open of a volume is retried as the real
// platform retries it, on the fake's clock. The engine's tests, the write-safety gate's and
// the spelling tests all use it.
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/device_platform.h"
#include "engine/engine_run.h"

struct FakeTransfer {
    bool write;
    HANDLE handle;
    int64_t offset;
    DWORD length;
    HANDLE event = nullptr; // the record's event
};

// One answer to a control code or a size call.
struct FakeAnswer {
    BOOL ok = FALSE;
    DWORD error = ERROR_INVALID_FUNCTION;
    std::vector<uint8_t> output;
};

struct FakeVolume {
    UINT type = DRIVE_FIXED;
    bool opens = true;       // false: every open fails with openError
    int failedOpens = 0;     // opens that fail with openError before one succeeds
    DWORD openError = ERROR_ACCESS_DENIED;
    bool mounted = true;
    std::vector<DWORD> extentDisks;
    // The extents query of the volume manager: a buffer too small for every extent gets the
    // header, the first extent and ERROR_MORE_DATA; one too small for one extent
    // ERROR_INSUFFICIENT_BUFFER. These make its answers go wrong.
    DWORD firstExtentsError = 0;    // the first query of this volume fails with it
    bool secondExtentsFails = false; // the second one fails with ERROR_GEN_FAILURE
    bool emptyFullAnswer = false;    // as Wine: success, the header only, no extent named
    bool locks = true;

    // What happened to it.
    int openAttempts = 0;
    int opensGranted = 0;
    int extentQueries = 0;
};

class FakePlatform : public DevicePlatform {
  public:
    // The clock counts 1/65536 ms, so that rates such as 51,200 KB per slot divide exactly.
    static constexpr uint64_t TICKS_PER_MS = 65536;
    static HANDLE targetHandle() { return reinterpret_cast<HANDLE>(uintptr_t{0x100}); }
    static HANDLE volumeHandle(int letter) {
        return reinterpret_cast<HANDLE>(uintptr_t{0x1000} + letter);
    }
    // The target opened without access, as one asks a device about itself: a handle of its
    // own, which transfers nothing and leaves the target's handle as it was.
    static HANDLE queryHandle() { return reinterpret_cast<HANDLE>(uintptr_t{0x300}); }

    // Streams on threads of their own call the fake at once: one lock keeps its state, and the
    // clock advances by each transfer's cost in turn, as a device that does one at a time.
    std::atomic<uint64_t> clock{0};
    // Ticks a transfer takes; by default 1 ms.
    std::function<uint64_t(const FakeTransfer&, size_t index)> cost;
    std::function<bool(const FakeTransfer&)> fails; // the call fails (not pending)
    DWORD failError = ERROR_IO_DEVICE;              // with this error
    int sleeps = 0;
    std::function<bool(const FakeTransfer&)> pends; // the call returns ERROR_IO_PENDING
    // Runs inside the call of every plain transfer that does not pend, with the fake's lock let
    // go: the transfer is in flight meanwhile, and transfers of other threads may begin.
    std::function<void(const FakeTransfer&)> duringCall;
    // A drive that stopped answering: the call of such a transfer does not return until
    // releaseHungTransfers, or until a cancel when cancelEndsHang, and then fails with
    // ERROR_OPERATION_ABORTED. A queued one pends and never comes back through the port until
    // then: a wait without a limit for it hangs in its turn. A test that hangs one releases it
    // before it ends.
    std::function<bool(const FakeTransfer&)> hangs;
    bool cancelEndsHang = false;
    std::atomic<int> callsHanging{0};
    std::atomic<int> cancels{0}; // cancelTransfers and cancelThreadCall, from any thread
    // Ends the calls hanging now; later ones hang again.
    void releaseHungTransfers() { ++hangReleases; }
    BOOL cancelTransfers(HANDLE handle) override;
    BOOL cancelThreadCall(HANDLE thread) override;
    std::function<void(uint8_t* data, DWORD length)> alterRead;
    // As alterRead, knowing where the read was.
    std::function<void(const FakeTransfer&, uint8_t* data)> alterReadAt;
    // Sees the bytes of every write as it lands.
    std::function<void(const FakeTransfer&, const uint8_t* data)> sawWrite;
    std::vector<uint8_t> content; // when not empty, transfers reach it
    // Where in content a transfer really lands; by default at its offset.
    std::function<int64_t(const FakeTransfer&)> place;
    // As Windows does on a handle opened without buffering, a transfer whose offset, length or
    // buffer address is not a whole number of sectors fails with ERROR_INVALID_PARAMETER.
    uint32_t sectorSize = 512;
    // Makes the device a disk of sectors of this size, and says so through its geometry.
    void useSectors(uint32_t bytes);

    int64_t size = 0; // what GetFileSize reports
    bool targetOpens = true;
    // Another open of the target while it is open: a handle of its own to the same content
    // (numbered as duplicates are), or, when false, refused as another open of a volume
    // locked for writing is.
    bool targetReopens = true;
    bool targetOpen = false; // targetHandle() handed out and not closed
    std::vector<FakeTransfer> transfers;
    bool keepTransfers = true;
    int waits = 0;
    std::vector<std::wstring> opened;
    std::vector<uint32_t> openLimits;
    std::vector<DWORD> openFlags;
    std::vector<DWORD> openAccess; // desired access of every open, in order
    std::vector<DWORD> openShares; // share mode of every open, in order
    // Access that other handles hold on every target and volume (the file system of a mounted
    // volume, another program): as on Windows, an open whose share mode does not allow it
    // fails with ERROR_SHARING_VIOLATION.
    DWORD othersAccess = GENERIC_READ | GENERIC_WRITE;
    std::vector<HANDLE> closed;
    std::vector<std::string> log; // device calls in order

    std::map<DWORD, FakeAnswer> targetControls;
    // IOCTL_STORAGE_QUERY_PROPERTY with a query, checked as Windows checks it: a query too
    // short for its kind, or a protocol-specific one whose data would not fit the output,
    // fails with ERROR_INVALID_PARAMETER. The fake knows the temperature properties and the
    // NVMe health log page; any other query fails the test. The answer, by the handle asked
    // and the property; without one the device has no sensor and says ERROR_NOT_SUPPORTED.
    std::function<FakeAnswer(HANDLE, DWORD property)> storageAnswer;
    std::vector<DWORD> storageQueries; // the property of every query that got this far
    BOOL storageQuery(HANDLE h, const void* in, DWORD inBytes, void* out, DWORD outBytes,
                      DWORD* returned) override;
    FakeAnswer totalBytes{FALSE, ERROR_PATH_NOT_FOUND, {}};
    FakeAnswer freeSpace{FALSE, ERROR_PATH_NOT_FOUND, {}}; // output: 4 DWORDs
    std::map<std::wstring, FakeAnswer> freeSpaceByPath;
    // Volume roots of file paths; by default "X:\\" for a path that starts with a letter.
    std::map<std::wstring, std::wstring> volumeRoots;
    bool filePointerWorks = false;
    DWORD fileSizeError = NO_ERROR;

    DWORD driveMask = 0;
    std::map<int, FakeVolume> volumes; // by letter index, 0 = A
    // Handles of volumes opened and not closed.
    int volumesOpen() const { return volumeHandlesOpen; }

    // Where Windows lives; null: the query fails with ERROR_ACCESS_DENIED.
    const wchar_t* windowsDirectoryAnswer = nullptr;
    const wchar_t* systemDirectoryAnswer = nullptr;
    int directoryQueries = 0;
    UINT windowsDirectory(LPWSTR buffer, UINT size) override {
        return answerDirectory(windowsDirectoryAnswer, buffer, size);
    }
    UINT systemDirectory(LPWSTR buffer, UINT size) override {
        return answerDirectory(systemDirectoryAnswer, buffer, size);
    }

    void advanceMs(uint64_t ms) { clock += ms * TICKS_PER_MS; }

    DWORD now() override { return static_cast<DWORD>(clock / TICKS_PER_MS); }
    // The latency counter runs on the same clock, in its ticks.
    uint64_t counter() override { return clock; }
    uint64_t counterFrequency() override { return TICKS_PER_MS * 1000; }
    int flushes = 0;
    BOOL flushFile(HANDLE) override {
        ++flushes;
        log.push_back("flush");
        return TRUE;
    }
    // Time passes: transfers in flight without an event end.
    void sleep(DWORD ms) override;
    BOOL readFile(HANDLE h, void* buffer, DWORD length, DWORD* done, OVERLAPPED* o) override;
    BOOL writeFile(HANDLE h, const void* buffer, DWORD length, DWORD* done, OVERLAPPED* o) override;
    BOOL overlappedResult(HANDLE h, OVERLAPPED* o, DWORD* done, BOOL wait) override;
    // Waits on a handle (a record with no event) while another transfer of the file was in
    // flight: Windows then returns when any of them ends, not necessarily this one.
    int ambiguousHandleWaits = 0;
    DWORD waitAll(DWORD count, const HANDLE* events) override;
    HANDLE openFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                    uint32_t limitMs) override;
    BOOL duplicateHandle(HANDLE source, HANDLE* target) override;
    BOOL closeHandle(HANDLE h) override;
    BOOL deviceIoControl(HANDLE h, DWORD code, void* out, DWORD outBytes, DWORD* returned) override;
    DWORD logicalDrives() override { return driveMask; }
    UINT driveType(const wchar_t* root) override;
    BOOL diskTotalBytes(const wchar_t* root, ULARGE_INTEGER* total) override;
    BOOL diskFreeSpace(const wchar_t* root, DWORD* spc, DWORD* bps, DWORD* freeClusters,
                       DWORD* totalClusters) override;
    BOOL volumePathName(const wchar_t* path, wchar_t* root, DWORD rootUnits) override;
    DWORD setFilePointer(HANDLE h, LONG distance, LONG* high, DWORD method) override;
    DWORD getFileSize(HANDLE h, DWORD* high) override;
    // What GetFileType says of the target and its duplicates.
    DWORD targetFileType = FILE_TYPE_DISK;
    DWORD fileType(HANDLE) override { return targetFileType; }
    // What the file system says of the target's storage; unknown when storageKnown is false.
    bool storageKnown = false;
    int64_t storageAllocated = 0;
    DWORD storageAttributes = 0;
    BOOL fileStorage(HANDLE, int64_t* length, int64_t* allocated, DWORD* attributes) override {
        if (!storageKnown)
            return FALSE;
        *length = size;
        *allocated = storageAllocated;
        *attributes = storageAttributes;
        return TRUE;
    }

    // Queued transfers, as strict as a completion port: every one pends, ends only when the
    // engine waits for a completion (a look that does not wait finds none), and the
    // completions come in a shuffled order.
    static HANDLE portHandle() { return reinterpret_cast<HANDLE>(uintptr_t{0x200}); }
    // As Wine does on a file: a queued transfer is carried out inside its call, which takes its
    // cost, and its completion waits in the port until the engine takes it, with no further
    // time; the port still hands them back in a shuffled order.
    bool queuedEndInCall = false;
    // When each transfer ended on the clock, by its index in transfers (UINT64_MAX: not
    // ended, or failed in its call).
    std::vector<uint64_t> transferEnds;
    // Transfers issued over a write still in flight that carries other bytes, and writes
    // issued over a transfer in flight whose bytes they change: what lands or is read there
    // is undefined on Windows, which carries out transfers in flight in any order. Reads may
    // overlap reads.
    int overlapsInFlight = 0;
    HANDLE createCompletionPort(HANDLE file) override;
    BOOL queueRead(HANDLE h, void* buffer, DWORD length, OVERLAPPED* o) override;
    BOOL queueWrite(HANDLE h, const void* buffer, DWORD length, OVERLAPPED* o) override;
    BOOL dequeueCompletion(HANDLE port, DWORD* bytes, OVERLAPPED** o, DWORD timeoutMs) override;
    bool portCreated = false;
    bool portClosed = false;
    size_t maxInFlight = 0;
    // In flight whenever the engine asked for a completion; SIZE_MAX before the first ask.
    size_t minInFlightAtDequeue = SIZE_MAX;
    // Transfers issued into a buffer that a transfer still in flight was using.
    int buffersReused = 0;
    // Records issued again while still in flight.
    int recordsReused = 0;
    size_t queuedInFlight() const { return queued.size(); }

    // Offsets of the recorded transfers of one kind, in order.
    std::vector<int64_t> offsets(bool write) const;

  private:
    std::mutex deviceLock;
    std::atomic<int> hangReleases{0};
    UINT answerDirectory(const wchar_t* directory, LPWSTR buffer, UINT size);
    HANDLE openVolume(int letter, uint32_t limitMs, bool sharesOthers);
    BOOL volumeExtents(FakeVolume& volume, void* out, DWORD outBytes, DWORD* returned);
    int volumeHandlesOpen = 0;
    struct Queued {
        FakeTransfer transfer;
        uint8_t* data;
        OVERLAPPED* record;
        size_t index; // in transfers
        bool landed;  // its data has moved already
        bool hung;        // comes back only once let go of, failed
        int releasesSeen; // hangReleases when it was issued
    };
    bool answered(const Queued& q) const { return !q.hung || hangReleases != q.releasesSeen; }
    std::vector<Queued> queued;
    // Plain overlapped transfers that returned pending, while their records say so.
    std::vector<Queued> pending;
    // Plain transfers inside their calls, while duringCall runs.
    std::vector<Queued> inCall;
    // Counts an overlap of t with what is still in flight (see overlapsInFlight).
    void noteOverlaps(const FakeTransfer& t, const uint8_t* data);
    bool changesNothing(const Queued& other, const FakeTransfer& t, const uint8_t* data);
    // content as the writes whose end the engine has taken left it.
    std::vector<uint8_t> settled;
    void settle(const FakeTransfer& t, const uint8_t* data);
    void noteEnd(const Queued& done);
    Queued inFlightEntry(const FakeTransfer& t, uint8_t* data, OVERLAPPED* o, bool landed) const;
    uint64_t shuffle = 0x243F6A8885A308D3ull;
    BOOL queueTransfer(bool write, HANDLE h, uint8_t* data, DWORD length, OVERLAPPED* o);
    // The checks Windows makes when a transfer is issued: handle, access, alignment.
    DWORD refusal(bool write, HANDLE h, const uint8_t* data, int64_t offset, DWORD length) const;
    void moveData(const FakeTransfer& t, uint8_t* data);
    BOOL transfer(bool write, HANDLE h, uint8_t* data, DWORD length, DWORD* done, OVERLAPPED* o);
    BOOL volumeControl(int letter, DWORD code, void* out, DWORD outBytes, DWORD* returned);
    // ERROR_INVALID_PARAMETER for a query Windows would refuse, NO_ERROR for a good one.
    DWORD storageQueryRefusal(const uint8_t* in, DWORD inBytes, DWORD outBytes) const;
    DWORD targetFlags = 0; // the flags the target was opened with; its duplicates share them
    // The access the target was opened with, which its duplicates share: a transfer that it
    // does not cover fails with ERROR_ACCESS_DENIED. Both until the fake is asked to open.
    DWORD targetAccess = GENERIC_READ | GENERIC_WRITE;
    HANDLE nextDuplicate = reinterpret_cast<HANDLE>(uintptr_t{0x101});
};

// Output bytes of a plain record, for FakeAnswer::output.
template <typename T> std::vector<uint8_t> bytesOf(const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(p, p + sizeof value);
}

// The run the tests drive through the engine's functions; the fake takes its record's target
// for the target and every other "\\.\X:" for a volume.
// Its shared points at engine state the test owns.
extern EngineRunState engineRun;
