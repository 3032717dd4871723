// The drive scan: a thread that probes the command-line drive (or every lettered volume and
// physical disk) and the command-line file, while the main window waits disabled (for a run on
// the command line's file, only until that file has been probed).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "common/app_messages.h"

struct DriveInfo;


// Window thread: empties the list and the drive combo, disables the window's children, shows
// the progress dialog and starts the scan. (The caller resets the graph history first.)
// Should the thread not start, the scan runs right here; WM_SCAN_DONE is queued either way.
// fileFirst: the command line's run needs nothing but its /z file, so the thread probes that
// file first and posts WM_SCAN_FILE_PROBED before it lists the volumes and disks; the progress
// dialog shows only if the window has to wait for the whole list (TakeScannedFile).
void StartDriveScan(HWND mainWindow, bool fileFirst = false);
// Window thread, on WM_SCAN_FILE_PROBED: when the file was found, the window's list holds it
// alone until the scan ends, the combo shows it, every child is enabled and the focus goes to
// Reset, as at the end of a scan: true. Otherwise the progress dialog shows and the window
// waits for the whole list: false.
bool TakeScannedFile(HWND mainWindow, uint32_t unitBase);
// Window thread, on WM_SCAN_DONE: waits for the thread and gives the window the whole list.
// When the window was waiting for it: fills the drive combo with sizes in unitBase (1024 or
// 1000), closes the progress dialog, enables every child, gives the focus to Reset and returns
// true. When the window already had the command line's file, the combo is filled again with
// that file still selected and nothing else changes (a run on it may be going on): false.
bool FinishDriveScan(HWND mainWindow, uint32_t unitBase);
// True from StartDriveScan until FinishDriveScan.
bool DriveScanRunning();
// True while the window waits for its list: from StartDriveScan until TakeScannedFile gave it
// the command line's file or FinishDriveScan the whole list. No run may start on a list that is
// still being made.
bool DriveListPending();

// Empties the drive combo of the main window, then the list. During a scan it first waits for
// the scan thread, so the list is never cleared under the thread's feet.
void ClearDriveList(HWND mainWindow);
// Rebuilds the combo from the list: "name label(size)", item data = list index.
void FillDriveCombo(HWND combo, uint32_t unitBase);

// The name the combo shows for a path: without a leading "\\.\", else the whole path.
const wchar_t* DriveShortName(const wchar_t* path);
// Combo index of the volume or disk item whose short name equals the request's (letters A to
// Z folded), CB_ERR if none. Unlike a prefix search it never takes PHYSICALDRIVE12 for a
// request of PHYSICALDRIVE1, and it never picks a file.
int FindDriveItem(HWND combo, const wchar_t* requested);
// Combo index of the file item whose path equals path (letters A to Z folded), CB_ERR if none:
// a /z request never selects a volume or a disk.
int FindFileItem(HWND combo, const wchar_t* path);
// One combo item's text: "%s %s(%s)" of short name, label and size scaled with suffix "B".
void FormatDriveItem(const DriveInfo& info, uint32_t unitBase, wchar_t* text, size_t capacity);

// The scan itself, synchronous: the command-line drive, the full scan if the list is still
// empty, then the file. DriveScanThread runs it with CommandLineRequest's texts (or, for a scan
// started file first, probes the file, then runs the full scan into a list of its own, which
// the window takes when the thread has ended).
void ScanDrives(const wchar_t* drive, const wchar_t* file);
DWORD WINAPI DriveScanThread(LPVOID);
// What a probe looks for: a volume or disk (the /d request and the full scan), or a file (/z).
enum class ProbeKind { Drive, File };
// Opens the candidate (as is, then with a trailing backslash) and appends its entry, when the
// name is of the wanted kind.
bool ProbeTarget(const wchar_t* candidate, ProbeKind wanted);
// Label of the volume that name (a volume name or root, with or without the backslash) names.
bool QueryVolumeLabel(const wchar_t* name, wchar_t* label256);
INT_PTR CALLBACK ScanProgressDialog(HWND dialog, UINT message, WPARAM, LPARAM);

// The scan's own thread, replaceable so that tests can refuse it. What the scan asks of the
// drives (letters, types, opens, sizes) goes through the device platform, as the engine's
// and the gate's questions do.
class DriveScanSystem {
  public:
    virtual ~DriveScanSystem() = default;
    virtual HANDLE createThread(LPTHREAD_START_ROUTINE start);
};

// The one in use; the real one unless a test put another in place.
DriveScanSystem& driveScanSystem();
// nullptr restores the real one.
void setDriveScanSystem(DriveScanSystem* system);
