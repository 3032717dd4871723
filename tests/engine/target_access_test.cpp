// Opening, locking, measuring and closing targets through the fake device calls.
#include "engine_fixture.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "engine/target.h"
#include "engine/transfer_loop.h"
#include "test_files.h"

namespace {

// Tests the engine's target handling against a fake device that logs every call it receives. It
// covers how queryTargetSize and querySectorSize fall back through the device queries, how
// openTarget locks and dismounts the volumes of a disk for write tests and closeTarget releases
// them, how each stream gets its handle, which access each mode asks for, and how
// CheckTargetForRun and StorageWarningsOf judge a target before a run. Small helpers build the raw
// answers the fake returns for each control code. Each case arranges the fake, calls the engine,
// then compares the fake's log, open lists or closed handles with what is expected. E, F, G, H and
// N are drive indices and also bit positions in the fake's drive mask, where bit 2 is C:.
constexpr int E = 4, F = 5, G = 6, H = 7, N = 13;

// Builds a successful answer to the length query whose output bytes are a GET_LENGTH_INFORMATION.
// A length of zero, as in PartitionExWhenNoLength, is how a case makes that step know nothing.
FakeAnswer lengthAnswer(int64_t bytes) {
    GET_LENGTH_INFORMATION info{};
    info.Length.QuadPart = bytes;
    return {TRUE, 0, bytesOf(info)};
}

// Same shape as lengthAnswer, for the extended partition query, whose length sits in
// PartitionLength.
FakeAnswer partitionExAnswer(int64_t bytes) {
    PARTITION_INFORMATION_EX info{};
    info.PartitionLength.QuadPart = bytes;
    return {TRUE, 0, bytesOf(info)};
}

// Answer for the older partition query, used only when the extended one gives nothing.
FakeAnswer partitionAnswer(int64_t bytes) {
    PARTITION_INFORMATION info{};
    info.PartitionLength.QuadPart = bytes;
    return {TRUE, 0, bytesOf(info)};
}

// Geometry answer; the size it implies is the product of all four fields, e.g. 10 × 2 × 3 × 512 =
// 30720 in GeometryProduct.
FakeAnswer geometryAnswer(int64_t cylinders, DWORD tracks, DWORD sectors, DWORD bytes) {
    DISK_GEOMETRY geometry{};
    geometry.Cylinders.QuadPart = cylinders;
    geometry.TracksPerCylinder = tracks;
    geometry.SectorsPerTrack = sectors;
    geometry.BytesPerSector = bytes;
    return {TRUE, 0, bytesOf(geometry)};
}

// A failed call: FALSE, the given error code for GetLastError, and no output bytes.
FakeAnswer failure(DWORD error) {
    return {FALSE, error, {}};
}

// Eight bytes of total size, as the fake hands back for the volume's total-bytes query.
FakeAnswer totalAnswer(uint64_t bytes) {
    ULARGE_INTEGER total;
    total.QuadPart = bytes;
    return {TRUE, 0, bytesOf(total)};
}

// Four DWORDs in GetDiskFreeSpace order: sectors per cluster, bytes per sector, free clusters
// (left zero) and total clusters. A size is the product 8 × 512 × 1000 = 4096000, and a sector
// size is the second value.
FakeAnswer freeSpaceAnswer(DWORD spc, DWORD bps, DWORD totalClusters) {
    const DWORD values[4] = {spc, bps, 0, totalClusters};
    return {TRUE, 0,
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(values),
                                 reinterpret_cast<const uint8_t*>(values + 4))};
}

// One size-query row: name becomes the test's suffix, arrange configures the fake, expected is the
// size queryTargetSize must return.
struct SizeCase {
    const char* name;
    const wchar_t* path;
    std::function<void(FakePlatform&)> arrange;
    int64_t expected;
};

class SizeQuery : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeQuery, TakesTheFirstStepThatKnows) {
    FakePlatform device;
    // Any case that ends at the file-size step gets 777, so that value shows the earlier steps all
    // passed.
    device.size = 777; // what GetFileSize would say
    GetParam().arrange(device);
    EXPECT_EQ(queryTargetSize(device, FakePlatform::targetHandle(), GetParam().path),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SizeQuery,
    ::testing::Values(
        SizeCase{"FileFallsThroughToFileSize", L"C:\\data\\file.bin", [](FakePlatform&) {}, 777},
        SizeCase{"LengthBeatsASmallerGeometry", L"\\\\.\\PHYSICALDRIVE1",
                 [](FakePlatform& d) {
                     // The length wins even though the geometry gives 121601 × 255 × 63 × 512 =
                     // 1000202273280, which shows the length is asked before the geometry.
                     d.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = lengthAnswer(1000204886016);
                     d.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] =
                         geometryAnswer(121601, 255, 63, 512);
                 },
                 1000204886016},
        SizeCase{"PartitionExWhenNoLength", L"\\\\.\\PHYSICALDRIVE1",
                 [](FakePlatform& d) {
                     // A zero length counts as no answer, so the extended partition query answers
                     // 5000 and the plain one's 6000 is never reached.
                     d.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = lengthAnswer(0);
                     d.targetControls[IOCTL_DISK_GET_PARTITION_INFO_EX] = partitionExAnswer(5000);
                     d.targetControls[IOCTL_DISK_GET_PARTITION_INFO] = partitionAnswer(6000);
                 },
                 5000},
        SizeCase{"PartitionWhenNoPartitionEx", L"\\\\.\\PHYSICALDRIVE1",
                 [](FakePlatform& d) {
                     // With no length or extended partition answer arranged, the plain partition
                     // query is the first to know.
                     d.targetControls[IOCTL_DISK_GET_PARTITION_INFO] = partitionAnswer(6000);
                 },
                 6000},
        SizeCase{"GeometryProduct", L"\\\\.\\PHYSICALDRIVE2",
                 [](FakePlatform& d) {
                     d.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] =
                         geometryAnswer(10, 2, 3, 512);
                 },
                 30720},
        SizeCase{"NotReadyStopsTheQuery", L"\\\\.\\PHYSICALDRIVE2",
                 [](FakePlatform& d) {
                     // A not-ready length query ends the query at 0; the geometry that would give
                     // 30720 is never used.
                     d.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = failure(ERROR_NOT_READY);
                     d.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] =
                         geometryAnswer(10, 2, 3, 512);
                 },
                 0},
        SizeCase{"VolumeTotalBytes", L"\\\\.\\E:",
                 [](FakePlatform& d) {
                     // For a volume path the total-bytes step comes before the disk length, so the
                     // length answer of 1 is ignored.
                     d.totalBytes = totalAnswer(123456789);
                     d.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = lengthAnswer(1);
                 },
                 123456789},
        SizeCase{"VolumeWithoutMediaIsZeroAtOnce", L"\\\\.\\E:",
                 [](FakePlatform& d) {
                     // A volume without media fails total bytes as not ready and the result is 0
                     // without trying any later step.
                     d.totalBytes = failure(ERROR_NOT_READY);
                     d.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = lengthAnswer(1);
                 },
                 0},
        SizeCase{"VolumeFreeSpaceProduct", L"\\\\.\\E:",
                 [](FakePlatform& d) { d.freeSpace = freeSpaceAnswer(8, 512, 1000); }, 4096000},
        SizeCase{"VolumeEndOfHandle", L"\\\\.\\E:",
                 [](FakePlatform& d) {
                     // Letting the seek to the end work gives 5 GiB exactly, a size past 32 bits.
                     d.filePointerWorks = true;
                     d.size = 5LL * 1024 * 1024 * 1024;
                 },
                 5LL * 1024 * 1024 * 1024},
        SizeCase{"FileSizeErrorIsZero", L"C:\\data\\file.bin",
                 [](FakePlatform& d) { d.fileSizeError = ERROR_INVALID_HANDLE; }, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// With nothing arranged for volume Q:, every step fails, so the log shows the full order. The
// free-space call is made on the root "Q:\", built from the device name.
TEST(SizeQueryOrder, AsksEveryStepInOrderForAFile) {
    FakePlatform device;
    device.size = 4096;
    queryTargetSize(device, FakePlatform::targetHandle(), L"\\\\.\\Q:");
    EXPECT_EQ(device.log, (std::vector<std::string>{"total bytes", "free space Q:\\", "seek end",
                                                    "file size"}));
}

// One sector-size row; expected is what querySectorSize returns for the path after arrange.
struct SectorCase {
    const char* name;
    const wchar_t* path;
    std::function<void(FakePlatform&)> arrange;
    uint32_t expected;
};

class SectorQuery : public EngineTest, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(SectorQuery, FallsBackInOrder) {
    // resetSettings points engineRun at the case's path; arrange then works on the fixture's own
    // device.
    resetSettings(GetParam().path);
    GetParam().arrange(device);
    EXPECT_EQ(querySectorSize(engineRun, FakePlatform::targetHandle()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SectorQuery,
    ::testing::Values(
        SectorCase{"Geometry", L"\\\\.\\PHYSICALDRIVE0",
                   [](FakePlatform& d) {
                       // The geometry's bytes per sector is asked first for a disk.
                       d.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] =
                           geometryAnswer(1, 1, 1, 4096);
                   },
                   4096},
        SectorCase{
            "FreeSpaceOfThePath", L"D:\\",
            [](FakePlatform& d) { d.freeSpaceByPath[L"D:\\"] = freeSpaceAnswer(8, 2048, 1); },
            2048},
        SectorCase{"FreeSpaceOfTheLetter", L"\\\\.\\E:",
                   [](FakePlatform& d) { d.freeSpaceByPath[L"E:"] = freeSpaceAnswer(8, 1024, 1); },
                   1024},
        SectorCase{"ZeroSectorIsIgnored", L"\\\\.\\PHYSICALDRIVE0",
                   [](FakePlatform& d) {
                       // A zero sector size from the geometry is not taken, and with nothing else
                       // answering the result is the default 512.
                       d.targetControls[IOCTL_DISK_GET_DRIVE_GEOMETRY] = geometryAnswer(1, 1, 1, 0);
                   },
                   512},
        SectorCase{
            "VolumeThatHoldsTheFile", L"C:\\data\\file.bin",
            [](FakePlatform& d) { d.freeSpaceByPath[L"C:\\"] = freeSpaceAnswer(8, 4096, 1); },
            4096},
        SectorCase{"VolumeMountedInAFolder", L"C:\\mnt\\big\\file.bin",
                   [](FakePlatform& d) {
                       // The file's volume root is its mount folder, so free space is asked of
                       // "C:\mnt\big\" and gives 4096, not C:'s 512.
                       d.volumeRoots[L"C:\\mnt\\big\\file.bin"] = L"C:\\mnt\\big\\";
                       d.freeSpaceByPath[L"C:\\"] = freeSpaceAnswer(8, 512, 1);
                       d.freeSpaceByPath[L"C:\\mnt\\big\\"] = freeSpaceAnswer(8, 4096, 1);
                   },
                   4096},
        SectorCase{"Default", L"C:\\data\\file.bin", [](FakePlatform&) {}, 512}),
    [](const ::testing::TestParamInfo<SectorCase>& info) { return info.param.name; });

// Drops every log entry that starts with "extents"; rfind at position 0 is a prefix test. Expected
// logs then list only opens, locks, dismounts and closes.
std::vector<std::string> withoutExtentQueries(std::vector<std::string> log) {
    log.erase(std::remove_if(log.begin(), log.end(),
                             [](const std::string& call) { return call.rfind("extents", 0) == 0; }),
              log.end());
    return log;
}

// modeRow indexes the mode table as in ModeAccess below: 0 read, 1 write, 2 write-read, 3
// write-read-verify.
struct OpenCase {
    const char* name;
    const wchar_t* path;
    uint32_t modeRow;
    std::vector<std::string> log; // device calls of the open, then of the close
};

class OpenTarget : public EngineTest, public ::testing::WithParamInterface<OpenCase> {
  protected:
    // Sets up a machine of several volumes; the lock and dismount controls succeed for every
    // handle unless a volume's own settings refuse.
    void arrangeDisk() {
        // E: and F: on disk 1, G: on disk 0 and 1 (spanned), H: on disk 0, N: a network drive
        // that does not open; C: is not mounted.
        device.driveMask = (1u << 2) | (1u << E) | (1u << F) | (1u << G) | (1u << H) | (1u << N);
        // C: is in the mask but not mounted, so it is opened, found unmounted and closed.
        device.volumes[2].mounted = false;
        device.volumes[E].extentDisks = {1};
        device.volumes[F].extentDisks = {1};
        device.volumes[G].extentDisks = {0, 1};
        device.volumes[H].extentDisks = {0};
        // N: is a remote drive whose open fails, so nothing more is asked of it.
        device.volumes[N].type = DRIVE_REMOTE;
        device.volumes[N].opens = false;
        device.targetControls[FSCTL_LOCK_VOLUME] = {TRUE, 0, {}};
        device.targetControls[FSCTL_DISMOUNT_VOLUME] = {TRUE, 0, {}};
    }
};

TEST_P(OpenTarget, LocksOnlyWhatAWriteTestOnADeviceNeeds) {
    const OpenCase& c = GetParam();
    arrangeDisk();
    resetSettings(c.path);
    engineRun.record.modeIndex = c.modeRow;
    openTarget(engineRun);
    // The "--" marker splits the log into the calls of the open and those of the close.
    device.log.push_back("--");
    closeTarget(engineRun);
    // How the extent list is read is the extent reader's business; what is opened, locked,
    // dismounted and released, and in which order, is this test's.
    EXPECT_EQ(withoutExtentQueries(device.log), c.log);
    // After closing, no volume lock remains and slot 0 holds no handle.
    EXPECT_TRUE(engineRun.lockedVolumes.empty());
    EXPECT_EQ(shared.slots[0].handle, INVALID_HANDLE_VALUE);
}

// Write on disk 1: every lettered volume is opened and asked whether it is mounted. E:, F: and G:,
// which have extents on disk 1, are locked, dismounted and kept; H:, only on disk 0, is closed.
// The disk itself is then locked and dismounted, and the kept volumes close in reverse order.
const std::vector<std::string> diskWriteLog = {
    "open C 1000",     "mounted? C",  "close C",     "open E 1000", "mounted? E",
    "lock E",          "dismount E",  "open F 1000", "mounted? F",  "lock F",
    "dismount F",      "open G 1000", "mounted? G",  "lock G",      "dismount G",
    "open H 1000",     "mounted? H",  "close H",     "open N 0",    "lock target",
    "dismount target", "--",          "close G",     "close F",     "close E"};

// Only a write test on a device locks: a read on a disk and a write on a file make no device
// calls, and a write on a volume locks just that volume.
INSTANTIATE_TEST_SUITE_P(
    Targets, OpenTarget,
    ::testing::Values(
        OpenCase{"WriteOnDiskOne", L"\\\\.\\PHYSICALDRIVE1", 1, diskWriteLog},
        OpenCase{"ReadOnDiskOne", L"\\\\.\\PHYSICALDRIVE1", 0, {"--"}},
        OpenCase{"WriteOnVolume", L"\\\\.\\E:", 3, {"lock target", "dismount target", "--"}},
        OpenCase{"WriteOnFile", L"C:\\data\\file.bin", 1, {"--"}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(EngineTest, WriteOnDiskHoldsTheLocksUntilClosed) {
    device.driveMask = (1u << E) | (1u << F);
    device.volumes[E].extentDisks = {1};
    device.volumes[F].extentDisks = {1};
    resetSettings(L"\\\\.\\PHYSICALDRIVE1");
    engineRun.record.modeIndex = 1;
    openTarget(engineRun);
    // The locks are held in drive order, E: then F:, until closeTarget.
    EXPECT_EQ(engineRun.lockedVolumes,
              (std::vector<HANDLE>{FakePlatform::volumeHandle(E), FakePlatform::volumeHandle(F)}));
    closeTarget(engineRun);
    EXPECT_TRUE(engineRun.lockedVolumes.empty());
}

TEST_F(EngineTest, FailedLocksAreSilentAndTheTestGoesOn) {
    device.driveMask = (1u << E) | (1u << F);
    // Two extents, both on disk 1, make E: be tried twice; E: refuses to lock.
    device.volumes[E].extentDisks = {1, 1};
    device.volumes[E].locks = false;
    device.volumes[F].extentDisks = {1};
    // The disk's own lock fails as well, so the log shows "lock target" with no dismount after it.
    device.targetControls[FSCTL_LOCK_VOLUME] = failure(ERROR_ACCESS_DENIED);
    resetSettings(L"\\\\.\\PHYSICALDRIVE1");
    engineRun.record.modeIndex = 1;
    openTarget(engineRun);
    // E: is tried once per extent on the disk and then closed; the disk itself stays mounted.
    EXPECT_EQ(withoutExtentQueries(device.log),
              (std::vector<std::string>{"open E 1000", "mounted? E", "lock E", "lock E", "close E",
                                        "open F 1000", "mounted? F", "lock F", "dismount F",
                                        "lock target"}));
    // Only F: locked, and the disk handle still opens, so failed locks do not stop the test.
    EXPECT_EQ(engineRun.lockedVolumes, std::vector<HANDLE>{FakePlatform::volumeHandle(F)});
    EXPECT_EQ(shared.slots[0].handle, FakePlatform::targetHandle());
}

// Where streams write, each stream's handle is a duplicate made eight handles after the one
// before (Wine's table of file descriptors has eight to a cache line); the duplicates between
// them are closed at once.
TEST_F(EngineTest, StreamsShareTheTargetAndCloseLastFirst) {
    // Four streams in write mode share one open of the target through duplicates.
    engineRun.record.streamCount = 4;
    engineRun.record.modeIndex = 1;
    openTarget(engineRun);
    EXPECT_EQ(device.opened, std::vector<std::wstring>{L"C:\\fake\\target.bin"});
    // The first open carries a limit of 10000.
    EXPECT_EQ(device.openLimits, std::vector<uint32_t>{10000});
    EXPECT_EQ(device.openFlags[0], DWORD(FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING |
                                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED));
    EXPECT_EQ(shared.slots[0].handle, FakePlatform::targetHandle());
    // The fake numbers duplicates from 0x101 upward: slots 1–3 get 0x108, 0x110 and 0x118, and
    // 0x101–0x107, 0x109–0x10F and 0x111–0x117 are closed straight away.
    std::vector<HANDLE> between;
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.slots[i].handle), 0x100u + 8 * i);
        for (uintptr_t k = 1; k < 8; ++k)
            between.push_back(reinterpret_cast<HANDLE>(0x100u + 8 * (i - 1) + k));
    }
    EXPECT_EQ(device.closed, between);
    device.closed.clear();
    closeTarget(engineRun);
    // Closing goes from the last stream's duplicate back to the original handle.
    EXPECT_EQ(device.closed, (std::vector<HANDLE>{reinterpret_cast<HANDLE>(uintptr_t{0x118}),
                                                  reinterpret_cast<HANDLE>(uintptr_t{0x110}),
                                                  reinterpret_cast<HANDLE>(uintptr_t{0x108}),
                                                  FakePlatform::targetHandle()}));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(shared.slots[i].handle, INVALID_HANDLE_VALUE);
}

// Streams that read one transfer at a time each open the target for themselves (duplicates
// would share one open file of the host, which Linux counts at every call of every thread), in
// one attempt, with the first open's flags, eight handles apart. Where that open is refused, or
// a queue ties the first file object to its port, the stream takes a duplicate instead.
struct StreamOpenCase {
    const char* name;
    // Whether the fake lets the target be opened a second time.
    bool reopens;
    // Queue depth; above 1 the streams take duplicates even when a reopen would succeed.
    uint32_t depth;
    // How many opens the fake should log.
    size_t opens;
};

class StreamOpens : public EngineTest, public ::testing::WithParamInterface<StreamOpenCase> {};

TEST_P(StreamOpens, ReadingStreamsOpenTheTargetEachForItself) {
    const StreamOpenCase& c = GetParam();
    device.targetReopens = c.reopens;
    engineRun.record.streamCount = 4;
    engineRun.queue.depth = c.depth;
    openTarget(engineRun);
    EXPECT_EQ(device.opened, std::vector<std::wstring>(c.opens, L"C:\\fake\\target.bin"));
    // Only the first open carries the 10000 limit; the streams' own opens log 0, one attempt each.
    std::vector<uint32_t> limits(c.opens, 0);
    limits[0] = 10000;
    EXPECT_EQ(device.openLimits, limits);
    // Every open uses exactly the first open's flags.
    EXPECT_EQ(device.openFlags, std::vector<DWORD>(c.opens, device.openFlags[0]));
    EXPECT_EQ(shared.slots[0].handle, FakePlatform::targetHandle());
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.slots[i].handle), 0x100u + 8 * i);
    closeTarget(engineRun);
    EXPECT_FALSE(device.targetOpen) << "every handle closed";
}

// ReopenRefused still logs 4 opens, the refused ones included, and falls back to duplicates;
// Queued opens once.
INSTANTIATE_TEST_SUITE_P(
    Reads, StreamOpens,
    ::testing::Values(StreamOpenCase{"OwnOpens", true, 1, 4},
                      StreamOpenCase{"ReopenRefused", false, 1, 4},
                      StreamOpenCase{"Queued", true, 4, 1}),
    [](const ::testing::TestParamInfo<StreamOpenCase>& info) { return info.param.name; });

// One transfer at a time also goes on an overlapped handle: under Wine a positional call on a
// synchronous one costs a seek of its own.
TEST_F(EngineTest, OneStreamOpensForOverlappedTransfersWithTheSameFlags) {
    // The fixture's default settings, with a single stream, still open with FILE_FLAG_OVERLAPPED.
    openTarget(engineRun);
    EXPECT_EQ(device.openFlags[0], DWORD(FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING |
                                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED));
}

// A file name that reaches a port, a pipe or a console (which no name rule caught) is closed
// at once and is "not found"; volumes and disks are judged by their names alone.
TEST_F(EngineTest, AFileThatIsNoDiskFileIsClosedAndNotFound) {
    struct Case {
        const wchar_t* path;
        DWORD type;
        bool opened;
    };
    // For a file path only FILE_TYPE_DISK keeps the handle; volume and disk paths stay open
    // whatever type the fake reports.
    const Case cases[] = {
        {L"C:\\fake\\target.bin", FILE_TYPE_CHAR, false},
        {L"C:\\fake\\target.bin", FILE_TYPE_PIPE, false},
        {L"C:\\fake\\target.bin", FILE_TYPE_UNKNOWN, false},
        {L"C:\\fake\\target.bin", FILE_TYPE_DISK, true},
        {L"\\\\.\\E:", FILE_TYPE_CHAR, true},
        {L"\\\\.\\PHYSICALDRIVE1", FILE_TYPE_UNKNOWN, true},
    };
    for (const Case& c : cases) {
        device.closed.clear();
        device.targetFileType = c.type;
        resetSettings(c.path);
        engineRun.record.streamCount = 2;
        openTarget(engineRun);
        const HANDLE opened = shared.slots[0].handle;
        // Read before anything else can overwrite the thread's last error.
        const DWORD error = GetLastError();
        EXPECT_EQ(opened != INVALID_HANDLE_VALUE, c.opened) << narrow(c.path) << " " << c.type;
        if (!c.opened) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            // A rejected file was opened once and its handle closed at once.
            EXPECT_EQ(device.closed, std::vector<HANDLE>{FakePlatform::targetHandle()});
        }
        // Each case is closed so the next one starts with no target open.
        closeTarget(engineRun);
    }
}

// The fake must refuse what Windows refuses, or the table below proves nothing: a handle and
// its duplicates transfer only in the directions it was opened for, and an open that will not
// share with the file system's own handles fails.
TEST_F(EngineTest, FakeDeviceHoldsHandlesToTheirAccessAndShareMode) {
    const struct {
        const char* name;
        DWORD access;
        bool reads;
        bool writes;
    } cases[] = {{"read only", GENERIC_READ, true, false},
                 {"write only", GENERIC_WRITE, false, true},
                 {"read and write", GENERIC_READ | GENERIC_WRITE, true, true}};
    // Slot 0's read buffer serves as the source and destination of the 4096-byte probes.
    uint8_t* buffer = shared.slots[0].readBuffer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE target = device.openFile(L"C:\\fake\\target.bin", c.access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, 0);
        ASSERT_NE(target, INVALID_HANDLE_VALUE);
        HANDLE duplicate = INVALID_HANDLE_VALUE;
        // The duplicate must keep the original's access, and the loop below checks both handles
        // alike.
        ASSERT_TRUE(device.duplicateHandle(target, &duplicate));
        for (HANDLE h : {target, duplicate}) {
            for (bool write : {false, true}) {
                OVERLAPPED at{};
                DWORD done = 0;
                // Cleared so a stale ERROR_ACCESS_DENIED from an earlier probe cannot pass the
                // check below.
                SetLastError(NO_ERROR);
                const BOOL ok = write ? device.writeFile(h, buffer, 4096, &done, &at)
                                      : device.readFile(h, buffer, 4096, &done, &at);
                const bool allowed = write ? c.writes : c.reads;
                EXPECT_EQ(ok != FALSE, allowed) << (write ? "write" : "read");
                if (!allowed) {
                    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
                }
            }
        }
        device.closeHandle(duplicate);
        device.closeHandle(target);
    }
    // Any open that does not share both reading and writing fails as a sharing violation.
    for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_WRITE)}) {
        SetLastError(NO_ERROR);
        EXPECT_EQ(
            device.openFile(L"C:\\fake\\target.bin", GENERIC_READ, share, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE)
            << "share mode " << share;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
}

// Each mode opens its target for exactly the directions it transfers, shared for reading and
// writing, and every transfer of every stream then goes through: a read test must not ask for
// write access (which a read-only medium or a user without rights would refuse), and a write
// test opened read-only would fail every cycle.
struct AccessCase {
    // A mode row with the access its open must request and the directions its transfers take.
    const char* name;
    uint32_t modeRow;
    DWORD access;
    bool writes;
    bool reads;
};

// gtest prints a parameter through PrintTo, so failures show the case's name rather than its
// bytes.
void PrintTo(const AccessCase& c, std::ostream* out) {
    *out << c.name;
}

// The parameter pairs a mode with a stream count.
class ModeAccess : public EngineTest,
                   public ::testing::WithParamInterface<std::tuple<AccessCase, uint32_t>> {};

TEST_P(ModeAccess, OpensForWhatTheModeTransfersAndEveryTransferGoesThrough) {
    const AccessCase& c = std::get<0>(GetParam());
    const uint32_t streams = std::get<1>(GetParam());
    // A 1 MiB zeroed target for the transfers to move through.
    device.size = 1024 * 1024;
    device.content.assign(1024 * 1024, 0);
    engineRun.record.modeIndex = c.modeRow;
    engineRun.record.streamCount = streams;
    // startTestRun opens the target; each of the three cycles must move 65536 bytes per stream,
    // e.g. 262144 with 4 streams.
    startTestRun(engineRun, engineRun.record);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runCycle(engineRun), streams * 65536u) << "cycle " << i;

    // Streams that read open the target each for itself; those that write share the first
    // open through duplicates.
    const size_t opens = c.writes ? 1 : streams;
    EXPECT_EQ(device.opened, std::vector<std::wstring>(opens, L"C:\\fake\\target.bin"));
    EXPECT_EQ(device.openAccess, std::vector<DWORD>(opens, c.access));
    EXPECT_EQ(device.openShares,
              std::vector<DWORD>(opens, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)));
    // No transfer of any cycle may fail.
    EXPECT_EQ(shared.errorCount, 0u);
    bool wrote = false, read = false;
    std::vector<HANDLE> handles;
    // Collects whether any write or read happened and each distinct handle that carried one.
    for (const FakeTransfer& t : device.transfers) {
        (t.write ? wrote : read) = true;
        if (std::find(handles.begin(), handles.end(), t.handle) == handles.end())
            handles.push_back(t.handle);
    }
    EXPECT_EQ(wrote, c.writes);
    EXPECT_EQ(read, c.reads);
    // Each stream transfers on a handle of its own, so the distinct handles equal the stream
    // count.
    EXPECT_EQ(handles.size(), streams) << "every stream's handle transfers";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeAccess,
    ::testing::Combine(::testing::Values(AccessCase{"Read", 0, GENERIC_READ, false, true},
                                         AccessCase{"Write", 1, GENERIC_WRITE, true, false},
                                         AccessCase{"WriteRead", 2, GENERIC_READ | GENERIC_WRITE,
                                                    true, true},
                                         AccessCase{"WriteReadVerify", 3,
                                                    GENERIC_READ | GENERIC_WRITE, true, true}),
                       ::testing::Values(1u, 4u)),
    [](const ::testing::TestParamInfo<std::tuple<AccessCase, uint32_t>>& info) {
        // Names such as "WriteRead_4Streams".
        return std::string(std::get<0>(info.param).name) + "_" +
               std::to_string(std::get<1>(info.param)) + "Streams";
    });

} // namespace

namespace {

// A disk of this many bytes, as its length query answers; no wait between retries.
void answerDiskLength(FakePlatform& device, int64_t bytes) {
    // Puts the length answer straight into the fake, as lengthAnswer does for the tables above.
    GET_LENGTH_INFORMATION length{};
    length.Length.QuadPart = bytes;
    device.targetControls[IOCTL_DISK_GET_LENGTH_INFO] = {TRUE, 0, bytesOf(length)};
}
// tickCount stays at 0 and sleep returns at once, so a retry costs no time.
struct NoWaitClock : RetryClock {
    DWORD tickCount() override { return 0; }
    void sleep(DWORD) override {}
};

// The check a Start makes before the worker runs: the same open as the run's, through the same
// device calls, then closed again; a name that reaches something else is not found.
TEST(CheckTargetForRun, OpensAsTheRunWouldMeasuresAndCloses) {
    struct Case {
        const wchar_t* path;
        uint32_t mode;
        DWORD fileType;
        DWORD result;
        // Zero means the name is rejected before any open.
        DWORD access; // 0: not opened
    };
    // COM1: and "\\?\X:" are refused by name with nothing opened; a file that turns out to be a
    // character device or pipe is opened, closed and not found; a disk path passes whatever type
    // the fake reports.
    const Case cases[] = {
        {L"C:\\data\\file.bin", MODE_READ, FILE_TYPE_DISK, NO_ERROR, GENERIC_READ},
        {L"C:\\data\\file.bin", MODE_WRITE, FILE_TYPE_DISK, NO_ERROR, GENERIC_WRITE},
        {L"C:\\data\\file.bin", MODE_WRITE_READ_VERIFY, FILE_TYPE_DISK, NO_ERROR,
         GENERIC_READ | GENERIC_WRITE},
        {L"C:\\data\\file.bin", MODE_READ, FILE_TYPE_CHAR, ERROR_FILE_NOT_FOUND, GENERIC_READ},
        {L"C:\\data\\file.bin", MODE_READ, FILE_TYPE_PIPE, ERROR_FILE_NOT_FOUND, GENERIC_READ},
        {L"\\\\.\\PHYSICALDRIVE1", MODE_READ, FILE_TYPE_UNKNOWN, NO_ERROR, GENERIC_READ},
        {L"COM1:", MODE_WRITE, FILE_TYPE_DISK, ERROR_FILE_NOT_FOUND, 0},
        {L"\\\\?\\X:", MODE_READ, FILE_TYPE_DISK, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        FakePlatform device;
        // Files measure 4096 through the file size, and the disk path measures 1 MiB through its
        // length query.
        device.size = 4096;
        device.targetFileType = c.fileType;
        answerDiskLength(device, 1 << 20);
        NoWaitClock clock;
        int64_t size = -1;
        const DWORD result = CheckTargetForRun(device, c.path, c.mode, 1000, clock, &size);
        EXPECT_EQ(result, c.result) << narrow(c.path);
        if (c.access == 0) {
            EXPECT_TRUE(device.opened.empty()) << narrow(c.path);
            continue;
        }
        ASSERT_EQ(device.openAccess.size(), 1u) << narrow(c.path);
        EXPECT_EQ(device.openAccess[0], c.access) << narrow(c.path);
        EXPECT_EQ(device.openShares[0], TARGET_SHARE_MODE) << narrow(c.path);
        EXPECT_EQ(device.openFlags[0], TARGET_OPEN_FLAGS) << narrow(c.path);
        // The check closes the one handle it opened, whatever the result.
        EXPECT_EQ(device.closed, std::vector<HANDLE>{FakePlatform::targetHandle()});
        if (c.result == NO_ERROR) {
            EXPECT_EQ(size, c.path[0] == L'C' ? 4096 : 1 << 20) << narrow(c.path);
        }
    }
}

} // namespace

// A file whose reads would not all reach the disk is named before its test: some of it never
// allocated, or kept compressed. Volumes and disks are what they are.
TEST(StorageWarnings, SparseOrCompressedFilesAreNamed) {
    struct Case {
        const char* name;
        int64_t length;
        int64_t allocated;
        DWORD attributes;
        uint32_t flags;
    };
    // Allocation below the length flags sparse, while allocation at or beyond it does not. The
    // sparse attribute flags sparse even when fully allocated, and the compressed attribute flags
    // compressed without a small allocation also counting as sparse.
    const Case cases[] = {
        {"Allocated", 1 << 20, 1 << 20, FILE_ATTRIBUTE_ARCHIVE, 0},
        {"AllocatedBeyondItsLength", 1 << 20, (1 << 20) + 4096, 0, 0},
        {"NeverWritten", 1 << 20, 0, 0, STORAGE_SPARSE},
        {"PartlyWritten", 1 << 20, 512 << 10, 0, STORAGE_SPARSE},
        {"MarkedSparseYetAllocated", 1 << 20, 1 << 20, FILE_ATTRIBUTE_SPARSE_FILE,
         STORAGE_SPARSE},
        {"Compressed", 1 << 20, 300 << 10, FILE_ATTRIBUTE_COMPRESSED, STORAGE_COMPRESSED},
        {"CompressedAndSparse", 1 << 20, 0, FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE,
         STORAGE_SPARSE | STORAGE_COMPRESSED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StorageWarningsOf(c.length, c.allocated, c.attributes), c.flags) << c.name;

    // known says whether the fake can report the file's allocation at all.
    struct Target {
        const wchar_t* path;
        bool known;
        uint32_t flags;
    };
    const Target targets[] = {
        {L"C:\\data\\sparse.bin", true, STORAGE_SPARSE},
        {L"C:\\data\\sparse.bin", false, 0}, // the system does not say: nothing to warn of
        {L"\\\\.\\PHYSICALDRIVE1", true, 0},
    };
    for (const Target& t : targets) {
        FakePlatform device;
        device.size = 1 << 20;
        device.storageKnown = t.known;
        // With nothing allocated, a known 1 MiB file looks never written.
        device.storageAllocated = 0;
        answerDiskLength(device, 1 << 20);
        NoWaitClock clock;
        int64_t size = -1;
        // Starting at 0xFF makes a call that leaves flags unwritten fail the check.
        uint32_t flags = 0xFF;
        EXPECT_EQ(CheckTargetForRun(device, t.path, MODE_READ, 1000, clock, &size, &flags),
                  DWORD{NO_ERROR});
        EXPECT_EQ(flags, t.flags) << narrow(t.path) << " known " << t.known;
    }
}
