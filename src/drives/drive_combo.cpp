#include "common/target_path.h"
#include "common/text.h"
#include "common/window_text.h"
#include "drives/drive_list.h"
#include "drives/drive_scan.h"

#include <cwchar>
#include <iterator>

namespace {

// Combo index of the first item whose list entry's path matches, CB_ERR if none.
template <typename Match> int findItem(HWND combo, Match matches) {
    if (!DriveList)
        return CB_ERR;
    int items = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int item = 0; item < items; ++item) {
        size_t index = static_cast<size_t>(SendMessageW(combo, CB_GETITEMDATA, item, 0));
        if (index < DriveList->count() && matches(DriveList->at(index).path))
            return item;
    }
    return CB_ERR;
}

} // namespace

const wchar_t* DriveShortName(const wchar_t* path) {
    return StartsWithFoldAZ(path, DEVICE_PREFIX) ? path + DEVICE_PREFIX_UNITS : path;
}

void FormatDriveItem(const DriveInfo& info, uint32_t unitBase, wchar_t* text, size_t capacity) {
    wchar_t sizeText[256];
    FormatScaled(info.size, sizeText, std::size(sizeText), L"B", unitBase);
    FormatBounded(text, capacity, L"%s %s(%s)", DriveShortName(info.path), info.label, sizeText);
}

void FillDriveCombo(HWND combo, uint32_t unitBase) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    if (!DriveList)
        return;
    for (size_t i = 0; i < DriveList->count(); ++i) {
        wchar_t text[256];
        FormatDriveItem(DriveList->at(i), unitBase, text, 256);
        LRESULT item = SendTextMessage(combo, CB_ADDSTRING, text);
        if (item >= 0)
            SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    }
}

int FindDriveItem(HWND combo, const wchar_t* requested) {
    if (requested[0] == L'\0')
        return CB_ERR;
    const wchar_t* wanted = DriveShortName(requested);
    return findItem(combo, [wanted](const wchar_t* path) {
        const TargetKind kind = ClassifyTargetPath(path).kind;
        return (kind == TargetKind::VOLUME || kind == TargetKind::PHYSICAL_DISK) &&
               EqualFoldAZ(DriveShortName(path), wanted);
    });
}

int FindFileItem(HWND combo, const wchar_t* path) {
    if (path[0] == L'\0')
        return CB_ERR;
    return findItem(combo, [path](const wchar_t* entry) {
        return ClassifyTargetPath(entry).kind == TargetKind::FILE && EqualFoldAZ(entry, path);
    });
}
