// The engine on real files in a folder of the test's own, through the real system calls.
#include "engine_fixture.h"

#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include "common/text.h"
#include "test_files.h"

#include <cstring>

namespace {

constexpr size_t FILE_BYTES = 1024 * 1024;

class RealFileTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        setDevicePlatform(nullptr);
        path = folder.file(L"target.bin");
        ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(FILE_BYTES, 0x5A)));
        resetSettings(path.c_str());
    }
    void TearDown() override {
        closeTarget(engineRun);
        EngineTest::TearDown();
    }
    SampleValues lastSample() {
        const std::vector<SampleValues> samples = reporter.samples();
        return samples.empty() ? SampleValues{} : samples.back();
    }

    TempDir folder;
    std::wstring path;
};

struct FileCase {
    const char* name;
    uint32_t modeRow;
    uint32_t streams;
};

class FileModes : public RealFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileModes, MovesDataWithoutErrors) {
    engineRun.record.modeIndex = GetParam().modeRow;
    engineRun.record.streamCount = GetParam().streams;
    runSlots(1);
    EXPECT_EQ(engineRun.targetSize, int64_t(FILE_BYTES));
    const SampleValues sample = lastSample();
    EXPECT_GT(sample.kilobytes, 0u);
    EXPECT_EQ(sample.errors, 0u);
    closeTarget(engineRun);
    const std::vector<uint8_t> bytes = readFileBytes(path);
    ASSERT_EQ(bytes.size(), FILE_BYTES);
    if (GetParam().modeRow == 0) {
        EXPECT_EQ(bytes, std::vector<uint8_t>(FILE_BYTES, 0x5A)) << "a read test changes nothing";
        return;
    }
    // A write test leaves its stamped stretch of the pattern in every block it reached.
    expectWrittenBlock(bytes.data(), 65536, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileModes,
    ::testing::Values(FileCase{"Read", 0, 1}, FileCase{"Write", 1, 1}, FileCase{"WriteRead", 2, 1},
                      FileCase{"WriteReadVerify", 3, 1}, FileCase{"ReadFourStreams", 0, 4},
                      FileCase{"VerifyFourStreams", 3, 4}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// Changes every block on disk right after the engine wrote it, through a handle of its own.
class MeddlingPlatform : public DevicePlatform {
  public:
    explicit MeddlingPlatform(const std::wstring& path)
        : other(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~MeddlingPlatform() override { CloseHandle(other); }
    BOOL writeFile(HANDLE h, const void* buffer, DWORD length, DWORD* done,
                   OVERLAPPED* o) override {
        const BOOL ok = DevicePlatform::writeFile(h, buffer, length, done, o);
        OVERLAPPED at{};
        at.Offset = o->Offset;
        at.OffsetHigh = o->OffsetHigh;
        const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        DWORD written = 0;
        WriteFile(other, junk, sizeof junk, &written, &at);
        return ok;
    }

  private:
    HANDLE other;
};

TEST_F(RealFileTest, VerifyFindsAFileChangedBehindItsBack) {
    MeddlingPlatform meddler(path);
    setDevicePlatform(&meddler);
    engineRun.record.modeIndex = 3;
    runSlots(1);
    const SampleValues sample = lastSample();
    EXPECT_GT(sample.errors, 0u);
    EXPECT_EQ(sample.kilobytes, 0u);
    closeTarget(engineRun);
    setDevicePlatform(nullptr);
}

// Right after the engine writes every fourth block, puts a copy of the block before it in its
// place through a handle of its own: the same pattern, at the wrong offset.
class SwappingPlatform : public DevicePlatform {
  public:
    static constexpr DWORD BLOCK = 65536;
    explicit SwappingPlatform(const std::wstring& path)
        : other(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr)),
          block(static_cast<uint8_t*>(
              VirtualAlloc(nullptr, BLOCK, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
    ~SwappingPlatform() override {
        CloseHandle(other);
        VirtualFree(block, 0, MEM_RELEASE);
    }
    bool ready() const { return other != INVALID_HANDLE_VALUE && block; }
    int swapped = 0;

    BOOL writeFile(HANDLE h, const void* buffer, DWORD length, DWORD* done,
                   OVERLAPPED* o) override {
        const BOOL ok = DevicePlatform::writeFile(h, buffer, length, done, o);
        const DWORD error = GetLastError();
        const uint64_t offset = (uint64_t{o->OffsetHigh} << 32) | o->Offset;
        // On an overlapped handle the write may still be going: the copy comes after it.
        DWORD written = 0;
        const bool landed =
            ok || (error == ERROR_IO_PENDING && GetOverlappedResult(h, o, &written, TRUE));
        SetLastError(error);
        if (!landed || length != BLOCK || offset / BLOCK % 4 != 1)
            return ok;
        OVERLAPPED from{};
        from.Offset = static_cast<DWORD>(offset - BLOCK);
        OVERLAPPED to{};
        to.Offset = static_cast<DWORD>(offset);
        DWORD moved = 0;
        if (ReadFile(other, block, BLOCK, &moved, &from) && moved == BLOCK &&
            WriteFile(other, block, BLOCK, &moved, &to))
            ++swapped;
        SetLastError(error);
        return ok;
    }

  private:
    HANDLE other;
    uint8_t* block;
};

TEST_F(RealFileTest, VerifyFindsABlockSwappedBehindItsBack) {
    SwappingPlatform swapper(path);
    ASSERT_TRUE(swapper.ready());
    setDevicePlatform(&swapper);
    engineRun.record.modeIndex = 3;
    runSlots(1);
    const SampleValues sample = lastSample();
    ASSERT_GT(swapper.swapped, 0);
    EXPECT_EQ(sample.errors, uint32_t(swapper.swapped));
    EXPECT_GT(sample.kilobytes, 0u) << "the blocks left in place still verify";
    closeTarget(engineRun);
    setDevicePlatform(nullptr);
}

TEST_F(RealFileTest, MissingFileFailsAtOnceAndEveryCycleCountsAnError) {
    const std::wstring missing = folder.file(L"absent.bin");
    resetSettings(missing.c_str());
    const DWORD before = GetTickCount();
    startTestRun(engineRun, engineRun.record);
    // Well inside the 10 s that a busy target would be retried for.
    EXPECT_LT(GetTickCount() - before, 5000u);
    EXPECT_EQ(shared.slots[0].handle, INVALID_HANDLE_VALUE);
    runSlot(engineRun);
    const SampleValues sample = lastSample();
    EXPECT_GT(sample.errors, 0u);
    EXPECT_EQ(sample.kilobytes, 0u);
    EXPECT_EQ(sample.percent, 0);
    EXPECT_FALSE(fileExists(missing));
}

TEST_F(RealFileTest, SizeOfAFileWhoseLengthIsNotAMultipleOf512) {
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(100000, 1)));
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(engineRun.targetSize, 100000);
    EXPECT_EQ(engineRun.sectorSize, 512u);
    runSlot(engineRun);
    EXPECT_EQ(lastSample().errors, 0u);
    EXPECT_GT(lastSample().kilobytes, 0u);
}

} // namespace
