#include "common/device_platform.h"

#include "common/owned.h"

#include "common/target_path.h"

#include <mmsystem.h>
#include <winternl.h>

namespace {
DevicePlatform systemPlatform;
DevicePlatform* currentPlatform = &systemPlatform;
} // namespace

DevicePlatform& devicePlatform() {
    return *currentPlatform;
}

void setDevicePlatform(DevicePlatform* platform) {
    currentPlatform = platform ? platform : &systemPlatform;
}

DWORD DevicePlatform::now() {
    return timeGetTime();
}

uint64_t DevicePlatform::counterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

BOOL DevicePlatform::flushFile(HANDLE handle) {
    return FlushFileBuffers(handle);
}

uint64_t DevicePlatform::counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

void DevicePlatform::sleep(DWORD ms) {
    Sleep(ms);
}

BOOL DevicePlatform::cancelTransfers(HANDLE handle) {
    return CancelIoEx(handle, nullptr);
}

BOOL DevicePlatform::cancelThreadCall(HANDLE thread) {
    return CancelSynchronousIo(thread);
}

namespace {

using NtTransferFunction = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                            void* apcContext, IO_STATUS_BLOCK* status, void* buffer,
                                            ULONG length, LARGE_INTEGER* offset, ULONG* key);
using StatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS status);

struct NtTransferCalls {
    NtTransferFunction read;
    NtTransferFunction write;
    StatusToErrorFunction statusToError;
};

// ntdll is in every process from its first instruction, so the lookup cannot fail on any NT
// system; it is still checked, and a miss falls back to the documented calls.
const NtTransferCalls& ntTransferCalls() {
    static const NtTransferCalls calls = [] {
        NtTransferCalls found{};
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll")) {
            found.read = reinterpret_cast<NtTransferFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtReadFile")));
            found.write = reinterpret_cast<NtTransferFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtWriteFile")));
            found.statusToError = reinterpret_cast<StatusToErrorFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        if (!found.read || !found.write || !found.statusToError)
            found = NtTransferCalls{};
        return found;
    }();
    return calls;
}

// What ReadFile and WriteFile do around the same call, less the completion context.
BOOL positionalTransfer(NtTransferFunction function, HANDLE handle, void* buffer, DWORD length,
                        DWORD* done, OVERLAPPED* overlapped) {
    *done = 0;
    LARGE_INTEGER offset;
    offset.LowPart = overlapped->Offset;
    offset.HighPart = static_cast<LONG>(overlapped->OffsetHigh);
    auto* status = reinterpret_cast<IO_STATUS_BLOCK*>(&overlapped->Internal);
    status->Status = STATUS_PENDING;
    status->Information = 0;
    const NTSTATUS result = function(handle, overlapped->hEvent, nullptr, nullptr, status, buffer,
                                     length, &offset, nullptr);
    if (result == static_cast<NTSTATUS>(STATUS_PENDING)) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (!NT_SUCCESS(result)) {
        SetLastError(ntTransferCalls().statusToError(result));
        return FALSE;
    }
    *done = static_cast<DWORD>(status->Information);
    return TRUE;
}

} // namespace

BOOL DevicePlatform::readFile(HANDLE handle, void* buffer, DWORD length, DWORD* done,
                              OVERLAPPED* overlapped) {
    const NtTransferCalls& nt = ntTransferCalls();
    if (!nt.read)
        return ReadFile(handle, buffer, length, done, overlapped);
    return positionalTransfer(nt.read, handle, buffer, length, done, overlapped);
}

BOOL DevicePlatform::writeFile(HANDLE handle, const void* buffer, DWORD length, DWORD* done,
                               OVERLAPPED* overlapped) {
    const NtTransferCalls& nt = ntTransferCalls();
    if (!nt.write)
        return WriteFile(handle, buffer, length, done, overlapped);
    return positionalTransfer(nt.write, handle, const_cast<void*>(buffer), length, done,
                              overlapped);
}

BOOL DevicePlatform::overlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* done,
                                      BOOL wait) {
    return GetOverlappedResult(handle, overlapped, done, wait);
}

HANDLE DevicePlatform::createCompletionPort(HANDLE file) {
    return CreateIoCompletionPort(file, nullptr, 0, 0);
}

BOOL DevicePlatform::queueRead(HANDLE handle, void* buffer, DWORD length,
                               OVERLAPPED* overlapped) {
    return ReadFile(handle, buffer, length, nullptr, overlapped);
}

BOOL DevicePlatform::queueWrite(HANDLE handle, const void* buffer, DWORD length,
                                OVERLAPPED* overlapped) {
    return WriteFile(handle, buffer, length, nullptr, overlapped);
}

BOOL DevicePlatform::dequeueCompletion(HANDLE port, DWORD* bytes, OVERLAPPED** overlapped,
                                       DWORD timeoutMs) {
    ULONG_PTR key = 0;
    return GetQueuedCompletionStatus(port, bytes, &key, overlapped, timeoutMs);
}

DWORD DevicePlatform::waitAll(DWORD count, const HANDLE* events) {
    return WaitForMultipleObjects(count, events, TRUE, INFINITE);
}

HANDLE DevicePlatform::openFile(const wchar_t* path, DWORD access, DWORD shareMode,
                                DWORD disposition, DWORD flags, uint32_t limitMs) {
    return openWithRetry(path, access, shareMode, disposition, flags, limitMs);
}

BOOL DevicePlatform::duplicateHandle(HANDLE source, HANDLE* target) {
    HANDLE process = GetCurrentProcess();
    return DuplicateHandle(process, source, process, target, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

BOOL DevicePlatform::closeHandle(HANDLE handle) {
    return CloseHandle(handle);
}

BOOL DevicePlatform::storageProperty(HANDLE handle, DWORD property, void* out, DWORD outBytes,
                                     DWORD* returned) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(property);
    query.QueryType = PropertyStandardQuery;
    return DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out,
                           outBytes, returned, nullptr);
}

namespace {

// A handle opened for overlapped transfers needs a record of its own here, or a control call
// that pends would return before its output is written.
BOOL controlAndWait(HANDLE handle, DWORD code, const void* in, DWORD inBytes, void* out,
                    DWORD outBytes, DWORD* returned) {
    KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    *returned = 0;
    BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(in), inBytes, out, outBytes,
                              returned, overlapped.hEvent ? &overlapped : nullptr);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(handle, &overlapped, returned, TRUE);
    const DWORD error = GetLastError();
    event.reset();
    SetLastError(error);
    return ok;
}

} // namespace

BOOL DevicePlatform::storageQuery(HANDLE handle, const void* in, DWORD inBytes, void* out,
                                  DWORD outBytes, DWORD* returned) {
    return controlAndWait(handle, IOCTL_STORAGE_QUERY_PROPERTY, in, inBytes, out, outBytes,
                          returned);
}

BOOL DevicePlatform::deviceIoControl(HANDLE handle, DWORD code, void* out, DWORD outBytes,
                                     DWORD* returned) {
    return controlAndWait(handle, code, nullptr, 0, out, outBytes, returned);
}

DWORD DevicePlatform::logicalDrives() {
    return GetLogicalDrives();
}

UINT DevicePlatform::driveType(const wchar_t* root) {
    return GetDriveTypeW(root);
}

BOOL DevicePlatform::diskTotalBytes(const wchar_t* root, ULARGE_INTEGER* total) {
    using Function = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    auto function = kernel
                        ? reinterpret_cast<Function>(GetProcAddress(kernel, "GetDiskFreeSpaceExW"))
                        : nullptr;
    if (!function) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    SetLastError(0);
    return function(root, nullptr, total, nullptr);
}

BOOL DevicePlatform::diskFreeSpace(const wchar_t* root, DWORD* sectorsPerCluster,
                                   DWORD* bytesPerSector, DWORD* freeClusters,
                                   DWORD* totalClusters) {
    return GetDiskFreeSpaceW(root, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
}

BOOL DevicePlatform::volumePathName(const wchar_t* path, wchar_t* root, DWORD rootUnits) {
    return GetVolumePathNameW(path, root, rootUnits);
}

DWORD DevicePlatform::setFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh,
                                     DWORD method) {
    return SetFilePointer(handle, distance, distanceHigh, method);
}

DWORD DevicePlatform::getFileSize(HANDLE handle, DWORD* high) {
    return GetFileSize(handle, high);
}

UINT DevicePlatform::windowsDirectory(LPWSTR buffer, UINT size) {
    return GetWindowsDirectoryW(buffer, size);
}

UINT DevicePlatform::systemDirectory(LPWSTR buffer, UINT size) {
    return GetSystemDirectoryW(buffer, size);
}

DWORD DevicePlatform::fileType(HANDLE handle) {
    return GetFileType(handle);
}

BOOL DevicePlatform::fileStorage(HANDLE handle, int64_t* length, int64_t* allocated,
                                 DWORD* attributes) {
    using Function = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    auto function = kernel ? reinterpret_cast<Function>(
                                 GetProcAddress(kernel, "GetFileInformationByHandleEx"))
                           : nullptr;
    FILE_STANDARD_INFO standard{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!function || !function(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandle(handle, &information))
        return FALSE;
    *length = standard.EndOfFile.QuadPart;
    *allocated = standard.AllocationSize.QuadPart;
    *attributes = information.dwFileAttributes;
    return TRUE;
}
