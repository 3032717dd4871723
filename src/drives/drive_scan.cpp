#include "drives/drive_scan.h"

#include "common/window_text.h"
#include "drives/drive_list.h"
#include "resource.h"

// Placeholder until the scan thread lands: an empty list, reported done at once.
namespace {
bool scanning;
}

void StartDriveScan(HWND mainWindow) {
    ClearDriveList(mainWindow);
    scanning = true;
    PostMessageW(mainWindow, WM_SCAN_DONE, 0, 0);
}

void FinishDriveScan(HWND mainWindow) {
    scanning = false;
    EnableAllChildren(mainWindow, true);
    SetFocus(GetDlgItem(mainWindow, IDC_RESET));
}

bool DriveScanRunning() { return scanning; }

void ClearDriveList(HWND mainWindow) {
    SendMessageW(GetDlgItem(mainWindow, IDC_DRIVE), CB_RESETCONTENT, 0, 0);
    if (DriveList)
        DriveList->clear();
}

void FillDriveCombo(HWND combo, uint32_t) { SendMessageW(combo, CB_RESETCONTENT, 0, 0); }
