#include "drives/device_query.h"

#include "common/device_platform.h"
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
    DWORD returned = 0;
    if (!devicePlatform().storageProperty(device, property, bytes, size, &returned))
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
    DevicePlatform& platform = devicePlatform();
    HANDLE device = platform.openFile(path, 0, TARGET_SHARE_MODE, OPEN_EXISTING, 0, 0);
    if (device == INVALID_HANDLE_VALUE || !device)
        return facts;
    alignas(8) uint8_t bytes[4096];
    ReadDeviceDescriptor(bytes, queryProperty(device, StorageDeviceProperty, bytes, sizeof bytes),
                         &facts);
    ReadAlignmentDescriptor(
        bytes, queryProperty(device, StorageAccessAlignmentProperty, bytes, sizeof bytes), &facts);
    platform.closeHandle(device);
    return facts;
}
