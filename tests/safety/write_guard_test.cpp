#include "common/device_platform.h"
#include "common/target_path.h"
#include "common/text.h"
#include "engine/test_state.h"
#include "safety/write_guard.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A volume as the fake system knows it: how its opens fail and which disks its extents are on.
struct FakeVolume {
    wchar_t letter;
    std::vector<DWORD> disks;
    DWORD openError = 0;       // error of every failing open
    int failedOpens = 0;       // opens that fail before one succeeds; -1: never opens
    DWORD firstQueryError = 0; // the one-extent request fails with this
    bool secondQueryFails = false;
    bool emptyFullAnswer = false; // Wine: success, 32 bytes, no extent named
};

struct FakeWorld {
    const wchar_t* windowsDirectory = nullptr; // null: the query fails
    const wchar_t* systemDirectory = nullptr;
    std::vector<FakeVolume> volumes;
    DWORD tick = 5000;
    int directoryQueries = 0;
    int opens = 0;
    int opened = 0;
    int closes = 0;
    int queries = 0;
    int warningAnswer = IDYES;
    INT_PTR confirmResult = 1;
    std::vector<std::wstring> captions;
    std::wstring warningText;
    std::vector<std::wstring> refusalTexts;
    std::vector<std::wstring> confirmedPaths;
    HWND lastOwner = nullptr;
};
FakeWorld world;

HANDLE handleOf(size_t index) {
    return reinterpret_cast<HANDLE>(0x1000 + index);
}
FakeVolume& volumeOf(HANDLE handle) {
    return world.volumes.at(reinterpret_cast<uintptr_t>(handle) - 0x1000);
}

UINT answerDirectory(const wchar_t* directory, LPWSTR buffer, UINT size) {
    ++world.directoryQueries;
    if (!directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    CopyBounded(buffer, size, directory);
    return static_cast<UINT>(wcslen(directory));
}
UINT fakeWindowsDirectory(LPWSTR buffer, UINT size) {
    return answerDirectory(world.windowsDirectory, buffer, size);
}
UINT fakeSystemDirectory(LPWSTR buffer, UINT size) {
    return answerDirectory(world.systemDirectory, buffer, size);
}

HANDLE fakeOpenVolume(const wchar_t* name) {
    ++world.opens;
    EXPECT_EQ(0, wcsncmp(name, L"\\\\.\\", 4));
    EXPECT_STREQ(L":", name + 5);
    for (size_t i = 0; i < world.volumes.size(); ++i) {
        FakeVolume& volume = world.volumes[i];
        if (FoldAZ(volume.letter) != FoldAZ(name[4]))
            continue;
        if (volume.failedOpens == 0) {
            ++world.opened;
            return handleOf(i);
        }
        if (volume.failedOpens > 0)
            --volume.failedOpens;
        SetLastError(volume.openError);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Answers like the volume manager: a buffer too small for every extent gets the header, the
// first extent and ERROR_MORE_DATA.
BOOL fakeQueryDiskExtents(HANDLE handle, void* out, DWORD size, DWORD* returned) {
    FakeVolume& volume = volumeOf(handle);
    ++world.queries;
    *returned = 0;
    if (world.queries == 1 && volume.firstQueryError) {
        SetLastError(volume.firstQueryError);
        return FALSE;
    }
    if (world.queries == 2 && volume.secondQueryFails) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (volume.emptyFullAnswer && size >= sizeof(VOLUME_DISK_EXTENTS)) {
        memset(out, 0, size);
        *returned = sizeof(VOLUME_DISK_EXTENTS);
        return TRUE;
    }
    DWORD header = offsetof(VOLUME_DISK_EXTENTS, Extents);
    DWORD needed = header + static_cast<DWORD>(volume.disks.size() * sizeof(DISK_EXTENT));
    if (size < sizeof(VOLUME_DISK_EXTENTS) && size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* answer = static_cast<VOLUME_DISK_EXTENTS*>(out);
    memset(out, 0, size);
    answer->NumberOfDiskExtents = static_cast<DWORD>(volume.disks.size());
    size_t fits = (size - header) / sizeof(DISK_EXTENT);
    for (size_t i = 0; i < volume.disks.size() && i < fits; ++i)
        answer->Extents[i].DiskNumber = volume.disks[i];
    if (size < needed) {
        *returned = sizeof(VOLUME_DISK_EXTENTS);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    *returned = needed;
    return TRUE;
}

void fakeCloseVolume(HANDLE) {
    ++world.closes;
}
DWORD fakeTickCount() {
    return world.tick;
}
void fakeSleep(DWORD milliseconds) {
    world.tick += milliseconds;
}

int fakeMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    world.lastOwner = owner;
    world.captions.push_back(caption);
    if (std::wstring(caption) == WARNING_CAPTION) {
        EXPECT_EQ(UINT(MB_ICONWARNING | MB_YESNO), type);
        world.warningText = text;
        return world.warningAnswer;
    }
    EXPECT_STREQ(REFUSAL_CAPTION, caption);
    world.refusalTexts.push_back(text);
    EXPECT_EQ(UINT(MB_ICONWARNING | MB_OK), type);
    return IDOK;
}

INT_PTR fakeConfirmDialog(HWND owner, const wchar_t* targetPath) {
    world.lastOwner = owner;
    world.confirmedPaths.push_back(targetPath);
    return world.confirmResult;
}

// NOTHING: /DESTROYDATA's own test on a target that passed the refusal.
// The fake world behind the gate's seam.
// The volumes of the world, as the device platform gives them: each open attempt one answer of
// the world, retried as the real platform retries (the shared retrying open, on the world's
// clock), so that the gate's budget for a busy volume shows.
struct FakeVolumes : DevicePlatform {
    struct WorldClock : RetryClock {
        DWORD tickCount() override { return fakeTickCount(); }
        void sleep(DWORD milliseconds) override { fakeSleep(milliseconds); }
    };
    HANDLE openFile(const wchar_t* name, DWORD access, DWORD, DWORD disposition, DWORD,
                    uint32_t limitMs) override {
        EXPECT_EQ(DWORD{GENERIC_READ}, access) << "the gate only ever reads a volume";
        EXPECT_EQ(DWORD{OPEN_EXISTING}, disposition);
        WorldClock clock;
        const uint32_t step = limitMs / 100 ? limitMs / 100 : 1;
        return RetryOpen([name] { return fakeOpenVolume(name); }, limitMs, step, clock);
    }
    BOOL deviceIoControl(HANDLE volume, DWORD code, void* out, DWORD size,
                         DWORD* returned) override {
        EXPECT_EQ(DWORD{IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS}, code);
        return fakeQueryDiskExtents(volume, out, size, returned);
    }
    BOOL closeHandle(HANDLE volume) override {
        fakeCloseVolume(volume);
        return TRUE;
    }
};

struct FakeSafety : SafetySystem {
    UINT windowsDirectory(LPWSTR buffer, UINT size) override {
        return fakeWindowsDirectory(buffer, size);
    }
    UINT systemDirectory(LPWSTR buffer, UINT size) override {
        return fakeSystemDirectory(buffer, size);
    }
    int messageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) override {
        return fakeMessageBox(owner, text, caption, type);
    }
    INT_PTR confirmDialog(HWND owner, const wchar_t* targetPath) override {
        return fakeConfirmDialog(owner, targetPath);
    }
};

enum class Shown { NOT_A_TARGET, REFUSAL, WARNING, WARNING_AND_CONFIRMATION, NOTHING };

struct GuardCase {
    const char* name;
    const wchar_t* target;
    const wchar_t* windowsDirectory;
    const wchar_t* systemDirectory;
    std::vector<FakeVolume> volumes;
    Shown shown;
    bool starts;
    int warningAnswer = IDYES;
    INT_PTR confirmResult = 1;
    bool skipConfirmation = false;
};

// Short test names: the case's name instead of its bytes.
void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

FakeVolume onDisks(wchar_t letter, std::vector<DWORD> disks) {
    return {letter, disks};
}
FakeVolume failingOpen(wchar_t letter, DWORD error, int failures) {
    FakeVolume volume{letter, {0}};
    volume.openError = error;
    volume.failedOpens = failures;
    return volume;
}

const wchar_t* const WIN = L"C:\\Windows";
const wchar_t* const SYS = L"C:\\Windows\\system32";

std::vector<GuardCase> guardCases() {
    FakeVolume cOnDisk0 = onDisks(L'C', {0});
    FakeVolume extentQueryFails = cOnDisk0;
    extentQueryFails.firstQueryError = ERROR_INVALID_FUNCTION;
    FakeVolume likeWine = cOnDisk0;
    likeWine.emptyFullAnswer = true;
    FakeVolume secondQueryFails = onDisks(L'C', {0, 3});
    secondQueryFails.secondQueryFails = true;
    const auto R = Shown::REFUSAL;
    const auto W = Shown::WARNING;
    const auto WC = Shown::WARNING_AND_CONFIRMATION;
    const auto N = Shown::NOT_A_TARGET;
    const auto NONE = Shown::NOTHING;
    return {
        {"WindowsVolume", L"\\\\.\\C:", WIN, SYS, {}, R, false},
        {"WindowsVolumeLowerCaseTarget", L"\\\\.\\c:", WIN, SYS, {}, R, false},
        {"WindowsVolumeLowerCaseDirectory", L"\\\\.\\C:", L"c:\\windows", nullptr, {}, R, false},
        {"OtherVolume", L"\\\\.\\D:", WIN, SYS, {}, WC, true},
        {"DiskHoldingWindows", L"\\\\.\\PHYSICALDRIVE0", WIN, SYS, {cOnDisk0}, R, false},
        {"OtherDisk", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {cOnDisk0}, WC, true},
        {"OtherDiskLowerCase", L"\\\\.\\physicaldrive1", WIN, SYS, {cOnDisk0}, WC, true},
        {"SpannedWindowsVolume",
         L"\\\\.\\PHYSICALDRIVE3",
         WIN,
         SYS,
         {onDisks(L'C', {0, 3})},
         R,
         false},
        {"SpannedWindowsVolumeElsewhere",
         L"\\\\.\\PHYSICALDRIVE2",
         WIN,
         SYS,
         {onDisks(L'C', {0, 3})},
         WC,
         true},
        {"WindowsVolumeWithoutExtents",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         SYS,
         {onDisks(L'C', {})},
         R,
         false},
        {"WindowsVolumeNamingNoExtent", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {likeWine}, R, false},
        {"WindowsVolumeNeverOpens",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         SYS,
         {failingOpen(L'C', ERROR_ACCESS_DENIED, -1)},
         R,
         false},
        {"WindowsVolumeOpensAfterRetries",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         SYS,
         {failingOpen(L'C', ERROR_SHARING_VIOLATION, 3)},
         WC,
         true},
        {"WindowsVolumeMissing", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {}, R, false},
        {"ExtentQueryFails", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {extentQueryFails}, R, false},
        {"SecondExtentQueryFails",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         SYS,
         {secondQueryFails},
         R,
         false},
        {"SystemDirectoryOnTargetDisk",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         L"D:\\System32",
         {cOnDisk0, onDisks(L'D', {1})},
         R,
         false},
        {"WindowsDirectoryOnTargetDisk",
         L"\\\\.\\PHYSICALDRIVE1",
         L"D:\\Windows",
         SYS,
         {cOnDisk0, onDisks(L'D', {1})},
         R,
         false},
        {"SystemDirectoryOnTargetVolume", L"\\\\.\\D:", WIN, L"D:\\System32", {}, R, false},
        {"BothDirectoriesElsewhere",
         L"\\\\.\\PHYSICALDRIVE2",
         WIN,
         L"D:\\System32",
         {cOnDisk0, onDisks(L'D', {1})},
         WC,
         true},
        {"OnlySystemDirectoryAnswers",
         L"\\\\.\\PHYSICALDRIVE0",
         nullptr,
         SYS,
         {cOnDisk0},
         R,
         false},
        {"BothDirectoryQueriesFail", L"\\\\.\\PHYSICALDRIVE0", nullptr, nullptr, {}, WC, true},
        {"DirectoryWithoutLetter",
         L"\\\\.\\PHYSICALDRIVE1",
         L"\\\\server\\share\\Windows",
         nullptr,
         {},
         R,
         false},
        {"FileTarget", L"C:\\temp\\disk.img", WIN, SYS, {cOnDisk0}, W, true},
        {"FileTargetDeclined", L"C:\\temp\\disk.img", WIN, SYS, {}, W, false, IDNO},
        {"DeviceWarningDeclined", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {cOnDisk0}, W, false, IDNO},
        {"WarningClosed", L"\\\\.\\D:", WIN, SYS, {}, W, false, IDCANCEL},
        {"ConfirmationFails", L"\\\\.\\PHYSICALDRIVE1", WIN, SYS, {cOnDisk0}, WC, false, IDYES, 0},
        {"ConfirmationDialogNotCreated", L"\\\\.\\D:", WIN, SYS, {}, WC, false, IDYES, -1},
        // Other ways into the device namespace: refused as names this program does not test,
        // before anything is asked of the system.
        {"GlobalRootPartition",
         L"\\\\.\\GLOBALROOT\\Device\\Harddisk0\\Partition1",
         nullptr,
         nullptr,
         {},
         N,
         false},
        {"QuestionMarkPrefix", L"\\\\?\\PhysicalDrive1", nullptr, nullptr, {}, N, false},
        {"QuestionMarkVolume", L"\\\\?\\D:", nullptr, nullptr, {}, N, false},
        {"ForwardSlashes", L"//./PhysicalDrive1", nullptr, nullptr, {}, N, false},
        {"ForwardSlashVolume", L"//./D:", nullptr, nullptr, {}, N, false},
        {"NtObjectPrefix", L"\\??\\D:", nullptr, nullptr, {}, N, false},
        {"VolumeWithDot", L"\\\\.\\D:.", WIN, SYS, {}, N, false},
        {"VolumeRootFolder", L"\\\\.\\D:\\", WIN, SYS, {}, N, false},
        {"SerialPort", L"\\\\.\\COM1", WIN, SYS, {}, N, false},
        {"NulDevice", L"NUL", WIN, SYS, {}, N, false},
        {"DiskWithoutNumber", L"\\\\.\\PHYSICALDRIVE", WIN, SYS, {cOnDisk0}, N, false},
        {"DiskNumberWithSuffix", L"\\\\.\\PHYSICALDRIVE1x", WIN, SYS, {cOnDisk0}, N, false},
        {"DiskNumberSigned", L"\\\\.\\PHYSICALDRIVE-1", WIN, SYS, {cOnDisk0}, N, false},
        {"DiskNumberWithLeadingZero", L"\\\\.\\PHYSICALDRIVE01", WIN, SYS, {cOnDisk0}, N, false},
        {"DiskNumberBeyond32Bits",
         L"\\\\.\\PHYSICALDRIVE4294967296",
         WIN,
         SYS,
         {cOnDisk0},
         N,
         false},
        {"VolumeWithoutLetter", L"\\\\.\\1:", WIN, SYS, {}, N, false},
        {"EmptyTarget", L"", WIN, SYS, {}, N, false},
        // A file reached through a namespace prefix is still that file.
        {"FileThroughDevicePrefix", L"\\\\.\\D:\\data", WIN, SYS, {}, W, true},
        {"FileThroughLongPathPrefix", L"\\\\?\\C:\\data.bin", WIN, SYS, {}, W, true},
        // /DESTROYDATA waives the questions of its own test, never a refusal.
        {"DestroyDataOnWindowsVolume", L"\\\\.\\C:", WIN, SYS, {}, R, false, IDNO, 0, true},
        {"DestroyDataOnWindowsDisk",
         L"\\\\.\\PHYSICALDRIVE0",
         WIN,
         SYS,
         {cOnDisk0},
         R,
         false,
         IDNO,
         0,
         true},
        {"DestroyDataOnOtherDisk",
         L"\\\\.\\PHYSICALDRIVE1",
         WIN,
         SYS,
         {cOnDisk0},
         NONE,
         true,
         IDNO,
         0,
         true},
        {"DestroyDataOnOtherDevice", L"//./D:", WIN, SYS, {}, N, false, IDNO, 0, true},
        {"DestroyDataOnFile", L"C:\\temp\\disk.img", WIN, SYS, {}, NONE, true, IDNO, 0, true},
    };
}

class WriteGuard : public testing::TestWithParam<GuardCase> {
  protected:
    void SetUp() override {
        world = FakeWorld();
        setSafetySystem(&fake);
        setDevicePlatform(&volumes);
    }
    void TearDown() override {
        setSafetySystem(nullptr);
        setDevicePlatform(nullptr);
    }
    FakeSafety fake;
    FakeVolumes volumes;
};

// A device is named without its prefix, a file with its whole path.
std::wstring shownName(const std::wstring& target) {
    const bool device = ClassifyTargetPath(target.c_str()).kind != TargetKind::FILE;
    return device ? target.substr(4) : target;
}

TEST_P(WriteGuard, RefusesWarnsOrConfirms) {
    const GuardCase& c = GetParam();
    world.windowsDirectory = c.windowsDirectory;
    world.systemDirectory = c.systemDirectory;
    world.volumes = c.volumes;
    world.warningAnswer = c.warningAnswer;
    world.confirmResult = c.confirmResult;
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, c.target);
    HWND owner = reinterpret_cast<HWND>(0x4242);

    EXPECT_EQ(c.starts, ConfirmWriteTest(owner, c.skipConfirmation));

    if (c.shown == Shown::NOTHING) {
        EXPECT_TRUE(world.captions.empty());
    } else if (c.shown == Shown::REFUSAL || c.shown == Shown::NOT_A_TARGET) {
        EXPECT_EQ(std::vector<std::wstring>{REFUSAL_CAPTION}, world.captions);
        EXPECT_EQ(
            std::vector<std::wstring>{c.shown == Shown::REFUSAL ? REFUSAL_TEXT : NOT_A_TARGET_TEXT},
            world.refusalTexts);
    } else {
        EXPECT_EQ(std::vector<std::wstring>{WARNING_CAPTION}, world.captions);
        EXPECT_NE(std::wstring::npos,
                  world.warningText.find(L"\"" + shownName(c.target) + L"\".\r\n"));
    }
    if (c.shown == Shown::WARNING_AND_CONFIRMATION) {
        EXPECT_EQ(std::vector<std::wstring>{c.target}, world.confirmedPaths);
    } else {
        EXPECT_TRUE(world.confirmedPaths.empty());
    }
    if (c.shown != Shown::NOTHING) {
        EXPECT_EQ(owner, world.lastOwner);
    }
    EXPECT_EQ(world.opened, world.closes); // every volume opened is closed again
    // A file, or a name that is no target at all, is never checked against the system.
    if (ClassifyTargetPath(c.target).kind == TargetKind::FILE || c.shown == Shown::NOT_A_TARGET) {
        EXPECT_EQ(0, world.directoryQueries);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteGuard, testing::ValuesIn(guardCases()),
                         [](const testing::TestParamInfo<GuardCase>& info) {
                             return std::string(info.param.name);
                         });

class VolumeCheck : public WriteGuard {};

TEST_F(VolumeCheck, GivesUpOnABusyVolumeAfter100msEvenAcrossTheTickWrap) {
    world.tick = 0xFFFFFFC0u;
    world.volumes = {failingOpen(L'C', ERROR_ACCESS_DENIED, -1)};
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    EXPECT_TRUE(VolumeOnTargetDisk(L"C:\\Windows"));
    EXPECT_EQ(100u, world.tick - 0xFFFFFFC0u);
    EXPECT_EQ(100, world.opens);
    EXPECT_EQ(0, world.closes);
}

TEST_F(VolumeCheck, AMissingVolumeIsNotRetried) {
    world.volumes = {failingOpen(L'C', ERROR_PATH_NOT_FOUND, -1)};
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    EXPECT_TRUE(VolumeOnTargetDisk(L"C:\\Windows"));
    EXPECT_EQ(1, world.opens);
}

TEST_F(VolumeCheck, ClosesTheVolumeItOpened) {
    world.volumes = {onDisks(L'C', {0})};
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE7");
    EXPECT_FALSE(VolumeOnTargetDisk(L"C:\\Windows"));
    EXPECT_EQ(1, world.opens);
    EXPECT_EQ(1, world.closes);
}

// Each way the user can decline has its own line, which a scripted run prints; a refusal has
// said its piece in its box, and an agreement says nothing.
TEST_F(VolumeCheck, EachDeclineNamesItself) {
    struct Case {
        const wchar_t* target;
        int warningAnswer;
        INT_PTR confirmResult;
        bool starts;
        const wchar_t* declined;
    };
    const Case cases[] = {
        {L"\\\\.\\PHYSICALDRIVE1", IDNO, CONFIRM_AGREED, false, WARNING_DECLINED_TEXT},
        {L"D:\\disk.img", IDNO, CONFIRM_AGREED, false, WARNING_DECLINED_TEXT},
        {L"\\\\.\\PHYSICALDRIVE1", IDYES, CONFIRM_WRONG_PHRASE, false, WRONG_PHRASE_TEXT},
        {L"\\\\.\\PHYSICALDRIVE1", IDYES, CONFIRM_CANCELLED, false, CONFIRMATION_CLOSED_TEXT},
        {L"\\\\.\\PHYSICALDRIVE1", IDYES, -1, false, CONFIRMATION_FAILED_TEXT},
        {L"\\\\.\\PHYSICALDRIVE1", IDYES, CONFIRM_AGREED, true, nullptr},
        {L"D:\\disk.img", IDYES, CONFIRM_WRONG_PHRASE, true, nullptr}, // a file has no phrase
        {L"NUL:", IDYES, CONFIRM_AGREED, false, nullptr},                // refused in its box
    };
    for (const Case& c : cases) {
        world = FakeWorld();
        world.volumes = {onDisks(L'C', {0})};
        world.warningAnswer = c.warningAnswer;
        world.confirmResult = c.confirmResult;
        CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, c.target);
        const wchar_t* declined = L"stale";
        EXPECT_EQ(ConfirmWriteTest(nullptr, false, &declined), c.starts) << narrow(c.target);
        EXPECT_EQ(declined, c.declined) << narrow(c.target) << " " << c.confirmResult;
    }
}

// A scripted run takes the refusals as text for its console, with no box nobody would click;
// the questions are still asked.
TEST_F(VolumeCheck, RefusalsAsTextShowNoBox) {
    struct Case {
        const wchar_t* target;
        const wchar_t* windows;
        const wchar_t* said;
        size_t boxes;
    };
    const Case cases[] = {
        {L"NUL:", nullptr, NOT_A_TARGET_TEXT, 0},
        {L"\\\\.\\C:", L"C:\\Windows", REFUSAL_TEXT, 0},
        {L"D:\\disk.img", nullptr, nullptr, 1}, // the warning is asked and answered yes
    };
    for (const Case& c : cases) {
        world = FakeWorld();
        world.windowsDirectory = c.windows;
        CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, c.target);
        const wchar_t* said = nullptr;
        EXPECT_EQ(ConfirmWriteTest(nullptr, false, &said, GateAnswers::REFUSALS_AS_TEXT),
                  c.said == nullptr)
            << narrow(c.target);
        EXPECT_EQ(said, c.said) << narrow(c.target);
        EXPECT_EQ(world.captions.size(), c.boxes) << narrow(c.target);
    }
}

TEST_F(VolumeCheck, WarningShowsALongFilePathInFull) {
    std::wstring path = L"D:\\" + std::wstring(240, L'f') + L".img";
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, path.c_str());
    world.warningAnswer = IDNO;
    EXPECT_FALSE(ConfirmWriteTest(nullptr, false));
    EXPECT_EQ(L"Questo canceller\u00e0 tutti i contenuti di \"" + path +
                  L"\".\r\nSicuro di voler continuare?",
              world.warningText);
}

TEST_F(VolumeCheck, WarningNamesTheDiskWithoutItsPrefix) {
    world.volumes = {onDisks(L'C', {0})};
    world.windowsDirectory = WIN;
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    world.warningAnswer = IDNO;
    EXPECT_FALSE(ConfirmWriteTest(nullptr, false));
    EXPECT_EQ(L"Questo canceller\u00e0 tutti i contenuti di \"PHYSICALDRIVE1\".\r\n"
              L"Sicuro di voler continuare?",
              world.warningText);
}

TEST_F(VolumeCheck, AnUnterminatedTargetIsRefused) {
    wmemset(TestSettings.targetPath, L'a', TARGET_PATH_UNITS);
    world.windowsDirectory = WIN;
    EXPECT_FALSE(ConfirmWriteTest(nullptr, false));
    EXPECT_EQ(std::vector<std::wstring>{NOT_A_TARGET_TEXT}, world.refusalTexts);
}

} // namespace

namespace {

// The real directory queries, with only the user faked: no device is opened for a volume
// target, so this runs safely anywhere.
TEST(WriteGuardOnThisSystem, RefusesTheRealWindowsVolumeAndWarnsForAnother) {
    world = FakeWorld();
    // Only the user is faked: the directory queries are the system's own.
    struct FakeUser : SafetySystem {
        int messageBox(HWND owner, const wchar_t* text, const wchar_t* caption,
                       UINT type) override {
            return fakeMessageBox(owner, text, caption, type);
        }
        INT_PTR confirmDialog(HWND owner, const wchar_t* targetPath) override {
            return fakeConfirmDialog(owner, targetPath);
        }
    } user;
    setSafetySystem(&user);
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
    ASSERT_EQ(L':', windows[1]);
    wchar_t target[] = L"\\\\.\\?:";
    target[4] = windows[0];
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, target);
    EXPECT_FALSE(ConfirmWriteTest(nullptr, false));
    target[4] = FoldAZ(windows[0]) == L'q' ? L'R' : L'Q';
    CopyBounded(TestSettings.targetPath, TARGET_PATH_UNITS, target);
    EXPECT_TRUE(ConfirmWriteTest(nullptr, false));
    EXPECT_EQ((std::vector<std::wstring>{REFUSAL_CAPTION, WARNING_CAPTION}), world.captions);
    setSafetySystem(nullptr);
}

} // namespace
