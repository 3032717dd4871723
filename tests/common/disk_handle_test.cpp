// What the program takes for a file on a disk, asked of real handles: a file is one; a pipe, a
// console or no handle at all is not.
#include "common/owned.h"
#include "common/target_path.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskFileHandle, OnlyAFileOnADiskIsOne) {
    TempDir dir;
    const std::wstring path = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(path, {1, 2, 3}));
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_TRUE(IsDiskFileHandle(file.get()));

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    FileHandle reading(readEnd), writing(writeEnd);
    EXPECT_FALSE(IsDiskFileHandle(reading.get()));
    EXPECT_FALSE(IsDiskFileHandle(writing.get()));

    EXPECT_FALSE(IsDiskFileHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(IsDiskFileHandle(nullptr));
}

} // namespace
