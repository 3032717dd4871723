// Structured-exception guards without compiler support: MinGW's GCC has no __try/__except.
#pragma once
#include <windows.h>
#include <cstddef>

// Called on the faulting thread with the fault's exception pointers, before the guarded
// routine is abandoned (so the context still describes the fault).
using GuardFaultFilter = void (*)(EXCEPTION_POINTERS* pointers);

// Runs routine(argument). A fault inside it (an exception of error severity raised on this
// thread that no frame inside the routine handles) passes to filter, when given, and the
// routine is then abandoned, its frames unwound. A fault that code inside the routine handles
// itself never reaches the guard. Returns true when the routine returned, false when it was
// abandoned. Guards nest; a fault inside the filter belongs to the next guard out, or to nobody.
bool RunGuarded(void (*routine)(void*), void* argument, GuardFaultFilter filter);

// Stores a 32-bit zero at address 0: the fault that gives a report its exception record.
void StoreZeroAtNull(void*);

// Copies size bytes from address when they are all readable, without risking a fault.
bool ReadMemorySafely(const void* address, void* out, size_t size);
