// The device's temperature: what the readers take from the system's answers (never past their
// bytes), what a reading asks of the device, and a probe that stops asking what never answers.
#include "common/device_platform.h"
#include "common/device_temperature.h"

#include "fake_platform.h"
#include "temperature_answers.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Byte offset of the sensor array in a temperature descriptor; the cut lengths below are measured
// from it, e.g. SENSORS_AT - 1 ends inside the header.
constexpr size_t SENSORS_AT = offsetof(StorageTemperatureDescriptor, temperatureInfo);
// Offset of the protocol-specific record in the answer; setProtocolField writes relative to it,
// and the data offsets tested below count from it.
constexpr size_t PROTOCOL_DATA_AT =
    offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData);
// The cut lengths in the health log cases are counted from this point.
constexpr size_t LOG_AT = PROTOCOL_DATA_AT + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);

// What a reader should have found; a field left unknown stays as it was (false).
struct Expected {
    // found is what the reader returned; the rest mirror TemperatureReading, and each figure is
    // compared only when its flag is expected set.
    bool found;
    bool known;
    double celsius;
    bool warningKnown;
    double warningCelsius;
    bool countersKnown;
    uint64_t transitions;
    uint64_t seconds;
};

// Flags are always compared, figures only when known, so a reader may leave an unknown figure at
// any value.
void expectReading(bool found, const TemperatureReading& r, const Expected& e) {
    EXPECT_EQ(found, e.found);
    EXPECT_EQ(r.known, e.known);
    if (e.known) {
        EXPECT_EQ(r.celsius, e.celsius);
    }
    EXPECT_EQ(r.warningKnown, e.warningKnown);
    if (e.warningKnown) {
        EXPECT_EQ(r.warningCelsius, e.warningCelsius);
    }
    EXPECT_EQ(r.countersKnown, e.countersKnown);
    if (e.countersKnown) {
        EXPECT_EQ(r.throttleTransitions, e.transitions);
        EXPECT_EQ(r.throttleSeconds, e.seconds);
    }
}

// Rewrites the descriptor's own Size field without changing the vector's length, so the bound
// taken from Size is tested apart from the bound taken from the byte count.
void setSize(std::vector<uint8_t>& bytes, uint32_t size) {
    memcpy(bytes.data() + offsetof(StorageTemperatureDescriptor, size), &size, sizeof size);
}

TEST(DeviceTemperature, DescriptorGivesTheFirstRealSensorAndItsWarning) {
    const std::vector<uint8_t> composite = TemperatureDescriptorBytes(
        {TemperatureSensor(-273), TemperatureSensor(41, 70), TemperatureSensor(55, 90)}, 75);
    // Size ends 8 bytes into the second sensor, the first one with a real figure: the reading is
    // lost but the descriptor's warning of 75 remains.
    std::vector<uint8_t> sizeCutsSecond = composite;
    setSize(sizeCutsSecond, SENSORS_AT + sizeof(StorageTemperatureInfo) + 8);
    std::vector<uint8_t> countBeyondBytes = TemperatureDescriptorBytes({TemperatureSensor(38)}, 0);
    // The header claims 200 sensors while one arrived; the reader must stop at the bytes and still
    // report that one at 38.
    countBeyondBytes[offsetof(StorageTemperatureDescriptor, infoCount)] = 200;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length; // SIZE_MAX: all of them
        Expected expected;
    };
    const Case cases[] = {
        {"a placeholder sensor, then a real one with its threshold",
         composite,
         SIZE_MAX,
         {true, true, 41, true, 70, false, 0, 0}},
        {"no threshold of the sensor: the descriptor's warning",
         TemperatureDescriptorBytes({TemperatureSensor(33)}, 68),
         SIZE_MAX,
         {true, true, 33, true, 68, false, 0, 0}},
        {"a cold device is still a reading",
         TemperatureDescriptorBytes({TemperatureSensor(0)}),
         SIZE_MAX,
         {true, true, 0, false, 0, false, 0, 0}},
        {"no sensor with a real figure",
         TemperatureDescriptorBytes(
             {TemperatureSensor(-273), TemperatureSensor(0x7FFF), TemperatureSensor(-32768)}),
         SIZE_MAX,
         {false, false, 0, false, 0, false, 0, 0}},
        {"no real sensor, but a warning",
         TemperatureDescriptorBytes({TemperatureSensor(-273)}, 80),
         SIZE_MAX,
         {true, false, 0, true, 80, false, 0, 0}},
        {"no sensors at all",
         TemperatureDescriptorBytes({}),
         SIZE_MAX,
         {false, false, 0, false, 0, false, 0, 0}},
        {"shorter than the header",
         composite,
         SENSORS_AT - 1,
         {false, false, 0, false, 0, false, 0, 0}},
        {"the length ends inside the real sensor: only the warning",
         composite,
         SENSORS_AT + sizeof(StorageTemperatureInfo) + 8,
         {true, false, 0, true, 75, false, 0, 0}},
        {"Size ends inside the real sensor",
         sizeCutsSecond,
         SIZE_MAX,
         {true, false, 0, true, 75, false, 0, 0}},
        {"a count of sensors beyond the bytes",
         countBeyondBytes,
         SIZE_MAX,
         {true, true, 38, false, 0, false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-initialised, so every flag the reader leaves alone reads false.
        TemperatureReading reading{};
        // SIZE_MAX stands for the whole vector; any other length cuts the same bytes short.
        const size_t length = c.length == SIZE_MAX ? c.bytes.size() : c.length;
        expectReading(ReadTemperatureDescriptor(c.bytes.data(), length, &reading), reading,
                      c.expected);
    }
}

void setProtocolField(std::vector<uint8_t>& bytes, size_t field, DWORD value) {
    memcpy(bytes.data() + PROTOCOL_DATA_AT + field, &value, sizeof value);
}

// Takes the bytes by value, so the shared log stays intact for the other cases.
std::vector<uint8_t> withDataOffset(std::vector<uint8_t> bytes, size_t offset) {
    setProtocolField(bytes, offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset),
                     static_cast<DWORD>(offset));
    return bytes;
}

TEST(DeviceTemperature, HealthLogGivesCompositeTemperatureAndThrottleCounters) {
    HealthLogFigures hot;
    // 318 K less 273 gives the 45 degrees expected below.
    hot.kelvin = 318;
    hot.transitions[0] = 3;
    hot.transitions[1] = 2;
    hot.seconds[0] = 40;
    // The largest 32-bit count, so a sum kept in 32 bits would wrap and fail the comparison.
    hot.seconds[1] = 0xFFFFFFFF;
    // A kelvin of 0 means the log reports no temperature; the counters must still be read.
    HealthLogFigures unreported = hot;
    unreported.kelvin = 0;
    const std::vector<uint8_t> log = HealthLogBytes(hot);
    std::vector<uint8_t> shortData = log;
    // The data length ends 12 bytes into the transition counters, so the counters are out of
    // bounds even though the bytes are all there.
    setProtocolField(shortData, offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength),
                     NVME_TMT1_TRANSITIONS_AT + 12);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length;
        Expected expected;
    };
    // Computed in 64 bits: 40 + 4294967295 = 4294967335, beyond 32 bits.
    const uint64_t bothSeconds = 40ull + 0xFFFFFFFFull;
    const Case cases[] = {
        {"the whole log", log, SIZE_MAX, {true, true, 45, false, 0, true, 5, bothSeconds}},
        {"the log further into the answer",
         HealthLogBytes(hot, 64),
         SIZE_MAX,
         {true, true, 45, false, 0, true, 5, bothSeconds}},
        {"kelvin 0: no temperature, the counters still",
         HealthLogBytes(unreported),
         SIZE_MAX,
         {true, false, 0, false, 0, true, 5, bothSeconds}},
        {"the bytes end before the counters",
         log,
         LOG_AT + NVME_TMT1_TRANSITIONS_AT + 15,
         {true, true, 45, false, 0, false, 0, 0}},
        {"the data length ends before the counters",
         shortData,
         SIZE_MAX,
         {true, true, 45, false, 0, false, 0, 0}},
        {"the bytes end before the temperature",
         log,
         LOG_AT + NVME_COMPOSITE_TEMPERATURE_AT + 1,
         {false, false, 0, false, 0, false, 0, 0}},
        {"shorter than the descriptor", log, LOG_AT - 1, {false, false, 0, false, 0, false, 0, 0}},
        {"an offset just past the end",
         withDataOffset(log, log.size() - PROTOCOL_DATA_AT),
         SIZE_MAX,
         {false, false, 0, false, 0, false, 0, 0}},
        {"an offset that wraps around",
         withDataOffset(log, 0xFFFFFFF8u),
         SIZE_MAX,
         {false, false, 0, false, 0, false, 0, 0}},
        {"an offset inside the request record",
         withDataOffset(log, 8),
         SIZE_MAX,
         {false, false, 0, false, 0, false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemperatureReading reading{};
        const size_t length = c.length == SIZE_MAX ? c.bytes.size() : c.length;
        expectReading(ReadNvmeHealthLog(c.bytes.data(), length, &reading), reading, c.expected);
    }
}

// A device behind the fake platform that says its temperature through both properties, with
// figures the test moves between samples.
struct SpeakingDevice {
    FakePlatform fake;
    int16_t celsius = 44;
    HealthLogFigures log;
    bool temperatureProperty = true;
    bool healthLog = true;

    // 330 K gives 57 degrees, which the health-log-only reading expects; one transition and 12
    // seconds are the counters.
    SpeakingDevice() {
        log.kelvin = 330;
        log.transitions[0] = 1;
        log.seconds[0] = 12;
        // Captures this, so changes to celsius, log or the flags between samples show in the next
        // answer; a property whose flag is off fails with ERROR_INVALID_FUNCTION.
        fake.storageAnswer = [this](HANDLE, DWORD property) {
            if (property == StorageDeviceTemperatureProperty && temperatureProperty)
                return FakeAnswer{TRUE, 0,
                                  TemperatureDescriptorBytes({TemperatureSensor(celsius, 70)})};
            if (property == StorageDeviceProtocolSpecificProperty && healthLog)
                return FakeAnswer{TRUE, 0, HealthLogBytes(log)};
            return FakeAnswer{FALSE, ERROR_INVALID_FUNCTION, {}};
        };
        // Installed for the object's lifetime; the destructor clears it so no later test sees this
        // fake.
        setDevicePlatform(&fake);
    }
    ~SpeakingDevice() { setDevicePlatform(nullptr); }
};

TEST(DeviceTemperature, ReadingTakesTheTemperaturePropertyAndTheHealthLogCounters) {
    SpeakingDevice device;
    const TemperatureReading both = ReadDeviceTemperature(FakePlatform::targetHandle());
    // Temperature and warning come from the temperature property, counters from the health log,
    // whose 57 degrees is not used.
    expectReading(true, both, {true, true, 44, true, 70, true, 1, 12});
    EXPECT_EQ(device.fake.storageQueries,
              (std::vector<DWORD>{StorageDeviceTemperatureProperty,
                                  StorageDeviceProtocolSpecificProperty}))
        << "the adapter's temperature only stands in for a device that does not say";

    // Only the health log: its composite temperature, in whole degrees.
    device.temperatureProperty = false;
    // Cleared so the next list holds only the second reading's queries.
    device.fake.storageQueries.clear();
    const TemperatureReading logOnly = ReadDeviceTemperature(FakePlatform::targetHandle());
    // The warning is unknown because only the temperature property carried one.
    expectReading(true, logOnly, {true, true, 57, false, 0, true, 1, 12});
    // Once the device property fails, the adapter's property is tried before the health log.
    EXPECT_EQ(
        device.fake.storageQueries,
        (std::vector<DWORD>{StorageDeviceTemperatureProperty, StorageAdapterTemperatureProperty,
                            StorageDeviceProtocolSpecificProperty}));
}

TEST(DeviceTemperature, DeviceThatSaysNothingGivesAnUnknownReading) {
    FakePlatform fake; // no storageAnswer: no sensor, as under Wine
    setDevicePlatform(&fake);
    const TemperatureReading reading = ReadDeviceTemperature(FakePlatform::targetHandle());
    setDevicePlatform(nullptr);
    expectReading(false, reading, {false, false, 0, false, 0, false, 0, 0});
    // Each of the three kinds is asked once and each fails.
    EXPECT_EQ(fake.storageQueries.size(), 3u);
}

TEST(DeviceTemperature, ProbeAsksTheDeviceUnderTheTargetWithoutAccess) {
    struct Case {
        const wchar_t* target;
        const wchar_t* device; // nullptr: nothing is opened
    };
    const Case cases[] = {
        {L"\\\\.\\PHYSICALDRIVE2", L"\\\\.\\PHYSICALDRIVE2"},
        {L"\\\\.\\e:", L"\\\\.\\E:"},
        {L"e:\\tests\\big.bin", L"\\\\.\\E:"},
        {L"\\\\server\\share\\big.bin", nullptr},
        {L"\\\\.\\COM1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.target));
        SpeakingDevice device;
        // The UNC file gets a share root, so refusing it cannot be put down to a root that was not
        // found.
        device.fake.volumes[4] = FakeVolume{};
        device.fake.volumeRoots[L"\\\\server\\share\\big.bin"] = L"\\\\server\\share\\";
        {
            TemperatureProbe probe(c.target);
            const TemperatureReading reading = probe.sample();
            if (!c.device) {
                EXPECT_TRUE(device.fake.opened.empty());
                EXPECT_TRUE(device.fake.storageQueries.empty());
                expectReading(false, reading, {false, false, 0, false, 0, false, 0, 0});
                // Leaving the block here also destroys the probe; nothing was opened, so there is
                // nothing to close.
                continue;
            }
            ASSERT_EQ(device.fake.opened, std::vector<std::wstring>{c.device});
            // Access 0 is enough to query the device and opens none of its data.
            EXPECT_EQ(device.fake.openAccess, std::vector<DWORD>{0})
                << "the query needs no right to the data";
            EXPECT_EQ(reading.celsius, 44);
            // The handle stays open while the probe lives, so later samples reuse it.
            EXPECT_TRUE(device.fake.closed.empty());
        }
        EXPECT_EQ(device.fake.closed.size(), 1u) << "the probe closes what it opened";
        EXPECT_EQ(device.fake.volumesOpen(), 0);
    }
}

TEST(DeviceTemperature, ProbeFollowsTheDeviceAndStopsAskingWhatDidNotAnswer) {
    SpeakingDevice device;
    // The health log fails; the temperature property still answers each sample.
    device.healthLog = false;
    TemperatureProbe probe(L"\\\\.\\PHYSICALDRIVE1");
    std::vector<double> seen;
    for (int16_t celsius : {40, 52, 71}) {
        device.celsius = celsius;
        const TemperatureReading reading = probe.sample();
        EXPECT_TRUE(reading.known);
        EXPECT_FALSE(reading.countersKnown);
        seen.push_back(reading.celsius);
    }
    EXPECT_EQ(seen, (std::vector<double>{40, 52, 71}));
    // The adapter is never asked because the device property answered.
    EXPECT_EQ(
        device.fake.storageQueries,
        (std::vector<DWORD>{StorageDeviceTemperatureProperty, StorageDeviceProtocolSpecificProperty,
                            StorageDeviceTemperatureProperty, StorageDeviceTemperatureProperty}))
        << "the health log failed once and is not asked again";
}

TEST(DeviceTemperature, ProbeOfASilentDeviceAsksOnceAndNeverAgain) {
    FakePlatform fake;
    setDevicePlatform(&fake);
    {
        TemperatureProbe probe(L"\\\\.\\PHYSICALDRIVE1");
        for (int slot = 0; slot < 4; ++slot) {
            const TemperatureReading reading = probe.sample();
            EXPECT_FALSE(reading.known || reading.warningKnown || reading.countersKnown);
        }
    }
    setDevicePlatform(nullptr);
    // The three failed kinds are remembered, so the three later samples ask nothing.
    EXPECT_EQ(fake.storageQueries.size(), 3u) << "one query of each kind, in the first slot";
}

TEST(DeviceTemperature, ProbeCountersRiseWithTheDevice) {
    SpeakingDevice device;
    TemperatureProbe probe(L"\\\\.\\PHYSICALDRIVE1");
    const TemperatureReading before = probe.sample();
    // The device's first counters stay at 1 transition and 12 seconds; these second entries add 4
    // and 30, and the sums rise by exactly that.
    device.log.transitions[1] = 4;
    device.log.seconds[1] = 30;
    const TemperatureReading after = probe.sample();
    ASSERT_TRUE(before.countersKnown && after.countersKnown);
    EXPECT_EQ(after.throttleTransitions - before.throttleTransitions, 4u);
    EXPECT_EQ(after.throttleSeconds - before.throttleSeconds, 30u);
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    // Wine's ntdll exports wine_get_version; Windows' does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The real system beneath the tests: Wine answers no temperature query, so every reading is
// unknown there; asking opens nothing with access and writes nothing.
TEST(DeviceTemperature, UnderWineEveryReadingIsUnknown) {
    if (!underWine())
        GTEST_SKIP() << "only Wine is known to say nothing";
    TempDir dir;
    const std::wstring path = dir.file(L"probe.bin");
    // A real file on a real volume gives the probe something to open under Wine.
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(4096, 0x5A)));
    TemperatureProbe probe(path.c_str());
    for (int slot = 0; slot < 2; ++slot) {
        const TemperatureReading reading = probe.sample();
        EXPECT_FALSE(reading.known || reading.warningKnown || reading.countersKnown);
    }
    // Opened with no access, as the probe opens devices, then read directly through the same entry
    // point the probe uses.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const TemperatureReading reading = ReadDeviceTemperature(file);
    CloseHandle(file);
    EXPECT_FALSE(reading.known || reading.warningKnown || reading.countersKnown);
}

} // namespace
