#include "safety/write_guard.h"

// Until the gate lands every write test is refused.
bool ConfirmWriteTest(HWND) { return false; }
