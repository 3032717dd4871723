// The test file /f makes: its length set at once, so that it is refused before anything is
// written when its volume cannot hold it; the test then fills it before it measures.
#pragma once
#include <cstddef>
#include <cstdint>

// The largest file FAT and FAT32 hold, in whole MiB (4 GiB less one byte).
constexpr uint64_t FAT_LARGEST_FILE_MIB = 4095;

// Why a file of this many bytes cannot be made on a volume with freeBytes free (when known)
// and this file system: nullptr when it can. The text goes into problem.
bool FillFitsVolume(uint64_t bytes, bool freeKnown, uint64_t freeBytes, const wchar_t* fileSystem,
                    wchar_t* problem, size_t units);

// Makes path at bytes when nothing is there: true when it made it. When something is there,
// false and no problem: /f leaves an existing file as it is. When it cannot (no room, too big
// for the file system, refused), false and problem says why; nothing is left behind.
bool MakeFillFile(const wchar_t* path, uint64_t bytes, wchar_t* problem, size_t units);
