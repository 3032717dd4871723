// The real main dialog, created in the test process from its template, with a stub worker
// that answers the handshake and posts what a worker would.
#include "ui/main_dialog.h"

#include "common/command_line_request.h"
#include "drives/drive_list.h"
#include "common/device_platform.h"
#include "drives/drive_scan.h"
#include "resource.h"
#include "run/exit_status.h"
#include "file_drives.h"
#include "test_files.h"
#include "ui/graph.h"
#include "ui/main_run.h"

#include "fake_engine.h"
#include "scripted_user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

TEST(ChooseShield, OnlyBelowHighIntegrityAndHintOnlyWithoutCommandLineTest) {
    struct Case {
        bool known;
        uint32_t level;
        uint32_t mode;
        ShieldChoice choice;
    } cases[] = {
        {true, 0x3000, 0, ShieldChoice::Hide},
        {true, 0x4000, 0, ShieldChoice::Hide},
        {false, 0x2000, 0, ShieldChoice::Hide},
        {true, 0x2000, 0, ShieldChoice::ShowWithHint},
        {true, 0x1000, 0, ShieldChoice::ShowWithHint},
        {true, 0x2000, 1, ShieldChoice::Show},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseShield(c.known, c.level, c.mode), c.choice) << c.known << c.level << c.mode;
}

TEST(DriveShortName, DropsTheDevicePrefixOnly) {
    struct Case {
        const wchar_t* requested;
        const wchar_t* search;
    } cases[] = {
        {L"\\\\.\\PHYSICALDRIVE1", L"PHYSICALDRIVE1"},
        {L"\\\\.\\e:", L"e:"},
        {L"PHYSICALDRIVE1", L"PHYSICALDRIVE1"},
        {L"C:", L"C:"},
        {L"C:\\data\\file.bin", L"C:\\data\\file.bin"},
        {L"\\\\server\\share", L"\\\\server\\share"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(DriveShortName(c.requested)), c.search);
}

constexpr int POSTED_SAMPLES = 3;

// Posts a few samples as it takes a start, as a worker that has already measured would have
// by the time the window acts on them.
void postMeasuredSamples(const RunRecord&) {
    for (int i = 1; i <= POSTED_SAMPLES; ++i) {
        TestSample* sample = allocTestSample();
        *sample = {static_cast<uint32_t>(100 * i),
                   40 + i,
                   4096LL * i,
                   static_cast<uint32_t>(i),
                   0,
                   0,
                   0,
                   SLOT_MS};
        windowReporter().postSample(sample);
    }
}

class MainDialog : public ::testing::Test {
  protected:
    FakeEngine worker;
    bool& workerAbandoned = worker.lost;
    // What the window opens with: the command line's settings and the engine.
    FileOutputs outputs;
    MainDialogStart start{&worker, &outputs, {}};
    TestSettingsData& settings = start.settings;
    HWND dialog = nullptr;

    void SetUp() override {
        worker.onStart = postMeasuredSamples;
        settings.streamCount = 1;
        CommandLineRequest = CommandLineRequestData{};
        CreateDriveList();
    }

    void TearDown() override {
        if (dialog && IsWindow(dialog)) {
            if (!quitSent())
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            pumpUntil([&] { return quitSent(); });
            DestroyWindow(dialog);
        }
        DestroyDriveList();
        CommandLineRequest = CommandLineRequestData{};
    }

    // The window's run part.
    MainRun& run() const { return *MainRunOf(dialog); }
    const ThroughputGraph& graph() const { return *GraphOf(dialog); }
    bool running() const { return dialog && MainRunOf(dialog) && run().running(); }

    bool quitSent() const {
        return !worker.commands.empty() && worker.commands.back() == FakeEngine::QUIT;
    }

    void open() {
        dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                    MainDialogProc, reinterpret_cast<LPARAM>(&start));
        ASSERT_NE(dialog, nullptr);
    }

    void openAndScan() {
        open();
        ASSERT_TRUE(pumpUntil([] { return !DriveScanRunning(); }));
        pumpPending();
    }

    static bool pumpUntil(const std::function<bool()>& done) {
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > 60000)
                return false;
            pumpPending();
            Sleep(1);
        }
        return true;
    }

    static void pumpPending() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    LRESULT send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return SendDlgItemMessageW(dialog, id, message, wParam, lParam);
    }
    std::wstring text(int id) const {
        wchar_t buffer[256] = {};
        GetDlgItemTextW(dialog, id, buffer, 256);
        return buffer;
    }
    void click(int id) const { SendMessageW(dialog, WM_COMMAND, id, 0); }
};

TEST_F(MainDialog, InitialisationAndScanCompletionSetEveryControl) {
    settings.blockSize = 100 * 1024; // /b 100: no such row
    settings.duration = 90;
    settings.startPercent = 12;
    settings.writeZeros = true;
    openAndScan();

    EXPECT_EQ(mainWindow, dialog);
    EXPECT_FALSE(IsWindowVisible(item(IDC_GRAPH)));
    EXPECT_GT(graph().history.capacity, 0u);
    EXPECT_EQ(text(IDC_START_STOP), L"Avvia");

    ASSERT_EQ(send(IDC_UNIT, CB_GETCOUNT), 4);
    EXPECT_EQ(send(IDC_UNIT, CB_GETCURSEL), 0);
    ASSERT_EQ(send(IDC_BLOCK_SIZE, CB_GETCOUNT), static_cast<LRESULT>(BLOCK_SIZE_ROWS));
    for (size_t row = 0; row < BLOCK_SIZE_ROWS; ++row)
        EXPECT_EQ(send(IDC_BLOCK_SIZE, CB_GETITEMDATA, row), blockSizeTable[row].bytes);
    EXPECT_EQ(send(IDC_BLOCK_SIZE, CB_GETCURSEL), 7); // 64 KB, the largest row below 100 KB
    ASSERT_EQ(send(IDC_MODE, CB_GETCOUNT), static_cast<LRESULT>(TEST_MODE_COUNT));
    for (size_t row = 0; row < TEST_MODE_COUNT; ++row)
        EXPECT_EQ(send(IDC_MODE, CB_GETITEMDATA, row), static_cast<LRESULT>(row));
    EXPECT_EQ(send(IDC_MODE, CB_GETCURSEL), 0);

    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_WRITE_ZEROS), BST_CHECKED);
    EXPECT_FALSE(IsWindowEnabled(item(IDC_WRITE_ZEROS))); // read mode
    EXPECT_TRUE(IsWindowEnabled(item(IDC_ERRORS)));
    EXPECT_EQ(text(IDC_POSITION), L"12");
    EXPECT_EQ(text(IDC_DURATION), L"1:30");
    // Wine's token reports the high integrity level: no shield.
    EXPECT_FALSE(IsWindowVisible(item(IDC_SHIELD)));
}

TEST_F(MainDialog, NegativeCommandLineDurationShowsNoLimit) {
    settings.duration = static_cast<uint32_t>(-5);
    openAndScan();
    EXPECT_EQ(text(IDC_DURATION), L"0:0");
}

TEST_F(MainDialog, ModeChangeDecidesWriteZeros) {
    openAndScan();
    send(IDC_MODE, CB_SETCURSEL, 3);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_MODE, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(item(IDC_MODE)));
    EXPECT_TRUE(IsWindowEnabled(item(IDC_WRITE_ZEROS)));
}

TEST_F(MainDialog, UnitChoiceSetsBaseAndBits) {
    openAndScan();
    const struct {
        int item;
        uint32_t base;
        bool bits;
    } cases[] = {{1, 1000, false}, {2, 1024, true}, {3, 1000, true}, {0, 1024, false}};
    for (const auto& c : cases) {
        send(IDC_UNIT, CB_SETCURSEL, c.item);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_UNIT, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(item(IDC_UNIT)));
        EXPECT_EQ(graph().unitBase, c.base) << c.item;
        EXPECT_EQ(graph().showBits, c.bits) << c.item;
    }
}

TEST_F(MainDialog, ExitDuringScanWaitsForTheScanToEnd) {
    open();
    ASSERT_TRUE(DriveScanRunning());
    click(IDCANCEL);
    EXPECT_TRUE(worker.commands.empty()); // the worker is not told to quit yet
    EXPECT_TRUE(IsWindowVisible(dialog));
    ASSERT_TRUE(pumpUntil([&] { return quitSent(); }));
    EXPECT_EQ(worker.commands, std::vector<uint32_t>{FakeEngine::QUIT});
}

// A script whose window is closed before its test could start still gets its line.
TEST_F(MainDialog, ClosingBeforeAScriptedTestStartsIsSaid) {
    CommandLineRequest.modeCode = MODE_READ;
    CommandLineRequest.exitAfterTest = true;
    open();
    ASSERT_TRUE(DriveScanRunning());
    click(IDCANCEL);
    ASSERT_TRUE(pumpUntil([&] { return quitSent(); }));
    EXPECT_TRUE(run().session().outcomeSaid());
    EXPECT_EQ(run().exitStatus(), 2);
}

TEST_F(MainDialog, StopHandlesEverySampleStillQueued) {
    settings.startPercent = 5;
    openAndScan();
    click(IDC_START_STOP);
    ASSERT_TRUE(running());
    EXPECT_EQ(text(IDC_START_STOP), L"Interrompi");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RESET)));
    click(IDC_START_STOP); // no message loop in between: the samples are still queued

    EXPECT_FALSE(running());
    EXPECT_EQ(graph().history.validCount, static_cast<uint32_t>(POSTED_SAMPLES));
    EXPECT_EQ(graph().history.sinceStart, static_cast<uint32_t>(POSTED_SAMPLES));
    EXPECT_EQ(text(IDC_ERRORS), std::to_wstring(POSTED_SAMPLES));
    EXPECT_EQ(text(IDC_POSITION), L"5");
    EXPECT_EQ(text(IDC_START_STOP), L"Avvia");
    EXPECT_TRUE(IsWindowEnabled(item(IDC_RESET)));
    MSG left;
    EXPECT_FALSE(PeekMessageW(&left, dialog, WM_TEST_SAMPLE, WM_BLOCK_SIZE_CHANGED, PM_NOREMOVE));
    EXPECT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
}

TEST_F(MainDialog, ExitStopsARunningTestBeforeTheWorkerQuits) {
    openAndScan();
    click(IDC_START_STOP);
    ASSERT_TRUE(running());
    click(IDCANCEL);
    EXPECT_FALSE(running());
    EXPECT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP, FakeEngine::QUIT}));
    click(IDCANCEL); // a second close never waits for a worker that has gone
    EXPECT_EQ(worker.commands.size(), 3u);
}

// A worker stuck in a transfer never takes the stop: Esci comes back within the wait's limit,
// without a box, and sends no quit that nobody would answer.
TEST_F(MainDialog, ExitWithAWorkerStuckInATransferComesBackWithinTheLimit) {
    workerAbandoned = false;
    openAndScan();
    click(IDC_START_STOP);
    ASSERT_TRUE(running());
    worker.answersStop = false;
    const DWORD before = GetTickCount();
    click(IDCANCEL);
    // The window's own end takes a moment under Wine besides the wait.
    EXPECT_LT(GetTickCount() - before, WORKER_WAIT_MIN_MS + 4000);
    EXPECT_FALSE(running());
    EXPECT_TRUE(workerAbandoned);
    EXPECT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
}

TEST_F(MainDialog, MissingCommandLineDriveDropsTheRequestQuietly) {
    for (const wchar_t* drive : {L"K:", L"\\\\.\\K:"}) {
        wcscpy(CommandLineRequest.drive, drive);
        CommandLineRequest.modeCode = MODE_WRITE;
        CommandLineRequest.log = true;
        CommandLineRequest.destroyData = true;
        openAndScan();
        // Nothing of it is used, and nothing of it is changed.
        EXPECT_EQ(CommandLineRequest.modeCode, uint32_t{MODE_WRITE});
        EXPECT_TRUE(CommandLineRequest.log && CommandLineRequest.destroyData);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LOG_TO_FILE), BST_UNCHECKED);
        EXPECT_FALSE(running());
        EXPECT_TRUE(worker.commands.empty());
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

class ListedDrivesDialog : public MainDialog {
  protected:
    // The drives a scan finds are the test's own, so nothing real is ever listed.
    FileDrives drives;

    void SetUp() override {
        MainDialog::SetUp();
        setDevicePlatform(&drives);
    }
    void TearDown() override {
        // A scan still held up ends before the window closes (its close waits for the scan).
        drives.letThrough();
        MainDialog::TearDown();
        setDevicePlatform(nullptr);
    }

    // A run on a file of the test's own, named by the command line, while C: (probed before
    // the disk) keeps the scan busy until the test lets it through.
    std::wstring commandLineRunOnAFileWhileCIsHeld() {
        drives.add(L"\\\\.\\C:", 1 << 20);
        drives.add(L"\\\\.\\PHYSICALDRIVE0", 1 << 20);
        const std::wstring target = drives.addFile(L"target.bin", 1 << 20);
        wcscpy(CommandLineRequest.file, target.c_str());
        CommandLineRequest.modeCode = MODE_READ;
        drives.hold(L"\\\\.\\C:");
        return target;
    }
    // This thread's scan progress dialog, when one shows.
    static bool progressShown() {
        HWND found = nullptr;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND candidate, LPARAM result) -> BOOL {
                wchar_t title[64] = {};
                GetWindowTextW(candidate, title, 64);
                if (wcscmp(title, L"Please wait") != 0 || !IsWindowVisible(candidate))
                    return TRUE;
                *reinterpret_cast<HWND*>(result) = candidate;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found != nullptr;
    }

    // The list entry of the selected drive item; empty when none is selected.
    std::wstring selectedPath() const {
        const LRESULT item = send(IDC_DRIVE, CB_GETCURSEL);
        if (item == CB_ERR)
            return L"";
        const LRESULT index = send(IDC_DRIVE, CB_GETITEMDATA, item);
        if (index < 0 || static_cast<size_t>(index) >= DriveList->count())
            return L"index out of the list";
        return DriveList->at(static_cast<size_t>(index)).path;
    }
    std::wstring itemText(int item) const {
        wchar_t buffer[256] = {};
        if (send(IDC_DRIVE, CB_GETLBTEXTLEN, item) < 256)
            send(IDC_DRIVE, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
};

// Without /d or /z the first disk is the natural default, then the system's volume, then
// whatever the scan found first, wherever each lies in the list.
struct DefaultCase {
    const char* name;
    std::vector<const wchar_t*> drives;
    const wchar_t* selected;
};

void PrintTo(const DefaultCase& c, std::ostream* out) {
    *out << c.name;
}

class DefaultSelection : public ListedDrivesDialog,
                         public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultSelection, PrefersDiskZeroThenCThenTheFirst) {
    for (const wchar_t* drive : GetParam().drives)
        drives.add(drive, 65536);
    openAndScan();
    ASSERT_EQ(DriveList->count(), GetParam().drives.size());
    EXPECT_EQ(selectedPath(), GetParam().selected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DefaultSelection,
    ::testing::Values(DefaultCase{"DiskZeroAfterC",
                                  {L"\\\\.\\C:", L"\\\\.\\Z:", L"\\\\.\\PHYSICALDRIVE0",
                                   L"\\\\.\\PHYSICALDRIVE1"},
                                  L"\\\\.\\PHYSICALDRIVE0"},
                      DefaultCase{
                          "DiskZeroAlone", {L"\\\\.\\PHYSICALDRIVE0"}, L"\\\\.\\PHYSICALDRIVE0"},
                      DefaultCase{"CWithoutDiskZero",
                                  {L"\\\\.\\A:", L"\\\\.\\C:", L"\\\\.\\PHYSICALDRIVE1"},
                                  L"\\\\.\\C:"},
                      DefaultCase{"FirstWithoutEither",
                                  {L"\\\\.\\D:", L"\\\\.\\Z:", L"\\\\.\\PHYSICALDRIVE1",
                                   L"\\\\.\\PHYSICALDRIVE10"},
                                  L"\\\\.\\D:"},
                      DefaultCase{"FirstDiskWithoutVolumes",
                                  {L"\\\\.\\PHYSICALDRIVE2", L"\\\\.\\PHYSICALDRIVE3"},
                                  L"\\\\.\\PHYSICALDRIVE2"}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

// The drive combo is refilled with sizes in the new unit; the drive the user chose stays the
// chosen one.
TEST_F(ListedDrivesDialog, UnitChangeKeepsTheSelectedDrive) {
    drives.add(L"\\\\.\\C:", 1000000);
    drives.add(L"\\\\.\\D:", 3000000);
    drives.add(L"\\\\.\\E:", 5000000);
    drives.add(L"\\\\.\\PHYSICALDRIVE0", 7000000);
    openAndScan();
    const int chosen = static_cast<int>(
        send(IDC_DRIVE, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(itemText(1).c_str())));
    ASSERT_EQ(chosen, 1);
    send(IDC_DRIVE, CB_SETCURSEL, chosen);
    const std::wstring path = selectedPath();
    ASSERT_EQ(path, L"\\\\.\\D:");
    const struct {
        int item;
        uint32_t base;
    } units[] = {{1, 1000}, {2, 1024}, {3, 1000}, {0, 1024}};
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.item);
        send(IDC_UNIT, CB_SETCURSEL, unit.item);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_UNIT, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(item(IDC_UNIT)));
        EXPECT_EQ(selectedPath(), path);
        ASSERT_EQ(send(IDC_DRIVE, CB_GETCOUNT), 4);
        for (int i = 0; i < 4; ++i) {
            const LRESULT index = send(IDC_DRIVE, CB_GETITEMDATA, i);
            ASSERT_GE(index, 0);
            ASSERT_LT(static_cast<size_t>(index), DriveList->count());
            wchar_t expected[256];
            FormatDriveItem(DriveList->at(static_cast<size_t>(index)), unit.base, expected, 256);
            EXPECT_EQ(itemText(i), expected) << "item " << i;
        }
    }
}

// Reset starts afresh: Auto forgets where it settled and is chosen again, the graph's history
// is emptied, and the rescan does not start the command line's test a second time.
TEST_F(ListedDrivesDialog, ResetForgetsAutoAndHistoryAndStartsNothing) {
    drives.add(L"\\\\.\\C:", 1 << 20);
    drives.add(L"\\\\.\\PHYSICALDRIVE0", 1 << 20);
    // The command line names a file of the test's own, which the window opens to check it.
    const std::wstring target = drives.addFile(L"target.bin", 1 << 20);
    wcscpy(CommandLineRequest.file, target.c_str());
    CommandLineRequest.modeCode = MODE_READ;
    openAndScan();
    ASSERT_TRUE(pumpUntil([&] { return running(); }));
    pumpPending();
    click(IDC_START_STOP);
    ASSERT_FALSE(running());
    ASSERT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
    ASSERT_EQ(graph().history.validCount, static_cast<uint32_t>(POSTED_SAMPLES));

    // As if Auto had settled on 256 KB, and the user then chose 4 KB.
    run().settings().autoBlockSize = 256 * 1024;
    send(IDC_BLOCK_SIZE, CB_SETCURSEL, 3);
    click(IDC_RESET);
    ASSERT_TRUE(pumpUntil([] { return !DriveScanRunning(); }));
    // Whatever the rescan's end posts is handled too.
    for (int i = 0; i < 20; ++i) {
        pumpPending();
        Sleep(10);
    }

    EXPECT_EQ(run().settings().autoBlockSize, 0u);
    EXPECT_EQ(send(IDC_BLOCK_SIZE, CB_GETCURSEL), 0);
    EXPECT_EQ(blockSizeTable[0].bytes, 0u) << "row 0 is Auto";
    EXPECT_EQ(graph().history.validCount, 0u);
    EXPECT_EQ(graph().history.sinceStart, 0u);
    EXPECT_EQ(graph().history.writeIndex, 0);
    EXPECT_FALSE(running());
    EXPECT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
    EXPECT_EQ(selectedPath(), target);
}

// The command line's run on a file starts as soon as the file is probed, with no progress
// dialog; the volumes and disks join the list when the scan ends, and the run, its file and the
// controls it holds stay as they are.
TEST_F(ListedDrivesDialog, RunOnAFileStartsWhileTheDrivesAreStillListed) {
    const std::wstring target = commandLineRunOnAFileWhileCIsHeld();
    open();
    ASSERT_TRUE(pumpUntil([&] { return running(); }));
    EXPECT_TRUE(DriveScanRunning()) << "C: is still being probed";
    EXPECT_FALSE(progressShown());
    ASSERT_EQ(worker.started.size(), 1u);
    EXPECT_EQ(std::wstring(worker.started[0].targetPath), target);
    EXPECT_EQ(send(IDC_DRIVE, CB_GETCOUNT), 1);
    EXPECT_EQ(selectedPath(), target);

    drives.letThrough();
    ASSERT_TRUE(pumpUntil([] { return !DriveScanRunning(); }));
    pumpPending();
    EXPECT_TRUE(running());
    ASSERT_EQ(send(IDC_DRIVE, CB_GETCOUNT), 3);
    EXPECT_EQ(itemText(0).rfind(L"C: ", 0), 0u);
    EXPECT_EQ(itemText(1).rfind(L"PHYSICALDRIVE0 ", 0), 0u);
    EXPECT_EQ(selectedPath(), target) << "not the default disk";
    EXPECT_FALSE(IsWindowEnabled(item(IDC_DRIVE)));
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RESET)));
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_STOP)));
    EXPECT_EQ(worker.commands, std::vector<uint32_t>{FakeEngine::START});

    click(IDC_START_STOP);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_DRIVE)));
    EXPECT_EQ(selectedPath(), target);
}

// A script's run that is over before the list is complete closes the window only once the
// scan has ended: the thread never outlives the list it fills.
TEST_F(ListedDrivesDialog, ScriptedRunOverBeforeTheListIsCompleteClosesAfterTheScan) {
    commandLineRunOnAFileWhileCIsHeld();
    CommandLineRequest.exitAfterTest = true;
    settings.duration = 60;
    open();
    ASSERT_TRUE(pumpUntil([&] { return running(); }));
    click(IDC_START_STOP);
    for (int i = 0; i < 20; ++i) {
        pumpPending();
        Sleep(10);
    }
    EXPECT_FALSE(quitSent());
    EXPECT_TRUE(DriveScanRunning());

    drives.letThrough();
    ASSERT_TRUE(pumpUntil([&] { return quitSent(); }));
    EXPECT_EQ(worker.commands,
              (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP, FakeEngine::QUIT}));
    EXPECT_EQ(run().exitStatus(), EXIT_STOPPED_EARLY);
}

// A run whose file is not there waits for the whole list behind the progress dialog, as any
// first scan does; then its request is dropped and the default disk selected.
TEST_F(ListedDrivesDialog, RunOnAMissingFileWaitsForTheWholeListAndStartsNothing) {
    commandLineRunOnAFileWhileCIsHeld();
    wcscpy(CommandLineRequest.file, drives.dir.file(L"gone.bin").c_str());
    open();
    ASSERT_TRUE(pumpUntil([] { return progressShown(); }));
    EXPECT_TRUE(DriveListPending());
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RESET)));

    drives.letThrough();
    ASSERT_TRUE(pumpUntil([] { return !DriveScanRunning(); }));
    pumpPending();
    EXPECT_FALSE(progressShown());
    EXPECT_TRUE(IsWindowEnabled(item(IDC_RESET)));
    EXPECT_FALSE(running());
    EXPECT_TRUE(worker.commands.empty());
    EXPECT_EQ(selectedPath(), L"\\\\.\\PHYSICALDRIVE0");
}

// Hides asked of the windows a test watches: the window's own procedure still does the rest.
struct HideCounter {
    static inline std::map<HWND, WNDPROC> procs;
    static inline std::map<HWND, int> hides;
    static LRESULT CALLBACK counting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // What was done, not what was asked: EndDialog always asks, and of a window that is
        // no longer visible nothing is hidden.
        if (message == WM_WINDOWPOSCHANGED &&
            (reinterpret_cast<WINDOWPOS*>(lParam)->flags & SWP_HIDEWINDOW))
            ++hides[window];
        return CallWindowProcW(procs[window], window, message, wParam, lParam);
    }
    static void watch(HWND window) {
        hides[window] = 0;
        procs[window] = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HideCounter::counting)));
    }
};

// A tool window (the map's unless told), opened from the system menu; null if it did not open.
HWND openMapWindow(HWND dialog, UINT menuItem = IDM_SURFACE_MAP) {
    SendMessageW(dialog, WM_SYSCOMMAND, menuItem, 0);
    HWND tool = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            if (GetWindow(window, GW_OWNER) != mainWindow || !IsWindowVisible(window))
                return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&tool));
    return tool;
}

// A tool window closed by its close box, and Esci with the window and a tool window it owns,
// leave the screen without a hide: on a display without a window manager Wine's X11 driver
// spends two seconds in each.
TEST_F(ListedDrivesDialog, WindowsLeaveTheScreenWithoutAHide) {
    drives.add(L"\\\\.\\C:", 1 << 20);
    openAndScan();
    HWND closed = openMapWindow(dialog);
    ASSERT_NE(closed, nullptr) << "the map window did not open";
    HideCounter::watch(closed);
    SendMessageW(closed, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(closed));
    EXPECT_EQ(HideCounter::hides[closed], 0);

    HWND tool = openMapWindow(dialog);
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(IsWindowVisible(dialog));
    HideCounter::watch(dialog);
    HideCounter::watch(tool);
    click(IDCANCEL);
    ASSERT_TRUE(quitSent());
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_FALSE(IsWindowVisible(tool));
    DestroyWindow(dialog); // as the dialog's own loop does once it has ended
    EXPECT_FALSE(IsWindow(tool));
    EXPECT_EQ(HideCounter::hides[dialog], 0);
    EXPECT_EQ(HideCounter::hides[tool], 0);
}

std::wstring controlText(HWND window, int id) {
    wchar_t text[320] = L"";
    GetDlgItemTextW(window, id, text, static_cast<int>(std::size(text)));
    return text;
}

// Two slots of 8 MiB each, as the worker has written them by the time the window looks.
void postWrittenSlots(const RunRecord&) {
    for (int i = 1; i <= 2; ++i) {
        TestSample* sample = allocTestSample();
        *sample = TestSample{};
        sample->kilobytes = 8192;
        sample->position = 8LL * i << 20;
        sample->bytes = 8u << 20;
        sample->transfers = 8;
        sample->blockSize = 1 << 20;
        sample->ms = SLOT_MS;
        windowReporter().postSample(sample);
    }
}

// "Scrittura prolungata…" of the system menu: its window's Start passes the gate and writes
// one pass over the drive the main window selected, shows how far it has come, holds the only
// Stop while it goes, and keeps what it drew once stopped.
TEST_F(ListedDrivesDialog, TheSustainWindowWritesOnePassOverTheSelectedDrive) {
    ScriptedUser user;
    user.answerBox = [](const ScriptedUser::Box& box) {
        return (box.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    };
    drives.add(L"\\\\.\\C:", 1 << 20);
    const std::wstring target = drives.addFile(L"target.bin", 64 << 20);
    wcscpy(CommandLineRequest.file, target.c_str());
    worker.onStart = postWrittenSlots;
    openAndScan();
    ASSERT_EQ(selectedPath(), target);
    HMENU menu = GetSystemMenu(dialog, FALSE);
    wchar_t name[64] = L"";
    GetMenuStringW(menu, IDM_SUSTAIN, name, static_cast<int>(std::size(name)), MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(name), L"Scrittura prolungata\u2026");

    HWND tool = openMapWindow(dialog, IDM_SUSTAIN);
    ASSERT_NE(tool, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(tool, IDC_SUSTAIN_SAVE))) << "nothing drawn yet";
    SendMessageW(tool, WM_COMMAND, IDC_SUSTAIN_START, 0);
    ASSERT_TRUE(pumpUntil([&] { return running(); }));
    ASSERT_TRUE(pumpUntil([&] { return run().session().sustainProgress().slots.size() == 2; }));
    pumpPending();
    ASSERT_EQ(worker.started.size(), 1u);
    EXPECT_EQ(std::wstring(worker.started[0].targetPath), target);
    EXPECT_TRUE(worker.started[0].singlePass);
    EXPECT_EQ(controlText(tool, IDC_SUSTAIN_START), L"Interrompi");
    EXPECT_EQ(controlText(tool, IDC_SUSTAIN_PROGRESS),
              L"Scritti 16.0 MB di 64.0 MB (25 %) \u00b7 16.0 MB/s");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_START_STOP))) << "the main window's Start waits";
    EXPECT_TRUE(GetMenuState(menu, IDM_SWEEP, MF_BYCOMMAND) & MF_GRAYED);

    SendMessageW(tool, WM_COMMAND, IDC_SUSTAIN_START, 0);
    EXPECT_FALSE(running());
    EXPECT_EQ(worker.commands, (std::vector<uint32_t>{FakeEngine::START, FakeEngine::STOP}));
    EXPECT_EQ(controlText(tool, IDC_SUSTAIN_START), L"Avvia");
    const std::wstring ended = controlText(tool, IDC_SUSTAIN_PROGRESS);
    EXPECT_EQ(ended.rfind(L"Passaggio fermato a 16.0 MB di 64.0 MB. ", 0), 0u) << ended.c_str();
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(tool, IDC_SUSTAIN_SAVE)));
    EXPECT_FALSE(GetMenuState(menu, IDM_SUSTAIN, MF_BYCOMMAND) & MF_GRAYED);
}

} // namespace
