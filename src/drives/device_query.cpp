#include "drives/device_query.h"

#include "common/owned.h"
#include "common/target_path.h"
#include "common/text.h"

#include <winioctl.h>

#include <iterator>

namespace {

// The device to ask: \\.\X: for a file on a lettered volume, the target itself for a volume
// or a disk; false for a file elsewhere (a share, a folder mount).
bool devicePathOf(const wchar_t* targetPath, wchar_t* device, size_t units) {
    const TargetName name = ClassifyTargetPath(targetPath);
    if (name.kind == TargetKind::VOLUME) {
        FormatBounded(device, units, L"\\\\.\\%c:", name.letter);
        return true;
    }
    if (name.kind == TargetKind::PHYSICAL_DISK) {
        FormatBounded(device, units, L"\\\\.\\PHYSICALDRIVE%u", name.disk);
        return true;
    }
    if (name.kind != TargetKind::FILE)
        return false;
    wchar_t root[MAX_PATH] = {};
    if (!GetVolumePathNameW(targetPath, root, MAX_PATH))
        return false;
    const wchar_t letter = root[0] >= L'a' && root[0] <= L'z' ? root[0] - 32 : root[0];
    if (letter < L'A' || letter > L'Z' || root[1] != L':')
        return false;
    FormatBounded(device, units, L"\\\\.\\%c:", letter);
    return true;
}

// One storage property of the device, into bytes; its length, or 0.
DWORD queryProperty(HANDLE device, STORAGE_PROPERTY_ID property, uint8_t* bytes, DWORD size) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = property;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, bytes, size,
                         &returned, nullptr))
        return 0;
    return returned;
}

} // namespace

DeviceFacts QueryDeviceFacts(const wchar_t* targetPath) {
    DeviceFacts facts = UnknownDeviceFacts();
    wchar_t path[64];
    if (!targetPath || !devicePathOf(targetPath, path, std::size(path)))
        return facts;
    // No access asked: the properties are answered to anyone, without rights to the data.
    KernelHandle device(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (device.get() == INVALID_HANDLE_VALUE || !device.get())
        return facts;
    alignas(8) uint8_t bytes[4096];
    ReadDeviceDescriptor(bytes, queryProperty(device.get(), StorageDeviceProperty, bytes,
                                              sizeof bytes),
                         &facts);
    ReadAlignmentDescriptor(bytes, queryProperty(device.get(), StorageAccessAlignmentProperty,
                                                 bytes, sizeof bytes),
                            &facts);
    return facts;
}
