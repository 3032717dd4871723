#include "fake_drives.h"

#include "common/command_line_request.h"
#include "common/text.h"
#include "common/device_platform.h"
#include "engine/target.h"

#include <algorithm>

#include <vector>

namespace {

using Paths = std::vector<std::wstring>;

// A machine with volumes C: and E: (F: exists but is not reported), disks 0 and 3, and a file.
class DriveScanTest : public FakeDrives {
  protected:
    void SetUp() override {
        FakeDrives::SetUp();
        addLetter(L'E');
        addLetter(L'C');
        addDevice(L"\\\\.\\C:", 4096);
        addDevice(L"\\\\.\\E:", 8192);
        addDevice(L"\\\\.\\F:", 512);
        addDevice(L"\\\\.\\PHYSICALDRIVE3", 1024);
        addDevice(L"\\\\.\\PHYSICALDRIVE0", 2048);
        file = dir.file(L"target.bin");
        writeFileBytes(file, std::vector<uint8_t>(3000, 1));
        devices[file].file = file;
    }
    std::wstring file;
};

TEST_F(DriveScanTest, FullScanListsVolumesThenDisksThenTheFile) {
    ScanDrives(L"", file.c_str());
    EXPECT_EQ(paths(), (Paths{L"\\\\.\\C:", L"\\\\.\\E:", L"\\\\.\\PHYSICALDRIVE0",
                              L"\\\\.\\PHYSICALDRIVE3", file}));
    // Volume sizes come from the system's own volume queries, which the fake cannot answer;
    // disks and files are measured through the opened handle.
    EXPECT_EQ(DriveList->at(3).size, 1024);
    EXPECT_EQ(DriveList->at(4).size, 3000);
    EXPECT_EQ(attempts(L"\\\\.\\F:"), 0) << "a letter the system does not report is not probed";
}

TEST_F(DriveScanTest, CommandLineDriveDecidesWhatIsScanned) {
    struct Case {
        const wchar_t* drive;
        Paths expected;
    };
    const std::wstring full[] = {L"\\\\.\\C:", L"\\\\.\\E:", L"\\\\.\\PHYSICALDRIVE0",
                                 L"\\\\.\\PHYSICALDRIVE3"};
    const Case cases[] = {
        {L"e:", {L"\\\\.\\e:", file}},
        {L"PHYSICALDRIVE3", {L"\\\\.\\PHYSICALDRIVE3", file}},
        {L"\\\\.\\physicaldrive3", {L"\\\\.\\physicaldrive3", file}},
        {L"F:", {L"\\\\.\\F:", file}}, // opens even though not a listed letter
        {L"K:", {full[0], full[1], full[2], full[3], file}},
        {L"PHYSICALDRIVE7", {full[0], full[1], full[2], full[3], file}},
    };
    for (const Case& c : cases) {
        DriveList->clear();
        ScanDrives(c.drive, file.c_str());
        EXPECT_EQ(paths(), c.expected) << narrow(c.drive);
    }
}

TEST_F(DriveScanTest, NameEqualButForCaseOrBackslashIsListedOnce) {
    const Paths full = {L"\\\\.\\C:", L"\\\\.\\E:", L"\\\\.\\PHYSICALDRIVE0",
                        L"\\\\.\\PHYSICALDRIVE3"};
    const wchar_t* repeats[] = {L"\\\\.\\c:", L"\\\\.\\C:\\", L"\\\\.\\physicalDrive3"};
    for (const wchar_t* repeat : repeats) {
        DriveList->clear();
        ScanDrives(L"", repeat);
        EXPECT_EQ(paths(), full) << narrow(repeat);
    }
    DriveList->clear();
    ScanDrives(L"\\\\.\\E:", L"\\\\.\\e:");
    EXPECT_EQ(paths(), (Paths{L"\\\\.\\E:"})) << "the first spelling stays";
}

TEST_F(DriveScanTest, MissingFileAndNothingOpenableGiveAnEmptyList) {
    letters = 0;
    devices.clear();
    ScanDrives(L"", dir.file(L"absent.bin").c_str());
    EXPECT_EQ(DriveList->count(), 0u);
}

TEST_F(DriveScanTest, VolumeRootFolderIsNeverListed) {
    // "\\.\G:\" opens the root folder of G:, not the volume: the engine and the gate would
    // not take it for G:, so the scan does not offer it.
    addLetter(L'G');
    addDevice(L"\\\\.\\G:\\", 700);
    refuse(L"\\\\.\\G:", ERROR_ACCESS_DENIED);
    ScanDrives(L"G:", L"");
    EXPECT_EQ(paths(), (Paths{L"\\\\.\\C:", L"\\\\.\\E:", L"\\\\.\\PHYSICALDRIVE0",
                              L"\\\\.\\PHYSICALDRIVE3"}));
    EXPECT_GT(attempts(L"\\\\.\\G:"), 0);
    EXPECT_EQ(attempts(L"\\\\.\\G:\\"), 0);
}

// Only a name someone else holds is asked again for a while: a refusal or a missing device
// answers the same a second later, and a network drive is never waited for.
TEST_F(DriveScanTest, OnlyASharingViolationIsRetried) {
    struct Case {
        const wchar_t* name;
        DWORD error;
        std::vector<uint32_t> limits; // of each open the probe made
    };
    driveTypes[L"N:\\"] = DRIVE_REMOTE;
    const Case cases[] = {
        {L"\\\\.\\G:", ERROR_ACCESS_DENIED, {0}},
        {L"\\\\.\\H:", ERROR_SHARING_VIOLATION, {0, 1000}},
        {L"\\\\.\\PHYSICALDRIVE7", ERROR_SHARING_VIOLATION, {0, 1000}},
        {L"\\\\.\\PHYSICALDRIVE9", ERROR_PATH_NOT_FOUND, {0}},
        {L"\\\\.\\N:", ERROR_SHARING_VIOLATION, {0}},
    };
    for (const Case& c : cases) {
        refuse(c.name, c.error);
        EXPECT_FALSE(ProbeTarget(c.name, ProbeKind::Drive));
        EXPECT_EQ(platform.drives[c.name].retryLimits, c.limits) << narrow(c.name);
    }
}

TEST_F(DriveScanTest, RefusingNetworkDriveGetsOneAttempt) {
    driveTypes[L"N:\\"] = DRIVE_REMOTE;
    refuse(L"\\\\.\\N:", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ProbeTarget(L"\\\\.\\N:", ProbeKind::Drive));
    EXPECT_EQ(attempts(L"\\\\.\\N:"), 1);
    EXPECT_EQ(DriveList->count(), 0u);
}

TEST_F(DriveScanTest, MissingTargetIsNotRetried) {
    refuse(L"\\\\.\\PHYSICALDRIVE9", ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(ProbeTarget(L"\\\\.\\PHYSICALDRIVE9", ProbeKind::Drive));
    EXPECT_EQ(attempts(L"\\\\.\\PHYSICALDRIVE9"), 1);
}

// Every spelling that opens a device but is not the plain volume or disk form, asked for
// either way, is left out without even an attempt; a file is only taken as the /z file.
TEST_F(DriveScanTest, OnlyNamesOfTheWantedKindAreProbed) {
    const wchar_t* devicesElsewhere[] = {L"\\\\?\\E:",   L"//./E:", L"\\??\\E:", L"\\\\.\\E:.",
                                         L"\\\\.\\COM1", L"E:",     L"NUL"};
    for (const wchar_t* name : devicesElsewhere) {
        addDevice(name, 4096);
        EXPECT_FALSE(ProbeTarget(name, ProbeKind::Drive)) << narrow(name);
        EXPECT_FALSE(ProbeTarget(name, ProbeKind::File)) << narrow(name);
        EXPECT_EQ(attempts(name), 0) << narrow(name);
    }
    EXPECT_FALSE(ProbeTarget(L"\\\\.\\E:", ProbeKind::File));
    EXPECT_FALSE(ProbeTarget(L"\\\\.\\PHYSICALDRIVE3", ProbeKind::File));
    EXPECT_FALSE(ProbeTarget(file.c_str(), ProbeKind::Drive));
    EXPECT_EQ(DriveList->count(), 0u);
    EXPECT_TRUE(ProbeTarget(file.c_str(), ProbeKind::File));
}

// A file name that passed every name rule but opens a pipe (as a port, a console or a link to
// one would) is not a file to test: not listed, so a /z request of it is not found.
TEST_F(DriveScanTest, AFileNameThatOpensAPipeIsNotListed) {
    const std::wstring piped = dir.file(L"looks like a file.bin");
    addPipe(piped);
    EXPECT_FALSE(ProbeTarget(piped.c_str(), ProbeKind::File));
    EXPECT_EQ(attempts(piped), 1);
    EXPECT_EQ(DriveList->count(), 0u);
    EXPECT_TRUE(ProbeTarget(file.c_str(), ProbeKind::File));
}

TEST_F(DriveScanTest, SizesComeFromTheDevicePlatformTheEngineAndTheGateUse) {
    // One seam for everything that touches a target: the size the scan lists is the one the
    // device platform gives, as the engine's test of the same target would measure it.
    struct LyingPlatform : DevicePlatform {
        DWORD getFileSize(HANDLE, DWORD* high) override {
            *high = 1;
            return 0;
        }
    } lying;
    setDevicePlatform(&lying);
    ScanDrives(L"", file.c_str());
    setDevicePlatform(nullptr);
    ASSERT_FALSE(paths().empty());
    EXPECT_EQ(paths().back(), file);
    EXPECT_EQ(DriveList->at(DriveList->count() - 1).size, int64_t{1} << 32);
}

TEST_F(DriveScanTest, ThreadReadsTheCommandLine) {
    CommandLineRequestData saved = CommandLineRequest;
    CopyBounded(CommandLineRequest.drive, REQUEST_DRIVE_UNITS, L"PHYSICALDRIVE0");
    CopyBounded(CommandLineRequest.file, REQUEST_FILE_UNITS, file.c_str());
    EXPECT_EQ(DriveScanThread(nullptr), 0u);
    CommandLineRequest = saved;
    EXPECT_EQ(paths(), (Paths{L"\\\\.\\PHYSICALDRIVE0", file}));
    MSG stray;
    while (PeekMessageW(&stray, nullptr, WM_SCAN_DONE, WM_SCAN_DONE, PM_REMOVE)) {
    }
}

// The real system, read-only: the test set-up maps W to an image of its own ("w::" in the
// prefix's dosdevices); the running wine server learns of the letter through DefineDosDevice.
class RealDriveScanTest : public ::testing::Test {
  protected:
    static constexpr DWORD W_BIT = 1u << (L'W' - L'A');

    void SetUp() override {
        CreateDriveList();
        DriveList->clear();
        wchar_t bytes[32] = {};
        GetEnvironmentVariableW(L"QV_W_IMAGE_BYTES", bytes, 32);
        imageBytes = _wtoi64(bytes);
        if (imageBytes == 0 || openedSize(L"\\\\.\\W:") != imageBytes)
            GTEST_SKIP() << "W: is not mapped to the test image";
        if (!(GetLogicalDrives() & W_BIT)) {
            ASSERT_TRUE(DefineDosDeviceW(0, L"W:", dir.path().c_str()));
            defined = true;
        }
        ASSERT_TRUE(GetLogicalDrives() & W_BIT);
        writeFileBytes(file, std::vector<uint8_t>(1234, 7));
    }
    void TearDown() override {
        if (defined)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"W:", nullptr);
        DriveList->clear();
    }
    // What the size query says for the volume: with the folder link that lists W, the system
    // reports the folder's file system for W:\, so the image's own length is not what a
    // volume query gives here.
    static int64_t volumeSize(const wchar_t* name) {
        HANDLE handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return -1;
        int64_t size = queryTargetSize(handle, name);
        CloseHandle(handle);
        return size;
    }
    static int64_t openedSize(const wchar_t* name) {
        HANDLE handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        if (handle == INVALID_HANDLE_VALUE)
            return -1;
        GetFileSizeEx(handle, &size);
        CloseHandle(handle);
        return size.QuadPart;
    }
    int64_t imageBytes = 0;
    bool defined = false;
    TempDir dir;
    std::wstring file = dir.file(L"Real File.bin");
};

TEST_F(RealDriveScanTest, CommandLineDriveAloneWithTheFile) {
    ScanDrives(L"w:", file.c_str());
    ASSERT_EQ(DriveList->count(), 2u);
    EXPECT_STREQ(DriveList->at(0).path, L"\\\\.\\w:");
    EXPECT_EQ(DriveList->at(0).size, volumeSize(L"\\\\.\\w:"));
    EXPECT_EQ(DriveList->at(1).path, file);
    EXPECT_EQ(DriveList->at(1).size, 1234);
}

TEST_F(RealDriveScanTest, FullScanFindsTheMappedVolumeInOrder) {
    ScanDrives(L"J:", file.c_str()); // nothing maps J: the full scan runs
    Paths found;
    for (size_t i = 0; i < DriveList->count(); ++i)
        found.push_back(DriveList->at(i).path);
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.back(), file);
    auto w = std::find(found.begin(), found.end(), L"\\\\.\\W:");
    ASSERT_NE(w, found.end());
    EXPECT_EQ(DriveList->at(w - found.begin()).size, volumeSize(L"\\\\.\\W:"));
    // Lettered volumes, then disks, then the file.
    size_t firstDisk = found.size() - 1;
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].rfind(L"\\\\.\\PHYSICALDRIVE", 0) == 0 && firstDisk == found.size() - 1)
            firstDisk = i;
    EXPECT_LT(static_cast<size_t>(w - found.begin()), firstDisk);
    for (size_t i = 1; i < firstDisk; ++i)
        EXPECT_LT(found[i - 1][4], found[i][4]) << "letters in order";
    for (size_t i = firstDisk; i + 1 < found.size(); ++i)
        EXPECT_EQ(found[i].rfind(L"\\\\.\\PHYSICALDRIVE", 0), 0u);
}

} // namespace
