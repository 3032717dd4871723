// The device's temperature and its thermal-throttle counters, as the system gives them: the
// storage temperature property, and for NVMe the SMART / health information log. Many
// systems and devices say nothing (Wine never does): then every field is unknown, never 0.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct TemperatureReading {
    bool known; // the system gave a temperature
    double celsius;
    bool warningKnown; // the device's warning (throttle) threshold
    double warningCelsius;
    bool countersKnown;           // NVMe health log read: the thermal-management counters are real
    uint64_t throttleTransitions; // thermal management temperature 1 + 2 transition counts
    uint64_t throttleSeconds;     // total time in thermal management temperature 1 + 2
};

// The layouts of STORAGE_TEMPERATURE_INFO and STORAGE_TEMPERATURE_DATA_DESCRIPTOR (winioctl.h
// of Windows 10), which MinGW-w64 does not declare; under names of their own, so that a later
// MinGW-w64 that does cannot clash with them.
struct StorageTemperatureInfo {
    uint16_t index;
    int16_t temperature; // degrees Celsius
    int16_t overThreshold;
    int16_t underThreshold;
    uint8_t overThresholdChangable;
    uint8_t underThresholdChangable;
    uint8_t eventGenerated;
    uint8_t reserved0;
    uint32_t reserved1;
};
struct StorageTemperatureDescriptor {
    uint32_t version;
    uint32_t size;
    int16_t criticalTemperature;
    int16_t warningTemperature;
    uint16_t infoCount;
    uint8_t reserved0[2];
    uint32_t reserved1[2];
    StorageTemperatureInfo temperatureInfo[1];
};
static_assert(sizeof(StorageTemperatureInfo) == 16, "STORAGE_TEMPERATURE_INFO");
static_assert(sizeof(StorageTemperatureDescriptor) == 40, "STORAGE_TEMPERATURE_DATA_DESCRIPTOR");
static_assert(offsetof(StorageTemperatureDescriptor, warningTemperature) == 10,
              "STORAGE_TEMPERATURE_DATA_DESCRIPTOR.WarningTemperature");
static_assert(offsetof(StorageTemperatureDescriptor, temperatureInfo) == 24,
              "STORAGE_TEMPERATURE_DATA_DESCRIPTOR.TemperatureInfo");

// The NVMe SMART / health information log page and where its fields lie, as NVMe drives
// lay it out; MinGW-w64 has no nvme.h.
constexpr DWORD NVME_HEALTH_LOG_PAGE = 0x02;
constexpr size_t NVME_HEALTH_LOG_BYTES = 512;
constexpr size_t NVME_COMPOSITE_TEMPERATURE_AT = 1; // 2 bytes, kelvins; 0: not reported
constexpr size_t NVME_TMT1_TRANSITIONS_AT = 216;    // then TMT2's at 220, 4 bytes each
constexpr size_t NVME_TMT1_SECONDS_AT = 224;        // then TMT2's at 228, 4 bytes each

// Pure readers of what the system answers. A short or malformed buffer says what it can and
// is never read past length. Each fills only what it found and says whether it found any.
// A STORAGE_TEMPERATURE_DATA_DESCRIPTOR: the first sensor with a temperature a working device
// can have, and its over-threshold as the warning (else the descriptor's warning temperature).
bool ReadTemperatureDescriptor(const uint8_t* bytes, size_t length, TemperatureReading* out);
// A STORAGE_PROTOCOL_DATA_DESCRIPTOR holding the NVMe health log: its composite temperature and
// the thermal-management counters.
bool ReadNvmeHealthLog(const uint8_t* bytes, size_t length, TemperatureReading* out);

// What the system says of the device behind this handle now, through devicePlatform();
// nothing known: every field false.
TemperatureReading ReadDeviceTemperature(HANDLE device);

// The device under a target, asked for its temperature once a slot. Opened without access, so
// that it never stands in the way of a test's own handle, nor of a volume's lock; a disk or a
// volume is asked itself, a file the volume it lives on (a share or a folder mount: nothing).
// A query that failed once is not asked again, each kind on its own, so that a device that
// does not say costs nothing per slot.
class TemperatureProbe {
  public:
    explicit TemperatureProbe(const wchar_t* targetPath);
    ~TemperatureProbe();
    TemperatureProbe(const TemperatureProbe&) = delete;
    TemperatureProbe& operator=(const TemperatureProbe&) = delete;

    TemperatureReading sample();

    // The kinds of query that said nothing once, and so are not asked again.
    struct Silence {
        bool deviceTemperature = false;
        bool adapterTemperature = false;
        bool healthLog = false;
    };

  private:
    HANDLE device = INVALID_HANDLE_VALUE;
    Silence silence;
};
