// The device under a target as the system describes it: who made it, what it is called, the
// bus it hangs on and its sectors; and the fastest any device on that bus can move data.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct DeviceFacts {
    // Empty when the system does not say.
    std::string vendor;
    std::string model;
    std::string serial;
    std::string firmware;
    const char* bus; // "usb", "sata", ...; nullptr when unknown
    int removable;   // 1, 0, or -1 when unknown
    uint32_t logicalSectorSize;  // 0 when unknown
    uint32_t physicalSectorSize; // 0 when unknown
    // What no device on this bus can exceed, in bytes per second; 0 when the bus is unknown or
    // has no ceiling one can rely on.
    uint64_t busCeiling;
};

// Facts nothing was learnt of.
DeviceFacts UnknownDeviceFacts();

// Fills what a STORAGE_DEVICE_DESCRIPTOR of these bytes says (a short or malformed one says
// what it can, and never makes a string run past the bytes).
void ReadDeviceDescriptor(const uint8_t* bytes, size_t length, DeviceFacts* facts);
// Fills the sector sizes a STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR of these bytes gives.
void ReadAlignmentDescriptor(const uint8_t* bytes, size_t length, DeviceFacts* facts);

// The report's name of a STORAGE_BUS_TYPE, and the ceiling of that bus (see the table in
// device_facts.cpp for where each figure comes from).
const char* BusName(uint32_t busType);
uint64_t BusCeiling(uint32_t busType);
