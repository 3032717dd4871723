#include "common/device_temperature.h"

#include "common/device_platform.h"
#include "common/target_path.h"
#include "common/text.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// A figure outside what a working device can be at is a sensor with nothing to say: a kelvin
// 0 taken for Celsius reads -273, and drivers fill unused slots with 0x7FFF or 0x8000.
bool plausibleCelsius(int value) {
    return value > -60 && value < 200;
}

// A threshold of 0 is one the device never set.
bool usableThreshold(int value) {
    return value > 0 && plausibleCelsius(value);
}

template <typename T> bool readAt(const uint8_t* bytes, size_t length, size_t at, T* value) {
    if (at > length || length - at < sizeof(T))
        return false;
    memcpy(value, bytes + at, sizeof(T));
    return true;
}

// The first sensor with a plausible temperature, within the bytes the system filled.
bool firstSensor(const uint8_t* bytes, size_t filled, uint16_t count,
                 StorageTemperatureInfo* sensor) {
    constexpr size_t first = offsetof(StorageTemperatureDescriptor, temperatureInfo);
    for (size_t i = 0; i < count && readAt(bytes, filled, first + i * sizeof *sensor, sensor); ++i)
        if (plausibleCelsius(sensor->temperature))
            return true;
    return false;
}

} // namespace

bool ReadTemperatureDescriptor(const uint8_t* bytes, size_t length, TemperatureReading* out) {
    constexpr size_t headerBytes = offsetof(StorageTemperatureDescriptor, temperatureInfo);
    StorageTemperatureDescriptor header{};
    if (!bytes || length < headerBytes)
        return false;
    memcpy(&header, bytes, headerBytes);
    // Size says how much the system filled; never more than the bytes at hand.
    const size_t filled =
        header.size >= headerBytes ? std::min<size_t>(header.size, length) : length;
    bool warningFound = false;
    StorageTemperatureInfo sensor{};
    const bool sensorFound = firstSensor(bytes, filled, header.infoCount, &sensor);
    if (sensorFound) {
        out->known = true;
        out->celsius = sensor.temperature;
        if (usableThreshold(sensor.overThreshold)) {
            out->warningKnown = warningFound = true;
            out->warningCelsius = sensor.overThreshold;
        }
    }
    if (!warningFound && usableThreshold(header.warningTemperature)) {
        out->warningKnown = warningFound = true;
        out->warningCelsius = header.warningTemperature;
    }
    return sensorFound || warningFound;
}

bool ReadNvmeHealthLog(const uint8_t* bytes, size_t length, TemperatureReading* out) {
    STORAGE_PROTOCOL_DATA_DESCRIPTOR descriptor{};
    if (!bytes || length < sizeof descriptor)
        return false;
    memcpy(&descriptor, bytes, sizeof descriptor);
    const STORAGE_PROTOCOL_SPECIFIC_DATA& data = descriptor.ProtocolSpecificData;
    // The offset counts from the protocol-specific data, not from the descriptor; one that
    // falls inside that record's own fields is no answer.
    if (data.ProtocolDataOffset < sizeof data)
        return false;
    const uint64_t start = offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) +
                           uint64_t{data.ProtocolDataOffset};
    if (start >= length)
        return false;
    const uint8_t* log = bytes + start;
    const size_t logBytes = std::min<uint64_t>(data.ProtocolDataLength, length - start);

    bool found = false;
    uint16_t kelvin = 0;
    // Whole degrees, as the thresholds the temperature property gives beside it.
    if (readAt(log, logBytes, NVME_COMPOSITE_TEMPERATURE_AT, &kelvin) && kelvin != 0 &&
        plausibleCelsius(int{kelvin} - 273)) {
        out->known = found = true;
        out->celsius = int{kelvin} - 273;
    }
    uint32_t counters[4]; // TMT1 and TMT2 transitions, then TMT1 and TMT2 seconds
    if (readAt(log, logBytes, NVME_TMT1_TRANSITIONS_AT, &counters)) {
        out->countersKnown = found = true;
        out->throttleTransitions = uint64_t{counters[0]} + counters[1];
        out->throttleSeconds = uint64_t{counters[2]} + counters[3];
    }
    return found;
}

namespace {

// One standard query of a temperature property; whether it said anything.
bool askTemperature(HANDLE device, STORAGE_PROPERTY_ID property, TemperatureReading* out) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = property;
    query.QueryType = PropertyStandardQuery;
    // Room for a descriptor with many sensors; a device has a handful.
    alignas(8) uint8_t answer[512];
    DWORD returned = 0;
    if (!devicePlatform().storageQuery(device, &query, sizeof query, answer, sizeof answer,
                                       &returned))
        return false;
    return ReadTemperatureDescriptor(answer, std::min<size_t>(returned, sizeof answer), out);
}

// The health log as the protocol-specific property of the device (the namespace's view of the
// controller's log): the query names the page and where its data goes in the answer.
bool askHealthLog(HANDLE device, TemperatureReading* out) {
    constexpr size_t dataAt = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
    alignas(8) uint8_t query[offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) + dataAt] = {};
    STORAGE_PROPERTY_QUERY header{};
    header.PropertyId = StorageDeviceProtocolSpecificProperty;
    header.QueryType = PropertyStandardQuery;
    memcpy(query, &header, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    STORAGE_PROTOCOL_SPECIFIC_DATA request{};
    request.ProtocolType = ProtocolTypeNvme;
    request.DataType = NVMeDataTypeLogPage;
    request.ProtocolDataRequestValue = NVME_HEALTH_LOG_PAGE;
    request.ProtocolDataOffset = dataAt;
    request.ProtocolDataLength = NVME_HEALTH_LOG_BYTES;
    memcpy(query + offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters), &request, dataAt);

    alignas(8) uint8_t answer[offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) +
                              dataAt + NVME_HEALTH_LOG_BYTES];
    DWORD returned = 0;
    if (!devicePlatform().storageQuery(device, query, sizeof query, answer, sizeof answer,
                                       &returned))
        return false;
    return ReadNvmeHealthLog(answer, std::min<size_t>(returned, sizeof answer), out);
}

// Asks every kind not known to be silent, and marks silent each that says nothing now. The
// adapter's temperature only stands in for the device's.
TemperatureReading sampleDevice(HANDLE device, TemperatureProbe::Silence* silence) {
    TemperatureReading reading{};
    if (!silence->deviceTemperature &&
        !askTemperature(device, StorageDeviceTemperatureProperty, &reading))
        silence->deviceTemperature = true;
    if (!reading.known && !silence->adapterTemperature &&
        !askTemperature(device, StorageAdapterTemperatureProperty, &reading))
        silence->adapterTemperature = true;
    TemperatureReading log{};
    if (!silence->healthLog && !askHealthLog(device, &log))
        silence->healthLog = true;
    if (!reading.known && log.known) {
        reading.known = true;
        reading.celsius = log.celsius;
    }
    reading.countersKnown = log.countersKnown;
    reading.throttleTransitions = log.throttleTransitions;
    reading.throttleSeconds = log.throttleSeconds;
    return reading;
}

// The device that answers for a target: a volume or a disk itself, a file's volume by its
// letter; false when there is none to ask (a share, a folder mount, a device of another kind).
bool deviceToAsk(const wchar_t* targetPath, wchar_t* device, size_t units) {
    const TargetName name = ClassifyTargetPath(targetPath);
    wchar_t letter = name.letter;
    if (name.kind == TargetKind::PHYSICAL_DISK) {
        FormatBounded(device, units, L"\\\\.\\PHYSICALDRIVE%u", name.disk);
        return true;
    }
    if (name.kind == TargetKind::FILE) {
        wchar_t root[MAX_PATH] = {};
        if (!devicePlatform().volumePathName(targetPath, root, MAX_PATH) ||
            !IsAsciiLetter(root[0]) || root[1] != L':')
            return false;
        letter = static_cast<wchar_t>(FoldAZ(root[0]) - L'a' + L'A');
    } else if (name.kind != TargetKind::VOLUME) {
        return false;
    }
    FormatBounded(device, units, L"\\\\.\\%c:", letter);
    return true;
}

} // namespace

TemperatureReading ReadDeviceTemperature(HANDLE device) {
    TemperatureProbe::Silence silence;
    return sampleDevice(device, &silence);
}

TemperatureProbe::TemperatureProbe(const wchar_t* targetPath) {
    wchar_t path[64];
    if (!targetPath || !deviceToAsk(targetPath, path, std::size(path)))
        return;
    // No access: the properties are answered without any right to the data, and the handle
    // asks nothing of the sharing that the test's own handle and lock rely on.
    device = devicePlatform().openFile(path, 0, TARGET_SHARE_MODE, OPEN_EXISTING, 0, 0);
    if (!device)
        device = INVALID_HANDLE_VALUE;
}

TemperatureProbe::~TemperatureProbe() {
    if (device != INVALID_HANDLE_VALUE)
        devicePlatform().closeHandle(device);
}

TemperatureReading TemperatureProbe::sample() {
    if (device == INVALID_HANDLE_VALUE)
        return TemperatureReading{};
    return sampleDevice(device, &silence);
}
