// The drive scan's fixture: drives that exist only for the test (file_drives.h), and a scan
// thread that a test may refuse.
#pragma once
#include "drives/drive_list.h"
#include "drives/drive_scan.h"
#include "file_drives.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>

class FakeDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateDriveList();
        DriveList->clear();
        system.owner = this;
        setDriveScanSystem(&system);
        setDevicePlatform(&platform);
    }
    void TearDown() override {
        setDriveScanSystem(nullptr);
        setDevicePlatform(nullptr);
        DriveList->clear();
    }

    void addDevice(const std::wstring& name, size_t bytes) { platform.addDevice(name, bytes); }
    void refuse(const std::wstring& name, DWORD error) { platform.refuse(name, error); }
    void addPipe(const std::wstring& name) { platform.addPipe(name); }
    void addLetter(wchar_t letter) { platform.addLetter(letter); }
    int attempts(const std::wstring& name) { return platform.attempts(name); }

    std::vector<std::wstring> paths() const {
        std::vector<std::wstring> result;
        for (size_t i = 0; i < DriveList->count(); ++i)
            result.push_back(DriveList->at(i).path);
        return result;
    }

    FileDrives platform;
    TempDir& dir = platform.dir;
    DWORD& letters = platform.letters;
    std::map<std::wstring, UINT>& driveTypes = platform.driveTypes;
    std::map<std::wstring, FileDrives::Drive, FileDrives::FoldedLess>& devices = platform.drives;

    // Threads may be refused by a test; everything else is the real thing.
    bool threadsFail = false;

  private:
    struct FakeScanSystem : DriveScanSystem {
        FakeDrives* owner = nullptr;
        HANDLE createThread(LPTHREAD_START_ROUTINE start) override {
            if (owner->threadsFail) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            return DriveScanSystem::createThread(start);
        }
    };
    FakeScanSystem system;
};
