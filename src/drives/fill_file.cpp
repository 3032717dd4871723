#include "drives/fill_file.h"

#include "common/owned.h"
#include "common/target_path.h"
#include "common/text.h"

#include <windows.h>

#include <cwchar>

namespace {

// "FAT", "FAT12", "FAT16", "FAT32"; not exFAT, whose files have no such limit.
bool isFat(const wchar_t* fileSystem) {
    return fileSystem && wcsncmp(fileSystem, L"FAT", 3) == 0;
}

void systemReason(DWORD error, wchar_t* reason, size_t units) {
    reason[0] = L'\0';
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, static_cast<DWORD>(units), nullptr);
    // The system's text ends with a line break: one line is wanted.
    size_t length = wcslen(reason);
    while (length > 0 && (reason[length - 1] == L' ' || reason[length - 1] == L'\r' ||
                          reason[length - 1] == L'\n' || reason[length - 1] == L'.'))
        reason[--length] = L'\0';
    for (wchar_t* c = reason; *c; ++c)
        if (*c == L'\r' || *c == L'\n')
            *c = L' ';
}

void cannotMake(DWORD error, wchar_t* problem, size_t units) {
    wchar_t reason[128];
    systemReason(error, reason, 128);
    FormatBounded(problem, units, L"The file for /f could not be made: %s (error %u)", reason,
                  static_cast<unsigned>(error));
}

} // namespace

bool FillFitsVolume(uint64_t bytes, bool freeKnown, uint64_t freeBytes, const wchar_t* fileSystem,
                    wchar_t* problem, size_t units) {
    const unsigned long long mib = bytes >> 20;
    if (isFat(fileSystem) && mib > FAT_LARGEST_FILE_MIB) {
        FormatBounded(problem, units,
                      L"/f asks for %I64u MiB, more than a file on %s can hold (%I64u MiB): no "
                      L"file was made",
                      mib, fileSystem, static_cast<unsigned long long>(FAT_LARGEST_FILE_MIB));
        return false;
    }
    if (freeKnown && bytes > freeBytes) {
        FormatBounded(problem, units,
                      L"/f asks for %I64u MiB, more than the %I64u MiB free on its volume: no "
                      L"file was made",
                      mib, static_cast<unsigned long long>(freeBytes >> 20));
        return false;
    }
    return true;
}

bool MakeFillFile(const wchar_t* path, uint64_t bytes, wchar_t* problem, size_t units) {
    problem[0] = L'\0';
    // A name that reaches a device is no file of /z's, and /f must not open it either: the
    // test then finds no such file, as /z alone would.
    if (ClassifyTargetPath(path).kind != TargetKind::FILE)
        return false;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    wchar_t root[MAX_PATH] = {};
    wchar_t fileSystem[MAX_PATH] = {};
    ULARGE_INTEGER available{};
    bool freeKnown = false;
    if (GetVolumePathNameW(path, root, MAX_PATH)) {
        freeKnown = GetDiskFreeSpaceExW(root, &available, nullptr, nullptr) != 0;
        if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                   MAX_PATH))
            fileSystem[0] = L'\0';
    }
    if (!FillFitsVolume(bytes, freeKnown, available.QuadPart, fileSystem, problem, units))
        return false;
    KernelHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        cannotMake(GetLastError(), problem, units);
        return false;
    }
    // A name no rule foresaw may still have opened something other than a new file on a disk
    // (a pipe, a port): nothing of it is ours to size or remove.
    if (!IsDiskFileHandle(file.get()))
        return false;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(bytes);
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
        const DWORD error = GetLastError();
        file.reset();
        DeleteFileW(path);
        cannotMake(error, problem, units);
        return false;
    }
    return true;
}
