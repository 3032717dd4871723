// The two windows opened from the main window's system menu that go over the drive selected
// there once: the surface map ("Mappa superficie") and the capacity check ("Verifica
// capacità"). Plain windows; their runs go through the same checks and write-safety gate as
// any Start, and only one run of any kind goes at a time.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "engine/run_types.h"

void OpenMapWindow(HWND owner);
void OpenCapacityWindow(HWND owner);
// A run started, moved on or ended: both windows show it again.
void RefreshSurfaceWindows();

// The progress line of the map window: under way, or how the last map ended (summary null:
// none has run).
void FormatMapProgress(wchar_t* buffer, size_t n, bool running, int32_t percent,
                       const RunSummary* summary);
// The progress line of the capacity window, likewise.
void FormatCapacityProgress(wchar_t* buffer, size_t n, bool running, int32_t percent,
                            const RunSummary* summary);
// The full check's choice in the capacity window: how long it takes on a target of
// targetSize bytes, written and read back at bytesPerSecond, the rate at which the first blocks
// of a check on it were written (0: none measured yet).
void FormatFullCheckChoice(wchar_t* buffer, size_t n, int64_t targetSize, uint64_t bytesPerSecond,
                           uint32_t base);
