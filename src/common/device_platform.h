// Every system call that touches a target, behind one seam: opening it (with retries), its
// size, sectors and extents, the drive letters and their types, locking and dismounting, the
// transfers, the worker's clock that times them, and where Windows lives (the one volume no
// write test may touch). The engine, the drive scan and the
// write-safety gate all go through it. The real implementation passes straight to Win32;
// tests put one fake device and a fake clock in its place.
#pragma once
#include <windows.h>
#include <cstdint>

class DevicePlatform {
  public:
    virtual ~DevicePlatform() = default;

    // Milliseconds of the multimedia timer: the only time base of the slots.
    virtual DWORD now();
    // QueryPerformanceCounter: the clock of the transfer latencies, finer than now().
    virtual uint64_t counter();
    // Ticks of counter() per second.
    virtual uint64_t counterFrequency();
    // Gives up the processor for about this many milliseconds.
    virtual void sleep(DWORD ms);

    // Positional transfers: the offset and the event travel in the OVERLAPPED record, whose
    // Internal and InternalHigh receive the status and the byte count, as with ReadFile and
    // WriteFile. Issued straight as NtReadFile/NtWriteFile with no completion context: the
    // same single system call on Windows, but under Wine the record passed as context costs a
    // round trip to the server on every call. So a handle used with these is never tied to a
    // completion port. On a synchronous handle the call waits inside. Last error as Win32.
    virtual BOOL readFile(HANDLE handle, void* buffer, DWORD length, DWORD* done,
                          OVERLAPPED* overlapped);
    virtual BOOL writeFile(HANDLE handle, const void* buffer, DWORD length, DWORD* done,
                           OVERLAPPED* overlapped);
    // The outcome of a transfer that went pending; wait says whether to block until it ends.
    virtual BOOL overlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* done, BOOL wait);
    // WaitForMultipleObjects with wait-all and no time limit.
    virtual DWORD waitAll(DWORD count, const HANDLE* events);

    // Queued transfers (several in flight per stream): the handle is tied to a completion
    // port, and every transfer that does not fail at once, even one that ends inside its call,
    // hands its record back through the port. As ReadFile and WriteFile with a record.
    virtual HANDLE createCompletionPort(HANDLE file);
    virtual BOOL queueRead(HANDLE handle, void* buffer, DWORD length, OVERLAPPED* overlapped);
    virtual BOOL queueWrite(HANDLE handle, const void* buffer, DWORD length,
                            OVERLAPPED* overlapped);
    // GetQueuedCompletionStatus: TRUE with the record of a transfer that succeeded; FALSE with
    // the record of one that failed (last error its error), or with none after timeoutMs.
    virtual BOOL dequeueCompletion(HANDLE port, DWORD* bytes, OVERLAPPED** overlapped,
                                   DWORD timeoutMs);

    // From another thread, for a transfer that does not end: CancelIoEx on every transfer in
    // flight on the handle, and CancelSynchronousIo on the call the thread is waiting in. A
    // transfer so ended fails with ERROR_OPERATION_ABORTED; one the device or the system does
    // not let go of stays where it is.
    virtual BOOL cancelTransfers(HANDLE handle);
    virtual BOOL cancelThreadCall(HANDLE thread);

    virtual HANDLE openFile(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                            DWORD flags, uint32_t limitMs);
    virtual BOOL duplicateHandle(HANDLE source, HANDLE* target);
    // FlushFileBuffers: what was written reaches the device before the handle goes.
    virtual BOOL flushFile(HANDLE handle);
    virtual BOOL closeHandle(HANDLE handle);
    // No input buffer; safe on handles opened for overlapped transfers.
    // IOCTL_STORAGE_QUERY_PROPERTY's standard query of one property (a STORAGE_PROPERTY_ID):
    // what the device says of itself, answered on a handle opened without access.
    virtual BOOL storageProperty(HANDLE handle, DWORD property, void* out, DWORD outBytes,
                                 DWORD* returned);
    // IOCTL_STORAGE_QUERY_PROPERTY with a whole query of the caller's (a STORAGE_PROPERTY_QUERY
    // followed by its additional parameters, as a protocol-specific query needs): what the
    // device answers, also on a handle opened without access.
    virtual BOOL storageQuery(HANDLE handle, const void* in, DWORD inBytes, void* out,
                              DWORD outBytes, DWORD* returned);
    virtual BOOL deviceIoControl(HANDLE handle, DWORD code, void* out, DWORD outBytes,
                                 DWORD* returned);
    virtual DWORD logicalDrives();
    virtual UINT driveType(const wchar_t* root);
    // GetDiskFreeSpaceExW looked up at run time; FALSE with ERROR_PROC_NOT_FOUND when absent.
    virtual BOOL diskTotalBytes(const wchar_t* root, ULARGE_INTEGER* total);
    virtual BOOL diskFreeSpace(const wchar_t* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                               DWORD* freeClusters, DWORD* totalClusters);
    // GetVolumePathNameW: the root of the volume that holds path, with its trailing backslash.
    virtual BOOL volumePathName(const wchar_t* path, wchar_t* root, DWORD rootUnits);
    virtual DWORD setFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method);
    virtual DWORD getFileSize(HANDLE handle, DWORD* high);
    // GetFileType: FILE_TYPE_DISK for a file or a disk device, else a port, pipe or console.
    virtual DWORD fileType(HANDLE handle);
    // A file's length, the bytes the file system allocated for it, and its attributes
    // (GetFileInformationByHandleEx, looked up at run time, and GetFileInformationByHandle).
    virtual BOOL fileStorage(HANDLE handle, int64_t* length, int64_t* allocated,
                             DWORD* attributes);

    // GetWindowsDirectoryW and GetSystemDirectoryW: where the running system lives.
    virtual UINT windowsDirectory(LPWSTR buffer, UINT size);
    virtual UINT systemDirectory(LPWSTR buffer, UINT size);
};

// The platform in use; the real one unless a test put another in place.
DevicePlatform& devicePlatform();
// nullptr restores the real platform.
void setDevicePlatform(DevicePlatform* platform);
