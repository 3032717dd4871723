// Whether a /f file fits its volume, decided before anything is written.
#include "drives/fill_file.h"

#include "test_files.h"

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

// /f names get /z's name checks before anything opens them: a device name makes nothing and
// opens nothing (the test then finds no such file); a new file is made at its size; a file
// that is there is left as it is.
TEST(FillFile, OnlyANewFileOnADiskIsMade) {
    TempDir dir;
    wchar_t problem[160];
    for (const wchar_t* device : {L"COM1", L"NUL", L"nul.txt", L"\\\\.\\COM1", L"Q:"}) {
        wcscpy(problem, L"untouched");
        EXPECT_FALSE(MakeFillFile(device, 1 << 20, problem, std::size(problem)))
            << narrow(device);
        EXPECT_STREQ(problem, L"") << narrow(device);
    }
    const std::wstring inFolder = dir.file(L"COM1.bin");
    EXPECT_FALSE(MakeFillFile(inFolder.c_str(), 1 << 20, problem, std::size(problem)));
    EXPECT_STREQ(problem, L"");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir.path() + L"\\*.bin").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "nothing was made: " << narrow(found.cFileName);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);

    const std::wstring made = dir.file(L"new.bin");
    ASSERT_TRUE(MakeFillFile(made.c_str(), 3 << 20, problem, std::size(problem)));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(made.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 3u << 20);

    const std::wstring existing = dir.file(L"old.bin");
    ASSERT_TRUE(writeFileBytes(existing, {1, 2, 3}));
    EXPECT_FALSE(MakeFillFile(existing.c_str(), 1 << 20, problem, std::size(problem)));
    EXPECT_STREQ(problem, L"");
    EXPECT_EQ(readFileBytes(existing), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
