#include "engine/target.h"

#include "common/text.h"
#include "engine/test_state.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>

std::vector<HANDLE> lockedVolumes;

namespace {

constexpr DWORD TARGET_FLAGS =
    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN;
constexpr uint32_t TARGET_OPEN_LIMIT_MS = 10000;
constexpr uint32_t VOLUME_OPEN_LIMIT_MS = 1000;
constexpr size_t EXTENT_HEADER_BYTES = offsetof(VOLUME_DISK_EXTENTS, Extents);

bool overlappedTarget;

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

Step sizeFromVolumeRoot(EnginePlatform& platform, HANDLE handle, wchar_t letter, int64_t& result) {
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
Step sizeFromControl(EnginePlatform& platform, HANDLE handle, DWORD code,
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

bool isVolumePath(const wchar_t* path) {
    // Each unit is checked before the next is read: a short path ends at its NUL.
    for (int i = 0; i < 5; ++i)
        if (path[i] == 0)
            return false;
    return path[5] == L':';
}

bool isDevicePath(const wchar_t* path) {
    return wcsncmp(path, L"\\\\.\\", 4) == 0;
}

DWORD accessForMode(uint32_t code) {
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

void lockAndDismount(EnginePlatform& platform, HANDLE handle) {
    DWORD returned = 0;
    if (platform.deviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, &returned))
        platform.deviceIoControl(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, &returned);
}

// The extent list of a volume, or an empty vector. A volume spread over several disks answers
// the first, one-extent call with ERROR_MORE_DATA; it is sized from its count so that such a
// volume is still found on the disk under test.
std::vector<uint8_t> volumeExtents(EnginePlatform& platform, HANDLE volume) {
    std::vector<uint8_t> first(sizeof(VOLUME_DISK_EXTENTS));
    DWORD returned = 0;
    BOOL ok = platform.deviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, first.data(),
                                       static_cast<DWORD>(first.size()), &returned);
    const DWORD error = ok ? NO_ERROR : GetLastError();
    if (!(ok || error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) || returned == 0)
        return {};
    size_t bytes = returned;
    if (returned >= sizeof(DWORD)) {
        DWORD count = 0;
        memcpy(&count, first.data(), sizeof count);
        const size_t needed = EXTENT_HEADER_BYTES + size_t{count} * sizeof(DISK_EXTENT);
        if (count <= 4096 && needed > bytes)
            bytes = needed;
    }
    std::vector<uint8_t> extents(bytes);
    returned = 0;
    if (!platform.deviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, extents.data(),
                                  static_cast<DWORD>(extents.size()), &returned))
        return {};
    extents.resize(returned < bytes ? returned : bytes);
    return extents;
}

// Tries the lock once for every extent on the disk until one succeeds; only extents fully
// returned count. True when the list took ownership of the volume handle.
bool lockIfOnDisk(EnginePlatform& platform, HANDLE volume, const std::vector<uint8_t>& extents,
                  uint32_t disk) {
    if (extents.size() < EXTENT_HEADER_BYTES)
        return false;
    DWORD count = 0;
    memcpy(&count, extents.data(), sizeof count);
    for (DWORD i = 0; i < count; ++i) {
        const size_t at = EXTENT_HEADER_BYTES + size_t{i} * sizeof(DISK_EXTENT);
        if (at + sizeof(DISK_EXTENT) > extents.size())
            return false;
        DISK_EXTENT extent;
        memcpy(&extent, extents.data() + at, sizeof extent);
        DWORD returned = 0;
        if (extent.DiskNumber != disk ||
            !platform.deviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, &returned))
            continue;
        lockedVolumes.push_back(volume);
        platform.deviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, &returned);
        return true;
    }
    return false;
}

bool lockVolumeOfDisk(EnginePlatform& platform, HANDLE volume, uint32_t disk) {
    DWORD returned = 0;
    if (!platform.deviceIoControl(volume, FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, &returned))
        return false;
    return lockIfOnDisk(platform, volume, volumeExtents(platform, volume), disk);
}

} // namespace

bool targetIsOverlapped() {
    return overlappedTarget;
}

uint32_t usedStreamCount() {
    const uint32_t n = TestSettings.streamCount;
    return n == 0 ? 1 : (n < MAX_STREAMS ? n : MAX_STREAMS);
}

int64_t queryTargetSize(HANDLE handle, const wchar_t* path) {
    return queryTargetSize(enginePlatform(), handle, path);
}

int64_t queryTargetSize(EnginePlatform& platform, HANDLE handle, const wchar_t* path) {
    DWORD returned = 0;
    platform.deviceIoControl(handle, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, &returned);

    int64_t size = 0;
    Step step = Step::Next;
    if (path && isVolumePath(path))
        step = sizeFromVolumeRoot(platform, handle, path[4], size);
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

    DWORD high = 0;
    const DWORD low = platform.getFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (static_cast<int64_t>(high) << 32) | low;
}

uint32_t querySectorSize(HANDLE handle) {
    EnginePlatform& platform = enginePlatform();
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    // A sector size of 0 would divide by zero when the start position is placed.
    if (platform.deviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry,
                                 &returned) &&
        geometry.BytesPerSector != 0)
        return geometry.BytesPerSector;

    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    const wchar_t* path = TestSettings.targetPath;
    if (platform.diskFreeSpace(path, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    // A file lives on a volume: its transfers must be whole sectors of that volume.
    wchar_t root[MAX_PATH + 1];
    if (!isDevicePath(path) && platform.volumePathName(path, root, MAX_PATH + 1) &&
        platform.diskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    if (isDevicePath(path) && isVolumePath(path) &&
        platform.diskFreeSpace(path + 4, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &totalClusters) &&
        bytesPerSector != 0)
        return bytesPerSector;
    return 512;
}

void lockDiskVolumes(uint32_t disk) {
    EnginePlatform& platform = enginePlatform();
    const DWORD drives = platform.logicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(drives & (1u << letter)))
            continue;
        const wchar_t name = static_cast<wchar_t>(L'A' + letter);
        wchar_t volumePath[] = L"\\\\.\\_:";
        volumePath[4] = name;
        wchar_t root[16];
        FormatBounded(root, 16, L"%c:\\", name);
        // A network drive gets a single attempt: it cannot lie on the disk anyway.
        const uint32_t limit = platform.driveType(root) == DRIVE_REMOTE ? 0 : VOLUME_OPEN_LIMIT_MS;
        HANDLE volume =
            platform.openFile(volumePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, TARGET_FLAGS, limit);
        if (volume == INVALID_HANDLE_VALUE)
            continue;
        if (!lockVolumeOfDisk(platform, volume, disk))
            platform.closeHandle(volume);
    }
}

void openTarget() {
    EnginePlatform& platform = enginePlatform();
    const uint32_t code = modeCodeOfRow(TestSettings.modeIndex);
    const uint32_t streams = usedStreamCount();
    // With one stream each call returns when its transfer is over; with several, the streams
    // must be in flight together, which only an overlapped handle allows.
    overlappedTarget = streams > 1;
    const DWORD flags = TARGET_FLAGS | (overlappedTarget ? FILE_FLAG_OVERLAPPED : 0);
    const wchar_t* path = TestSettings.targetPath;
    HANDLE target = platform.openFile(path, accessForMode(code), FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OPEN_EXISTING, flags, TARGET_OPEN_LIMIT_MS);
    streamSlots[0].handle = target;
    if (target == INVALID_HANDLE_VALUE)
        return;

    if (code != MODE_READ && isDevicePath(path)) {
        if (wcsncmp(path + 4, L"PHYSICALDRIVE", 13) == 0)
            lockDiskVolumes(static_cast<uint32_t>(parseDecimal(path + 17)));
        lockAndDismount(platform, target);
    }

    for (uint32_t i = 1; i < streams; ++i) {
        HANDLE duplicate = INVALID_HANDLE_VALUE;
        if (!platform.duplicateHandle(target, &duplicate))
            duplicate = INVALID_HANDLE_VALUE;
        streamSlots[i].handle = duplicate;
    }
}

void closeTarget() {
    EnginePlatform& platform = enginePlatform();
    while (!lockedVolumes.empty()) {
        platform.closeHandle(lockedVolumes.back());
        lockedVolumes.pop_back();
    }
    const uint32_t streams = usedStreamCount();
    for (uint32_t i = streams; i-- > 0;) {
        HANDLE& handle = streamSlots[i].handle;
        // A slot never opened (zero at load) counts as closed too.
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            platform.closeHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}
