// Drives that exist only for a test: names mapped to files the test created, or to an error.
#pragma once
#include "common/device_platform.h"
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
        bool pipe = false; // opens the read end of a real pipe instead
        int attempts = 0;
    };

    void SetUp() override {
        CreateDriveList();
        DriveList->clear();
        system.owner = this;
        platform.owner = this;
        setDriveScanSystem(&system);
        setDevicePlatform(&platform);
    }
    void TearDown() override {
        setDriveScanSystem(nullptr);
        setDevicePlatform(nullptr);
        DriveList->clear();
    }

    // A device backed by a new file of the given size.
    void addDevice(const std::wstring& name, size_t bytes) {
        std::wstring file = dir.file(L"dev" + std::to_wstring(devices.size()) + L".img");
        writeFileBytes(file, std::vector<uint8_t>(bytes, 0x5A));
        devices[name].file = file;
    }
    void refuse(const std::wstring& name, DWORD error) { devices[name].error = error; }
    // A name that opens what a serial port or a pipe gives: a handle that is no disk file.
    void addPipe(const std::wstring& name) { devices[name].pipe = true; }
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

    // Threads may be refused by a test; everything else is the real thing.
    bool threadsFail = false;

  private:
    // The drives of this test: letters, types and devices it declared, nothing else. The
    // handles it gives are real (files the test made, the read end of a pipe), so the rest of
    // the platform (sizes, file types) answers for them with the real calls.
    struct FakeDevices : DevicePlatform {
        FakeDrives* owner = nullptr;
        DWORD logicalDrives() override { return owner->letters; }
        UINT driveType(const wchar_t* root) override {
            auto found = owner->driveTypes.find(root);
            return found == owner->driveTypes.end() ? DRIVE_FIXED : found->second;
        }
        HANDLE openFile(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags, uint32_t) override {
            auto found = owner->devices.find(name);
            if (found == owner->devices.end()) {
                // Anything real that a test did not declare stays out of reach.
                SetLastError(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            ++found->second.attempts;
            if (found->second.pipe) {
                HANDLE readEnd = nullptr, writeEnd = nullptr;
                if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
                    return INVALID_HANDLE_VALUE;
                CloseHandle(writeEnd);
                return readEnd;
            }
            if (found->second.file.empty()) {
                SetLastError(found->second.error);
                return INVALID_HANDLE_VALUE;
            }
            return DevicePlatform::openFile(found->second.file.c_str(), access, share,
                                            disposition, flags, 0);
        }
    };
    // Threads may be refused by a test.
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
    FakeDevices platform;
    FakeScanSystem system;
};
