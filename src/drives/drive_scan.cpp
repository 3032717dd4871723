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
    if (DriveList->contains(candidate))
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
    if (DriveList->contains(name))
        return false;
    DriveInfo info{};
    info.size = queryTargetSize(devicePlatform(), handle.get(), name);
    CopyBounded(info.path, NAME_UNITS, name);
    fillLabel(name, info.label);
    DriveList->append(info);
    return true;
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
    if (DriveList->count() == 0) {
        DWORD letters = devicePlatform().logicalDrives();
        for (int i = 0; i < 26; ++i) {
            if (!(letters & (1u << i)))
                continue;
            wchar_t volume[8] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(L'A' + i),
                                 L':',  L'\0'};
            ProbeTarget(volume, ProbeKind::Drive);
        }
        for (int n = 0; n < 256; ++n) {
            wchar_t disk[32];
            FormatBounded(disk, std::size(disk), L"\\\\.\\PHYSICALDRIVE%d", n);
            ProbeTarget(disk, ProbeKind::Drive);
        }
    }
    if (file[0] != L'\0')
        ProbeTarget(file, ProbeKind::File);
}

DWORD WINAPI DriveScanThread(LPVOID) {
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

void StartDriveScan(HWND mainWindow) {
    ClearDriveList(mainWindow);
    scanWindow = mainWindow;
    SetFocus(nullptr);
    EnableAllChildren(mainWindow, false);
    if (progressDialog) // a scan started again before its completion was handled
        DestroyWindow(progressDialog);
    progressDialog = createProgressDialog(mainWindow);
    if (progressDialog) {
        SendTextMessage(progressDialog, WM_SETTEXT, L"Please wait");
        SendTextMessage(GetDlgItem(progressDialog, IDC_SCAN_TEXT), WM_SETTEXT,
                        L"Scanning drives ...");
    }
    scanning = true;
    scanThread = driveScanSystem().createThread(DriveScanThread);
    // Without a thread the window would stay disabled for good; a scan on this thread only
    // keeps the window unpainted for a while.
    if (!scanThread)
        DriveScanThread(nullptr);
}

void FinishDriveScan(HWND mainWindow, uint32_t unitBase) {
    waitForScanThread();
    FillDriveCombo(GetDlgItem(mainWindow, IDC_DRIVE), unitBase);
    if (progressDialog)
        DestroyWindow(progressDialog);
    progressDialog = nullptr;
    EnableAllChildren(mainWindow, true);
    SetFocus(GetDlgItem(mainWindow, IDC_RESET));
    scanning = false;
}

bool DriveScanRunning() {
    return scanning;
}

void ClearDriveList(HWND mainWindow) {
    waitForScanThread();
    SendMessageW(GetDlgItem(mainWindow, IDC_DRIVE), CB_RESETCONTENT, 0, 0);
    if (DriveList)
        DriveList->clear();
}
