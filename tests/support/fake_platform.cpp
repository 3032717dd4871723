/*
 * Implements FakePlatform, the test double behind DevicePlatform: each device call is answered
 * from fields a test sets, and what the engine did is kept in counters, logs and lists. Plain
 * transfers run through transfer(), queued ones through queueTransfer() and dequeueCompletion().
 * Both check the transfer in refusal(), charge its cost to the fake clock, count overlaps against
 * the entries still in the queued, pending and inCall lists, and copy bytes through moveData()
 * into content. settled holds content as the writes whose end the engine has taken left it, and
 * changesNothing() compares against it. The first open of the target fixes targetFlags and
 * targetAccess, which refusal() and createCompletionPort() then check.
 */
#include "fake_platform.h"

#include "common/device_temperature.h"
#include "common/target_path.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// The run whose record's target path openFile compares against, to tell the target from a "\\.\X:"
// volume.
EngineRunState engineRun;

namespace {
// Letter index to its upper-case name for log lines, e.g. 2 gives "C".
std::string letterName(int letter) {
    return std::string(1, static_cast<char>('A' + letter));
}

// Inverse of volumeHandle: 0x1000 + n for n in 0..25 gives n, e.g. 0x1003 gives 3. Any other
// handle gives -1, including the target, its duplicates, the query handle and the port.
int volumeLetter(HANDLE h) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(h);
    return value >= 0x1000 && value < 0x1000 + 26 ? static_cast<int>(value - 0x1000) : -1;
}

// What an access mask lets a handle do, generic and specific rights alike.
bool allowsRead(DWORD access) {
    // Any one of the bits is enough, so GENERIC_ALL grants both reading and writing.
    return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
}
bool allowsWrite(DWORD access) {
    return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
}
} // namespace

// Returns the first refusal in Windows' order, or NO_ERROR. targetAccess and targetFlags are
// checked whatever h is, so duplicates of the target and the target itself are held to the same
// rules.
DWORD FakePlatform::refusal(bool write, HANDLE h, const uint8_t* data, int64_t offset,
                            DWORD length) const {
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return ERROR_INVALID_HANDLE;
    // The query handle was opened with access 0, so it is refused before its access is even looked
    // at.
    if (h == queryHandle())
        return ERROR_ACCESS_DENIED;
    // Windows checks the handle's granted access before it looks at the transfer itself.
    if (!(write ? allowsWrite(targetAccess) : allowsRead(targetAccess)))
        return ERROR_ACCESS_DENIED;
    // Widened so that the offset's remainder is taken in 64 bits. With 512-byte sectors, offset
    // 1024 and length 4096 pass, while offset 100 or a buffer at an odd address fails.
    const uint64_t sector = sectorSize;
    if ((targetFlags & FILE_FLAG_NO_BUFFERING) && (uint64_t(offset) % sector || length % sector ||
                                                   reinterpret_cast<uintptr_t>(data) % sector))
        return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

// sawWrite sees a write's bytes before content changes. A transfer moves bytes only when content
// is not empty and the whole placed range fits: with 4096 bytes of content, 512 bytes at 4000 end
// at 4512 and nothing is copied. The read hooks run after the copy, or on the untouched buffer
// when there was none.
void FakePlatform::moveData(const FakeTransfer& t, uint8_t* data) {
    if (t.write && sawWrite)
        sawWrite(t, data);
    const int64_t at = place ? place(t) : t.offset;
    if (!content.empty() && at >= 0 && uint64_t(at) + t.length <= content.size()) {
        if (t.write)
            memcpy(content.data() + at, data, t.length);
        else
            memcpy(data, content.data() + at, t.length);
    }
    if (!t.write && alterRead)
        alterRead(data, t.length);
    if (!t.write && alterReadAt)
        alterReadAt(t, data);
}

// Whether the overlap of t with a transfer in flight is harmless: both write the same bytes
// there, or the one that writes puts back what the writes that have ended left there.
bool FakePlatform::changesNothing(const Queued& other, const FakeTransfer& t,
                                  const uint8_t* data) {
    // The caller has already found the two ranges overlapping, so to > from. For example, o at
    // [0,4096) and t at [2048,6144) give from 2048, to 4096, and 2048 bytes.
    const FakeTransfer& o = other.transfer;
    const int64_t from = o.offset > t.offset ? o.offset : t.offset;
    const int64_t to = o.offset + o.length < t.offset + t.length ? o.offset + o.length
                                                                 : t.offset + t.length;
    const size_t bytes = static_cast<size_t>(to - from);
    // Two writes are harmless only when they carry identical bytes over the shared range.
    if (o.write && t.write)
        return memcmp(other.data + (from - o.offset), data + (from - t.offset), bytes) == 0;
    // Taken again from content whenever the sizes differ: on first use, or after a test resized
    // content.
    if (settled.size() != content.size())
        settled = content;
    // With no content, or an overlap past its end, the case counts as an overlap.
    if (settled.empty() || uint64_t(to) > settled.size())
        return false; // what a write there changes cannot be told
    // One side reads and the other writes. The write must put back exactly what the settled writes
    // left, so the read sees the same bytes in either order.
    const uint8_t* written = o.write ? other.data + (from - o.offset) : data + (from - t.offset);
    return memcmp(written, settled.data() + from, bytes) == 0;
}

// A write whose end the engine has taken: what any later transfer meets there.
void FakePlatform::settle(const FakeTransfer& t, const uint8_t* data) {
    if (settled.size() != content.size())
        settled = content;
    // Reads change nothing here. A write reaching past settled's end is left out.
    if (t.write && !settled.empty() && uint64_t(t.offset) + t.length <= settled.size())
        memcpy(settled.data() + t.offset, data, t.length);
}

// Pending records that something marked ended (waitAll, sleep, overlappedResult) are settled first
// and then dropped, so they no longer count as in flight. At most one overlap is counted per new
// transfer. Ranges are half-open, so [0,512) and [512,1024) do not meet, and two reads never
// count.
void FakePlatform::noteOverlaps(const FakeTransfer& t, const uint8_t* data) {
    for (const Queued& p : pending)
        if (p.record->Internal != STATUS_PENDING)
            settle(p.transfer, p.data);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const Queued& p) { return p.record->Internal != STATUS_PENDING; }),
                  pending.end());
    for (const std::vector<Queued>* list : {&queued, &pending, &inCall})
        for (const Queued& other : *list) {
            const FakeTransfer& o = other.transfer;
            const bool overlap = o.offset < t.offset + t.length && t.offset < o.offset + o.length;
            if (overlap && (o.write || t.write) && !changesNothing(other, t, data)) {
                ++overlapsInFlight;
                return;
            }
        }
}

// The index is the last entry of transfers, which the callers push just before, or SIZE_MAX when
// transfers are not kept, which noteEnd ignores. releasesSeen snapshots hangReleases so that
// answered() can tell a later release. hung starts false; queueTransfer sets it.
FakePlatform::Queued FakePlatform::inFlightEntry(const FakeTransfer& t, uint8_t* data,
                                                 OVERLAPPED* o, bool landed) const {
    const size_t index = keepTransfers ? transfers.size() - 1 : SIZE_MAX;
    return Queued{t, data, o, index, landed, false, hangReleases};
}

// The order is: record, charge the clock, refuse, fail, hang, count reuse and overlaps, then run.
// So refused and failed transfers are still recorded and still cost time.
BOOL FakePlatform::transfer(bool write, HANDLE h, uint8_t* data, DWORD length, DWORD* done,
                            OVERLAPPED* o) {
    std::unique_lock<std::mutex> hold(deviceLock);
    // The two halves form one 64-bit offset: OffsetHigh 1 and Offset 0 give 4 GiB.
    const int64_t offset = (static_cast<int64_t>(o->OffsetHigh) << 32) | o->Offset;
    FakeTransfer t{write, h, offset, length, o->hEvent};
    const size_t index = transfers.size();
    if (keepTransfers)
        transfers.push_back(t);
    clock += cost ? cost(t, index) : TICKS_PER_MS;
    *done = 0;
    const DWORD refused = refusal(write, h, data, offset, length);
    if (refused != NO_ERROR) {
        SetLastError(refused);
        return FALSE;
    }
    if (fails && fails(t)) {
        SetLastError(failError);
        return FALSE;
    }
    // The lock is let go so that other threads, and the release or cancel that ends the hang, can
    // proceed. The call polls in real time until hangReleases moves past its snapshot, then fails
    // without moving any data.
    if (hangs && hangs(t)) {
        hold.unlock();
        ++callsHanging;
        const int releases = hangReleases;
        while (hangReleases == releases)
            Sleep(5);
        --callsHanging;
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    // Counts each still-pending transfer whose buffer intersects this one's, e.g. [p, p+4096) and
    // [p+2048, p+6144).
    for (const Queued& p : pending)
        if (p.record->Internal == STATUS_PENDING && data < p.data + p.transfer.length &&
            p.data < data + length)
            ++buffersReused;
    noteOverlaps(t, data);
    const bool pendsNow = pends && pends(t);
    // Marked landed, because moveData below copies its bytes in this very call even though it is
    // reported as pending.
    if (pendsNow) {
        pending.push_back(inFlightEntry(t, data, o, true));
    } else if (duringCall) {
        // Listed in inCall while the lock is released, so noteOverlaps on other threads sees it as
        // in flight. It is erased by its record once duringCall returns.
        inCall.push_back(inFlightEntry(t, data, o, false));
        hold.unlock();
        duringCall(t);
        hold.lock();
        inCall.erase(std::find_if(inCall.begin(), inCall.end(),
                                  [o](const Queued& q) { return q.record == o; }));
    }
    // A transfer that did not pend ends inside its call: its write settles and its end time is the
    // clock now.
    if (!pendsNow) {
        settle(t, data);
        noteEnd(inFlightEntry(t, data, o, true));
    }
    moveData(t, data);
    if (pendsNow) {
        // InternalHigh keeps the length for overlappedResult to report; done stays 0.
        o->Internal = STATUS_PENDING;
        o->InternalHigh = length;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    *done = length;
    return TRUE;
}

// The handle is ignored; each call is counted and always succeeds.
BOOL FakePlatform::cancelTransfers(HANDLE) {
    ++cancels;
    if (cancelEndsHang)
        releaseHungTransfers();
    return TRUE;
}

// Same as cancelTransfers: counted, and it ends hangs only when cancelEndsHang is set.
BOOL FakePlatform::cancelThreadCall(HANDLE) {
    ++cancels;
    if (cancelEndsHang)
        releaseHungTransfers();
    return TRUE;
}

BOOL FakePlatform::readFile(HANDLE h, void* buffer, DWORD length, DWORD* done, OVERLAPPED* o) {
    return transfer(false, h, static_cast<uint8_t*>(buffer), length, done, o);
}

BOOL FakePlatform::writeFile(HANDLE h, const void* buffer, DWORD length, DWORD* done,
                             OVERLAPPED* o) {
    // The const is cast away only to share transfer(); a write's buffer is only read from, and
    // sawWrite gets it as const.
    return transfer(true, h, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, done, o);
}

// A check that does not wait on a pending record fails with ERROR_IO_INCOMPLETE. A waiting one
// ends the record at once and notes its end on the clock. The entry stays in pending until the
// next transfer's noteOverlaps removes it.
BOOL FakePlatform::overlappedResult(HANDLE, OVERLAPPED* o, DWORD* done, BOOL wait) {
    std::lock_guard<std::mutex> hold(deviceLock);
    if (o->Internal == STATUS_PENDING && !wait) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // A record with no event is waited on through the file handle, so one count is added for each
    // other record still pending.
    if (o->Internal == STATUS_PENDING && !o->hEvent)
        for (const Queued& p : pending)
            if (p.record != o && p.record->Internal == STATUS_PENDING)
                ++ambiguousHandleWaits;
    for (const Queued& p : pending)
        if (p.record == o && o->Internal == STATUS_PENDING)
            noteEnd(p);
    o->Internal = 0;
    *done = static_cast<DWORD>(o->InternalHigh);
    return TRUE;
}

DWORD FakePlatform::waitAll(DWORD count, const HANDLE* events) {
    std::lock_guard<std::mutex> hold(deviceLock);
    ++waits;
    // Only the transfers whose events are awaited are known to be over when it returns.
    for (const Queued& p : pending)
        if (p.record->Internal == STATUS_PENDING && p.record->hEvent &&
            std::find(events, events + count, p.record->hEvent) != events + count)
            p.record->Internal = 0;
    // Always reports success and moves no time; end times are not noted here.
    return WAIT_OBJECT_0;
}

// Adds ms whole milliseconds to the clock: sleep(3) adds 3 * 65536 ticks.
void FakePlatform::sleep(DWORD ms) {
    std::lock_guard<std::mutex> hold(deviceLock);
    ++sleeps;
    advanceMs(ms);
    // A transfer with an event counts as over only once something waited for it, so that a
    // test sees whether the engine did.
    for (const Queued& p : pending)
        if (p.record->Internal == STATUS_PENDING && !p.record->hEvent)
            p.record->Internal = 0;
}

// Every call is recorded in the five parallel lists before any check, so refused opens show there
// too.
HANDLE FakePlatform::openFile(const wchar_t* path, DWORD access, DWORD share, DWORD, DWORD flags,
                              uint32_t limitMs) {
    opened.push_back(path);
    openLimits.push_back(limitMs);
    openFlags.push_back(flags);
    openAccess.push_back(access);
    openShares.push_back(share);
    // The share mode must allow each kind of access othersAccess holds. With othersAccess read and
    // write, FILE_SHARE_READ alone gives a sharing violation.
    const bool sharesOthers = (!allowsRead(othersAccess) || (share & FILE_SHARE_READ)) &&
                              (!allowsWrite(othersAccess) || (share & FILE_SHARE_WRITE));
    // Exactly "\\.\" followed by a letter and a colon, and not the run's target path, opens a
    // volume. The letter becomes an index counted from 'a'.
    if (wcscmp(path, engineRun.record.targetPath) != 0 && wcsncmp(path, L"\\\\.\\", 4) == 0 &&
        IsAsciiLetter(path[4]) && path[5] == L':' && path[6] == 0)
        return openVolume(FoldAZ(path[4]) - L'a', limitMs, sharesOthers);
    if (!targetOpens) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The share check comes before the access check, so even an open without access can be refused
    // for sharing.
    if (!sharesOthers) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // An open without access neither marks the target open nor changes its flags or access.
    if (access == 0)
        return queryHandle();
    if (targetOpen) {
        if (!targetReopens) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Opened as the first, or it would not share its flags and access as it does here.
        if (flags != targetFlags || access != targetAccess) {
            ADD_FAILURE() << "the target opened again with other flags or access";
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // A second open gets a fresh duplicate number, not targetHandle(), so closing it leaves
        // targetOpen set.
        HANDLE own = INVALID_HANDLE_VALUE;
        duplicateHandle(targetHandle(), &own);
        return own;
    }
    // The first open fixes the flags and access that refusal and createCompletionPort check until
    // the target is closed.
    targetFlags = flags;
    targetAccess = access;
    targetOpen = true;
    return targetHandle();
}

// A volume that is not there is not found; any other refusal is retried as the real platform
// retries it, each attempt one answer of the volume, on the fake's clock.
HANDLE FakePlatform::openVolume(int letter, uint32_t limitMs, bool sharesOthers) {
    // Logs the letter and the limit, e.g. "open C 1000". An unknown letter fails at once, without
    // retries.
    log.push_back("open " + letterName(letter) + " " + std::to_string(limitMs));
    auto found = volumes.find(letter);
    if (found == volumes.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FakeVolume& volume = found->second;
    // RetryOpen reads and sleeps on the fake clock, so waiting between attempts costs ticks, not
    // real time.
    struct FakeClock : RetryClock {
        FakePlatform* device;
        DWORD tickCount() override { return device->now(); }
        void sleep(DWORD milliseconds) override { device->advanceMs(milliseconds); }
    } clock;
    clock.device = this;
    auto attempt = [&]() -> HANDLE {
        ++volume.openAttempts;
        // Each failed attempt uses up one of failedOpens. When opens is false, attempts fail every
        // time. The sharing check comes only after those, so it cannot use up a failure.
        if (!volume.opens || volume.failedOpens > 0) {
            if (volume.failedOpens > 0)
                --volume.failedOpens;
            SetLastError(volume.openError);
            return INVALID_HANDLE_VALUE;
        }
        if (!sharesOthers) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        ++volume.opensGranted;
        ++volumeHandlesOpen;
        return volumeHandle(letter);
    };
    // The step is a hundredth of the limit, at least 1 ms: limit 1000 gives 10 ms, limit 50 gives
    // 1 ms.
    return RetryOpen(attempt, limitMs, limitMs / 100 ? limitMs / 100 : 1, clock);
}

// Every query is counted, failed ones too. On success the full length of the directory is
// returned, whatever size was.
UINT FakePlatform::answerDirectory(const wchar_t* directory, LPWSTR buffer, UINT size) {
    ++directoryQueries;
    if (!directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    CopyBounded(buffer, size, directory);
    return static_cast<UINT>(wcslen(directory));
}

// The source is ignored; duplicates are numbered 0x101, 0x102 and so on, and never reused.
BOOL FakePlatform::duplicateHandle(HANDLE, HANDLE* target) {
    *target = nextDuplicate;
    nextDuplicate = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(nextDuplicate) + 1);
    return TRUE;
}

// Always succeeds and records every close, known handle or not. Closing the target lets the next
// open fix new flags and access. Closing the port makes dequeueCompletion refuse it.
BOOL FakePlatform::closeHandle(HANDLE h) {
    closed.push_back(h);
    if (h == targetHandle())
        targetOpen = false;
    if (h == portHandle())
        portClosed = true;
    const int letter = volumeLetter(h);
    if (letter >= 0) {
        log.push_back("close " + letterName(letter));
        --volumeHandlesOpen;
    }
    return TRUE;
}

BOOL FakePlatform::volumeControl(int letter, DWORD code, void* out, DWORD outBytes,
                                 DWORD* returned) {
    // operator[] adds a default volume for a letter not in the table.
    FakeVolume& volume = volumes[letter];
    const std::string name = letterName(letter);
    switch (code) {
    case FSCTL_IS_VOLUME_MOUNTED:
        log.push_back("mounted? " + name);
        // A volume that is not mounted answers FALSE with ERROR_NOT_READY.
        if (!volume.mounted)
            SetLastError(ERROR_NOT_READY);
        return volume.mounted;
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        log.push_back("extents " + name + " " + std::to_string(outBytes));
        return volumeExtents(volume, out, outBytes, returned);
    }
    case FSCTL_LOCK_VOLUME:
        log.push_back("lock " + name);
        if (!volume.locks)
            SetLastError(ERROR_ACCESS_DENIED);
        return volume.locks;
    case FSCTL_DISMOUNT_VOLUME:
        log.push_back("dismount " + name);
        // Dismount always succeeds; only the log shows it.
        return TRUE;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL FakePlatform::volumeExtents(FakeVolume& volume, void* out, DWORD outBytes,
                                 DWORD* returned) {
    // Counted before the injected failures are checked, so those hit exactly the first and second
    // query.
    ++volume.extentQueries;
    if (volume.extentQueries == 1 && volume.firstExtentsError) {
        SetLastError(volume.firstExtentsError);
        return FALSE;
    }
    if (volume.extentQueries == 2 && volume.secondExtentsFails) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Zeroes the buffer and reports a whole record, so NumberOfDiskExtents reads 0.
    if (volume.emptyFullAnswer && outBytes >= sizeof(VOLUME_DISK_EXTENTS)) {
        memset(out, 0, outBytes);
        *returned = sizeof(VOLUME_DISK_EXTENTS);
        return TRUE;
    }
    const DWORD header = offsetof(VOLUME_DISK_EXTENTS, Extents);
    const DWORD needed =
        header + static_cast<DWORD>(volume.extentDisks.size() * sizeof(DISK_EXTENT));
    // On x64 the header is 8 bytes and each extent 24, so one record is 32 bytes. With two disks,
    // needed is 56. A 16-byte buffer fails here. A 32-byte buffer holds one extent and gets
    // ERROR_MORE_DATA with 32 returned. A 56-byte buffer gets both extents.
    if (outBytes < sizeof(VOLUME_DISK_EXTENTS) && outBytes < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memset(out, 0, outBytes);
    auto* answer = static_cast<VOLUME_DISK_EXTENTS*>(out);
    answer->NumberOfDiskExtents = static_cast<DWORD>(volume.extentDisks.size());
    // The count of extents stays the true count even when fewer of them fit.
    const size_t fits = (outBytes - header) / sizeof(DISK_EXTENT);
    for (size_t i = 0; i < volume.extentDisks.size() && i < fits; ++i)
        answer->Extents[i].DiskNumber = volume.extentDisks[i];
    if (outBytes < needed) {
        *returned = sizeof(VOLUME_DISK_EXTENTS);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    *returned = needed;
    return TRUE;
}

// Volume handles go to volumeControl. Every other handle (target, duplicate, query) is answered
// from targetControls. A lock or dismount of the target is logged even when no answer is set.
BOOL FakePlatform::deviceIoControl(HANDLE h, DWORD code, void* out, DWORD outBytes,
                                   DWORD* returned) {
    *returned = 0;
    const int letter = volumeLetter(h);
    if (letter >= 0)
        return volumeControl(letter, code, out, outBytes, returned);
    if (code == FSCTL_LOCK_VOLUME)
        log.push_back("lock target");
    if (code == FSCTL_DISMOUNT_VOLUME)
        log.push_back("dismount target");
    auto answer = targetControls.find(code);
    if (answer == targetControls.end()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    const FakeAnswer& a = answer->second;
    if (!a.ok) {
        SetLastError(a.error);
        return FALSE;
    }
    // A longer answer is cut to outBytes and still succeeds: 24 bytes into a 16-byte buffer copy
    // 16 and return 16.
    const size_t n = a.output.size() < outBytes ? a.output.size() : outBytes;
    if (n)
        memcpy(out, a.output.data(), n);
    *returned = static_cast<DWORD>(n);
    return TRUE;
}

DWORD FakePlatform::storageQueryRefusal(const uint8_t* in, DWORD inBytes, DWORD outBytes) const {
    // Just PropertyId and QueryType; the header is copied out by value, so in needs no alignment.
    constexpr DWORD headerBytes = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
    if (!in || inBytes < headerBytes)
        return ERROR_INVALID_PARAMETER;
    STORAGE_PROPERTY_QUERY header{};
    memcpy(&header, in, headerBytes);
    // An unknown property or query type also fails the test, not just the call.
    const bool temperature = header.PropertyId == StorageDeviceTemperatureProperty ||
                             header.PropertyId == StorageAdapterTemperatureProperty;
    const bool protocol = header.PropertyId == StorageDeviceProtocolSpecificProperty ||
                          header.PropertyId == StorageAdapterProtocolSpecificProperty;
    if (header.QueryType != PropertyStandardQuery || (!temperature && !protocol)) {
        ADD_FAILURE() << "the fake device has no answer to storage property "
                      << header.PropertyId << ", query type " << header.QueryType;
        return ERROR_INVALID_FUNCTION;
    }
    // Temperature queries need nothing past the header.
    if (temperature)
        return NO_ERROR;
    STORAGE_PROTOCOL_SPECIFIC_DATA data{};
    if (inBytes < headerBytes + sizeof data)
        return ERROR_INVALID_PARAMETER;
    memcpy(&data, in + headerBytes, sizeof data);
    if (data.ProtocolType != ProtocolTypeNvme || data.DataType != NVMeDataTypeLogPage ||
        data.ProtocolDataRequestValue != NVME_HEALTH_LOG_PAGE) {
        ADD_FAILURE() << "the fake device has no answer to protocol " << data.ProtocolType
                      << " data " << data.DataType << " request " << data.ProtocolDataRequestValue;
        return ERROR_INVALID_FUNCTION;
    }
    // The data lands at its offset from the protocol-specific record in the answer.
    const uint64_t needed = offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) +
                            uint64_t{data.ProtocolDataOffset} + data.ProtocolDataLength;
    if (data.ProtocolDataOffset < sizeof data || data.ProtocolDataLength < NVME_HEALTH_LOG_BYTES ||
        needed > outBytes)
        return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

// The handle is checked before the query. Only queries that pass storageQueryRefusal are added to
// storageQueries.
BOOL FakePlatform::storageQuery(HANDLE h, const void* in, DWORD inBytes, void* out,
                                DWORD outBytes, DWORD* returned) {
    *returned = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* query = static_cast<const uint8_t*>(in);
    if (const DWORD refused = storageQueryRefusal(query, inBytes, outBytes)) {
        SetLastError(refused);
        return FALSE;
    }
    STORAGE_PROPERTY_QUERY header{};
    memcpy(&header, query, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    storageQueries.push_back(header.PropertyId);
    const FakeAnswer a = storageAnswer ? storageAnswer(h, header.PropertyId)
                                       : FakeAnswer{FALSE, ERROR_NOT_SUPPORTED, {}};
    if (!a.ok) {
        SetLastError(a.error);
        return FALSE;
    }
    // Cut to outBytes without failing, as in deviceIoControl.
    const size_t n = std::min<size_t>(a.output.size(), outBytes);
    if (n)
        memcpy(out, a.output.data(), n);
    *returned = static_cast<DWORD>(n);
    return TRUE;
}

// Takes the index from the first character minus 'A', so "C:\" gives 2. A lower-case root misses
// the table and gives DRIVE_NO_ROOT_DIR.
UINT FakePlatform::driveType(const wchar_t* root) {
    auto volume = volumes.find(root[0] - L'A');
    return volume == volumes.end() ? DRIVE_NO_ROOT_DIR : volume->second.type;
}

// The root is ignored. totalBytes.output must hold at least the 8 bytes copied out.
BOOL FakePlatform::diskTotalBytes(const wchar_t*, ULARGE_INTEGER* total) {
    log.push_back("total bytes");
    if (!totalBytes.ok) {
        SetLastError(totalBytes.error);
        return FALSE;
    }
    memcpy(total, totalBytes.output.data(), sizeof *total);
    return TRUE;
}

// An answer set for this exact root wins over freeSpace. The output must hold four DWORDs in the
// order sectors per cluster, bytes per sector, free clusters, total clusters.
BOOL FakePlatform::diskFreeSpace(const wchar_t* root, DWORD* spc, DWORD* bps, DWORD* freeClusters,
                                 DWORD* totalClusters) {
    // Each wide character is narrowed to a char for the log.
    log.push_back("free space " + std::string(root, root + wcslen(root)));
    auto byPath = freeSpaceByPath.find(root);
    const FakeAnswer& a = byPath != freeSpaceByPath.end() ? byPath->second : freeSpace;
    if (!a.ok) {
        SetLastError(a.error);
        return FALSE;
    }
    DWORD values[4];
    memcpy(values, a.output.data(), sizeof values);
    *spc = values[0];
    *bps = values[1];
    *freeClusters = values[2];
    *totalClusters = values[3];
    return TRUE;
}

// An answer set for the exact path comes first. Otherwise a drive-letter path gets its own letter,
// case kept, followed by ":\"; any other path is not found.
BOOL FakePlatform::volumePathName(const wchar_t* path, wchar_t* root, DWORD rootUnits) {
    std::wstring answer;
    auto known = volumeRoots.find(path);
    if (known != volumeRoots.end())
        answer = known->second;
    else if (path[0] && path[1] == L':')
        answer = std::wstring{path[0], L':', L'\\'};
    // The terminator needs room: "C:\" needs 4 units, so a buffer of 3 fails.
    if (answer.empty() || answer.size() >= rootUnits) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    wcscpy(root, answer.c_str());
    return TRUE;
}

// Sets the alignment refusal enforces and the geometry the engine reads, so both agree on the
// sector size.
void FakePlatform::useSectors(uint32_t bytes) {
    sectorSize = bytes;
    DISK_GEOMETRY geometry{};
    geometry.BytesPerSector = bytes;
    targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] = {TRUE, 0, bytesOf(geometry)};
}

// The distance is ignored; both methods report size, told apart only in the log. A size of
// 0x100000200 gives high 1 and a return of 0x200. Clearing the error lets a caller tell a low part
// equal to INVALID_SET_FILE_POINTER from a failure.
DWORD FakePlatform::setFilePointer(HANDLE, LONG, LONG* high, DWORD method) {
    log.push_back(method == FILE_END ? "seek end" : "seek current");
    if (!filePointerWorks) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_SET_FILE_POINTER;
    }
    if (high)
        *high = static_cast<LONG>(size >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

// high must not be null here, unlike in setFilePointer.
DWORD FakePlatform::getFileSize(HANDLE, DWORD* high) {
    log.push_back("file size");
    if (fileSizeError != NO_ERROR) {
        SetLastError(fileSizeError);
        return INVALID_FILE_SIZE;
    }
    *high = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

// Empty when keepTransfers is false, since nothing was recorded.
std::vector<int64_t> FakePlatform::offsets(bool write) const {
    std::vector<int64_t> result;
    for (const FakeTransfer& t : transfers)
        if (t.write == write)
            result.push_back(t.offset);
    return result;
}

// Only targetHandle() itself is accepted, not its duplicates, and only when the first open asked
// for FILE_FLAG_OVERLAPPED.
HANDLE FakePlatform::createCompletionPort(HANDLE file) {
    if (file != targetHandle() || !(targetFlags & FILE_FLAG_OVERLAPPED)) {
        // Only a handle opened for overlapped transfers can be tied to a port.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    portCreated = true;
    portClosed = false; // a port of its own, as each one is
    return portHandle();
}

// Recorded before any check. No lock is taken. In the strict mode no time passes at issue; cost
// and end wait for dequeueCompletion. The call always returns FALSE, with ERROR_IO_PENDING once
// queued.
BOOL FakePlatform::queueTransfer(bool write, HANDLE h, uint8_t* data, DWORD length,
                                 OVERLAPPED* o) {
    const int64_t offset = (static_cast<int64_t>(o->OffsetHigh) << 32) | o->Offset;
    FakeTransfer t{write, h, offset, length, o->hEvent};
    if (keepTransfers)
        transfers.push_back(t);
    const DWORD refused = refusal(write, h, data, offset, length);
    if (refused != NO_ERROR || !portCreated) {
        SetLastError(refused != NO_ERROR ? refused : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reuse is counted only against queued entries; a record counts when the same OVERLAPPED is
    // issued again while still queued.
    for (const Queued& q : queued) {
        if (data < q.data + q.transfer.length && q.data < data + length)
            ++buffersReused;
        if (q.record == o)
            ++recordsReused;
    }
    noteOverlaps(t, data);
    // Carried out in its call, a transfer that fails is one that never lands.
    const bool failing = queuedEndInCall && fails && fails(t);
    queued.push_back(inFlightEntry(t, data, o, queuedEndInCall && !failing));
    queued.back().hung = hangs && hangs(t);
    // In the mode that ends in the call, the cost is charged and the end noted now, so taking the
    // completion later adds no time.
    if (queuedEndInCall) {
        clock += cost ? cost(t, 0) : TICKS_PER_MS;
        if (!failing)
            moveData(t, data);
        noteEnd(queued.back());
    }
    if (queued.size() > maxInFlight)
        maxInFlight = queued.size();
    o->Internal = STATUS_PENDING;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL FakePlatform::queueRead(HANDLE h, void* buffer, DWORD length, OVERLAPPED* o) {
    return queueTransfer(false, h, static_cast<uint8_t*>(buffer), length, o);
}

BOOL FakePlatform::queueWrite(HANDLE h, const void* buffer, DWORD length, OVERLAPPED* o) {
    return queueTransfer(true, h, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, o);
}

// Strict mode: nothing is ready without a wait, cost and end time are charged when a completion is
// taken, and failure is decided then. In the mode that ends in the call, all of that happened at
// issue.
BOOL FakePlatform::dequeueCompletion(HANDLE port, DWORD* bytes, OVERLAPPED** o,
                                     DWORD timeoutMs) {
    *bytes = 0;
    *o = nullptr;
    if (port != portHandle() || portClosed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (queued.size() < minInFlightAtDequeue)
        minInFlightAtDequeue = queued.size();
    auto answers = [&] {
        std::vector<size_t> ready;
        for (size_t i = 0; i < queued.size(); ++i)
            if (answered(queued[i]))
                ready.push_back(i);
        return ready;
    };
    std::vector<size_t> ready = answers();
    // An unbounded wait with only hung entries polls in real time until a release. With nothing
    // queued at all, it falls through to WAIT_TIMEOUT without moving the clock.
    if (ready.empty() && !queued.empty() && timeoutMs == INFINITE) {
        ++callsHanging;
        while ((ready = answers()).empty())
            Sleep(5);
        --callsHanging;
    }
    // Without a wait, only a transfer that ended already can be taken.
    if (ready.empty() || (timeoutMs == 0 && !queuedEndInCall)) {
        // A bounded wait that takes nothing still costs its full timeout on the fake clock.
        if (timeoutMs != INFINITE)
            advanceMs(timeoutMs);
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    // Steps a 64-bit linear congruential state from its fixed seed, so completions come in a
    // scrambled order that is the same on every run. With three ready entries, (shuffle >> 33) % 3
    // picks one.
    shuffle = shuffle * 6364136223846793005ull + 1442695040888963407ull;
    const size_t pick = ready[static_cast<size_t>((shuffle >> 33) % ready.size())];
    const Queued done = queued[pick];
    queued.erase(queued.begin() + static_cast<ptrdiff_t>(pick));
    if (!queuedEndInCall) {
        clock += cost ? cost(done.transfer, 0) : TICKS_PER_MS;
        noteEnd(done);
    }
    *o = done.record;
    done.record->Internal = 0;
    // *o is already set, so the caller learns which record was aborted.
    if (done.hung) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    // In the mode that ends in the call, a transfer failed exactly when its data never landed. In
    // strict mode, fails is asked now.
    if (queuedEndInCall ? !done.landed : fails && fails(done.transfer)) {
        SetLastError(failError);
        return FALSE;
    }
    if (!done.landed)
        moveData(done.transfer, done.data);
    settle(done.transfer, done.data);
    *bytes = done.transfer.length;
    return TRUE;
}

// Entries with no recorded index are ignored. Gaps are filled with UINT64_MAX: index 5 with two
// ends known grows the list to six, with 2 to 4 unended. A later note for the same index
// overwrites it.
void FakePlatform::noteEnd(const Queued& done) {
    if (done.index == SIZE_MAX)
        return;
    if (transferEnds.size() <= done.index)
        transferEnds.resize(done.index + 1, UINT64_MAX);
    transferEnds[done.index] = clock;
}
