// A disk image mapped as drive Q: (by the CTest fixture volume_link.sh) tested as a volume.
#include "engine_fixture.h"

#include "engine/target.h"
#include "engine/transfer_loop.h"

#include <cstring>

namespace {

constexpr int64_t IMAGE_BYTES = 4 * 1024 * 1024;
const wchar_t VOLUME_PATH[] = L"\\\\.\\Q:";

class VolumeImageTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        setDevicePlatform(nullptr);
        resetSettings(VOLUME_PATH);
    }
};

TEST_F(VolumeImageTest, SizeComesFromTheVolumePath) {
    HANDLE volume = CreateFileW(VOLUME_PATH, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << "Q: is not mapped, error " << GetLastError();
    EXPECT_EQ(queryTargetSize(volume, VOLUME_PATH), IMAGE_BYTES);
    CloseHandle(volume);
}

TEST_F(VolumeImageTest, WriteReadVerifyOnTheVolume) {
    engineRun.record.modeIndex = 3;
    engineRun.record.blockSize = 256 * 1024;
    engineRun.record.startPercent = 50;
    runSlots(2);
    EXPECT_EQ(engineRun.targetSize, IMAGE_BYTES);
    EXPECT_EQ(engineRun.sectorSize, 512u);
    EXPECT_TRUE(engineRun.lockedVolumes.empty()); // a volume locks through its own handle only
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_GT(samples[0].kilobytes, 0u);
    EXPECT_EQ(samples[1].errors, 0u);
    closeTarget(engineRun);

    // The block at the start holds its stamped stretch of the pattern.
    HANDLE volume = CreateFileW(VOLUME_PATH, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> block(256 * 1024);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(volume, block.data(), static_cast<DWORD>(block.size()), &read, nullptr));
    expectWrittenBlock(block.data(), block.size(), 0);
    CloseHandle(volume);
}

} // namespace
