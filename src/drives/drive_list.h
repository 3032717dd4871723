// Every target the last drive scan could open, in scan order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct DriveInfo {
    wchar_t path[256];  // exactly as opened
    wchar_t label[256]; // volume label, or empty
    int64_t size;       // bytes
};

class DriveListData {
  public:
    size_t count() const { return entries.size(); }
    const DriveInfo& at(size_t index) const { return entries[index]; }
    // Paths compare with only the letters A to Z folded, whole strings.
    bool contains(const wchar_t* path) const;
    void append(const DriveInfo& info) { entries.push_back(info); }
    void clear() { entries.clear(); }

  private:
    std::vector<DriveInfo> entries;
};

// The one list of the process; created empty at start-up, destroyed at shut-down.
extern DriveListData* DriveList;
void CreateDriveList();
void DestroyDriveList();
