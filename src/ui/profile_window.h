// The disk profile window: the four rows of a profile on the drive selected in the main
// window, read and write side by side, started and stopped from here.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "output/profile.h"

// Opens the window, or brings it forward when it is open already.
void OpenProfileWindow(HWND owner);
// A test started or ended, or the profile moved on: the window shows it.
void RefreshProfileWindow();

// A cell of the grid: the rate large, beside it the half-width of its confidence interval
// ("±1.8%", once the row has three batches of slots; empty else); beneath it the transfers per
// second and the 99th percentile of latency, or that the step is still running, or why it
// did not run.
void FormatProfileCell(const ProfileResult& result, bool inProgress, int64_t counterFrequency,
                       wchar_t* rate, size_t rateUnits, wchar_t* spread, size_t spreadUnits,
                       wchar_t* detail, size_t detailUnits);
// The line beneath the grid: the step running, or how the last profile ended.
void FormatProfileProgress(wchar_t* buffer, size_t n, bool running, size_t resultsCount,
                           size_t stepCount, const ProfileResult* last);
