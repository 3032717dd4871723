#include "safety/write_guard.h"

#include "common/device_platform.h"
#include "common/target_path.h"
#include "common/text.h"
#include "common/user_channel.h"
#include "engine/run_types.h"

#include <winioctl.h>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>

const wchar_t REFUSAL_TEXT[] = L"Write tests on drives containg Windows are not possible";
const wchar_t REFUSAL_CAPTION[] = L"ERROR";
const wchar_t WARNING_CAPTION[] = L"WARNING";
const wchar_t NOT_A_TARGET_TEXT[] =
    L"This name is not a drive, volume or file that this program tests";

const wchar_t WARNING_DECLINED_TEXT[] = L"The write test was not started: the warning was answered No";
const wchar_t WRONG_PHRASE_TEXT[] =
    L"The write test was not started: the phrase typed was not DESTROY DATA";
const wchar_t CONFIRMATION_CLOSED_TEXT[] =
    L"The write test was not started: the confirmation was closed";
const wchar_t CONFIRMATION_FAILED_TEXT[] =
    L"The write test was not started: the confirmation could not be shown";

namespace {

const wchar_t WARNING_TEMPLATE[] =
    L"Questo canceller\u00e0 tutti i contenuti di \"<drive_name>\".\r\n"
    L"Sicuro di voler continuare?";
// Room for the whole template and the longest target path: the user must see in full what is
// about to be destroyed.
constexpr size_t WARNING_TEXT_UNITS = std::size(WARNING_TEMPLATE) + TARGET_PATH_UNITS;

constexpr size_t DIRECTORY_UNITS = MAX_PATH;
constexpr DWORD VOLUME_OPEN_BUDGET_MS = 100;

wchar_t upper(wchar_t c) {
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

// True unless the volume's answer names at least one extent and none of them is on the disk.
bool extentsReachDisk(HANDLE volume, DWORD disk) {
    const std::vector<DISK_EXTENT> extents =
        ReadVolumeExtents([volume](void* out, DWORD outBytes, DWORD* returned) {
            return devicePlatform().deviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                                                    out, outBytes, returned);
        });
    if (extents.empty())
        return true;
    for (const DISK_EXTENT& extent : extents)
        if (extent.DiskNumber == disk)
            return true;
    return false;
}

bool volumeOnDisk(wchar_t letter, DWORD disk) {
    wchar_t name[8];
    FormatBounded(name, std::size(name), L"\\\\.\\%c:", letter);
    // A volume that is busy (being locked, being mounted) may refuse an open for a moment; one
    // that does not exist never will: the device platform's open retries the one, not the
    // other. Opened as the drive scan opens it.
    DevicePlatform& platform = devicePlatform();
    HANDLE volume = platform.openFile(name, GENERIC_READ, TARGET_SHARE_MODE, OPEN_EXISTING,
                                      TARGET_OPEN_FLAGS, VOLUME_OPEN_BUDGET_MS);
    if (volume == INVALID_HANDLE_VALUE)
        return true;
    bool onDisk = extentsReachDisk(volume, disk);
    platform.closeHandle(volume);
    return onDisk;
}

// A path that fills its whole field has no terminator: nothing about it can be trusted.
TargetName classify(const wchar_t* targetPath) {
    return ClassifyTargetPath(targetPath, TARGET_PATH_UNITS);
}

// True refuses. A failed query passes: the other directory still decides, and only when both
// fail does the test go on unchecked.
bool directoryOnTarget(UINT (DevicePlatform::*query)(LPWSTR, UINT), const wchar_t* targetPath) {
    wchar_t directory[DIRECTORY_UNITS] = {};
    UINT length = (devicePlatform().*query)(directory, DIRECTORY_UNITS);
    directory[DIRECTORY_UNITS - 1] = L'\0';
    if (length == 0)
        return false;
    // A cut answer or an empty one names no volume we can vouch for.
    if (length >= DIRECTORY_UNITS || directory[0] == L'\0')
        return true;
    return VolumeOnTargetDisk(directory, targetPath);
}

bool systemDriveRefused(const wchar_t* targetPath) {
    return directoryOnTarget(&DevicePlatform::windowsDirectory, targetPath) ||
           directoryOnTarget(&DevicePlatform::systemDirectory, targetPath);
}

} // namespace

bool VolumeOnTargetDisk(const wchar_t* directory, const wchar_t* targetPath) {
    if (!directory || !directory[0] || directory[1] != L':' || !IsAsciiLetter(directory[0]))
        return true;
    const TargetName target = classify(targetPath);
    switch (target.kind) {
    case TargetKind::VOLUME:
        return upper(directory[0]) == upper(target.letter);
    case TargetKind::PHYSICAL_DISK:
        return volumeOnDisk(directory[0], target.disk);
    default:
        return true;
    }
}

namespace {

// A refusal in its box, or, for a caller that tells the user itself, as its text.
bool refuse(HWND owner, const wchar_t* text, GateAnswers answers, const wchar_t*& why) {
    if (answers == GateAnswers::REFUSALS_AS_TEXT)
        why = text;
    else
        userChannel().messageBox(owner, text, REFUSAL_CAPTION, MB_ICONWARNING | MB_OK);
    return false;
}

} // namespace

bool ConfirmWriteTest(HWND owner, const wchar_t* targetPath, bool skipConfirmation,
                      const wchar_t** declined, GateAnswers answers) {
    const wchar_t* unused = nullptr;
    const wchar_t*& why = declined ? *declined : unused;
    why = nullptr;
    const TargetName target = classify(targetPath);
    if (target.kind == TargetKind::OTHER_DEVICE)
        return refuse(owner, NOT_A_TARGET_TEXT, answers, why);
    // Never skipped, not even by /DESTROYDATA: no agreement makes the running system a target.
    if (target.kind != TargetKind::FILE && systemDriveRefused(targetPath))
        return refuse(owner, REFUSAL_TEXT, answers, why);
    if (skipConfirmation)
        return true;
    const wchar_t* path = targetPath;
    wchar_t text[WARNING_TEXT_UNITS];
    CopyBounded(text, WARNING_TEXT_UNITS, WARNING_TEMPLATE);
    ReplacePlaceholder(text, WARNING_TEXT_UNITS, L"<drive_name>",
                       target.kind == TargetKind::FILE ? path : path + DEVICE_PREFIX_UNITS);
    if (userChannel().messageBox(owner, text, WARNING_CAPTION, MB_ICONWARNING | MB_YESNO) !=
        IDYES) {
        why = WARNING_DECLINED_TEXT;
        return false;
    }
    if (target.kind == TargetKind::FILE)
        return true;
    // Only a dialog that really ran and saw the phrase lets a device test start (-1 is a
    // dialog that could not be created).
    switch (RunDestroyConfirm(owner, path)) {
    case CONFIRM_AGREED:
        return true;
    case CONFIRM_WRONG_PHRASE:
        why = WRONG_PHRASE_TEXT;
        return false;
    case CONFIRM_CANCELLED:
        why = CONFIRMATION_CLOSED_TEXT;
        return false;
    default:
        why = CONFIRMATION_FAILED_TEXT;
        return false;
    }
}
