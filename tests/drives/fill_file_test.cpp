// Whether a /f file fits its volume, decided before anything is written.
#include "drives/fill_file.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>

namespace {

TEST(FillFile, RefusedWhenTheVolumeOrItsFileSystemCannotHoldIt) {
    constexpr uint64_t MIB = 1 << 20;
    struct Case {
        const char* name;
        uint64_t mib;
        bool freeKnown;
        uint64_t freeMib;
        const wchar_t* fileSystem;
        const wchar_t* problem; // a part of the text; nullptr: it fits
    };
    const Case cases[] = {
        {"Fits", 64, true, 100, L"NTFS", nullptr},
        {"ExactlyTheFreeSpace", 100, true, 100, L"NTFS", nullptr},
        {"MoreThanFree", 101, true, 100, L"NTFS", L"more than the 100 MiB free"},
        {"FreeSpaceUnknown", 1 << 20, false, 0, L"NTFS", nullptr},
        {"Fat32Largest", 4095, true, 1 << 20, L"FAT32", nullptr},
        {"BeyondFat32", 4096, true, 1 << 20, L"FAT32", L"more than a file on FAT32 can hold"},
        {"BeyondFat16", 4096, true, 1 << 20, L"FAT", L"on FAT can hold"},
        {"ExFatHasNoSuchLimit", 8192, true, 1 << 20, L"exFAT", nullptr},
    };
    for (const Case& c : cases) {
        wchar_t problem[160] = L"untouched";
        const bool fits = FillFitsVolume(c.mib * MIB, c.freeKnown, c.freeMib * MIB, c.fileSystem,
                                         problem, std::size(problem));
        EXPECT_EQ(fits, c.problem == nullptr) << c.name;
        if (c.problem) {
            EXPECT_NE(wcsstr(problem, c.problem), nullptr) << c.name;
            EXPECT_NE(wcsstr(problem, L"no file was made"), nullptr) << c.name;
        }
    }
}

} // namespace
