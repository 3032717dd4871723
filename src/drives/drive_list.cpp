#include "drives/drive_list.h"

#include "common/text.h"

DriveListData* DriveList;

bool DriveListData::contains(const wchar_t* path) const {
    for (const DriveInfo& entry : entries)
        if (EqualFoldAZ(entry.path, path))
            return true;
    return false;
}

void CreateDriveList() {
    if (!DriveList)
        DriveList = new DriveListData;
}

void DestroyDriveList() {
    delete DriveList;
    DriveList = nullptr;
}
