#include "safety/write_guard.h"

#include "common/text.h"
#include "engine/test_state.h"

#include <winioctl.h>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

const wchar_t REFUSAL_TEXT[] = L"Write tests on drives containg Windows are not possible";
const wchar_t REFUSAL_CAPTION[] = L"ERROR";
const wchar_t WARNING_CAPTION[] = L"WARNING";

namespace {

const wchar_t DEVICE_PREFIX[] = L"\\\\.\\";
constexpr size_t DEVICE_PREFIX_UNITS = 4;
const wchar_t DISK_PREFIX[] = L"PHYSICALDRIVE";
constexpr size_t DISK_PREFIX_UNITS = 13;

const wchar_t WARNING_TEMPLATE[] =
    L"Questo canceller\u00e0 tutti i contenuti di \"<drive_name>\".\r\n"
    L"Sicuro di voler continuare?";
// Room for the whole template and the longest target path: the user must see in full what is
// about to be destroyed.
constexpr size_t WARNING_TEXT_UNITS = 148 + TARGET_PATH_UNITS;

constexpr size_t DIRECTORY_UNITS = 260;
constexpr DWORD VOLUME_OPEN_BUDGET_MS = 100;
constexpr DWORD MAX_EXTENTS = 1024;

bool isSlash(wchar_t c) {
    return c == L'\\' || c == L'/';
}
bool isDevicePath(const wchar_t* path) {
    return wcsncmp(path, DEVICE_PREFIX, DEVICE_PREFIX_UNITS) == 0;
}

// Disk numbers are 32-bit; anything longer or with other characters is not a disk we know.
bool readDiskNumber(const wchar_t* digits, DWORD* number) {
    uint64_t value = 0;
    size_t count = 0;
    for (; digits[count]; ++count) {
        if (digits[count] < L'0' || digits[count] > L'9' || count == 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(digits[count] - L'0');
    }
    if (count == 0 || value > 0xFFFFFFFFull)
        return false;
    *number = static_cast<DWORD>(value);
    return true;
}

wchar_t upper(wchar_t c) {
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

HANDLE openVolumeForScan(const wchar_t* name) {
    return CreateFileW(
        name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

BOOL queryVolumeDiskExtents(HANDLE volume, void* out, DWORD size, DWORD* returned) {
    return DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, size,
                           returned, nullptr);
}

void closeHandle(HANDLE volume) {
    CloseHandle(volume);
}

int showMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    return MessageBoxW(owner, text, caption, type);
}

// A volume that is busy (being locked, being mounted) may refuse an open for a moment; one that
// does not exist never will.
HANDLE openVolumeWithin100ms(const wchar_t* name) {
    DWORD start = WriteGuardSystem.tickCount();
    for (;;) {
        HANDLE volume = WriteGuardSystem.openVolume(name);
        if (volume != INVALID_HANDLE_VALUE && volume != nullptr)
            return volume;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME)
            return INVALID_HANDLE_VALUE;
        WriteGuardSystem.sleep(1);
        if (static_cast<int32_t>(start + VOLUME_OPEN_BUDGET_MS - WriteGuardSystem.tickCount()) <= 0)
            return INVALID_HANDLE_VALUE;
    }
}

constexpr DWORD EXTENTS_HEADER_BYTES = offsetof(VOLUME_DISK_EXTENTS, Extents);

// The size the second request needs, or 0 when the first answer leaves it unknown. A volume
// spanning several extents answers the one-extent buffer with ERROR_MORE_DATA and its count.
DWORD extentsAnswerBytes(HANDLE volume) {
    VOLUME_DISK_EXTENTS first = {};
    DWORD returned = 0;
    if (WriteGuardSystem.queryDiskExtents(volume, &first, sizeof first, &returned))
        return returned;
    DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER)
        return returned;
    if (error == ERROR_MORE_DATA && returned >= sizeof(DWORD) &&
        first.NumberOfDiskExtents <= MAX_EXTENTS)
        return EXTENTS_HEADER_BYTES + first.NumberOfDiskExtents * sizeof(DISK_EXTENT);
    return 0;
}

// True unless the answer names at least one extent and none of them is on disk.
bool extentsReachDisk(HANDLE volume, DWORD disk) {
    DWORD bytes = extentsAnswerBytes(volume);
    if (bytes < EXTENTS_HEADER_BYTES + sizeof(DISK_EXTENT))
        return true;
    auto* answer = static_cast<VOLUME_DISK_EXTENTS*>(calloc(1, bytes));
    if (!answer)
        return true;
    DWORD returned = 0;
    bool onDisk = true;
    if (WriteGuardSystem.queryDiskExtents(volume, answer, bytes, &returned) &&
        returned >= EXTENTS_HEADER_BYTES && returned <= bytes) {
        DWORD count = answer->NumberOfDiskExtents;
        // An answer that names no extent, or more than it carries, decides nothing.
        if (count > 0 && count <= (returned - EXTENTS_HEADER_BYTES) / sizeof(DISK_EXTENT)) {
            onDisk = false;
            for (DWORD i = 0; i < count && !onDisk; ++i)
                onDisk = answer->Extents[i].DiskNumber == disk;
        }
    }
    free(answer);
    return onDisk;
}

bool volumeOnDisk(wchar_t letter, DWORD disk) {
    wchar_t name[8];
    FormatBounded(name, 8, L"\\\\.\\%c:", letter);
    HANDLE volume = openVolumeWithin100ms(name);
    if (volume == INVALID_HANDLE_VALUE)
        return true;
    bool onDisk = extentsReachDisk(volume, disk);
    WriteGuardSystem.closeVolume(volume);
    return onDisk;
}

// A path that fills its whole field has no terminator: nothing about it can be trusted.
TargetKind currentTargetKind() {
    if (wcsnlen(TestSettings.targetPath, TARGET_PATH_UNITS) == TARGET_PATH_UNITS)
        return TargetKind::OTHER_DEVICE;
    return ClassifyTarget(TestSettings.targetPath);
}

// True refuses. A failed query passes: the other directory still decides, and only when both
// fail does the test go on unchecked.
bool directoryOnTarget(UINT(WINAPI* query)(LPWSTR, UINT)) {
    wchar_t directory[DIRECTORY_UNITS] = {};
    UINT length = query(directory, DIRECTORY_UNITS);
    directory[DIRECTORY_UNITS - 1] = L'\0';
    if (length == 0)
        return false;
    // A cut answer or an empty one names no volume we can vouch for.
    if (length >= DIRECTORY_UNITS || directory[0] == L'\0')
        return true;
    return VolumeOnTargetDisk(directory);
}

bool systemDriveRefused() {
    switch (currentTargetKind()) {
    case TargetKind::FILE:
        return false;
    case TargetKind::OTHER_DEVICE:
        return true;
    default:
        break;
    }
    return directoryOnTarget(WriteGuardSystem.windowsDirectory) ||
           directoryOnTarget(WriteGuardSystem.systemDirectory);
}

} // namespace

const WriteGuardSystemData realWriteGuardSystem = {
    GetWindowsDirectoryW,
    GetSystemDirectoryW,
    openVolumeForScan,
    queryVolumeDiskExtents,
    closeHandle,
    GetTickCount,
    Sleep,
};
WriteGuardSystemData WriteGuardSystem = realWriteGuardSystem;

const WriteGuardUiData realWriteGuardUi = {showMessageBox, RunDestroyConfirm};
WriteGuardUiData WriteGuardUi = realWriteGuardUi;

TargetKind ClassifyTarget(const wchar_t* path) {
    if (!path || !path[0])
        return TargetKind::OTHER_DEVICE; // names nothing: nothing to agree to
    if (isDevicePath(path)) {
        const wchar_t* rest = path + DEVICE_PREFIX_UNITS;
        if (IsAsciiLetter(rest[0]) && rest[1] == L':' &&
            (rest[2] == L'\0' || (rest[2] == L'\\' && rest[3] == L'\0')))
            return TargetKind::VOLUME;
        DWORD disk;
        if (StartsWithFoldAZ(rest, DISK_PREFIX) && readDiskNumber(rest + DISK_PREFIX_UNITS, &disk))
            return TargetKind::PHYSICAL_DISK;
        return TargetKind::OTHER_DEVICE;
    }
    // Other spellings of the device namespace ("\\?\", "//./", "\??\") reach the same disks
    // through CreateFileW.
    if (isSlash(path[0]) && isSlash(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
        (isSlash(path[3]) || path[3] == L'\0'))
        return TargetKind::OTHER_DEVICE;
    if (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\')
        return TargetKind::OTHER_DEVICE;
    return TargetKind::FILE;
}

bool VolumeOnTargetDisk(const wchar_t* directory) {
    if (!directory || !directory[0] || directory[1] != L':' || !IsAsciiLetter(directory[0]))
        return true;
    const wchar_t* target = TestSettings.targetPath;
    switch (currentTargetKind()) {
    case TargetKind::VOLUME:
        return upper(directory[0]) == upper(target[DEVICE_PREFIX_UNITS]);
    case TargetKind::PHYSICAL_DISK: {
        DWORD disk = 0;
        readDiskNumber(target + DEVICE_PREFIX_UNITS + DISK_PREFIX_UNITS, &disk);
        return volumeOnDisk(directory[0], disk);
    }
    default:
        return true;
    }
}

bool ConfirmWriteTest(HWND owner) {
    if (systemDriveRefused()) {
        WriteGuardUi.messageBox(owner, REFUSAL_TEXT, REFUSAL_CAPTION, MB_ICONWARNING | MB_OK);
        return false;
    }
    const wchar_t* path = TestSettings.targetPath;
    bool device = currentTargetKind() != TargetKind::FILE;
    wchar_t text[WARNING_TEXT_UNITS];
    CopyBounded(text, WARNING_TEXT_UNITS, WARNING_TEMPLATE);
    ReplacePlaceholder(text, WARNING_TEXT_UNITS, L"<drive_name>",
                       isDevicePath(path) ? path + DEVICE_PREFIX_UNITS : path);
    if (WriteGuardUi.messageBox(owner, text, WARNING_CAPTION, MB_ICONWARNING | MB_YESNO) != IDYES)
        return false;
    // Only a dialog that really ran and saw the phrase lets a device test start (-1 is a
    // dialog that could not be created).
    if (device && WriteGuardUi.confirmDialog(owner, path) != 1)
        return false;
    return true;
}
