// The one reading of target names that the engine, the drive scan and the write-safety gate
// share, so that all three agree on what a name will open and which disk a write reaches.
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

// "\\.\", the Win32 device namespace as the program writes its volume and disk names.
constexpr wchar_t DEVICE_PREFIX[] = L"\\\\.\\";
constexpr size_t DEVICE_PREFIX_UNITS = std::size(DEVICE_PREFIX) - 1;

// How every part of the program opens a target, a volume or a disk: past the cache (so that a
// rate is the device's), writes through, and shared, so that the system's own handles on a
// volume keep working.
constexpr DWORD TARGET_OPEN_FLAGS =
    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN;
constexpr DWORD TARGET_SHARE_MODE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// VOLUME: exactly "\\.\X:" (either letter case), nothing after it. PHYSICAL_DISK: exactly
// "\\.\PHYSICALDRIVE<n>" in any letter case, n plain decimal digits within 32 bits and without
// leading zeros. FILE: a path outside the device namespaces that names no reserved DOS device.
// OTHER_DEVICE: everything else the system would open as a device (other spellings of a
// volume, a volume's root folder, "\\.\COM1", "NUL", ...): never a target of this program.
enum class TargetKind { VOLUME, PHYSICAL_DISK, FILE, OTHER_DEVICE };

struct TargetName {
    TargetKind kind;
    wchar_t letter; // VOLUME: the drive letter in upper case
    uint32_t disk;  // PHYSICAL_DISK: the disk number
};

// A null or empty path, or one without a terminator within maxUnits, is OTHER_DEVICE.
TargetName ClassifyTargetPath(const wchar_t* path, size_t maxUnits = 32768);

// Whether an opened file is a file on a disk. A name that passed every rule may still reach a
// serial port, a pipe or a console (a link, a name no rule foresaw); such a handle is no target
// and no place for the results log or the report.
bool IsDiskFileHandle(HANDLE handle);

// Whether a file path names the same file as another path (both exist and are one file).
bool SameExistingFile(const wchar_t* first, const wchar_t* second);

// What keeps a file the program writes beside a test (the results log, the report) from
// path: it names a device, or the very file under test at targetPath.
enum class OutputPathProblem { NONE, DEVICE, TARGET };
OutputPathProblem CheckOutputPath(const wchar_t* path, size_t pathUnits, const wchar_t* targetPath,
                                  size_t targetUnits);

// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS as one call with an output buffer; last error as Win32.
using ExtentQuery = std::function<BOOL(void* out, DWORD outBytes, DWORD* returned)>;

// Most extents a volume answer is believed to carry; more is taken for a broken answer.
constexpr DWORD MAX_VOLUME_EXTENTS = 1024;

// The disk extents of a volume. A volume spread over several disks answers the first,
// one-extent request with ERROR_MORE_DATA and its count; the second request is sized from it.
// Empty when the answer is missing, names no extent, or claims more than it carries.
std::vector<DISK_EXTENT> ReadVolumeExtents(const ExtentQuery& query);

// The clock a retrying open waits on: GetTickCount and Sleep, unless a caller or a test
// waits some other way.
class RetryClock {
  public:
    virtual ~RetryClock() = default;
    virtual DWORD tickCount();
    virtual void sleep(DWORD milliseconds);
};
RetryClock& systemRetryClock();

// One open attempt: a handle, or INVALID_HANDLE_VALUE with the reason in GetLastError.
using OpenAttempt = std::function<HANDLE()>;

// Repeats attempt while it fails with anything but not-found, path-not-found or a bad name,
// sleeping stepMs between attempts, until limitMs have passed since the first (signed 32-bit
// difference of ticks, so the counter's wrap does no harm). limitMs 0 means one attempt.
HANDLE RetryOpen(const OpenAttempt& attempt, uint32_t limitMs, uint32_t stepMs,
                 RetryClock& clock = systemRetryClock());

// CreateFileW through RetryOpen, sleeping a hundredth of the limit between attempts.
HANDLE openWithRetry(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                     DWORD flags, uint32_t limitMs);

// The errors that make a retry pointless.
bool isMissingTargetError(DWORD error);
