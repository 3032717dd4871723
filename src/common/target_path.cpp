#include "common/target_path.h"
#include "common/owned.h"

#include "common/text.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

const wchar_t DISK_PREFIX[] = L"PHYSICALDRIVE";
constexpr size_t DISK_PREFIX_UNITS = std::size(DISK_PREFIX) - 1;
// "\\.\", "\\?\", "//./", "\??\": the four units in front of a device-namespace name.
constexpr size_t NAMESPACE_PREFIX_UNITS = 4;
constexpr size_t MAX_DISK_DIGITS = 10; // 4294967295

bool isSlash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The Win32 device namespace exactly as the program writes it.
bool isPlainDevicePrefix(const wchar_t* path) {
    return wcsncmp(path, DEVICE_PREFIX, DEVICE_PREFIX_UNITS) == 0;
}

// Every other way of reaching the same namespaces through CreateFileW: "\\?\", "//./", mixed
// slashes, the NT "\??\", and the bare "\\." or "\\?" that would name the namespace itself.
bool isAnyNamespacePrefix(const wchar_t* path) {
    if (isSlash(path[0]) && isSlash(path[1]) && (path[2] == L'.' || path[2] == L'?'))
        return path[3] == L'\0' || isSlash(path[3]);
    return path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\';
}

bool readDiskNumber(const wchar_t* digits, uint32_t* number) {
    uint64_t value = 0;
    size_t count = 0;
    for (; digits[count]; ++count) {
        if (digits[count] < L'0' || digits[count] > L'9' || count == MAX_DISK_DIGITS)
            return false;
        value = value * 10 + static_cast<uint64_t>(digits[count] - L'0');
    }
    // "PHYSICALDRIVE01" is no disk the system knows.
    if (count == 0 || (count > 1 && digits[0] == L'0') || value > 0xFFFFFFFFull)
        return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

wchar_t upperAZ(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool isBareDrive(const wchar_t* text) {
    return IsAsciiLetter(text[0]) && text[1] == L':' && text[2] == L'\0';
}

// "X:" followed by a slash and more: a path to something on a lettered volume.
bool isPathOnDrive(const wchar_t* text) {
    return IsAsciiLetter(text[0]) && text[1] == L':' && isSlash(text[2]) && text[3] != L'\0';
}

// The part of a path's last component that Windows compares with its device names: from the
// last slash (or the end of a leading "X:") up to the first dot or colon, without the spaces
// before it. So "C:\temp\nul.txt", "COM1:", "com1:abc" and "AUX .log" all reach a device.
void deviceNamePart(const wchar_t* path, const wchar_t** start, size_t* length) {
    const wchar_t* name = IsAsciiLetter(path[0]) && path[1] == L':' ? path + 2 : path;
    for (const wchar_t* p = name; *p; ++p)
        if (isSlash(*p))
            name = p + 1;
    size_t units = 0;
    while (name[units] && name[units] != L'.' && name[units] != L':')
        ++units;
    while (units > 0 && name[units - 1] == L' ')
        --units;
    *start = name;
    *length = units;
}

// The port number of COMn and LPTn: 0 to 9 or a superscript one to three.
bool isPortDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || c == L'\u00b9' || c == L'\u00b2' || c == L'\u00b3';
}

// Names that Windows opens as a device in any folder, whatever follows them.
bool isReservedDeviceName(const wchar_t* path) {
    const wchar_t* name = nullptr;
    size_t length = 0;
    deviceNamePart(path, &name, &length);
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* reserved : fixed)
        if (length == wcslen(reserved) && StartsWithFoldAZ(name, reserved))
            return true;
    if (length == 4 && (StartsWithFoldAZ(name, L"COM") || StartsWithFoldAZ(name, L"LPT")))
        return isPortDigit(name[3]);
    return false;
}

TargetName fileOrDevice(const wchar_t* path) {
    if (isReservedDeviceName(path))
        return {TargetKind::OTHER_DEVICE, 0, 0};
    return {TargetKind::FILE, 0, 0};
}

TargetName classifyNamespacePath(const wchar_t* path) {
    const wchar_t* rest = path + NAMESPACE_PREFIX_UNITS;
    if (path[3] == L'\0')
        return {TargetKind::OTHER_DEVICE, 0, 0};
    if (isPlainDevicePrefix(path)) {
        if (isBareDrive(rest))
            return {TargetKind::VOLUME, upperAZ(rest[0]), 0};
        uint32_t disk = 0;
        if (StartsWithFoldAZ(rest, DISK_PREFIX) && readDiskNumber(rest + DISK_PREFIX_UNITS, &disk))
            return {TargetKind::PHYSICAL_DISK, 0, disk};
    }
    // A file reached through a namespace prefix ("\\?\C:\data.bin", "\\?\UNC\server\share\f")
    // is still that file; anything else there is a device of some other kind.
    if (isPathOnDrive(rest) || (StartsWithFoldAZ(rest, L"UNC") && isSlash(rest[3]) && rest[4]))
        return fileOrDevice(rest);
    return {TargetKind::OTHER_DEVICE, 0, 0};
}

bool fileIdentity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
    // No access rights asked: this only reads the identity, even of a file someone holds.
    FileHandle file(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.get(), info) != 0;
}

bool sameFullPath(const wchar_t* first, const wchar_t* second) {
    wchar_t a[MAX_PATH * 2];
    wchar_t b[MAX_PATH * 2];
    const DWORD la = GetFullPathNameW(first, static_cast<DWORD>(std::size(a)), a, nullptr);
    const DWORD lb = GetFullPathNameW(second, static_cast<DWORD>(std::size(b)), b, nullptr);
    if (la == 0 || lb == 0 || la >= std::size(a) || lb >= std::size(b))
        return false;
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

TargetName ClassifyTargetPath(const wchar_t* path, size_t maxUnits) {
    if (!path || !path[0] || wcsnlen(path, maxUnits) == maxUnits)
        return {TargetKind::OTHER_DEVICE, 0, 0};
    if (isAnyNamespacePrefix(path))
        return classifyNamespacePath(path);
    // "X:" alone means the volume to a user, and opens the drive's current folder: never a file.
    if (isBareDrive(path))
        return {TargetKind::OTHER_DEVICE, 0, 0};
    return fileOrDevice(path);
}

bool IsDiskFileHandle(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_DISK;
}

bool SameExistingFile(const wchar_t* first, const wchar_t* second) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (fileIdentity(first, &a) && fileIdentity(second, &b))
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    // A file system that gives no identity: the spelled-out names still tell.
    return sameFullPath(first, second);
}

OutputPathProblem CheckOutputPath(const wchar_t* path, size_t pathUnits, const wchar_t* targetPath,
                                  size_t targetUnits) {
    if (ClassifyTargetPath(path, pathUnits).kind != TargetKind::FILE)
        return OutputPathProblem::DEVICE;
    if (ClassifyTargetPath(targetPath, targetUnits).kind == TargetKind::FILE &&
        SameExistingFile(path, targetPath))
        return OutputPathProblem::TARGET;
    return OutputPathProblem::NONE;
}

std::vector<DISK_EXTENT> ReadVolumeExtents(const ExtentQuery& query) {
    constexpr size_t header = offsetof(VOLUME_DISK_EXTENTS, Extents);
    VOLUME_DISK_EXTENTS first{};
    DWORD returned = 0;
    const BOOL ok = query(&first, sizeof first, &returned);
    const DWORD error = ok ? NO_ERROR : GetLastError();
    if (!ok && error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER)
        return {};
    if (returned < sizeof(DWORD) || first.NumberOfDiskExtents == 0 ||
        first.NumberOfDiskExtents > MAX_VOLUME_EXTENTS)
        return {};
    const DWORD count = first.NumberOfDiskExtents;
    if (ok && returned >= header + sizeof(DISK_EXTENT) && count == 1)
        return {first.Extents[0]};

    const size_t bytes = header + size_t{count} * sizeof(DISK_EXTENT);
    std::vector<uint8_t> answer(bytes);
    returned = 0;
    if (!query(answer.data(), static_cast<DWORD>(bytes), &returned) || returned > bytes)
        return {};
    DWORD answered = 0;
    if (returned >= sizeof answered)
        memcpy(&answered, answer.data(), sizeof answered);
    // The count must not have grown between the calls, and every extent must be there.
    if (answered == 0 || answered > count ||
        header + size_t{answered} * sizeof(DISK_EXTENT) > returned)
        return {};
    std::vector<DISK_EXTENT> extents(answered);
    memcpy(extents.data(), answer.data() + header, size_t{answered} * sizeof(DISK_EXTENT));
    return extents;
}

DWORD RetryClock::tickCount() {
    return GetTickCount();
}

void RetryClock::sleep(DWORD milliseconds) {
    Sleep(milliseconds);
}

RetryClock& systemRetryClock() {
    static RetryClock clock;
    return clock;
}

bool isMissingTargetError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME;
}

HANDLE RetryOpen(const OpenAttempt& attempt, uint32_t limitMs, uint32_t stepMs, RetryClock& clock) {
    const DWORD start = clock.tickCount();
    for (;;) {
        HANDLE handle = attempt();
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
            return handle;
        if (isMissingTargetError(GetLastError()))
            return INVALID_HANDLE_VALUE;
        clock.sleep(stepMs);
        if (static_cast<int32_t>(clock.tickCount() - start) >= static_cast<int32_t>(limitMs))
            return INVALID_HANDLE_VALUE;
    }
}

HANDLE openWithRetry(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                     DWORD flags, uint32_t limitMs) {
    // One pointer captured: std::function keeps so small an attempt in itself, where a capture
    // of every argument would take a heap block. A crash report opens its files here, at a time
    // when the run-time library's heap may be locked by the faulting thread.
    struct Open {
        const wchar_t* path;
        DWORD access, shareMode, disposition, flags;
    } const open{path, access, shareMode, disposition, flags};
    const Open* const request = &open;
    return RetryOpen(
        [request] {
            return CreateFileW(request->path, request->access, request->shareMode, nullptr,
                               request->disposition, request->flags, nullptr);
        },
        limitMs, limitMs / 100);
}
