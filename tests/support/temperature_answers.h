// What a device that knows its temperature answers, byte for byte as Windows lays it out: for
// FakePlatform::storageAnswer and for the readers' own tests.
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/device_temperature.h"

// One sensor of a STORAGE_TEMPERATURE_DATA_DESCRIPTOR.
inline StorageTemperatureInfo TemperatureSensor(int16_t celsius, int16_t overThreshold = 0) {
    StorageTemperatureInfo sensor{};
    sensor.temperature = celsius;
    sensor.overThreshold = overThreshold;
    return sensor;
}

// A STORAGE_TEMPERATURE_DATA_DESCRIPTOR with these sensors, Size and InfoCount as filled.
inline std::vector<uint8_t>
TemperatureDescriptorBytes(const std::vector<StorageTemperatureInfo>& sensors,
                           int16_t warningCelsius = 0) {
    const size_t first = offsetof(StorageTemperatureDescriptor, temperatureInfo);
    std::vector<uint8_t> bytes(first + sensors.size() * sizeof(StorageTemperatureInfo));
    StorageTemperatureDescriptor header{};
    header.version = sizeof header;
    header.size = static_cast<uint32_t>(bytes.size());
    header.warningTemperature = warningCelsius;
    header.criticalTemperature = warningCelsius ? static_cast<int16_t>(warningCelsius + 10) : 0;
    header.infoCount = static_cast<uint16_t>(sensors.size());
    memcpy(bytes.data(), &header, first);
    for (size_t i = 0; i < sensors.size(); ++i) {
        StorageTemperatureInfo sensor = sensors[i];
        sensor.index = static_cast<uint16_t>(i);
        memcpy(bytes.data() + first + i * sizeof sensor, &sensor, sizeof sensor);
    }
    return bytes;
}

// What the NVMe health log says of heat.
struct HealthLogFigures {
    uint16_t kelvin = 0;          // composite temperature; 0: not reported
    uint32_t transitions[2] = {}; // thermal management temperature 1 and 2
    uint32_t seconds[2] = {};
};

// A STORAGE_PROTOCOL_DATA_DESCRIPTOR with the 512-byte health log at dataOffset from the
// protocol-specific record (the system puts it right after that record).
inline std::vector<uint8_t>
HealthLogBytes(const HealthLogFigures& figures,
               DWORD dataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA)) {
    const size_t base = offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData);
    std::vector<uint8_t> bytes(base + dataOffset + NVME_HEALTH_LOG_BYTES);
    STORAGE_PROTOCOL_DATA_DESCRIPTOR descriptor{};
    descriptor.Version = descriptor.Size = sizeof descriptor;
    descriptor.ProtocolSpecificData.ProtocolType = ProtocolTypeNvme;
    descriptor.ProtocolSpecificData.DataType = NVMeDataTypeLogPage;
    descriptor.ProtocolSpecificData.ProtocolDataRequestValue = NVME_HEALTH_LOG_PAGE;
    descriptor.ProtocolSpecificData.ProtocolDataOffset = dataOffset;
    descriptor.ProtocolSpecificData.ProtocolDataLength = NVME_HEALTH_LOG_BYTES;
    memcpy(bytes.data(), &descriptor, sizeof descriptor);
    uint8_t* log = bytes.data() + base + dataOffset;
    memcpy(log + NVME_COMPOSITE_TEMPERATURE_AT, &figures.kelvin, sizeof figures.kelvin);
    memcpy(log + NVME_TMT1_TRANSITIONS_AT, figures.transitions, sizeof figures.transitions);
    memcpy(log + NVME_TMT1_SECONDS_AT, figures.seconds, sizeof figures.seconds);
    return bytes;
}
