// The block-size sweep window ("Curva per dimensione blocco"): read and write rate against
// block size on the drive selected in the main window, each size a point with its confidence
// interval as a bar over a logarithmic axis, and a table of the figures beneath. A plain
// window like the other tool windows; its run goes through the same checks and gate.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/profile.h"

void OpenSweepWindow(HWND owner);
// A run started, moved on or ended: the window shows it again.
void RefreshSweepWindow();

// Where a block size lies between left (the sweep's smallest size) and right (its largest),
// each doubling the same width.
int SweepPointX(uint32_t block, int left, int right);
// A cell of the table: "312.4 MB/s ±1.2%" (MB of 10^6 bytes; the spread where it is known),
// "in corso…" while it runs, or a dash where that size and operation did not run.
void FormatSweepCell(wchar_t* buffer, size_t n, const ProfileResult* result, bool inProgress);
// The line beneath the table: the step running (of stepCount sizes and operations at most: a
// size below the target's sectors is left out), or how the last sweep ended (stopped: before
// its end, by Stop or an error of the drive).
void FormatSweepProgress(wchar_t* buffer, size_t n, bool running, bool stopped,
                         size_t resultsCount, size_t stepCount, const ProfileResult* last);
// The chart of the sweep's points, on the window and, the same way, in the PNG it saves;
// base is the main window's unit (1024 or 1000).
void DrawSweepPicture(HDC dc, const RECT& area, const std::vector<ProfileResult>& points,
                      uint32_t base);
