// Every way of spelling a target goes through the reading of names, the size query, the lock
// sequence and the write-safety gate, and all four must agree on what it is: a file is
// measured as itself and never locked, only the plain volume and disk forms are devices, and
// any other device spelling is neither opened nor agreed to.
#include "common/target_path.h"
#include "common/text.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"
#include "fake_platform.h"
#include "scripted_user.h"
#include "safety/write_guard.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes far apart, so the measured size shows which answer was used: 1 << 20 is 1,048,576 bytes
// for a file, against 64 GiB for a volume and 128 GiB for a disk.
constexpr int64_t FILE_BYTES = 1 << 20;
constexpr int64_t VOLUME_BYTES = 64LL << 30;
constexpr int64_t DISK_BYTES = 128LL << 30;
// Zero-based drive indexes: X is 23, Y is 24 and C is 2. They serve both as bit positions in the
// fake's drive mask and as indexes into its volume table.
constexpr int X = 'X' - 'A';
constexpr int Y = 'Y' - 'A';
constexpr int C = 'C' - 'A';

struct Spelling {
    const wchar_t* path;
    TargetKind kind;
};

const Spelling spellings[] = {
    {L"\\\\.\\X:", TargetKind::VOLUME},
    {L"\\\\.\\x:", TargetKind::VOLUME},
    {L"\\\\.\\PHYSICALDRIVE1", TargetKind::PHYSICAL_DISK},
    {L"\\\\.\\physicaldrive1", TargetKind::PHYSICAL_DISK},
    {L"\\\\.\\PhysicalDrive1", TargetKind::PHYSICAL_DISK},
    {L"\\\\?\\X:", TargetKind::OTHER_DEVICE},
    {L"//./X:", TargetKind::OTHER_DEVICE},
    {L"\\??\\X:", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\X:.", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\X:\\", TargetKind::OTHER_DEVICE},
    {L"\\\\?\\X:\\", TargetKind::OTHER_DEVICE},
    {L"\\\\?\\PHYSICALDRIVE1", TargetKind::OTHER_DEVICE},
    {L"//./physicaldrive1", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\PHYSICALDRIVE1\\", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\PHYSICALDRIVE01", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\PHYSICALDRIVE 1", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\GLOBALROOT\\Device\\Harddisk1\\Partition0", TargetKind::OTHER_DEVICE},
    {L"\\\\.\\COM1", TargetKind::OTHER_DEVICE},
    {L"X:", TargetKind::OTHER_DEVICE},
    {L"nul", TargetKind::OTHER_DEVICE},
    {L"X:\\logs\\COM1.txt", TargetKind::OTHER_DEVICE},
    // A device name is one whatever follows it: a colon, a stream, dots, spaces, an extension.
    {L"COM1:", TargetKind::OTHER_DEVICE},
    {L"com1:", TargetKind::OTHER_DEVICE},
    {L"AUX:", TargetKind::OTHER_DEVICE},
    {L"NUL:", TargetKind::OTHER_DEVICE},
    {L"LPT1:", TargetKind::OTHER_DEVICE},
    {L"PRN:", TargetKind::OTHER_DEVICE},
    {L"X:\\logs\\COM1:", TargetKind::OTHER_DEVICE},
    {L"COM1:.txt", TargetKind::OTHER_DEVICE},
    {L"COM1:abc", TargetKind::OTHER_DEVICE},
    {L"X:\\nul.txt:stream", TargetKind::OTHER_DEVICE},
    {L"X:\\con .log", TargetKind::OTHER_DEVICE},
    {L"X:\\aux..", TargetKind::OTHER_DEVICE},
    {L"X:COM1", TargetKind::OTHER_DEVICE},
    {L"com0", TargetKind::OTHER_DEVICE},
    {L"LPT9.bin", TargetKind::OTHER_DEVICE},
    {L"COM\u00b9", TargetKind::OTHER_DEVICE},
    {L"lpt\u00b3:", TargetKind::OTHER_DEVICE},
    {L"CONIN$", TargetKind::OTHER_DEVICE},
    {L"conout$:", TargetKind::OTHER_DEVICE},
    {L"\\\\?\\X:\\COM1:", TargetKind::OTHER_DEVICE},
    // Names that only look like one.
    {L"X:\\COM10", TargetKind::FILE},
    {L"X:\\COMA.txt", TargetKind::FILE},
    {L"X:\\console.txt", TargetKind::FILE},
    {L"X:\\data.bin:COM1", TargetKind::FILE}, // a stream of data.bin
    {L"X:\\COM1x\\data.bin", TargetKind::FILE},
    {L"\\\\.\\X:\\data.bin", TargetKind::FILE},
    {L"\\\\?\\X:\\data.bin", TargetKind::FILE},
    {L"\\\\?\\x:\\Data.BIN", TargetKind::FILE},
    {L"//./X:/data.bin", TargetKind::FILE},
    {L"\\??\\X:\\data.bin", TargetKind::FILE},
    {L"X:\\data.bin", TargetKind::FILE},
    {L"x:/dir/data.bin", TargetKind::FILE},
    {L"PHYSICALDRIVE0", TargetKind::FILE}, // a file of that name in the current folder
    {L"\\\\?\\UNC\\server\\share\\data.bin", TargetKind::FILE},
};

// The user says yes to everything and types the phrase.
struct AgreeingUser : ScriptedUser {
    // Every box and dialog is agreed to, so any false from the gate in these tests is a refusal by
    // the gate itself, never a decline.
    AgreeingUser() {
        answerBox = [](const Box&) { return IDYES; };
        answerDialog = [](const Dialog&) { return INT_PTR{1}; };
    }
};

class TargetSpelling : public ::testing::TestWithParam<Spelling> {
  protected:
    FakePlatform device;
    AgreeingUser user;
    EngineShared shared; // the engine's slots the target opens into

    void SetUp() override {
        // The engine runs what the window hands it: the same target, written.
        engineRun.shared = &shared;
        // The record is reset before the path is copied in, so nothing from the previous spelling
        // survives in engineRun; CopyBounded stops at TARGET_PATH_UNITS.
        engineRun.record = RunRecord{};
        CopyBounded(engineRun.record.targetPath, TARGET_PATH_UNITS, GetParam().path);
        engineRun.record.modeIndex = 1;
        engineRun.record.streamCount = 1;

        device.size = FILE_BYTES;
        // The volume's total bytes go in as a ULARGE_INTEGER split into halves: 64 << 30 is
        // 0x1000000000, so the low DWORD is 0 and the high part is 16.
        device.totalBytes = {
            TRUE, 0,
            bytesOf(ULARGE_INTEGER{{static_cast<DWORD>(VOLUME_BYTES), VOLUME_BYTES >> 32}})};
        GET_LENGTH_INFORMATION length{};
        length.Length.QuadPart = DISK_BYTES;
        // A disk answers its length through IOCTL_DISK_GET_LENGTH_INFO, and lock and dismount both
        // succeed, so the lock sequence can run to its end for volume and disk spellings.
        device.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = {TRUE, 0, bytesOf(length)};
        device.targetControls[FSCTL_LOCK_VOLUME] = {TRUE, 0, {}};
        device.targetControls[FSCTL_DISMOUNT_VOLUME] = {TRUE, 0, {}};
        // Only X and Y are present: bits 23 and 24 give 0x1800000. C is absent from the mask,
        // though its volume has extents and both directories below sit on C.
        device.driveMask = (1u << X) | (1u << Y);
        device.windowsDirectoryAnswer = L"C:\\Windows";
        device.systemDirectoryAnswer = L"C:\\Windows";
        device.volumes[C].extentDisks = {0}; // Windows lives on disk 0
        // X lies on disk 1 and Y on disk 2, so a PHYSICALDRIVE1 spelling must also lock X's volume
        // and leave Y alone.
        device.volumes[X].extentDisks = {1};
        device.volumes[Y].extentDisks = {2};
        setDevicePlatform(&device);
    }
    void TearDown() override {
        // The target is closed before the fake is removed, so the close still reaches the fake
        // platform that opened it.
        closeTarget(engineRun);
        setDevicePlatform(nullptr);
    }
    // True when the fake's log holds a lock of the target itself; volumes locked on a disk's
    // behalf are checked through engineRun.lockedVolumes instead.
    bool targetLocked() const {
        return std::count(device.log.begin(), device.log.end(), "lock target") > 0;
    }
};

TEST_P(TargetSpelling, NameSizeLocksAndGateAgree) {
    const Spelling& s = GetParam();
    EXPECT_EQ(ClassifyTargetPath(s.path).kind, s.kind);

    openTarget(engineRun);
    // Slot 0 holds the opened target. An other-device spelling must leave it invalid, and every
    // other kind must open.
    const bool opened = shared.slots[0].handle != INVALID_HANDLE_VALUE;
    EXPECT_EQ(opened, s.kind != TargetKind::OTHER_DEVICE);
    // The size is asked of the fake's target handle whether or not the open succeeded, so the path
    // alone decides which of the three answers is used.
    const int64_t size = queryTargetSize(device, FakePlatform::targetHandle(), s.path);
    const bool gateAgrees = ConfirmWriteTest(nullptr, s.path, false);

    switch (s.kind) {
    case TargetKind::FILE:
        EXPECT_EQ(size, FILE_BYTES);
        EXPECT_FALSE(targetLocked());
        EXPECT_TRUE(engineRun.lockedVolumes.empty());
        EXPECT_TRUE(gateAgrees);
        EXPECT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(user.dialogs.size(), 0u);
        break;
    case TargetKind::VOLUME:
        EXPECT_EQ(size, VOLUME_BYTES);
        EXPECT_TRUE(targetLocked());
        EXPECT_TRUE(engineRun.lockedVolumes.empty());
        EXPECT_TRUE(gateAgrees);
        EXPECT_EQ(user.dialogs.size(), 1u);
        break;
    // A disk is sized by its length query and locks itself plus X, the one volume whose extents
    // lie on disk 1.
    case TargetKind::PHYSICAL_DISK:
        EXPECT_EQ(size, DISK_BYTES);
        EXPECT_TRUE(targetLocked());
        EXPECT_EQ(engineRun.lockedVolumes, std::vector<HANDLE>{FakePlatform::volumeHandle(X)});
        EXPECT_TRUE(gateAgrees);
        EXPECT_EQ(user.dialogs.size(), 1u);
        break;
    // Nothing is opened at all. The gate refuses with a single box saying the name is no target,
    // and it asks no question.
    case TargetKind::OTHER_DEVICE:
        EXPECT_TRUE(device.opened.empty());
        EXPECT_FALSE(gateAgrees);
        EXPECT_EQ(user.boxTexts(), std::vector<std::wstring>{NOT_A_TARGET_TEXT});
        EXPECT_EQ(user.dialogs.size(), 0u);
        break;
    }
}

// Parameters are named S0, S1 and so on by index, since the paths hold backslashes and colons that
// test names cannot carry.
INSTANTIATE_TEST_SUITE_P(Spellings, TargetSpelling, ::testing::ValuesIn(spellings),
                         [](const ::testing::TestParamInfo<Spelling>& info) {
                             return "S" + std::to_string(info.index);
                         });

// Each case scripts the extents query. The fake writes a VOLUME_DISK_EXTENTS answer whose count is
// claimedCount and whose entries carry the listed disks; only a count the reader can trust yields
// entries.
TEST(VolumeExtents, AnswersThatCannotBeTrustedNameNoExtent) {
    struct Case {
        const char* name;
        std::vector<DWORD> disks; // what the volume lies on
        DWORD claimedCount;       // what the header says
        bool firstFails;
        size_t expected;
    };
    const Case cases[] = {
        {"OneExtent", {4}, 1, false, 1},
        {"Spanned", {4, 5, 6}, 3, false, 3},
        {"NoExtentLikeWine", {}, 0, false, 0},
        {"CountBeyondLimit", {4}, MAX_VOLUME_EXTENTS + 1, false, 0},
        {"QueryFails", {4}, 1, true, 0},
    };
    for (const Case& c : cases) {
        int calls = 0;
        const std::vector<DISK_EXTENT> extents =
            ReadVolumeExtents([&](void* out, DWORD size, DWORD* returned) -> BOOL {
                ++calls;
                if (c.firstFails) {
                    SetLastError(ERROR_INVALID_FUNCTION);
                    return FALSE;
                }
                // The header is the count DWORD padded to DISK_EXTENT's 8-byte alignment, and each
                // DISK_EXTENT is 24 bytes; for Spanned, needed is 8 + 3 * 24 = 80 bytes.
                const size_t header = offsetof(VOLUME_DISK_EXTENTS, Extents);
                const size_t needed = header + c.disks.size() * sizeof(DISK_EXTENT);
                // The answer is never shorter than the whole structure, so NoExtentLikeWine still
                // returns a full zeroed VOLUME_DISK_EXTENTS carrying a count of 0.
                std::vector<uint8_t> answer(std::max(needed, sizeof(VOLUME_DISK_EXTENTS)));
                memcpy(answer.data(), &c.claimedCount, sizeof(DWORD));
                for (size_t i = 0; i < c.disks.size(); ++i) {
                    DISK_EXTENT extent{};
                    extent.DiskNumber = c.disks[i];
                    memcpy(answer.data() + header + i * sizeof extent, &extent, sizeof extent);
                }
                // As with the real query, a short buffer gets the part that fits and
                // ERROR_MORE_DATA, so the reader must grow its buffer and ask again.
                const size_t given = std::min<size_t>(size, answer.size());
                memcpy(out, answer.data(), given);
                *returned = static_cast<DWORD>(given);
                if (given < needed) {
                    SetLastError(ERROR_MORE_DATA);
                    return FALSE;
                }
                return TRUE;
            });
        ASSERT_EQ(extents.size(), c.expected) << c.name;
        for (size_t i = 0; i < extents.size(); ++i)
            EXPECT_EQ(extents[i].DiskNumber, c.disks[i]) << c.name;
        // One call, or a second after ERROR_MORE_DATA; CountBeyondLimit must not keep asking for a
        // larger buffer.
        EXPECT_LE(calls, 2) << c.name;
    }
}

TEST(RetryOpen, KeepsItsDeadlineAcrossTheTickWrapAndStopsOnMissingTargets) {
    struct FakeClock : RetryClock {
        DWORD tick = 0;
        DWORD tickCount() override { return tick; }
        void sleep(DWORD milliseconds) override { tick += milliseconds; }
    } clock;
    struct Case {
        DWORD error;
        uint32_t limit, step;
        int attempts;
    };
    // Sharing and access errors are retried until the limit: 100 / 1 and 1000 / 10 each give 100
    // attempts. A limit of 0 allows just the first try, and not-found, missing-path and
    // invalid-name errors stop at once.
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION, 100, 1, 100}, {ERROR_ACCESS_DENIED, 1000, 10, 100},
        {ERROR_SHARING_VIOLATION, 0, 0, 1},     {ERROR_FILE_NOT_FOUND, 1000, 10, 1},
        {ERROR_PATH_NOT_FOUND, 1000, 10, 1},    {ERROR_INVALID_NAME, 1000, 10, 1},
    };
    for (const Case& c : cases) {
        // Time moves only when RetryOpen sleeps, and it starts 64 ms before the 32-bit tick wraps.
        // A deadline kept as an absolute tick would end near the wrap, 64 attempts in, where 100
        // are expected.
        clock.tick = 0xFFFFFFC0u;
        int attempts = 0;
        HANDLE handle = RetryOpen(
            [&] {
                ++attempts;
                SetLastError(c.error);
                return INVALID_HANDLE_VALUE;
            },
            c.limit, c.step, clock);
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(attempts, c.attempts) << c.error << " " << c.limit;
    }
}

} // namespace
