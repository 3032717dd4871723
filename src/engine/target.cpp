#include "engine/target.h"

#include "common/target_path.h"
#include "common/text.h"
#include "engine/engine_run.h"
#include "engine/queued_transfers.h"
#include "engine/transfer_loop.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t TARGET_OPEN_LIMIT_MS = 10000;
constexpr uint32_t VOLUME_OPEN_LIMIT_MS = 1000;
// Entries of Wine's table of file descriptors in one cache line (see openTarget).
constexpr uint32_t HANDLES_PER_CACHE_LINE = 8;

// One step of the size query: a size, "stop: not ready", or "try the next step".
enum class Step { Found, NotReady, Next };

Step judge(BOOL ok, int64_t size, int64_t& result) {
    if (!ok)
        return GetLastError() == ERROR_NOT_READY ? Step::NotReady : Step::Next;
    if (size == 0)
        return Step::Next;
    result = size;
    return Step::Found;
}

Step sizeFromVolumeRoot(DevicePlatform& platform, HANDLE handle, wchar_t letter, int64_t& result) {
    wchar_t root[4] = {letter, L':', L'\\', 0};
    ULARGE_INTEGER total{};
    BOOL ok = platform.diskTotalBytes(root, &total);
    Step step = judge(ok, static_cast<int64_t>(total.QuadPart), result);
    if (step != Step::Next)
        return step;

    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    ok = platform.diskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                &totalClusters);
    step =
        judge(ok, static_cast<int64_t>(sectorsPerCluster) * bytesPerSector * totalClusters, result);
    if (step != Step::Next)
        return step;

    // A high part on the first call too, so that a volume past 4 GB is not taken for a failure.
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = platform.setFilePointer(handle, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return GetLastError() == ERROR_NOT_READY ? Step::NotReady : Step::Next;
    high = 0;
    low = platform.setFilePointer(handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER)
        return Step::Next;
    return judge(TRUE, (static_cast<int64_t>(high) << 32) | low, result);
}

template <typename Output>
Step sizeFromControl(DevicePlatform& platform, HANDLE handle, DWORD code,
                     int64_t (*extract)(const Output&), int64_t& result) {
    Output output{};
    DWORD returned = 0;
    BOOL ok = platform.deviceIoControl(handle, code, &output, sizeof output, &returned);
    return judge(ok, ok ? extract(output) : 0, result);
}

int64_t lengthOf(const GET_LENGTH_INFORMATION& info) {
    return info.Length.QuadPart;
}
int64_t lengthOf(const PARTITION_INFORMATION_EX& info) {
    return info.PartitionLength.QuadPart;
}
int64_t lengthOf(const PARTITION_INFORMATION& info) {
    return info.PartitionLength.QuadPart;
}
int64_t lengthOf(const DISK_GEOMETRY& geometry) {
    return geometry.Cylinders.QuadPart * geometry.TracksPerCylinder * geometry.SectorsPerTrack *
           geometry.BytesPerSector;
}

int64_t fileSize(DevicePlatform& platform, HANDLE handle) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = platform.getFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (static_cast<int64_t>(high) << 32) | low;
}

void lockAndDismount(DevicePlatform& platform, HANDLE handle) {
    DWORD returned = 0;
    if (platform.deviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, &returned))
        platform.deviceIoControl(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, &returned);
}

// Locks the volume once for the first of its extents that lies on the disk. True when the
// list took ownership of the volume handle.
bool lockVolumeOfDisk(EngineRunState& run, DevicePlatform& platform, HANDLE volume,
                      uint32_t disk) {
    DWORD returned = 0;
    if (!platform.deviceIoControl(volume, FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, &returned))
        return false;
    const std::vector<DISK_EXTENT> extents =
        ReadVolumeExtents([&](void* out, DWORD outBytes, DWORD* answered) {
            return platform.deviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, out,
                                            outBytes, answered);
        });
    for (const DISK_EXTENT& extent : extents) {
        if (extent.DiskNumber != disk ||
            !platform.deviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, &returned))
            continue;
        run.lockedVolumes.push_back(volume);
        platform.deviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, &returned);
        return true;
    }
    return false;
}

} // namespace

DWORD AccessForMode(uint32_t code) {
    switch (code) {
    case MODE_WRITE:
        return GENERIC_WRITE;
    case MODE_WRITE_READ:
    case MODE_WRITE_READ_VERIFY:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

uint32_t StorageWarningsOf(int64_t length, int64_t allocated, DWORD attributes) {
    const bool compressed = (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
    // A compressed file is allocated less than its length as well: that is its compression.
    const bool sparse = (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0 ||
                        (!compressed && allocated >= 0 && allocated < length);
    return (sparse ? STORAGE_SPARSE : 0) | (compressed ? STORAGE_COMPRESSED : 0);
}

DWORD CheckTargetForRun(DevicePlatform& platform, const wchar_t* path, uint32_t modeCode,
                        uint32_t limitMs, RetryClock& clock, int64_t* size,
                        uint32_t* storageWarnings) {
    if (storageWarnings)
        *storageWarnings = 0;
    const TargetName name = ClassifyTargetPath(path, TARGET_PATH_UNITS);
    if (name.kind == TargetKind::OTHER_DEVICE)
        return ERROR_FILE_NOT_FOUND;
    HANDLE target = RetryOpen(
        [&] {
            return platform.openFile(path, AccessForMode(modeCode), TARGET_SHARE_MODE,
                                     OPEN_EXISTING, TARGET_OPEN_FLAGS, 0);
        },
        limitMs, limitMs / 100, clock);
    if (target == INVALID_HANDLE_VALUE || target == nullptr)
        return GetLastError() != NO_ERROR ? GetLastError() : ERROR_OPEN_FAILED;
    DWORD result = NO_ERROR;
    // A file name that reached a port, a pipe or a console is no file to test.
    if (name.kind == TargetKind::FILE && platform.fileType(target) != FILE_TYPE_DISK)
        result = ERROR_FILE_NOT_FOUND;
    else
        *size = queryTargetSize(platform, target, path);
    int64_t length = 0, allocated = 0;
    DWORD attributes = 0;
    if (result == NO_ERROR && storageWarnings && name.kind == TargetKind::FILE &&
        platform.fileStorage(target, &length, &allocated, &attributes))
        *storageWarnings = StorageWarningsOf(length, allocated, attributes);
    platform.closeHandle(target);
    return result;
}

uint32_t usedStreamCount(const RunRecord& record) {
    const uint32_t n = record.streamCount;
    return n == 0 ? 1 : (n < MAX_STREAMS ? n : MAX_STREAMS);
}

int64_t queryTargetSize(HANDLE handle, const wchar_t* path) {
    return queryTargetSize(devicePlatform(), handle, path);
}

int64_t queryTargetSize(DevicePlatform& platform, HANDLE handle, const wchar_t* path) {
    const TargetName name = ClassifyTargetPath(path);
    // A file is measured as itself: asked as a device, a file on a volume could answer with
    // the size of the whole volume, and a write test would grow the file towards it.
    if (name.kind == TargetKind::FILE)
        return fileSize(platform, handle);

    DWORD returned = 0;
    platform.deviceIoControl(handle, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, &returned);

    int64_t size = 0;
    Step step = Step::Next;
    if (name.kind == TargetKind::VOLUME)
        step = sizeFromVolumeRoot(platform, handle, name.letter, size);
    if (step == Step::Next)
        step = sizeFromControl<GET_LENGTH_INFORMATION>(platform, handle, IOCTL_DISK_GET_LENGTH_INFO,
                                                       lengthOf, size);
    if (step == Step::Next)
        step = sizeFromControl<PARTITION_INFORMATION_EX>(
            platform, handle, IOCTL_DISK_GET_PARTITION_INFO_EX, lengthOf, size);
    if (step == Step::Next)
        step = sizeFromControl<PARTITION_INFORMATION>(
            platform, handle, IOCTL_DISK_GET_PARTITION_INFO, lengthOf, size);
    if (step == Step::Next)
        step = sizeFromControl<DISK_GEOMETRY>(platform, handle, IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                              lengthOf, size);
    if (step == Step::Found)
        return size;
    if (step == Step::NotReady)
        return 0;

    return fileSize(platform, handle);
}

uint32_t querySectorSize(const EngineRunState& run, HANDLE handle) {
    DevicePlatform& platform = devicePlatform();
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    // A sector size of 0 would divide by zero when the start position is placed.
    if (platform.deviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry,
                                 &returned) &&
        geometry.BytesPerSector != 0)
        return geometry.BytesPerSector;

    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    const wchar_t* path = run.record.targetPath;
    if (platform.diskFreeSpace(path, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    const TargetKind kind = ClassifyTargetPath(path, TARGET_PATH_UNITS).kind;
    // A file lives on a volume: its transfers must be whole sectors of that volume.
    wchar_t root[MAX_PATH + 1];
    if (kind == TargetKind::FILE && platform.volumePathName(path, root, MAX_PATH + 1) &&
        platform.diskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    if (kind == TargetKind::VOLUME &&
        platform.diskFreeSpace(path + DEVICE_PREFIX_UNITS, &sectorsPerCluster, &bytesPerSector,
                               &freeClusters, &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    return 512;
}

void lockDiskVolumes(EngineRunState& run, uint32_t disk) {
    DevicePlatform& platform = devicePlatform();
    const DWORD drives = platform.logicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(drives & (1u << letter)))
            continue;
        const wchar_t name = static_cast<wchar_t>(L'A' + letter);
        wchar_t volumePath[] = L"\\\\.\\_:";
        volumePath[DEVICE_PREFIX_UNITS] = name;
        wchar_t root[16];
        FormatBounded(root, 16, L"%c:\\", name);
        // A network drive gets a single attempt: it cannot lie on the disk anyway.
        const uint32_t limit = platform.driveType(root) == DRIVE_REMOTE ? 0 : VOLUME_OPEN_LIMIT_MS;
        HANDLE volume = platform.openFile(volumePath, GENERIC_READ, TARGET_SHARE_MODE,
                                          OPEN_EXISTING, TARGET_OPEN_FLAGS, limit);
        if (volume == INVALID_HANDLE_VALUE)
            continue;
        if (!lockVolumeOfDisk(run, platform, volume, disk))
            platform.closeHandle(volume);
    }
}

namespace {

// Another open of the target for a stream of its own, in one attempt: anything that stands in
// the way (a sharing refusal, a name that now reaches something else) leaves the stream to a
// duplicate of the first handle.
HANDLE openStreamOwn(DevicePlatform& platform, const wchar_t* path, uint32_t code, DWORD flags,
                     TargetKind kind) {
    HANDLE own = platform.openFile(path, AccessForMode(code), TARGET_SHARE_MODE, OPEN_EXISTING,
                                   flags, 0);
    if (own != INVALID_HANDLE_VALUE && kind == TargetKind::FILE &&
        platform.fileType(own) != FILE_TYPE_DISK) {
        platform.closeHandle(own);
        own = INVALID_HANDLE_VALUE;
    }
    return own;
}

} // namespace

void openTarget(EngineRunState& run) {
    DevicePlatform& platform = devicePlatform();
    const uint32_t code = modeCodeOfRow(run.record.modeIndex);
    const uint32_t streams = usedStreamCount(run.record);
    // Several streams, or several transfers of one, must be in flight together, which only an
    // overlapped handle allows. One transfer at a time goes on one too: a positional call on a
    // synchronous handle also moves the file's position, which costs Wine a seek of its own,
    // and on Windows a transfer that pends is awaited on the handle in one more call.
    run.overlappedTarget = true;
    const DWORD flags = TARGET_OPEN_FLAGS | FILE_FLAG_OVERLAPPED;
    const wchar_t* path = run.record.targetPath;
    const TargetName name = ClassifyTargetPath(path, TARGET_PATH_UNITS);
    // A name that reaches some other device is never opened: the gate refuses to write to it
    // and nothing would tell what a read of it measures.
    if (name.kind == TargetKind::OTHER_DEVICE) {
        run.shared->slots[0].handle = INVALID_HANDLE_VALUE;
        return;
    }
    HANDLE target = platform.openFile(path, AccessForMode(code), TARGET_SHARE_MODE, OPEN_EXISTING,
                                      flags, TARGET_OPEN_LIMIT_MS);
    if (target != INVALID_HANDLE_VALUE && name.kind == TargetKind::FILE &&
        platform.fileType(target) != FILE_TYPE_DISK) {
        // A file name that reached a port, a pipe or a console: not found, as far as a test
        // of files goes.
        platform.closeHandle(target);
        target = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    run.shared->slots[0].handle = target;
    if (target == INVALID_HANDLE_VALUE)
        return;

    if (code != MODE_READ &&
        (name.kind == TargetKind::VOLUME || name.kind == TargetKind::PHYSICAL_DISK)) {
        if (name.kind == TargetKind::PHYSICAL_DISK)
            lockDiskVolumes(run, name.disk);
        lockAndDismount(platform, target);
    }

    // Under Wine every transfer reads its handle's entry in a table of file descriptors with a
    // locked instruction, eight entries to a cache line: streams whose handles lay side by side
    // would wrest that line from one another's processor at every transfer. So each stream's
    // handle comes eight after the one before, the handles between them closed once all are
    // made (closed at once, they would be handed out again). On Windows this changes nothing.
    //
    // Duplicates share one open file of the host, and Linux counts every call of every thread
    // on it in one place: streams reading side by side would take turns at that count. So a
    // stream that reads on a thread of its own opens the target itself, where nothing stands in
    // the way. A write keeps to the file object whose path was checked, a volume locked for
    // writing admits no other open, and a queue ties one file object to its port.
    const bool opensPerStream = code == MODE_READ && run.queue.depth <= 1;
    std::vector<HANDLE> between;
    for (uint32_t i = 1; i < streams; ++i) {
        for (uint32_t k = 1; k < HANDLES_PER_CACHE_LINE; ++k) {
            HANDLE spacer = INVALID_HANDLE_VALUE;
            if (platform.duplicateHandle(target, &spacer))
                between.push_back(spacer);
        }
        HANDLE own = opensPerStream ? openStreamOwn(platform, path, code, flags, name.kind)
                                    : INVALID_HANDLE_VALUE;
        if (own == INVALID_HANDLE_VALUE && !platform.duplicateHandle(target, &own))
            own = INVALID_HANDLE_VALUE;
        run.shared->slots[i].handle = own;
    }
    for (HANDLE spacer : between)
        platform.closeHandle(spacer);
}

void closeTarget(EngineRunState& run) {
    DevicePlatform& platform = devicePlatform();
    EndStreamThreads(run);
    CloseTransferQueue(run);
    std::vector<HANDLE>& locked = run.lockedVolumes;
    while (!locked.empty()) {
        platform.closeHandle(locked.back());
        locked.pop_back();
    }
    // Every slot: a later run may use fewer streams than the one that opened them.
    const uint32_t streams = MAX_STREAMS;
    for (uint32_t i = streams; i-- > 0;) {
        HANDLE& handle = run.shared->slots[i].handle;
        // A slot never opened (zero at load) counts as closed too.
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            platform.closeHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}
