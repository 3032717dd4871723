// Drives that exist only for a test: names mapped to files the test created, or to an error.
#pragma once
#include "common/text.h"
#include "drives/drive_list.h"
#include "drives/drive_scan.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>

class FakeDrives : public ::testing::Test {
  protected:
    struct Device {
        std::wstring file; // opened in its place; empty: the open fails with error
        DWORD error = ERROR_FILE_NOT_FOUND;
        int attempts = 0;
    };

    void SetUp() override {
        CreateDriveList();
        DriveList->clear();
        saved = DriveScanSystem;
        current = this;
        DriveScanSystem.getLogicalDrives = &fakeLogicalDrives;
        DriveScanSystem.getDriveType = &fakeDriveType;
        DriveScanSystem.createFile = &fakeCreateFile;
    }
    void TearDown() override {
        DriveScanSystem = saved;
        current = nullptr;
        DriveList->clear();
    }

    // A device backed by a new file of the given size.
    void addDevice(const std::wstring& name, size_t bytes) {
        std::wstring file = dir.file(L"dev" + std::to_wstring(devices.size()) + L".img");
        writeFileBytes(file, std::vector<uint8_t>(bytes, 0x5A));
        devices[name].file = file;
    }
    void refuse(const std::wstring& name, DWORD error) { devices[name].error = error; }
    void addLetter(wchar_t letter) { letters |= 1u << (letter - L'A'); }
    int attempts(const std::wstring& name) { return devices[name].attempts; }

    std::vector<std::wstring> paths() const {
        std::vector<std::wstring> result;
        for (size_t i = 0; i < DriveList->count(); ++i)
            result.push_back(DriveList->at(i).path);
        return result;
    }

    TempDir dir;
    DWORD letters = 0;
    std::map<std::wstring, UINT> driveTypes;
    // Device names compare as the system compares them: letters A to Z folded.
    struct FoldedLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](wchar_t x, wchar_t y) { return FoldAZ(x) < FoldAZ(y); });
        }
    };
    std::map<std::wstring, Device, FoldedLess> devices;

  private:
    static DWORD WINAPI fakeLogicalDrives() { return current->letters; }
    static UINT WINAPI fakeDriveType(LPCWSTR root) {
        auto found = current->driveTypes.find(root);
        return found == current->driveTypes.end() ? DRIVE_FIXED : found->second;
    }
    static HANDLE WINAPI fakeCreateFile(LPCWSTR name, DWORD access, DWORD share,
                                        LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                                        HANDLE) {
        auto found = current->devices.find(name);
        if (found == current->devices.end()) {
            // Anything real that a test did not declare stays out of reach.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        ++found->second.attempts;
        if (found->second.file.empty()) {
            SetLastError(found->second.error);
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(found->second.file.c_str(), access, share, nullptr, disposition, flags,
                           nullptr);
    }

    static inline FakeDrives* current = nullptr;
    DriveScanSystemData saved{};
};
