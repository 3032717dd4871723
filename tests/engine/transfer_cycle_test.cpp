// Cycles and slots of the worker on the fake device and clock.
#include "engine_fixture.h"

#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <tuple>

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * 1024;

struct Planned {
    int64_t offset;
    DWORD length;
};

// The tables below run on disks of 512- and 4,096-byte sectors: the fake refuses any transfer
// that is not whole sectors, as Windows does without buffering.
constexpr uint32_t SECTOR_SIZES[] = {512, 4096};

template <typename Case> std::string nameWithSector(const std::tuple<Case, uint32_t>& param) {
    return std::string(std::get<0>(param).name) + "_" + std::to_string(std::get<1>(param));
}

struct GeometryCase {
    const char* name;
    int64_t size;
    uint32_t streams;
    uint32_t blockSize;
    int cycles;
    std::vector<Planned> transfers;
    int64_t finalPosition;
    // Where 4,096-byte sectors change the plan; left empty when they do not.
    std::vector<Planned> transfersAt4096 = {};
    int64_t finalPositionAt4096 = -1;
};

class CycleGeometry : public EngineTest,
                      public ::testing::WithParamInterface<std::tuple<GeometryCase, uint32_t>> {};

TEST_P(CycleGeometry, IssuesTheseBlocksAndMovesThePosition) {
    const GeometryCase& c = std::get<0>(GetParam());
    const uint32_t sector = std::get<1>(GetParam());
    const bool own4096 = sector == 4096 && !c.transfersAt4096.empty();
    const std::vector<Planned>& expected = own4096 ? c.transfersAt4096 : c.transfers;
    device.useSectors(sector);
    device.size = c.size;
    engineRun.record.streamCount = c.streams;
    engineRun.record.blockSize = c.blockSize;
    startTestRun(engineRun, engineRun.record);
    ASSERT_EQ(engineRun.sectorSize, sector);
    for (int i = 0; i < c.cycles; ++i)
        runCycle(engineRun);

    ASSERT_EQ(device.transfers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FALSE(device.transfers[i].write);
        EXPECT_EQ(device.transfers[i].offset, expected[i].offset) << "transfer " << i;
        EXPECT_EQ(device.transfers[i].length, expected[i].length) << "transfer " << i;
    }
    EXPECT_EQ(engineRun.position, own4096 ? c.finalPositionAt4096 : c.finalPosition);
    EXPECT_EQ(shared.errorCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CycleGeometry,
    ::testing::Combine(
        ::testing::Values(
            GeometryCase{
                "OneStreamConsecutiveThenWrapToZero",
                256 * KB,
                1,
                64 * KB,
                5,
                {{0, 65536}, {64 * KB, 65536}, {128 * KB, 65536}, {192 * KB, 65536}, {0, 65536}},
                64 * KB},
            GeometryCase{"FourStreamsOfOneMegabyte",
                         16 * MB,
                         4,
                         1 * MB,
                         2,
                         {{0, MB},
                          {MB, MB},
                          {2 * MB, MB},
                          {3 * MB, MB},
                          {4 * MB, MB},
                          {5 * MB, MB},
                          {6 * MB, MB},
                          {7 * MB, MB}},
                         8 * MB},
            GeometryCase{"LastStreamShortenedAtTheEnd",
                         3 * MB + 512 * KB,
                         4,
                         1 * MB,
                         1,
                         {{0, MB}, {MB, MB}, {2 * MB, MB}, {3 * MB, 512 * KB}},
                         0},
            // Three blocks to a pass: the streams take them one after another, round and round.
            GeometryCase{"StreamsGoOnIntoTheNextPass",
                         2 * MB + 512 * KB,
                         4,
                         1 * MB,
                         2,
                         {{0, MB},
                          {MB, MB},
                          {2 * MB, 512 * KB},
                          {0, MB},
                          {MB, MB},
                          {2 * MB, 512 * KB},
                          {0, MB},
                          {MB, MB}},
                         2 * MB},
            GeometryCase{"LengthNotAWholeSectorWrapsInsteadOfStalling",
                         100000,
                         1,
                         64 * KB,
                         3,
                         {{0, 65536}, {65536, 34304}, {0, 65536}},
                         65536,
                         {{0, 65536}, {65536, 32768}, {0, 65536}},
                         65536},
            GeometryCase{"TwoStreamsOnAnOddLength",
                         100000,
                         2,
                         64 * KB,
                         2,
                         {{0, 65536}, {65536, 34304}, {0, 65536}, {65536, 34304}},
                         0,
                         {{0, 65536}, {65536, 32768}, {0, 65536}, {65536, 32768}},
                         0},
            GeometryCase{"EndOnA512ByteBoundaryOnly",
                         64 * KB + 10 * 512,
                         1,
                         64 * KB,
                         3,
                         {{0, 65536}, {65536, 5120}, {0, 65536}},
                         65536,
                         {{0, 65536}, {65536, 4096}, {0, 65536}},
                         65536},
            GeometryCase{"OneKilobyteBlocksAreRaisedToASector",
                         64 * KB,
                         1,
                         1 * KB,
                         3,
                         {{0, 1024}, {1024, 1024}, {2048, 1024}},
                         3 * KB,
                         {{0, 4096}, {4096, 4096}, {8192, 4096}},
                         12 * KB},
            GeometryCase{"TwoKilobyteStreamsAreRaisedToASector",
                         64 * KB,
                         2,
                         2 * KB,
                         1,
                         {{0, 2048}, {2048, 2048}},
                         4 * KB,
                         {{0, 4096}, {4096, 4096}},
                         8 * KB}),
        ::testing::ValuesIn(SECTOR_SIZES)),
    [](const ::testing::TestParamInfo<std::tuple<GeometryCase, uint32_t>>& info) {
        return nameWithSector(info.param);
    });

struct StartCase {
    const char* name;
    uint32_t bytesPerSector; // 0: the drive answers no geometry
    int64_t expected;
};

class StartPosition : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartPosition, IsRoundedDownToTheSector) {
    const StartCase& c = GetParam();
    resetSettings(L"\\\\.\\PHYSICALDRIVE1");
    engineRun.record.startPercent = 50;
    GET_LENGTH_INFORMATION length{};
    length.Length.QuadPart = 1000000000;
    device.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = {TRUE, 0, bytesOf(length)};
    if (c.bytesPerSector) {
        DISK_GEOMETRY geometry{};
        geometry.BytesPerSector = c.bytesPerSector;
        device.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] = {TRUE, 0, bytesOf(geometry)};
    }
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(engineRun.targetSize, 1000000000);
    EXPECT_EQ(engineRun.sectorSize, c.bytesPerSector ? c.bytesPerSector : 512u);
    EXPECT_EQ(engineRun.position, c.expected);
    runCycle(engineRun);
    ASSERT_FALSE(device.transfers.empty());
    EXPECT_EQ(device.transfers[0].offset, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sectors, StartPosition,
                         ::testing::Values(StartCase{"DefaultSector", 0, 499999744},
                                           StartCase{"Sector4096", 4096, 499998720}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return info.param.name;
                         });

TEST_F(EngineTest, FileOnAVolumeOf4096ByteSectorsStartsOnOneOfThem) {
    device.sectorSize = 4096;
    device.freeSpaceByPath[L"C:\\"] = {TRUE, 0, bytesOf(std::array<DWORD, 4>{8, 4096, 0, 1})};
    device.size = 1000000000;
    engineRun.record.startPercent = 50;
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(engineRun.sectorSize, 4096u);
    EXPECT_EQ(engineRun.position, 499998720);
    EXPECT_EQ(runCycle(engineRun), 65536u);
    EXPECT_EQ(shared.errorCount, 0u);
}

// The fake must be as strict as an unbuffered handle, or the tables above prove nothing.
TEST_F(EngineTest, FakeDeviceRefusesTransfersThatAreNotWholeSectors) {
    device.useSectors(4096);
    device.size = 1 * MB;
    startTestRun(engineRun, engineRun.record);
    uint8_t* buffer = shared.slots[0].readBuffer;
    struct Misaligned {
        const char* what;
        int64_t offset;
        DWORD length;
        uint8_t* buffer;
    };
    const Misaligned cases[] = {{"offset", 512, 4096, buffer},
                                {"length", 0, 2048, buffer},
                                {"buffer", 0, 4096, buffer + 512}};
    for (const Misaligned& m : cases) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(m.offset);
        DWORD done = 1;
        SetLastError(NO_ERROR);
        EXPECT_FALSE(device.readFile(shared.slots[0].handle, m.buffer, m.length, &done, &at))
            << m.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << m.what;
        EXPECT_EQ(done, 0u) << m.what;
    }
    OVERLAPPED at{};
    DWORD done = 0;
    EXPECT_TRUE(device.readFile(shared.slots[0].handle, buffer, 4096, &done, &at));
}

TEST_F(EngineTest, BurstRepeatsTheStartBlockAndNeverTunes) {
    device.size = 1 * MB;
    engineRun.record.burst = true;
    engineRun.record.startPercent = 50;
    engineRun.record.blockSize = 0;
    runSlots(3);
    ASSERT_GT(device.transfers.size(), 3u);
    for (const FakeTransfer& t : device.transfers)
        EXPECT_EQ(t.offset, 512 * KB);
    for (const SampleValues& s : reporter.samples()) {
        EXPECT_EQ(s.position, 512 * KB);
        EXPECT_EQ(s.percent, 50);
    }
    EXPECT_EQ(reporter.blockSizes(), std::vector<uint32_t>{65536});
}

TEST_F(EngineTest, OverrunSlotIsFollowedByEmptySlots) {
    device.size = 1 * MB;
    // The second cycle starts 100 ms before the first deadline and takes 1.2 s.
    device.cost = [](const FakeTransfer&, size_t i) {
        const uint64_t ms = i == 0 ? 400 : i == 1 ? 1200 : 10;
        return ms * FakePlatform::TICKS_PER_MS;
    };
    runSlots(5);
    std::vector<uint32_t> kilobytes;
    for (const SampleValues& s : reporter.samples())
        kilobytes.push_back(s.kilobytes);
    EXPECT_EQ(kilobytes, (std::vector<uint32_t>{128, 0, 0, 2560, 3200}));
    EXPECT_EQ(engineRun.deadline, 3000u);
}

TEST_F(EngineTest, ExactRateOnADeviceOfKnownSpeed) {
    device.size = 64 * MB;
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = 1 * MB;
    device.cost = [](const FakeTransfer&, size_t) { return 25 * FakePlatform::TICKS_PER_MS; };
    runSlots(4);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 4u);
    // 25 ms per 1 MB on a device that does one transfer at a time: 20 MB a slot. Streams that
    // looked at the clock just before a deadline may each still move one block, which the
    // next slot then lacks; the position follows every block moved.
    uint64_t blocks = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_GE(samples[i].kilobytes, (i == 0 ? 20u : 17u) * 1024) << "slot " << i;
        EXPECT_LE(samples[i].kilobytes, 23u * 1024) << "slot " << i;
        EXPECT_EQ(samples[i].kilobytes, samples[i].transfers * 1024u) << "slot " << i;
        blocks += samples[i].transfers;
        EXPECT_EQ(samples[i].position, int64_t(blocks) * MB % (64 * MB)) << "slot " << i;
        EXPECT_EQ(samples[i].percent, samples[i].position * 100 / (64 * MB));
    }
    EXPECT_GE(blocks, 80u);
    EXPECT_LE(blocks, 83u);
    EXPECT_EQ(device.transfers.size(), blocks);
}

struct EmptyTargetCase {
    const char* name;
    bool opens;
    bool expectErrors;
};

class EmptyTarget : public EngineTest, public ::testing::WithParamInterface<EmptyTargetCase> {};

TEST_P(EmptyTarget, ReportsNoBytesAndPercentZero) {
    device.size = 0;
    device.targetOpens = GetParam().opens;
    runSlots(2);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 2u);
    for (const SampleValues& s : samples) {
        EXPECT_EQ(s.kilobytes, 0u);
        EXPECT_EQ(s.percent, 0);
        EXPECT_EQ(s.position, 0);
    }
    EXPECT_EQ(samples.back().errors > 0, GetParam().expectErrors);
    EXPECT_EQ(device.transfers.size(), 2u) << "one cycle per slot: nothing to move, no spinning";
}

INSTANTIATE_TEST_SUITE_P(Targets, EmptyTarget,
                         ::testing::Values(EmptyTargetCase{"NotReady", true, false},
                                           EmptyTargetCase{"NotOpened", false, true}),
                         [](const ::testing::TestParamInfo<EmptyTargetCase>& info) {
                             return info.param.name;
                         });

// A target that is gone must not spin the worker: one failed cycle stands for the rest of its
// slot. Any other failure may hold for one position only, so every cycle counts it and moves on.
struct DeadTargetCase {
    const char* name;
    bool opens;
    DWORD error; // what every transfer fails with; NO_ERROR: the target never opened
    uint32_t errorsPerSlot;
};

class DeadTarget : public EngineTest, public ::testing::WithParamInterface<DeadTargetCase> {};

TEST_P(DeadTarget, FailsAtMostOncePerSlotUnlessTheDeviceWasReached) {
    const DeadTargetCase& c = GetParam();
    device.size = 16 * MB;
    device.targetOpens = c.opens;
    if (c.error != NO_ERROR) {
        device.failError = c.error;
        device.fails = [](const FakeTransfer&) { return true; };
    }
    runSlots(3);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 3u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].errors, uint32_t(i + 1) * c.errorsPerSlot) << "slot " << i;
        EXPECT_EQ(samples[i].kilobytes, 0u) << "slot " << i;
    }
    EXPECT_EQ(device.transfers.size(), 3u * c.errorsPerSlot);
    // Every slot still ends on time, so the samples keep their 500 ms meaning.
    EXPECT_EQ(device.now(), 3 * SLOT_MS);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DeadTarget,
    ::testing::Values(DeadTargetCase{"NeverOpened", false, NO_ERROR, 1},
                      DeadTargetCase{"HandleDead", true, ERROR_INVALID_HANDLE, 1},
                      DeadTargetCase{"NotReady", true, ERROR_NOT_READY, 1},
                      DeadTargetCase{"NoMedium", true, ERROR_NO_MEDIA_IN_DRIVE, 1},
                      DeadTargetCase{"Unplugged", true, ERROR_DEVICE_NOT_CONNECTED, 1},
                      DeadTargetCase{"DeviceGone", true, ERROR_DEV_NOT_EXIST, 1},
                      DeadTargetCase{"DeviceRemoved", true, ERROR_DEVICE_REMOVED, 1},
                      DeadTargetCase{"FileInvalid", true, ERROR_FILE_INVALID, 1},
                      // Refusals that may depend on the position: every cycle is tried.
                      DeadTargetCase{"RequestTheDeviceCannotTake", true, ERROR_INVALID_FUNCTION,
                                     500},
                      DeadTargetCase{"AccessDenied", true, ERROR_ACCESS_DENIED, 500},
                      DeadTargetCase{"WriteProtected", true, ERROR_WRITE_PROTECT, 500},
                      DeadTargetCase{"FileCutShort", true, ERROR_HANDLE_EOF, 500},
                      // One failed 1 ms transfer per cycle, every cycle of the slot.
                      DeadTargetCase{"DeviceReportsAMediaError", true, ERROR_CRC, 500},
                      DeadTargetCase{"DeviceReportsAnIoError", true, ERROR_IO_DEVICE, 500}),
    [](const ::testing::TestParamInfo<DeadTargetCase>& info) { return info.param.name; });

// Access denied inside one region of a disk (the extents of a volume someone holds): the
// blocks there count their errors, and the test goes on past them within the same slot.
TEST_F(EngineTest, ARefusalAtOnePositionDoesNotHoldTheSlot) {
    device.size = 64 * MB; // more than one slot reads, so that no block is read twice
    device.failError = ERROR_ACCESS_DENIED;
    device.fails = [](const FakeTransfer& t) { return t.offset >= 4 * MB && t.offset < 5 * MB; };
    runSlots(1);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 1u);
    // 64 KB blocks, 1 ms each: 500 cycles, 16 of them in the refused megabyte.
    EXPECT_EQ(samples[0].errors, 16u);
    EXPECT_EQ(samples[0].transfers, 500u - 16u);
    EXPECT_EQ(samples[0].bytes, uint64_t{500 - 16} * 64 * 1024);
    EXPECT_EQ(device.now(), SLOT_MS);
}

struct ModeCase {
    const char* name;
    uint32_t modeRow;
    std::vector<bool> writes; // kinds of the transfers of one cycle
    int errorsWhenReadBackDiffers;
};

class ModeCycles : public EngineTest,
                   public ::testing::WithParamInterface<std::tuple<ModeCase, uint32_t>> {};

TEST_P(ModeCycles, TransferAndCountAsTheModeSays) {
    const ModeCase& c = std::get<0>(GetParam());
    device.useSectors(std::get<1>(GetParam()));
    device.size = 1 * MB;
    device.content.assign(1 * MB, 0xEE);
    engineRun.record.modeIndex = c.modeRow;
    int reads = 0;
    device.alterRead = [&reads](uint8_t* data, DWORD length) {
        if (++reads == 3 && length > 100)
            data[100] ^= 0xFF;
    };
    startTestRun(engineRun, engineRun.record);
    std::vector<uint32_t> counted;
    for (int i = 0; i < 4; ++i)
        counted.push_back(runCycle(engineRun));

    ASSERT_EQ(device.transfers.size(), 4 * c.writes.size());
    for (size_t i = 0; i < device.transfers.size(); ++i) {
        EXPECT_EQ(device.transfers[i].write, c.writes[i % c.writes.size()]) << i;
        EXPECT_EQ(device.transfers[i].offset, int64_t(i / c.writes.size()) * 64 * KB) << i;
    }
    EXPECT_EQ(shared.errorCount, uint32_t(c.errorsWhenReadBackDiffers));
    for (size_t i = 0; i < counted.size(); ++i) {
        // The failed cycle (the third read) counts no bytes.
        const bool failed = c.errorsWhenReadBackDiffers && i == 2;
        EXPECT_EQ(counted[i], failed ? 0u : 65536u) << "cycle " << i;
    }
    EXPECT_EQ(engineRun.position, 4 * 64 * KB); // moves on after a failed cycle too
    if (c.writes[0]) {
        // The last block written holds its stamped stretch of the pattern.
        expectWrittenBlock(device.content.data() + 3 * 64 * KB, 64 * KB, 3 * 64 * KB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeCycles,
    ::testing::Combine(::testing::Values(ModeCase{"Read", 0, {false}, 0},
                                         ModeCase{"Write", 1, {true}, 0},
                                         ModeCase{"WriteRead", 2, {true, false}, 0},
                                         ModeCase{"WriteReadVerify", 3, {true, false}, 1}),
                       ::testing::ValuesIn(SECTOR_SIZES)),
    [](const ::testing::TestParamInfo<std::tuple<ModeCase, uint32_t>>& info) {
        return nameWithSector(info.param);
    });

// Verification compares each block read back with what belongs at its offset, so a block
// stored or fetched at the wrong place fails even though every block holds the same pattern.
struct PlacementCase {
    const char* name;
    std::function<int64_t(const FakeTransfer&)> place;
    bool fails;
};

class VerifiedPlacement : public EngineTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(VerifiedPlacement, ComparesWithWhatBelongsAtTheOffset) {
    const PlacementCase& c = GetParam();
    device.size = 1 * MB;
    device.place = c.place;
    engineRun.record.modeIndex = 3;
    engineRun.record.streamCount = 2;
    startTestRun(engineRun, engineRun.record);
    // As an earlier test left the device: the plain pattern in every block.
    device.content.resize(1 * MB);
    for (int64_t at = 0; at < 1 * MB; at += 64 * KB)
        memcpy(device.content.data() + at, fixturePattern().data(), 64 * KB);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(runCycle(engineRun), c.fails ? 0u : 128u * KB) << "cycle " << i;
    EXPECT_EQ(shared.errorCount, c.fails ? 8u : 0u) << "each stream's block fails on its own";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VerifiedPlacement,
    ::testing::Values(PlacementCase{"RightPlace", nullptr, false},
                      PlacementCase{"WritesLandHalfTheDiskAway",
                                    [](const FakeTransfer& t) {
                                        return t.write ? (t.offset + 512 * KB) % MB : t.offset;
                                    },
                                    true},
                      PlacementCase{"ReadsComeFromTheNextBlock",
                                    [](const FakeTransfer& t) {
                                        return t.write ? t.offset : (t.offset + 64 * KB) % MB;
                                    },
                                    true}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(EngineTest, StampsNameTheOffsetTheRunAndThePassInEveryWriteMode) {
    device.size = 1 * MB;
    device.content.assign(1 * MB, 0);
    engineRun.record.modeIndex = 3;
    startTestRun(engineRun, engineRun.record);
    runCycle(engineRun);
    runCycle(engineRun);
    EXPECT_EQ(expectWrittenBlock(device.content.data() + 64 * KB, 64 * KB, 64 * KB), 0u);
    uint64_t firstRun = 0;
    memcpy(&firstRun, device.content.data() + 64 * KB + 8, sizeof firstRun);

    startTestRun(engineRun, engineRun.record); // another run stamps with another identity
    runCycle(engineRun);
    uint64_t secondRun = 0;
    memcpy(&secondRun, device.content.data() + 8, sizeof secondRun);
    EXPECT_NE(secondRun, firstRun);

    // A plain write test stamps too; once round the target, the next pass writes each block
    // again from another stretch of the pattern.
    engineRun.record.modeIndex = 1;
    startTestRun(engineRun, engineRun.record);
    for (int cycle = 0; cycle < 16; ++cycle)
        runCycle(engineRun);
    std::vector<uint8_t> firstPass(device.content.begin(), device.content.begin() + 64 * KB);
    EXPECT_EQ(expectWrittenBlock(firstPass.data(), 64 * KB, 0), 0u);
    runCycle(engineRun);
    EXPECT_EQ(expectWrittenBlock(device.content.data(), 64 * KB, 0), 1u);
    EXPECT_NE(memcmp(device.content.data() + WRITE_STAMP_BYTES,
                     firstPass.data() + WRITE_STAMP_BYTES, 64 * KB - WRITE_STAMP_BYTES),
              0);
}

TEST_F(EngineTest, WrittenZerosStayZerosAndVerifyComparesThem) {
    device.size = 1 * MB;
    device.content.assign(1 * MB, 0xAB);
    engineRun.record.modeIndex = 3;
    engineRun.record.writeZeros = true;
    startTestRun(engineRun, engineRun.record);
    for (int cycle = 0; cycle < 4; ++cycle)
        EXPECT_EQ(runCycle(engineRun), 64u * KB);
    EXPECT_EQ(shared.errorCount, 0u);
    EXPECT_TRUE(std::all_of(device.content.begin(), device.content.begin() + 4 * 64 * KB,
                            [](uint8_t b) { return b == 0; }));
}

struct CompletionCase {
    const char* name;
    uint32_t streams;
    bool pending;
    int waits;          // over the twelve transfers of three cycles
    int polls;          // sleeps while watching a transfer that has no event
    int firstWithEvent; // the first transfer that carries an event; -1: none does
};

class Completion : public EngineTest,
                   public ::testing::WithParamInterface<std::tuple<CompletionCase, uint32_t>> {};

TEST_P(Completion, CountsBytesOfTransfersThatEndLater) {
    const CompletionCase& c = std::get<0>(GetParam());
    device.useSectors(std::get<1>(GetParam()));
    device.size = 16 * MB;
    engineRun.record.streamCount = c.streams;
    device.pends = [&c](const FakeTransfer&) { return c.pending; };
    startTestRun(engineRun, engineRun.record);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runCycle(engineRun), c.streams * 65536u);
    EXPECT_EQ(device.waits, c.waits);
    EXPECT_EQ(device.sleeps, c.polls);
    for (size_t i = 0; i < device.transfers.size(); ++i)
        EXPECT_EQ(device.transfers[i].event != nullptr,
                  c.firstWithEvent >= 0 && i >= size_t(c.firstWithEvent))
            << "transfer " << i;
    EXPECT_EQ(shared.errorCount, 0u);
    EXPECT_EQ(device.ambiguousHandleWaits, 0) << "a wait on the handle while others were in flight";
}

// Transfers that end inside their calls need no event, so several streams go without until
// one is seen still running; that one is watched until it ends, and every transfer after it
// carries an event, through which its stream waits for it alone. One stream alone is awaited
// on its handle, with no event.
INSTANTIATE_TEST_SUITE_P(
    Streams, Completion,
    ::testing::Combine(::testing::Values(CompletionCase{"OneStreamInline", 1, false, 0, 0, -1},
                                         CompletionCase{"OneStreamPending", 1, true, 0, 0, -1},
                                         CompletionCase{"FourStreamsInline", 4, false, 0, 0, -1},
                                         CompletionCase{"FourStreamsPending", 4, true, 11, 1, 1}),
                       ::testing::ValuesIn(SECTOR_SIZES)),
    [](const ::testing::TestParamInfo<std::tuple<CompletionCase, uint32_t>>& info) {
        return nameWithSector(info.param);
    });

// A wait that fails fails its stream's step: one error, none of its bytes, and the position
// moves on.
class FailingWait : public FakePlatform {
  public:
    DWORD waitAll(DWORD, const HANDLE*) override {
        // Nothing completes: the transfers are still in flight when the wait gives up.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
};

TEST_F(EngineTest, FailedWaitCountsOneError) {
    FailingWait failing;
    failing.size = 16 * MB;
    failing.pends = [](const FakeTransfer&) { return true; };
    setDevicePlatform(&failing);
    engineRun.record.streamCount = 2;
    startTestRun(engineRun, engineRun.record);
    // The first transfer seen pending is watched through its record; the next one, with its
    // event, is waited for in vain. Then every transfer carries its event.
    EXPECT_EQ(runCycle(engineRun), 64u * KB);
    EXPECT_EQ(shared.errorCount, 1u);
    EXPECT_EQ(runCycle(engineRun), 0u);
    EXPECT_EQ(shared.errorCount, 3u);
    EXPECT_EQ(engineRun.position, 256 * KB);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_NE(shared.slots[i].overlapped.Internal, STATUS_PENDING)
            << "stream " << i << " would still run into the next cycle's record";
    closeTarget(engineRun);
    setDevicePlatform(&device); // the fixture's device outlives this one
}

// Each stream goes its own way: a failed transfer counts one error and loses its own bytes,
// never those of the others.
TEST_F(EngineTest, EachFailedTransferCountsOneErrorAndLosesOnlyItsOwnBytes) {
    device.size = 16 * MB;
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = 1 * MB;
    device.fails = [](const FakeTransfer& t) { return t.offset == 1 * MB || t.offset == 3 * MB; };
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(runCycle(engineRun), 2u * MB);
    EXPECT_EQ(engineRun.cycleTransfers, 2u);
    EXPECT_EQ(shared.errorCount, 2u);
    EXPECT_EQ(runCycle(engineRun), 4u * MB);
    EXPECT_EQ(shared.errorCount, 2u);
    EXPECT_EQ(engineRun.position, 8 * MB);
}

TEST_F(EngineTest, WriteZerosTakesEffectAtStart) {
    device.size = 1 * MB;
    engineRun.record.writeZeros = true;
    startTestRun(engineRun, engineRun.record);
    EXPECT_TRUE(writeBuffersHoldZeros(shared));
    EXPECT_EQ(shared.slots[3].writeBuffer[1000], 0);
    engineRun.record.writeZeros = false;
    startTestRun(engineRun, engineRun.record);
    EXPECT_FALSE(writeBuffersHoldZeros(shared));
    std::vector<uint8_t> pattern(64);
    fillTestPattern(pattern.data(), pattern.size(), FIXTURE_SEED);
    EXPECT_EQ(memcmp(shared.slots[3].writeBuffer, pattern.data(), pattern.size()), 0);
}

} // namespace

TEST_F(EngineTest, SamplesCarryExactBytesTransfersAndBlockSize) {
    device.size = 64 * MB;
    engineRun.record.streamCount = 4;
    engineRun.record.blockSize = 1 * MB;
    device.cost = [](const FakeTransfer&, size_t) { return 25 * FakePlatform::TICKS_PER_MS; };
    // The sixteenth transfer fails: no bytes, no transfer counted, one error.
    device.fails = [this](const FakeTransfer&) { return device.transfers.size() == 16; };
    runSlots(2);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 2u);
    uint64_t counted = 0;
    for (const SampleValues& s : samples) {
        EXPECT_EQ(s.bytes, uint64_t{s.transfers} * MB);
        EXPECT_EQ(s.kilobytes, s.transfers * 1024u);
        EXPECT_EQ(s.blockSize, 1u * MB);
        counted += s.transfers;
    }
    EXPECT_EQ(counted, device.transfers.size() - 1);
    EXPECT_EQ(samples.back().errors, 1u);
    // 25 ms a transfer on a device that does one at a time: 40 in two slots, and at most one
    // more for each other stream that looked at the clock just before the last deadline.
    EXPECT_GE(device.transfers.size(), 40u);
    EXPECT_LE(device.transfers.size(), 43u);
}

struct LatencyCase {
    const char* name;
    uint32_t streams;
    bool pending;
    bool timed;
    uint64_t slowestMs;
};

class Latency : public EngineTest, public ::testing::WithParamInterface<LatencyCase> {};

// Each transfer takes 1 ms of the fake clock, and each stream waits for its own transfer
// alone: that is its latency. The first transfer seen pending among several streams is watched
// through its record, a millisecond's sleep at a time.
TEST_P(Latency, TransfersGoIntoTheHistogram) {
    const LatencyCase& c = GetParam();
    device.size = 16 * MB;
    engineRun.record.streamCount = c.streams;
    engineRun.record.timeTransfers = c.timed;
    device.pends = [&c](const FakeTransfer&) { return c.pending; };
    startTestRun(engineRun, engineRun.record);
    const uint32_t cycles = 12 / c.streams;
    for (uint32_t i = 0; i < cycles; ++i)
        ASSERT_EQ(runCycle(engineRun), c.streams * 65536u);
    const LatencyHistogram& h = engineRun.latency;
    if (!c.timed) {
        EXPECT_EQ(h.total, 0u);
        return;
    }
    EXPECT_EQ(h.total, 12u);
    EXPECT_EQ(h.cycleTimed, 0u) << "each transfer is timed on its own";
    EXPECT_EQ(h.maxTicks, c.slowestMs * FakePlatform::TICKS_PER_MS);
    // The median is 1 ms: the top of its bucket, never above the largest value seen.
    EXPECT_EQ(LatencyPercentileTicks(h, 5000),
              std::min(LatencyBucketTop(LatencyBucketOf(FakePlatform::TICKS_PER_MS)), h.maxTicks));
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(engineRun.latency.total, 0u) << "every test starts afresh";
}

INSTANTIATE_TEST_SUITE_P(Streams, Latency,
                         ::testing::Values(LatencyCase{"OneStreamInline", 1, false, true, 1},
                                           LatencyCase{"OneStreamPending", 1, true, true, 1},
                                           LatencyCase{"FourStreamsInline", 4, false, true, 1},
                                           LatencyCase{"FourStreamsPending", 4, true, true, 2},
                                           LatencyCase{"NotTimed", 4, false, false, 0}),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) {
                             return std::string(info.param.name);
                         });

// A slot of many short transfers makes the next one time only a random sample of them, so
// that reading the counter never costs the test more than a sliver of its rate.
TEST_F(EngineTest, ManyTransfersInASlotAreTimedBySample) {
    device.size = 64 * MB;
    device.keepTransfers = false;
    engineRun.record.timeTransfers = true;
    engineRun.record.blockSize = 4 * KB;
    device.cost = [](const FakeTransfer&, size_t) { return uint64_t{100}; };
    runSlots(1);
    const uint64_t perSlot = 500 * FakePlatform::TICKS_PER_MS / 100;
    ASSERT_EQ(reporter.samples()[0].transfers, perSlot);
    // The first slot times its first 16,384 transfers, then half of the next 32,768, a quarter
    // of the next 65,536, and so on: 16,384 for each halving, about 70,000 here.
    const uint64_t first = engineRun.latency.total;
    EXPECT_GT(first, 4 * uint64_t{LATENCY_TIMED_PER_SLOT});
    EXPECT_LT(first, 6 * uint64_t{LATENCY_TIMED_PER_SLOT});
    runSlot(engineRun);
    // 327,680 transfers: one in 32 is timed, about 10,240.
    const uint64_t second = engineRun.latency.total - first;
    EXPECT_GT(second, 9000u);
    EXPECT_LT(second, 11500u);
    EXPECT_LE(second, uint64_t{LATENCY_TIMED_PER_SLOT});
}

namespace {

// A timed run is as long as it was asked to be: its slots, no more, and then it says so.
TEST_F(EngineTest, ATimedRunRunsExactlyItsSlots) {
    for (const uint32_t seconds : {1u, 2u, 7u}) {
        device.size = 64 * MB;
        engineRun.record.durationSeconds = seconds;
        startTestRun(engineRun, engineRun.record);
        uint32_t slots = 1;
        while (runSlot(engineRun))
            ++slots;
        EXPECT_EQ(slots, 2 * seconds);
        EXPECT_EQ(engineRun.slotsRun, 2 * seconds);
        EXPECT_EQ(device.now(), 2 * seconds * SLOT_MS) << seconds;
        const RunSummary summary = runSummary(engineRun);
        EXPECT_TRUE(summary.ranItsDuration);
        EXPECT_EQ(summary.slots, 2 * seconds);
        closeTarget(engineRun);
        device.clock = 0;
    }
}

// Stop arrives in the middle of a slot: no transfer is issued after it, and the slot is
// reported with the time it really ran.
TEST_F(EngineTest, StopCutsTheSlotShortAndIssuesNothingAfterIt) {
    device.size = 64 * MB;
    size_t transfersAtStop = 0;
    device.cost = [&](const FakeTransfer&, size_t index) {
        if (index == 700) { // the command comes in while this transfer runs
            shared.pendingCommand = CMD_STOP;
            transfersAtStop = index + 1;
        }
        return FakePlatform::TICKS_PER_MS;
    };
    startTestRun(engineRun, engineRun.record);
    EXPECT_TRUE(runSlot(engineRun)); // a whole first slot: 500 transfers of 1 ms
    EXPECT_FALSE(runSlot(engineRun));
    shared.pendingCommand = 0;
    EXPECT_EQ(device.transfers.size(), transfersAtStop);
    const std::vector<SampleValues> samples = reporter.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].ms, SLOT_MS);
    EXPECT_EQ(samples[1].ms, transfersAtStop - 500); // 1 ms a transfer
    EXPECT_EQ(samples[1].transfers, transfersAtStop - 500);
    EXPECT_FALSE(runSummary(engineRun).ranItsDuration);
    // A stop that comes before a slot has begun posts no empty slot.
    shared.pendingCommand = CMD_STOP;
    EXPECT_FALSE(runSlot(engineRun));
    shared.pendingCommand = 0;
    EXPECT_EQ(reporter.samples().size(), 2u);
}

} // namespace
