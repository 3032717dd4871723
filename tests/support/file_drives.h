// Drives that exist only for a test, behind the device platform: each name it declares opens a
// file the test created (or the read end of a pipe, or fails with a given error), and every
// other name is not found, so nothing real is ever reached. The handles are real, so the rest
// of the platform (sizes, file types) answers for them with the real calls: what the drive
// scan and the main window see is what they would see of real drives of those sizes. Where the
// device itself must misbehave, tests use the fake device (fake_platform.h) instead.
#pragma once
#include "common/device_platform.h"
#include "common/owned.h"
#include "common/text.h"
#include "test_files.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class FileDrives : public DevicePlatform {
  public:
    struct Drive {
        std::wstring file; // opened in its place; empty: the open fails with error
        DWORD error = ERROR_FILE_NOT_FOUND;
        bool pipe = false; // opens the read end of a real pipe instead
        int attempts = 0;
        // How long each open was allowed to retry (one answer a call: this fake never
        // changes its mind).
        std::vector<uint32_t> retryLimits;
    };
    // Device names compare as the system compares them: letters A to Z folded.
    struct FoldedLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](wchar_t x, wchar_t y) { return FoldAZ(x) < FoldAZ(y); });
        }
    };

    TempDir dir;
    std::map<std::wstring, Drive, FoldedLess> drives;
    DWORD letters = 0;                       // what the drive-letter mask says
    std::map<std::wstring, UINT> driveTypes; // by root ("N:\\"); DRIVE_FIXED otherwise

    // A device backed by a new file of the given size.
    void addDevice(const std::wstring& name, size_t bytes) {
        const std::wstring file = dir.file(L"drive" + std::to_wstring(drives.size()) + L".img");
        writeFileBytes(file, std::vector<uint8_t>(bytes, 0x5A));
        drives[name].file = file;
    }
    // The same, and a volume name ("\\.\C:") is a drive letter too.
    void add(const std::wstring& name, size_t bytes) {
        addDevice(name, bytes);
        if (name.size() == 6 && name.compare(0, 4, L"\\\\.\\") == 0 && name[5] == L':')
            addLetter(name[4]);
    }
    // A file of the test's own that opens as itself; gives back its path.
    std::wstring addFile(const std::wstring& name, size_t bytes) {
        const std::wstring file = dir.file(name);
        writeFileBytes(file, std::vector<uint8_t>(bytes, 0x5A));
        drives[file].file = file;
        return file;
    }
    void refuse(const std::wstring& name, DWORD error) { drives[name].error = error; }
    // A name that opens what a serial port or a pipe gives: a handle that is no disk file.
    void addPipe(const std::wstring& name) { drives[name].pipe = true; }
    void addLetter(wchar_t letter) { letters |= 1u << (FoldAZ(letter) - L'a'); }
    int attempts(const std::wstring& name) { return drives[name].attempts; }
    // Opens of this name wait until the test lets them through, as a drive slow to answer
    // would: a scan is still going while the test looks at the window. Never let through,
    // they go on after HOLD_LIMIT_MS, so that a failing test still ends.
    void hold(const std::wstring& name) {
        held = name;
        ResetEvent(gate.get());
    }
    void letThrough() { SetEvent(gate.get()); }
    static constexpr DWORD HOLD_LIMIT_MS = 30000;

    DWORD logicalDrives() override { return letters; }
    UINT driveType(const wchar_t* root) override {
        auto found = driveTypes.find(root);
        return found == driveTypes.end() ? DRIVE_FIXED : found->second;
    }
    HANDLE openFile(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags, uint32_t limitMs) override {
        if (!held.empty() && EqualFoldAZ(held.c_str(), name))
            WaitForSingleObject(gate.get(), HOLD_LIMIT_MS);
        auto found = drives.find(name);
        if (found == drives.end()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        ++found->second.attempts;
        found->second.retryLimits.push_back(limitMs);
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
        return DevicePlatform::openFile(found->second.file.c_str(), access, share, disposition,
                                        flags, 0);
    }

  private:
    std::wstring held;
    KernelHandle gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
