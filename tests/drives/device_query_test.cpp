// The device facts of a target, asked of the device platform: which device is asked for a
// volume, a disk and a file, that it is opened without access, and what its answers become.
#include "common/device_platform.h"
#include "drives/device_query.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A device that says it is a USB stick with 512-byte logical and 4,096-byte physical sectors;
// it remembers what was opened and with what access.
struct DescribingDevice : DevicePlatform {
    std::vector<std::wstring> opened;
    std::vector<DWORD> access;
    int closes = 0;

    HANDLE openFile(const wchar_t* path, DWORD desired, DWORD, DWORD, DWORD,
                    uint32_t) override {
        opened.emplace_back(path);
        access.push_back(desired);
        return reinterpret_cast<HANDLE>(uintptr_t{0x77});
    }
    BOOL closeHandle(HANDLE) override {
        ++closes;
        return TRUE;
    }
    BOOL storageProperty(HANDLE, DWORD property, void* out, DWORD outBytes,
                         DWORD* returned) override {
        std::vector<uint8_t> answer;
        if (property == StorageDeviceProperty) {
            STORAGE_DEVICE_DESCRIPTOR d{};
            d.Version = d.Size = sizeof d + 6;
            d.BusType = BusTypeUsb;
            d.RemovableMedia = TRUE;
            d.VendorIdOffset = sizeof d;
            answer.resize(sizeof d);
            memcpy(answer.data(), &d, sizeof d);
            const char vendor[] = "Maker";
            answer.insert(answer.end(), vendor, vendor + sizeof vendor);
        } else if (property == StorageAccessAlignmentProperty) {
            STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR a{};
            a.Version = a.Size = sizeof a;
            a.BytesPerLogicalSector = 512;
            a.BytesPerPhysicalSector = 4096;
            answer.resize(sizeof a);
            memcpy(answer.data(), &a, sizeof a);
        }
        if (answer.empty() || answer.size() > outBytes)
            return FALSE;
        memcpy(out, answer.data(), answer.size());
        *returned = static_cast<DWORD>(answer.size());
        return TRUE;
    }
};

TEST(DeviceQuery, AsksTheDeviceUnderTheTargetWithoutAccess) {
    struct Case {
        const wchar_t* target;
        const wchar_t* device; // nullptr: nothing is asked
    };
    const Case cases[] = {
        {L"\\\\.\\E:", L"\\\\.\\E:"},
        {L"\\\\.\\PHYSICALDRIVE3", L"\\\\.\\PHYSICALDRIVE3"},
        {L"\\\\.\\COM1", nullptr},
    };
    for (const Case& c : cases) {
        DescribingDevice device;
        setDevicePlatform(&device);
        const DeviceFacts facts = QueryDeviceFacts(c.target);
        setDevicePlatform(nullptr);
        if (!c.device) {
            EXPECT_TRUE(device.opened.empty());
            EXPECT_EQ(facts.bus, nullptr);
            continue;
        }
        ASSERT_EQ(device.opened, std::vector<std::wstring>{c.device});
        EXPECT_EQ(device.access, std::vector<DWORD>{0}) << "the facts need no right to the data";
        EXPECT_EQ(device.closes, 1);
        EXPECT_EQ(facts.vendor, "Maker");
        ASSERT_NE(facts.bus, nullptr);
        EXPECT_EQ(std::string(facts.bus), "usb");
        EXPECT_EQ(facts.removable, 1);
        EXPECT_EQ(facts.logicalSectorSize, 512u);
        EXPECT_EQ(facts.physicalSectorSize, 4096u);
    }
}

} // namespace
