// The sustained-write window ("Scrittura prolungata"): one write pass over the drive selected
// in the main window, its rate drawn against the amount written as the slots come, and once
// the pass is over the phases it found shaded and named (where the fast write cache ran out,
// where heat slowed the drive), the fill average as a line and the temperature on its own
// scale where the system gives it. A plain window like the other tool windows; its run goes
// through the same checks and gate.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "run/run_session.h"

void OpenSustainWindow(HWND owner);
// A run started, moved on or ended: the window shows it again.
void RefreshSustainWindow();

// Where an amount written lies between left (nothing) and right (the whole region); an amount
// beyond the region (a region not known yet) stays at right.
int SustainPointX(uint64_t written, int64_t regionBytes, int left, int right);
// Where a rate lies between bottom (0) and top (topRate and above).
int SustainRateY(double bytesPerSecond, double topRate, int top, int bottom);
// The rate at the top of the chart: room above the fastest slot of the pass and of the write
// after the pause, for the phases' names, and ticks a round step apart in the unit of base;
// 1 when nothing was written yet.
double SustainScaleTop(const SustainProgress& progress, uint32_t base);
// The temperature scale: whole tens of degrees around every sample the system gave, at least
// ten apart; false (and nothing drawn) when no slot had one.
bool SustainTemperatureScale(const std::vector<SustainHeat>& heat, int* lowCelsius,
                             int* highCelsius);

// A phase's name on the chart, its mean rate beside it, sizes and rates in the unit of base:
// "Cache 64.2 GB · 2.8 GB/s" before the first edge, "Dopo la cache · …" after it, "Fase 3 · …"
// after a second one, "Termico · …" for a phase that began while the drive throttled for heat.
void FormatSustainPhaseLabel(wchar_t* buffer, size_t n, const SustainVerdict& verdict,
                             size_t index, uint32_t base);
// The line beneath the chart: how far the pass has come, the pause's countdown, the write
// after it, or what the last sustained write found; empty before the first one.
void FormatSustainProgress(wchar_t* buffer, size_t n, const SustainProgress& progress,
                           bool running, uint32_t base);
// The chart, on the window and, the same way, in the PNG it saves; base is the main window's
// unit (1024 or 1000).
void DrawSustainPicture(HDC dc, const RECT& area, const SustainProgress& progress, uint32_t base);
