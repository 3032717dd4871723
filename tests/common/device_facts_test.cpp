// What a storage device descriptor says, read without ever running past its bytes, and the
// ceiling of each bus.
#include "common/device_facts.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A descriptor as the system returns it: the fixed part, then the strings at their offsets.
std::vector<uint8_t> descriptor(STORAGE_BUS_TYPE bus, bool removable,
                                const std::vector<std::string>& strings) {
    std::vector<uint8_t> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR));
    STORAGE_DEVICE_DESCRIPTOR d{};
    d.Version = sizeof d;
    d.BusType = bus;
    d.RemovableMedia = removable;
    DWORD* offsets[] = {&d.VendorIdOffset, &d.ProductIdOffset, &d.ProductRevisionOffset,
                        &d.SerialNumberOffset};
    for (size_t i = 0; i < strings.size() && i < 4; ++i) {
        *offsets[i] = static_cast<DWORD>(bytes.size());
        bytes.insert(bytes.end(), strings[i].begin(), strings[i].end());
        bytes.push_back(0);
    }
    d.Size = static_cast<DWORD>(bytes.size());
    memcpy(bytes.data(), &d, sizeof d);
    return bytes;
}

TEST(DeviceFacts, DescriptorFillsWhatItSaysAndNoMore) {
    const std::vector<uint8_t> usb =
        descriptor(BusTypeUsb, true, {"ACME    ", "  Fast Stick  ", "1.00", "0123456789"});
    DeviceFacts facts = UnknownDeviceFacts();
    ReadDeviceDescriptor(usb.data(), usb.size(), &facts);
    EXPECT_EQ(facts.vendor, "ACME");
    EXPECT_EQ(facts.model, "Fast Stick");
    EXPECT_EQ(facts.firmware, "1.00");
    EXPECT_EQ(facts.serial, "0123456789");
    EXPECT_STREQ(facts.bus, "usb");
    EXPECT_EQ(facts.removable, 1);
    EXPECT_EQ(facts.busCeiling, BusCeiling(BusTypeUsb));

    // Offsets of zero or past the end name nothing; a string cut by the end stops there.
    std::vector<uint8_t> cut = descriptor(BusTypeSata, false, {"WD", "Blue SSD"});
    STORAGE_DEVICE_DESCRIPTOR d{};
    memcpy(&d, cut.data(), sizeof d);
    d.SerialNumberOffset = 100000;
    d.ProductRevisionOffset = 0;
    memcpy(cut.data(), &d, sizeof d);
    cut.pop_back(); // the model's terminator never arrived
    facts = UnknownDeviceFacts();
    ReadDeviceDescriptor(cut.data(), cut.size(), &facts);
    EXPECT_EQ(facts.vendor, "WD");
    EXPECT_EQ(facts.model, "Blue SSD");
    EXPECT_EQ(facts.firmware, "");
    EXPECT_EQ(facts.serial, "");
    EXPECT_STREQ(facts.bus, "sata");
    EXPECT_EQ(facts.removable, 0);

    // A descriptor that says it is shorter than what arrived is read only so far.
    std::vector<uint8_t> shorter = descriptor(BusTypeNvme, false, {"Samsung", "990"});
    memcpy(&d, shorter.data(), sizeof d);
    d.Size = d.ProductIdOffset;
    memcpy(shorter.data(), &d, sizeof d);
    facts = UnknownDeviceFacts();
    ReadDeviceDescriptor(shorter.data(), shorter.size(), &facts);
    EXPECT_EQ(facts.vendor, "Samsung");
    EXPECT_EQ(facts.model, "");

    // Too short for the fixed part: nothing is learnt.
    facts = UnknownDeviceFacts();
    ReadDeviceDescriptor(usb.data(), 8, &facts);
    EXPECT_EQ(facts.bus, nullptr);
    EXPECT_EQ(facts.removable, -1);
}

TEST(DeviceFacts, AlignmentGivesBothSectorSizes) {
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR a{};
    a.BytesPerLogicalSector = 512;
    a.BytesPerPhysicalSector = 4096;
    DeviceFacts facts = UnknownDeviceFacts();
    ReadAlignmentDescriptor(reinterpret_cast<const uint8_t*>(&a), sizeof a, &facts);
    EXPECT_EQ(facts.logicalSectorSize, 512u);
    EXPECT_EQ(facts.physicalSectorSize, 4096u);
    facts = UnknownDeviceFacts();
    ReadAlignmentDescriptor(reinterpret_cast<const uint8_t*>(&a), sizeof a - 1, &facts);
    EXPECT_EQ(facts.physicalSectorSize, 0u);
}

TEST(DeviceFacts, BusesWithACeilingAndWithout) {
    struct Case {
        STORAGE_BUS_TYPE bus;
        const char* name;
        bool ceiling;
    };
    const Case cases[] = {{BusTypeSata, "sata", true},   {BusTypeUsb, "usb", true},
                          {BusTypeNvme, "nvme", true},   {BusTypeSas, "sas", true},
                          {BusTypeScsi, "scsi", false},  {BusTypeVirtual, "virtual", false},
                          {BusTypeUnknown, nullptr, false}};
    for (const Case& c : cases) {
        if (c.name)
            EXPECT_STREQ(BusName(c.bus), c.name);
        else
            EXPECT_EQ(BusName(c.bus), nullptr);
        EXPECT_EQ(BusCeiling(c.bus) != 0, c.ceiling) << int(c.bus);
    }
    // A SATA drive cannot beat USB's fastest, and neither beats NVMe.
    EXPECT_LT(BusCeiling(BusTypeSata), BusCeiling(BusTypeUsb));
    EXPECT_LT(BusCeiling(BusTypeUsb), BusCeiling(BusTypeNvme));
}

} // namespace
