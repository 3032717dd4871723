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
    bool awaitScanDone() {
        for (int i = 0; i < 1000; ++i) {
            MSG message;
            if (PeekMessageW(&message, window, WM_SCAN_DONE, WM_SCAN_DONE, PM_REMOVE))
                return true;
            Sleep(10);
        }
        return false;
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

} // namespace
