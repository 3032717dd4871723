// Asks the system about the device under a test's target: for a file its volume's device, for
// a volume or a disk the device itself.
#pragma once
#include "common/device_facts.h"

// Whatever the system says; unknown facts where it says nothing (or cannot be asked).
DeviceFacts QueryDeviceFacts(const wchar_t* targetPath);
