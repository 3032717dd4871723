/*
 * Opens a path with CreateFileW, retrying every failure except a missing target or bad name until
 * limitMs have passed since the first attempt.
 */
#include "engine/open_retry.h"

bool isMissingTargetError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME;
}

HANDLE openWithRetry(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                     DWORD flags, uint32_t limitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE handle = CreateFileW(path, access, shareMode, nullptr, disposition, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        if (isMissingTargetError(GetLastError()))
            return INVALID_HANDLE_VALUE;
        // With limitMs 5000 each pause is 50 ms, so about 100 attempts; with limitMs 0 the pause
        // is 0 and the check below returns after the first attempt.
        Sleep(limitMs / 100);
        // Signed difference, so the wrap of the tick counter does no harm.
        if (static_cast<int32_t>(GetTickCount() - start) >= static_cast<int32_t>(limitMs))
            return INVALID_HANDLE_VALUE;
    }
}
