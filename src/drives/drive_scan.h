// The drive scan: a thread that probes the command-line drive (or every lettered volume and
// physical disk) and the command-line file, while the main window waits disabled.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr UINT WM_SCAN_DONE = WM_APP + 1;

// Window thread: empties the list and the drive combo, disables the window's children, shows
// the progress dialog and starts the scan. (The caller resets the graph history first.)
void StartDriveScan(HWND mainWindow);
// Window thread, on WM_SCAN_DONE: waits for the thread, fills the drive combo, closes the
// progress dialog, enables every child and gives the focus to Reset.
void FinishDriveScan(HWND mainWindow);
// True from StartDriveScan until FinishDriveScan.
bool DriveScanRunning();
// Empties the drive combo of the main window, then the list.
void ClearDriveList(HWND mainWindow);
// Rebuilds the combo from the list: "name label(size)", item data = list index.
void FillDriveCombo(HWND combo, uint32_t unitBase);
