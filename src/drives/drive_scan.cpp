#include "drives/drive_scan.h"

#include "common/command_line_request.h"
#include "common/device_platform.h"
#include "common/owned.h"
#include "common/system_functions.h"
#include "common/text.h"
#include "common/window_text.h"
#include "drives/drive_list.h"
#include "common/target_path.h"
#include "engine/target.h"
#include "resource.h"

#include <cwchar>
#include <iterator>
#include <utility>

HANDLE DriveScanSystem::createThread(LPTHREAD_START_ROUTINE start) {
    return CreateThread(nullptr, 0, start, nullptr, 0, nullptr);
}

namespace {
DriveScanSystem* installedScanSystem;
} // namespace

DriveScanSystem& driveScanSystem() {
    static DriveScanSystem real;
    return installedScanSystem ? *installedScanSystem : real;
}

void setDriveScanSystem(DriveScanSystem* system) {
    installedScanSystem = system;
}

namespace {

constexpr size_t NAME_UNITS = 256;
constexpr DWORD VOLUME_RETRY_MS = 1000;

// Window-thread state of the running scan.
HWND scanWindow;
HANDLE scanThread;
HWND progressDialog;
bool scanning;
bool listPending;
// Read by the thread too: set before it starts.
bool fileFirst;
// What a scan started file first finds: the thread's own until it has posted, respectively,
// WM_SCAN_FILE_PROBED and WM_SCAN_DONE; the window's list is apart from them meanwhile, so a
// run may start on the file while the thread goes on.
DriveListData scannedFile;
DriveListData scannedList;

void dropTrailingBackslash(wchar_t* name) {
    size_t length = wcslen(name);
    if (length > 0 && name[length - 1] == L'\\')
        name[length - 1] = L'\0';
}

DWORD retryTimeout(const wchar_t* name) {
    const TargetName target = ClassifyTargetPath(name);
    if (target.kind != TargetKind::VOLUME)
        return VOLUME_RETRY_MS;
    wchar_t root[4] = {target.letter, L':', L'\\', L'\0'};
    // A network drive that refuses once will not change its mind within a second.
    return devicePlatform().driveType(root) == DRIVE_REMOTE ? 0 : VOLUME_RETRY_MS;
}

HANDLE openForProbe(const wchar_t* name, DWORD timeout) {
    // Opened as the engine opens a target to read it. Only a name held by someone else is
    // asked again for a while: a refusal (access denied, say) will not change within the scan.
    DevicePlatform& platform = devicePlatform();
    HANDLE handle = platform.openFile(name, GENERIC_READ, TARGET_SHARE_MODE, OPEN_EXISTING,
                                      TARGET_OPEN_FLAGS, 0);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        timeout == 0)
        return handle;
    return platform.openFile(name, GENERIC_READ, TARGET_SHARE_MODE, OPEN_EXISTING,
                             TARGET_OPEN_FLAGS, timeout);
}

// Whether a name is of the kind the probe looks for: the drive request and the full scan list
// volumes and disks only, the /z request files only.
bool isWantedKind(const wchar_t* name, ProbeKind wanted) {
    const TargetKind kind = ClassifyTargetPath(name).kind;
    if (wanted == ProbeKind::File)
        return kind == TargetKind::FILE;
    return kind == TargetKind::VOLUME || kind == TargetKind::PHYSICAL_DISK;
}

void fillLabel(const wchar_t* name, wchar_t* label) {
    label[0] = L'\0';
    QueryVolumeLabel(name, label);
    // "\\.\E:" may not answer where "E:" does.
    if (label[0] == L'\0' && wcslen(name) > DEVICE_PREFIX_UNITS)
        QueryVolumeLabel(name + DEVICE_PREFIX_UNITS, label);
}

HWND createProgressDialog(HWND owner) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (SystemFunctionTable.CreateDialogParamW)
        return SystemFunctionTable.CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_SCAN_PROGRESS),
                                                      owner, ScanProgressDialog, 0);
    return CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_SCAN_PROGRESS), owner,
                              ScanProgressDialog, 0);
}

void waitForScanThread() {
    if (!scanThread)
        return;
    WaitForSingleObject(scanThread, INFINITE);
    CloseHandle(scanThread);
    scanThread = nullptr;
}

void showProgressDialog(HWND mainWindow) {
    progressDialog = createProgressDialog(mainWindow);
    if (!progressDialog)
        return;
    SendTextMessage(progressDialog, WM_SETTEXT, L"Please wait");
    SendTextMessage(GetDlgItem(progressDialog, IDC_SCAN_TEXT), WM_SETTEXT, L"Scanning drives ...");
}

void closeProgressDialog() {
    if (!progressDialog)
        return;
    RemoveFromScreen(progressDialog);
    DestroyWindow(progressDialog);
    progressDialog = nullptr;
}

// The window has a list to show: it answers again.
void releaseWindow(HWND mainWindow) {
    EnableAllChildren(mainWindow, true);
    SetFocus(GetDlgItem(mainWindow, IDC_RESET));
    listPending = false;
}

// A message of a scan whose thread has been waited for and whose results were dropped (a
// new scan starts, say) must not be taken for one of the new scan.
void dropQueuedScanMessages(HWND mainWindow) {
    MSG message;
    for (UINT stale : {WM_SCAN_FILE_PROBED, WM_SCAN_DONE})
        while (PeekMessageW(&message, mainWindow, stale, stale, PM_REMOVE)) {
        }
}

bool probeInto(DriveListData& list, const wchar_t* candidate, ProbeKind wanted) {
    if (list.contains(candidate))
        return false;
    wchar_t name[NAME_UNITS];
    CopyBounded(name, NAME_UNITS, candidate);
    dropTrailingBackslash(name);
    // Only what the engine and the gate will take for the same kind is ever listed: a name
    // that opens something else (a volume's root folder, another spelling of a device) never
    // becomes a target.
    if (!isWantedKind(name, wanted))
        return false;
    DWORD timeout = retryTimeout(name);
    FileHandle handle(openForProbe(name, timeout));
    if (!handle) {
        AppendBounded(name, NAME_UNITS, L"\\");
        if (!isWantedKind(name, wanted))
            return false;
        handle.reset(openForProbe(name, timeout));
        if (!handle)
            return false;
    }
    // A file name that reached a port, a pipe or a console is not a file that can be tested.
    if (wanted == ProbeKind::File && !IsDiskFileHandle(handle.get()))
        return false;
    // The candidate may differ from an entry only by the backslash that the open dropped or
    // added; the opened name decides.
    if (list.contains(name))
        return false;
    DriveInfo info{};
    info.size = queryTargetSize(devicePlatform(), handle.get(), name);
    CopyBounded(info.path, NAME_UNITS, name);
    fillLabel(name, info.label);
    list.append(info);
    return true;
}

// Every lettered volume the system reports, then every physical disk.
void scanEveryDrive(DriveListData& list) {
    DWORD letters = devicePlatform().logicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(letters & (1u << i)))
            continue;
        wchar_t volume[8] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(L'A' + i),
                             L':',  L'\0'};
        probeInto(list, volume, ProbeKind::Drive);
    }
    for (int n = 0; n < 256; ++n) {
        wchar_t disk[32];
        FormatBounded(disk, std::size(disk), L"\\\\.\\PHYSICALDRIVE%d", n);
        probeInto(list, disk, ProbeKind::Drive);
    }
}

// The file the command line's run needs, before anything else; then the full scan, with the
// file's entry last as in any scan (a file is never taken for a volume or a disk, so the order
// of the probes changes nothing else).
void scanFileFirst(const wchar_t* file) {
    probeInto(scannedFile, file, ProbeKind::File);
    PostMessageW(scanWindow, WM_SCAN_FILE_PROBED, 0, 0);
    scanEveryDrive(scannedList);
    for (size_t i = 0; i < scannedFile.count(); ++i)
        scannedList.append(scannedFile.at(i));
}

// The window's list becomes the whole one: the combo filled again, with the target that was
// selected in the file's own list (if any) selected again.
void takeWholeList(HWND combo, uint32_t unitBase) {
    wchar_t selected[NAME_UNITS] = {};
    const LRESULT item = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    const LRESULT index = item == CB_ERR ? CB_ERR : SendMessageW(combo, CB_GETITEMDATA, item, 0);
    if (index >= 0 && static_cast<size_t>(index) < DriveList->count())
        CopyBounded(selected, NAME_UNITS, DriveList->at(static_cast<size_t>(index)).path);
    std::swap(*DriveList, scannedList);
    FillDriveCombo(combo, unitBase);
    const int again = FindFileItem(combo, selected);
    if (again != CB_ERR)
        SendMessageW(combo, CB_SETCURSEL, again, 0);
}

} // namespace

bool QueryVolumeLabel(const wchar_t* name, wchar_t* label256) {
    wchar_t root[NAME_UNITS];
    CopyBounded(root, NAME_UNITS, name);
    dropTrailingBackslash(root);
    if (GetVolumeInformationW(root, label256, 256, nullptr, nullptr, nullptr, nullptr, 0))
        return true;
    AppendBounded(root, NAME_UNITS, L"\\");
    return GetVolumeInformationW(root, label256, 256, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

bool ProbeTarget(const wchar_t* candidate, ProbeKind wanted) {
    return probeInto(*DriveList, candidate, wanted);
}

void ScanDrives(const wchar_t* drive, const wchar_t* file) {
    if (drive[0] != L'\0') {
        wchar_t candidate[MAX_PATH];
        candidate[0] = L'\0';
        if (!StartsWithFoldAZ(drive, DEVICE_PREFIX))
            CopyBounded(candidate, std::size(candidate), DEVICE_PREFIX);
        AppendBounded(candidate, std::size(candidate), drive);
        ProbeTarget(candidate, ProbeKind::Drive);
    }
    if (DriveList->count() == 0)
        scanEveryDrive(*DriveList);
    if (file[0] != L'\0')
        ProbeTarget(file, ProbeKind::File);
}

DWORD WINAPI DriveScanThread(LPVOID) {
    if (fileFirst)
        scanFileFirst(CommandLineRequest.file);
    else
        ScanDrives(CommandLineRequest.drive, CommandLineRequest.file);
    PostMessageW(scanWindow, WM_SCAN_DONE, 0, 0);
    return 0;
}

INT_PTR CALLBACK ScanProgressDialog(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG)
        return FALSE;
    CenterWindow(dialog);
    return TRUE;
}

void StartDriveScan(HWND mainWindow, bool fileFirstWanted) {
    ClearDriveList(mainWindow);
    dropQueuedScanMessages(mainWindow);
    scanWindow = mainWindow;
    SetFocus(nullptr);
    EnableAllChildren(mainWindow, false);
    closeProgressDialog(); // a scan started again before its completion was handled
    fileFirst = fileFirstWanted;
    scannedFile.clear();
    scannedList.clear();
    if (!fileFirst)
        showProgressDialog(mainWindow);
    scanning = true;
    listPending = true;
    scanThread = driveScanSystem().createThread(DriveScanThread);
    // Without a thread the window would stay disabled for good; a scan on this thread only
    // keeps the window unpainted for a while.
    if (!scanThread)
        DriveScanThread(nullptr);
}

bool TakeScannedFile(HWND mainWindow, uint32_t unitBase) {
    if (!scanning || !fileFirst || !listPending)
        return false;
    if (scannedFile.count() == 0) {
        showProgressDialog(mainWindow);
        return false;
    }
    *DriveList = scannedFile;
    FillDriveCombo(GetDlgItem(mainWindow, IDC_DRIVE), unitBase);
    releaseWindow(mainWindow);
    return true;
}

bool FinishDriveScan(HWND mainWindow, uint32_t unitBase) {
    waitForScanThread();
    const bool waited = listPending;
    HWND combo = GetDlgItem(mainWindow, IDC_DRIVE);
    if (fileFirst)
        takeWholeList(combo, unitBase);
    else
        FillDriveCombo(combo, unitBase);
    fileFirst = false;
    if (waited) {
        closeProgressDialog();
        releaseWindow(mainWindow);
    }
    scanning = false;
    return waited;
}

bool DriveScanRunning() {
    return scanning;
}

bool DriveListPending() {
    return listPending;
}

void ClearDriveList(HWND mainWindow) {
    waitForScanThread();
    SendMessageW(GetDlgItem(mainWindow, IDC_DRIVE), CB_RESETCONTENT, 0, 0);
    if (DriveList)
        DriveList->clear();
}
