// The retrying open on files of the test's own.
#include <gtest/gtest.h>

#include "common/target_path.h"
#include "test_files.h"

namespace {

// Full sharing, so only an exclusive holder can make this open fail.
HANDLE openShared(const std::wstring& path, uint32_t limitMs) {
    return openWithRetry(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         OPEN_EXISTING, 0, limitMs);
}

// Share mode 0 makes every other open fail with a sharing violation while this handle lives.
HANDLE holdExclusively(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

TEST(OpenWithRetry, GivesUpAtOnceOnMissingTargets) {
    TempDir folder;
    const std::wstring paths[] = {folder.file(L"absent.bin"), folder.file(L"no\\such\\dir.bin")};
    const DWORD errors[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    for (int i = 0; i < 2; ++i) {
        // A limit of 10 seconds, yet a missing file or folder fails at once and leaves its own
        // error in GetLastError.
        EXPECT_EQ(openShared(paths[i], 10000), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), errors[i]);
    }
}

TEST(OpenWithRetry, ZeroLimitMeansOneAttempt) {
    TempDir folder;
    const std::wstring path = folder.file(L"held.bin");
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(512, 1)));
    HANDLE holder = holdExclusively(path);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // With no time allowed the single attempt fails and its sharing violation is reported.
    EXPECT_EQ(openShared(path, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
}

struct Release {
    HANDLE holder;
};

DWORD WINAPI releaseLater(void* context) {
    // The 300 ms delay makes the first attempts fail, so the open succeeds only by retrying within
    // its limit.
    Sleep(300);
    CloseHandle(static_cast<Release*>(context)->holder);
    return 0;
}

TEST(OpenWithRetry, KeepsTryingWhileAnotherHolderHasTheFile) {
    TempDir folder;
    const std::wstring path = folder.file(L"held.bin");
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(512, 1)));
    Release release{holdExclusively(path)};
    ASSERT_NE(release.holder, INVALID_HANDLE_VALUE);
    HANDLE releaser = CreateThread(nullptr, 0, releaseLater, &release, 0, nullptr);
    HANDLE opened = openShared(path, 10000);
    EXPECT_NE(opened, INVALID_HANDLE_VALUE);
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    // Waits for the releaser so the held handle is closed before the folder is removed.
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
}

} // namespace
