// Everything the engine does to a target besides moving data: opening it for the test's mode
// (with a handle per stream), locking the volumes of a disk under a write test, measuring its
// size and sector size, and closing it all again.
#pragma once
#include <windows.h>
#include <cstdint>

// Size in bytes, 0 when unknown or the device is not ready. Also used by the drive scan.
int64_t queryTargetSize(HANDLE handle, const wchar_t* path);
