// Opening files and devices that may be busy for a while.
#pragma once
#include <windows.h>
#include <cstdint>

// CreateFileW, repeated while it fails with anything but not-found, path-not-found or a bad
// name, sleeping limit/100 ms between attempts until limitMs have passed (0: one attempt).
HANDLE openWithRetry(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                     DWORD flags, uint32_t limitMs);

// The errors that make a retry pointless.
bool isMissingTargetError(DWORD error);
