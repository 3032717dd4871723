#include "common/device_facts.h"

#include <winioctl.h>

#include <cstring>

namespace {

// The fastest a device on each bus can move data, in bytes per second: the bus's line rate in
// bits divided by 8, before any coding overhead, so that a rate above it cannot have come from
// the device (it came from a cache). Buses whose speed says nothing of the device (SCSI, RAID,
// virtual, storage spaces, iSCSI, Fibre Channel) have none.
struct BusEntry {
    uint32_t type;
    const char* name;
    uint64_t ceiling;
};
const BusEntry BUSES[] = {
    // Parallel ATA, UDMA mode 6: 133 MB/s.
    {BusTypeAta, "ata", 133000000ull},
    // SATA 3.x: 6 Gbit/s.
    {BusTypeSata, "sata", 750000000ull},
    // SAS-4: 22.5 Gbit/s a lane, two lanes on a dual-port drive.
    {BusTypeSas, "sas", 5625000000ull},
    // NVMe over PCIe 6.0 x4: 64 GT/s a lane.
    {BusTypeNvme, "nvme", 32000000000ull},
    // USB: the bus type alone does not tell USB 2 from USB 3, so the fastest USB mass storage
    // can reach, USB 3.2 Gen 2x2 at 20 Gbit/s. A USB 2 stick may therefore go unflagged.
    {BusTypeUsb, "usb", 2500000000ull},
    // IEEE 1394, S3200: 3.2 Gbit/s.
    {BusType1394, "1394", 400000000ull},
    // SD over its own bus, UHS-III: 624 MB/s (SD Express shows as NVMe).
    {BusTypeSd, "sd", 624000000ull},
    // eMMC, HS400: 400 MB/s.
    {BusTypeMmc, "mmc", 400000000ull},
    {BusTypeScsi, "scsi", 0},
    {BusTypeAtapi, "atapi", 0},
    {BusTypeSsa, "ssa", 0},
    {BusTypeFibre, "fibre", 0},
    {BusTypeRAID, "raid", 0},
    {BusTypeiScsi, "iscsi", 0},
    {BusTypeVirtual, "virtual", 0},
    {BusTypeFileBackedVirtual, "file_backed_virtual", 0},
    {BusTypeSpaces, "spaces", 0},
    {BusTypeSCM, "scm", 0},
    {BusTypeUfs, "ufs", 0},
};

const BusEntry* busEntry(uint32_t type) {
    for (const BusEntry& entry : BUSES)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

// A NUL-terminated string of the descriptor at offset, bounded by the descriptor's bytes,
// without the spaces that pad such fields.
std::string stringAt(const uint8_t* bytes, size_t length, DWORD offset) {
    if (offset == 0 || offset >= length)
        return std::string();
    std::string text;
    for (size_t at = offset; at < length && bytes[at] != 0; ++at)
        text += static_cast<char>(bytes[at] >= 0x20 && bytes[at] < 0x7F ? bytes[at] : '?');
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

DeviceFacts UnknownDeviceFacts() {
    DeviceFacts facts;
    facts.bus = nullptr;
    facts.removable = -1;
    facts.logicalSectorSize = 0;
    facts.physicalSectorSize = 0;
    facts.busCeiling = 0;
    return facts;
}

void ReadDeviceDescriptor(const uint8_t* bytes, size_t length, DeviceFacts* facts) {
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    if (length < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength))
        return;
    memcpy(&descriptor, bytes, length < sizeof descriptor ? length : sizeof descriptor);
    // The descriptor says how much of it there is; never read past what arrived.
    if (descriptor.Size < length)
        length = descriptor.Size;
    facts->vendor = stringAt(bytes, length, descriptor.VendorIdOffset);
    facts->model = stringAt(bytes, length, descriptor.ProductIdOffset);
    facts->firmware = stringAt(bytes, length, descriptor.ProductRevisionOffset);
    facts->serial = stringAt(bytes, length, descriptor.SerialNumberOffset);
    facts->removable = descriptor.RemovableMedia ? 1 : 0;
    facts->bus = BusName(descriptor.BusType);
    facts->busCeiling = BusCeiling(descriptor.BusType);
}

void ReadAlignmentDescriptor(const uint8_t* bytes, size_t length, DeviceFacts* facts) {
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment{};
    if (length < sizeof alignment)
        return;
    memcpy(&alignment, bytes, sizeof alignment);
    facts->logicalSectorSize = alignment.BytesPerLogicalSector;
    facts->physicalSectorSize = alignment.BytesPerPhysicalSector;
}

const char* BusName(uint32_t busType) {
    const BusEntry* entry = busEntry(busType);
    return entry ? entry->name : nullptr;
}

uint64_t BusCeiling(uint32_t busType) {
    const BusEntry* entry = busEntry(busType);
    return entry ? entry->ceiling : 0;
}
