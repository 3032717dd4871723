// The write-safety gate: a write test never starts on the disk that holds Windows, and never
// without the user's agreement.
#pragma once
#include <windows.h>

// For a write test without /DESTROYDATA: the system-drive refusal, the warning box and, for
// devices, the typed confirmation. True when the test may start.
bool ConfirmWriteTest(HWND owner);
