#include "fake_drives.h"

#include "common/command_line_request.h"
#include "common/system_functions.h"
#include "resource.h"

namespace {

// A hidden stand-in for the main dialog: the drive combo, Reset, and a control that starts
// disabled (as the error readout does in the real template).
class DriveScanWindowTest : public FakeDrives {
  protected:
    void SetUp() override {
        FakeDrives::SetUp();
        savedRequest = CommandLineRequest;
        savedFunctions = SystemFunctionTable;
        CommandLineRequest = {};
        addLetter(L'D');
        addDevice(L"\\\\.\\D:", 1500);
        window = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        // Without the window every scan would wait out awaitScanDone for a message that
        // cannot come: stop here instead.
        ASSERT_NE(nullptr, window) << "CreateWindowExW failed, error " << GetLastError();
        combo = child(L"COMBOBOX", IDC_DRIVE, CBS_DROPDOWNLIST);
        reset = child(L"BUTTON", IDC_RESET, BS_PUSHBUTTON);
        readout = child(L"EDIT", IDC_ERRORS_PLACEHOLDER, WS_DISABLED);
        ASSERT_NE(nullptr, combo);
        ASSERT_NE(nullptr, reset);
        ASSERT_NE(nullptr, readout);
    }
    void TearDown() override {
        // A scan still held up ends before the drives and the window it works on go.
        platform.letThrough();
        if (window)
            ClearDriveList(window);
        if (window)
            DestroyWindow(window);
        CommandLineRequest = savedRequest;
        SystemFunctionTable = savedFunctions;
        FakeDrives::TearDown();
    }
    HWND child(const wchar_t* type, int id, DWORD style) {
        return CreateWindowExW(0, type, L"", WS_CHILD | style, 0, 0, 50, 20, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // Waits for the scan's message to the window, as the dialog's loop would.
    bool awaitScanDone() { return awaitMessage(WM_SCAN_DONE); }
    bool awaitMessage(UINT wanted) {
        for (int i = 0; i < 1000; ++i) {
            MSG message;
            if (PeekMessageW(&message, window, wanted, wanted, PM_REMOVE))
                return true;
            Sleep(10);
        }
        return false;
    }
    std::vector<std::wstring> comboTexts() {
        std::vector<std::wstring> texts;
        const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t item[256] = {};
            if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 256)
                SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
            texts.push_back(item);
        }
        return texts;
    }
    // This thread's progress dialog (other test processes may show theirs at the same time).
    static HWND progressDialog() {
        HWND found = nullptr;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND candidate, LPARAM result) -> BOOL {
                wchar_t title[64] = {};
                GetWindowTextW(candidate, title, 64);
                if (wcscmp(title, L"Please wait") != 0)
                    return TRUE;
                *reinterpret_cast<HWND*>(result) = candidate;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    std::wstring text(HWND control) {
        wchar_t buffer[256] = {};
        GetWindowTextW(control, buffer, 256);
        return buffer;
    }

    static constexpr int IDC_ERRORS_PLACEHOLDER = 4242;
    CommandLineRequestData savedRequest{};
    SystemFunctionTableData savedFunctions{};
    HWND window = nullptr, combo = nullptr, reset = nullptr, readout = nullptr;
};

TEST_F(DriveScanWindowTest, ScanDisablesShowsProgressThenRestoresAndFills) {
    for (bool wide : {false, true}) {
        SystemFunctionTable.CreateDialogParamW = wide ? &::CreateDialogParamW : nullptr;
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"previous scan"));
        StartDriveScan(window);
        EXPECT_TRUE(DriveScanRunning());
        EXPECT_FALSE(IsWindowEnabled(combo));
        EXPECT_FALSE(IsWindowEnabled(reset));
        EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
        HWND progress = progressDialog();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(GetWindow(progress, GW_OWNER), window);
        EXPECT_EQ(text(GetDlgItem(progress, IDC_SCAN_TEXT)), L"Scanning drives ...");

        ASSERT_TRUE(awaitScanDone());
        FinishDriveScan(window, 1000);
        EXPECT_FALSE(DriveScanRunning());
        EXPECT_FALSE(IsWindow(progress));
        EXPECT_EQ(progressDialog(), nullptr);
        EXPECT_TRUE(IsWindowEnabled(combo));
        EXPECT_TRUE(IsWindowEnabled(reset));
        EXPECT_TRUE(IsWindowEnabled(readout)) << "every child ends up enabled";
        ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 1);
        wchar_t item[256] = {};
        SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
        EXPECT_STREQ(item, L"D: (1.5 kB)");
    }
}

TEST_F(DriveScanWindowTest, WithoutAThreadTheScanRunsOnTheWindowThread) {
    threadsFail = true;
    StartDriveScan(window);
    EXPECT_EQ(paths(), (std::vector<std::wstring>{L"\\\\.\\D:"}));
    ASSERT_TRUE(awaitScanDone());
    FinishDriveScan(window, 1024);
    EXPECT_TRUE(IsWindowEnabled(combo));
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 1);
}

TEST_F(DriveScanWindowTest, RunningFromStartToFinish) {
    EXPECT_FALSE(DriveScanRunning());
    StartDriveScan(window);
    EXPECT_TRUE(DriveScanRunning());
    ASSERT_TRUE(awaitScanDone());
    FinishDriveScan(window, 1024);
    EXPECT_FALSE(DriveScanRunning());
}

TEST_F(DriveScanWindowTest, ClearingDuringScanWaitsForTheThread) {
    // A refusing device keeps the thread busy for about two seconds, then D: is appended.
    refuse(L"\\\\.\\C:", ERROR_ACCESS_DENIED);
    refuse(L"\\\\.\\C:\\", ERROR_ACCESS_DENIED);
    addLetter(L'C');
    StartDriveScan(window);
    ClearDriveList(window);
    EXPECT_EQ(DriveList->count(), 0u);
    Sleep(50);
    EXPECT_EQ(DriveList->count(), 0u) << "nothing appended after the clear";
    ASSERT_TRUE(awaitScanDone());
    FinishDriveScan(window, 1024);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
}

// A run on the command line's file: the window gets that file while D: still keeps the scan
// busy, with no progress dialog, and answers at once; the whole list comes when the thread has
// ended, with the file still selected and the window left as the run made it.
TEST_F(DriveScanWindowTest, FileFirstGivesTheWindowItsFileWhileTheDrivesAreListed) {
    const std::wstring file = platform.addFile(L"target.bin", 2000);
    CopyBounded(CommandLineRequest.file, REQUEST_FILE_UNITS, file.c_str());
    platform.hold(L"\\\\.\\D:");
    StartDriveScan(window, true);
    EXPECT_TRUE(DriveListPending());
    EXPECT_FALSE(IsWindowEnabled(reset));
    EXPECT_EQ(progressDialog(), nullptr);

    ASSERT_TRUE(awaitMessage(WM_SCAN_FILE_PROBED));
    ASSERT_TRUE(TakeScannedFile(window, 1000));
    EXPECT_FALSE(DriveListPending());
    EXPECT_TRUE(DriveScanRunning()) << "D: is still being probed";
    EXPECT_TRUE(IsWindowEnabled(reset));
    EXPECT_EQ(progressDialog(), nullptr);
    EXPECT_EQ(comboTexts(), std::vector<std::wstring>{file + L" (2.0 kB)"});
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    EnableWindow(combo, FALSE); // as a run on it leaves the combo

    platform.letThrough();
    ASSERT_TRUE(awaitScanDone());
    EXPECT_FALSE(FinishDriveScan(window, 1000)) << "the window was not waiting for this list";
    EXPECT_FALSE(DriveScanRunning());
    EXPECT_EQ(paths(), (std::vector<std::wstring>{L"\\\\.\\D:", file}));
    EXPECT_EQ(comboTexts(), (std::vector<std::wstring>{L"D: (1.5 kB)", file + L" (2.0 kB)"}));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(combo));
}

// A file that is not there leaves the window waiting for the whole list, as any scan does.
TEST_F(DriveScanWindowTest, FileFirstWithoutTheFileWaitsForTheWholeList) {
    CopyBounded(CommandLineRequest.file, REQUEST_FILE_UNITS,
                platform.dir.file(L"gone.bin").c_str());
    StartDriveScan(window, true);
    ASSERT_TRUE(awaitMessage(WM_SCAN_FILE_PROBED));
    EXPECT_FALSE(TakeScannedFile(window, 1024));
    EXPECT_TRUE(DriveListPending());
    EXPECT_FALSE(IsWindowEnabled(reset));
    HWND progress = progressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(text(GetDlgItem(progress, IDC_SCAN_TEXT)), L"Scanning drives ...");

    ASSERT_TRUE(awaitScanDone());
    EXPECT_TRUE(FinishDriveScan(window, 1000));
    EXPECT_FALSE(DriveListPending());
    EXPECT_FALSE(IsWindow(progress));
    EXPECT_TRUE(IsWindowEnabled(reset));
    EXPECT_EQ(comboTexts(), std::vector<std::wstring>{L"D: (1.5 kB)"});
}

// A new scan drops what an earlier one still had queued: its end is not taken for the new one's.
TEST_F(DriveScanWindowTest, ANewScanIsNotEndedByTheLastOnesMessages) {
    StartDriveScan(window);
    ClearDriveList(window); // waits for the thread: its end is queued
    platform.hold(L"\\\\.\\D:");
    StartDriveScan(window);
    MSG stale;
    EXPECT_FALSE(PeekMessageW(&stale, window, WM_SCAN_DONE, WM_SCAN_DONE, PM_NOREMOVE))
        << "D: is held: only the first scan can have ended";
    platform.letThrough();
    ASSERT_TRUE(awaitScanDone());
    EXPECT_TRUE(FinishDriveScan(window, 1000));
    EXPECT_EQ(comboTexts(), std::vector<std::wstring>{L"D: (1.5 kB)"});
}

} // namespace
