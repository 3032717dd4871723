/*
 * Drives the write-safety gate, ConfirmWriteTest, and its disk check, VolumeOnTargetDisk, against
 * a fake platform and a scripted user. A GateWorld installs the fake for its lifetime. Each test
 * sets the Windows and system directories, the volumes with their disk extents, and the user's
 * answers. It then copies a target into the shared targetPath, calls the gate, and reads back
 * which boxes and dialogs were shown, their owners, and which volumes were opened and closed. The
 * table pairs each target with its outcome: refused, not a target, warned, warned and confirmed,
 * or nothing shown when questions are skipped.
 */
#include "common/device_platform.h"
#include "common/target_path.h"
#include "common/text.h"
#include "engine/run_types.h"
#include "safety/write_guard.h"
#include "fake_platform.h"
#include "resource.h"
#include "scripted_user.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The target the gate is asked about.
wchar_t targetPath[TARGET_PATH_UNITS];

// A volume of a case: its letter, and how the shared fake device answers for it.
struct LetteredVolume {
    wchar_t letter;
    FakeVolume volume;
};

// What the gate runs against: the fake device (where Windows lives, the volumes and their
// extents, on the device's clock) and a scripted user who answers the warning and the typed
// confirmation as the test says. In place for as long as it lives.
class GateWorld {
  public:
    FakePlatform device;
    ScriptedUser user;
    // What the scripted user answers to the warning box and what the typed confirmation dialog
    // returns; tests change these before calling the gate.
    int warningAnswer = IDYES;
    INT_PTR confirmResult = CONFIRM_AGREED;

    GateWorld() {
        // The clock starts 5000 ms in, well clear of the 32-bit tick wrap that the busy-volume
        // test places it next to.
        device.clock = uint64_t{5000} * FakePlatform::TICKS_PER_MS;
        setDevicePlatform(&device);
        // A warning must be a yes/no box. Any other box must be the refusal with only OK, and it
        // is answered OK. The expectations inside fail the test on a box of any other kind.
        user.answerBox = [this](const ScriptedUser::Box& box) {
            if (box.caption == WARNING_CAPTION) {
                EXPECT_EQ(UINT(MB_ICONWARNING | MB_YESNO), box.type);
                return warningAnswer;
            }
            EXPECT_EQ(REFUSAL_CAPTION, box.caption);
            EXPECT_EQ(UINT(MB_ICONWARNING | MB_OK), box.type);
            return IDOK;
        };
        // Only the typed confirmation dialog may be shown.
        user.answerDialog = [this](const ScriptedUser::Dialog& dialog) {
            EXPECT_EQ(WORD{IDD_CONFIRM}, dialog.templateId);
            return confirmResult;
        };
    }
    ~GateWorld() { setDevicePlatform(nullptr); }
    // Copying is deleted because the answer lambdas capture this and the destructor uninstalls the
    // fake, which a copy's end would do under the original.
    GateWorld(const GateWorld&) = delete;
    GateWorld& operator=(const GateWorld&) = delete;

    void directories(const wchar_t* windows, const wchar_t* system) {
        device.windowsDirectoryAnswer = windows;
        device.systemDirectoryAnswer = system;
    }
    void place(const std::vector<LetteredVolume>& volumes) {
        // Volumes are stored by folded letter, so C and c both land in slot 2; a letter placed
        // twice keeps the later volume.
        for (const LetteredVolume& v : volumes)
            device.volumes[FoldAZ(v.letter) - L'a'] = v.volume;
    }
    FakeVolume& volume(wchar_t letter) { return device.volumes[FoldAZ(letter) - L'a']; }

    std::vector<std::wstring> captions() const {
        std::vector<std::wstring> result;
        for (const ScriptedUser::Box& box : user.boxes)
            result.push_back(box.caption);
        return result;
    }
    std::vector<std::wstring> refusalTexts() const {
        std::vector<std::wstring> result;
        for (const ScriptedUser::Box& box : user.boxes)
            if (box.caption == REFUSAL_CAPTION)
                result.push_back(box.text);
        return result;
    }
    std::wstring warningText() const {
        for (const ScriptedUser::Box& box : user.boxes)
            if (box.caption == WARNING_CAPTION)
                return box.text;
        return {};
    }
    std::vector<std::wstring> confirmedPaths() const {
        std::vector<std::wstring> result;
        // Each dialog's parameter is the path the gate passed to it, read back as a wide string.
        for (const ScriptedUser::Dialog& dialog : user.dialogs)
            result.push_back(reinterpret_cast<const wchar_t*>(dialog.parameter));
        return result;
    }
    // The owner of every box and dialog, in order.
    std::vector<HWND> owners() const {
        // Boxes come first, then dialogs, so the order between a box and a dialog is lost; callers
        // only compare each owner with the one passed in.
        std::vector<HWND> result;
        for (const ScriptedUser::Box& box : user.boxes)
            result.push_back(box.owner);
        for (const ScriptedUser::Dialog& dialog : user.dialogs)
            result.push_back(dialog.owner);
        return result;
    }
};

// What the user should have seen. NOT_A_TARGET and REFUSAL share the refusal caption and differ in
// text.
enum class Shown { NOT_A_TARGET, REFUSAL, WARNING, WARNING_AND_CONFIRMATION, NOTHING };

// Defaults: the warning is answered yes, the confirmation returns 1, and questions are not
// skipped.
struct GuardCase {
    const char* name;
    const wchar_t* target;
    const wchar_t* windowsDirectory;
    const wchar_t* systemDirectory;
    std::vector<LetteredVolume> volumes;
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

LetteredVolume onDisks(wchar_t letter, std::vector<DWORD> disks) {
    LetteredVolume v{letter, {}};
    v.volume.extentDisks = std::move(disks);
    return v;
}
// Opens that fail with error before one succeeds; -1: it never opens.
LetteredVolume failingOpen(wchar_t letter, DWORD error, int failures) {
    LetteredVolume v = onDisks(letter, {0});
    v.volume.openError = error;
    // A failures value of -1 gives a volume that never opens; 3 gives three failed opens with
    // error before one succeeds; 0 opens at once.
    v.volume.opens = failures >= 0;
    v.volume.failedOpens = failures > 0 ? failures : 0;
    return v;
}

// Windows and its system folder both live on C, so any target on C, or on a disk holding C, is
// refused.
const wchar_t* const WIN = L"C:\\Windows";
const wchar_t* const SYS = L"C:\\Windows\\system32";

std::vector<GuardCase> guardCases() {
    LetteredVolume cOnDisk0 = onDisks(L'C', {0});
    // Variants of C on disk 0 whose extents cannot be read: the first query fails, the full answer
    // lists no extent, or the second query of a two-disk volume fails. Each is refused below, as
    // is a C that never opens, is missing or has no extents, while a C that opens after three
    // sharing violations is not.
    LetteredVolume extentQueryFails = cOnDisk0;
    extentQueryFails.volume.firstExtentsError = ERROR_INVALID_FUNCTION;
    LetteredVolume likeWine = cOnDisk0;
    likeWine.volume.emptyFullAnswer = true;
    LetteredVolume secondQueryFails = onDisks(L'C', {0, 3});
    secondQueryFails.volume.secondExtentsFails = true;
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
    GateWorld world;
};

// A device is named without its prefix, a file with its whole path.
std::wstring shownName(const std::wstring& target) {
    const bool device = ClassifyTargetPath(target.c_str()).kind != TargetKind::FILE;
    return device ? target.substr(4) : target;
}

TEST_P(WriteGuard, RefusesWarnsOrConfirms) {
    const GuardCase& c = GetParam();
    world.directories(c.windowsDirectory, c.systemDirectory);
    world.place(c.volumes);
    world.warningAnswer = c.warningAnswer;
    world.confirmResult = c.confirmResult;
    CopyBounded(targetPath, TARGET_PATH_UNITS, c.target);
    // An arbitrary handle value, checked against the owner that each box and dialog records.
    HWND owner = reinterpret_cast<HWND>(0x4242);

    EXPECT_EQ(c.starts, ConfirmWriteTest(owner, targetPath, c.skipConfirmation));

    if (c.shown == Shown::NOTHING) {
        EXPECT_TRUE(world.captions().empty());
    } else if (c.shown == Shown::REFUSAL || c.shown == Shown::NOT_A_TARGET) {
        EXPECT_EQ(std::vector<std::wstring>{REFUSAL_CAPTION}, world.captions());
        EXPECT_EQ(
            std::vector<std::wstring>{c.shown == Shown::REFUSAL ? REFUSAL_TEXT : NOT_A_TARGET_TEXT},
            world.refusalTexts());
    } else {
        EXPECT_EQ(std::vector<std::wstring>{WARNING_CAPTION}, world.captions());
        // A warning must name the target in quotes, followed by a full stop and a line break, with
        // a device shown without its prefix.
        EXPECT_NE(std::wstring::npos,
                  world.warningText().find(L"\"" + shownName(c.target) + L"\".\r\n"));
    }
    if (c.shown == Shown::WARNING_AND_CONFIRMATION) {
        // Only a confirmation dialog receives the target, and it receives it unchanged, prefix
        // included.
        EXPECT_EQ(std::vector<std::wstring>{c.target}, world.confirmedPaths());
    } else {
        EXPECT_TRUE(world.confirmedPaths().empty());
    }
    for (HWND boxOwner : world.owners())
        EXPECT_EQ(owner, boxOwner);
    EXPECT_EQ(0, world.device.volumesOpen()); // every volume opened is closed again
    for (size_t i = 0; i < world.device.opened.size(); ++i)
        EXPECT_EQ(DWORD{GENERIC_READ}, world.device.openAccess[i])
            << "the gate only ever reads a volume";
    // A file, or a name that is no target at all, is never checked against the system.
    if (ClassifyTargetPath(c.target).kind == TargetKind::FILE || c.shown == Shown::NOT_A_TARGET) {
        EXPECT_EQ(0, world.device.directoryQueries);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteGuard, testing::ValuesIn(guardCases()),
                         [](const testing::TestParamInfo<GuardCase>& info) {
                             // Case names are valid identifiers, so each instance is named by its
                             // case.
                             return std::string(info.param.name);
                         });

TEST(VolumeCheck, GivesUpOnABusyVolumeAfter100msEvenAcrossTheTickWrap) {
    GateWorld world;
    // The clock starts at 0xFFFFFFC0 ms, 64 ms before the tick count wraps, and C refuses every
    // open with ACCESS_DENIED.
    world.device.clock = uint64_t{0xFFFFFFC0u} * FakePlatform::TICKS_PER_MS;
    world.place({failingOpen(L'C', ERROR_ACCESS_DENIED, -1)});
    CopyBounded(targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    // A Windows volume that cannot be opened counts as lying on the target disk.
    EXPECT_TRUE(VolumeOnTargetDisk(L"C:\\Windows", targetPath));
    // Elapsed time is taken mod 2^32: the clock ends at 0xFFFFFFC0 + 100, whose low 32 bits are
    // 36, and 36 - 0xFFFFFFC0 as a DWORD is 100, matched by 100 attempts at one per millisecond.
    EXPECT_EQ(100u, DWORD(world.device.now() - 0xFFFFFFC0u));
    EXPECT_EQ(100, world.volume(L'C').openAttempts);
    EXPECT_EQ(0, world.device.volumesOpen());
}

TEST(VolumeCheck, AMissingVolumeIsNotRetried) {
    GateWorld world;
    // PATH_NOT_FOUND ends the retries after one attempt, and the unknown volume is still treated
    // as on the target disk.
    world.place({failingOpen(L'C', ERROR_PATH_NOT_FOUND, -1)});
    CopyBounded(targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    EXPECT_TRUE(VolumeOnTargetDisk(L"C:\\Windows", targetPath));
    EXPECT_EQ(1, world.volume(L'C').openAttempts);
}

TEST(VolumeCheck, ClosesTheVolumeItOpened) {
    GateWorld world;
    world.place({onDisks(L'C', {0})});
    CopyBounded(targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE7");
    // C lies only on disk 0, so disk 7 is clear; the one granted open must be closed again.
    EXPECT_FALSE(VolumeOnTargetDisk(L"C:\\Windows", targetPath));
    EXPECT_EQ(1, world.volume(L'C').openAttempts);
    EXPECT_EQ(1, world.volume(L'C').opensGranted);
    EXPECT_EQ(0, world.device.volumesOpen());
}

// Each way the user can decline has its own line, which a scripted run prints; a refusal has
// said its piece in its box, and an agreement says nothing.
TEST(VolumeCheck, EachDeclineNamesItself) {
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
        GateWorld world;
        world.place({onDisks(L'C', {0})});
        world.warningAnswer = c.warningAnswer;
        world.confirmResult = c.confirmResult;
        CopyBounded(targetPath, TARGET_PATH_UNITS, c.target);
        // Seeded with a non-null value, so an expected nullptr proves the gate wrote the out
        // parameter.
        const wchar_t* declined = L"stale";
        EXPECT_EQ(ConfirmWriteTest(nullptr, targetPath, false, &declined), c.starts) << narrow(c.target);
        EXPECT_EQ(declined, c.declined) << narrow(c.target) << " " << c.confirmResult;
    }
}

// A scripted run takes the refusals as text for its console, with no box nobody would click;
// the questions are still asked.
TEST(VolumeCheck, RefusalsAsTextShowNoBox) {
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
        GateWorld world;
        world.directories(c.windows, nullptr);
        CopyBounded(targetPath, TARGET_PATH_UNITS, c.target);
        const wchar_t* said = nullptr;
        // The gate starts exactly when nothing was said. A refusal as text leaves the boxes empty,
        // while the file's warning is still shown once.
        EXPECT_EQ(ConfirmWriteTest(nullptr, targetPath, false, &said, GateAnswers::REFUSALS_AS_TEXT),
                  c.said == nullptr)
            << narrow(c.target);
        EXPECT_EQ(said, c.said) << narrow(c.target);
        EXPECT_EQ(world.captions().size(), c.boxes) << narrow(c.target);
    }
}

TEST(VolumeCheck, WarningShowsALongFilePathInFull) {
    GateWorld world;
    std::wstring path = L"D:\\" + std::wstring(240, L'f') + L".img";
    CopyBounded(targetPath, TARGET_PATH_UNITS, path.c_str());
    world.warningAnswer = IDNO;
    EXPECT_FALSE(ConfirmWriteTest(nullptr, targetPath, false));
    EXPECT_EQ(L"Questo canceller\u00e0 tutti i contenuti di \"" + path +
                  L"\".\r\nSicuro di voler continuare?",
              world.warningText());
}

TEST(VolumeCheck, WarningNamesTheDiskWithoutItsPrefix) {
    GateWorld world;
    world.place({onDisks(L'C', {0})});
    world.directories(WIN, nullptr);
    CopyBounded(targetPath, TARGET_PATH_UNITS, L"\\\\.\\PHYSICALDRIVE1");
    world.warningAnswer = IDNO;
    EXPECT_FALSE(ConfirmWriteTest(nullptr, targetPath, false));
    EXPECT_EQ(L"Questo canceller\u00e0 tutti i contenuti di \"PHYSICALDRIVE1\".\r\n"
              L"Sicuro di voler continuare?",
              world.warningText());
}

TEST(VolumeCheck, AnUnterminatedTargetIsRefused) {
    GateWorld world;
    // Every one of the TARGET_PATH_UNITS units is a, so the buffer holds no terminator and the
    // gate must refuse it as no target.
    wmemset(targetPath, L'a', TARGET_PATH_UNITS);
    world.directories(WIN, nullptr);
    EXPECT_FALSE(ConfirmWriteTest(nullptr, targetPath, false));
    EXPECT_EQ(std::vector<std::wstring>{NOT_A_TARGET_TEXT}, world.refusalTexts());
}

} // namespace

namespace {

// The real directory queries, with only the user faked: no device is opened for a volume
// target, so this runs safely anywhere.
TEST(WriteGuardOnThisSystem, RefusesTheRealWindowsVolumeAndWarnsForAnother) {
    // Only the user is faked: the directory queries are the system's own.
    ScriptedUser user;
    user.answerBox = [](const ScriptedUser::Box&) { return IDYES; };
    user.answerDialog = [](const ScriptedUser::Dialog&) { return INT_PTR{CONFIRM_AGREED}; };
    wchar_t windows[MAX_PATH] = {};
    // More than two units with a colon second means the Windows folder starts with a drive letter
    // to build a volume name from.
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
    ASSERT_EQ(L':', windows[1]);
    wchar_t target[] = L"\\\\.\\?:";
    target[4] = windows[0];
    CopyBounded(targetPath, TARGET_PATH_UNITS, target);
    EXPECT_FALSE(ConfirmWriteTest(nullptr, targetPath, false));
    // Q, unless Windows itself is on Q, in which case R, so the second target is never the Windows
    // volume.
    target[4] = FoldAZ(windows[0]) == L'q' ? L'R' : L'Q';
    CopyBounded(targetPath, TARGET_PATH_UNITS, target);
    EXPECT_TRUE(ConfirmWriteTest(nullptr, targetPath, false));
    // The typed confirmation is a dialog, not a box, so the two boxes are the refusal and then the
    // warning.
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(user.boxes[0].caption, REFUSAL_CAPTION);
    EXPECT_EQ(user.boxes[1].caption, WARNING_CAPTION);
}

} // namespace
