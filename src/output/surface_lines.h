// The lines a map, a capacity check or a sustained write leaves in the results log and on a
// script's console: one per slow or unreadable region, one for the map as a whole, one for
// each verdict. Sizes and rates in the unit the main window shows (base 1024 or 1000).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/capacity_check.h"
#include "engine/surface_map.h"
#include "output/sustain_phases.h"

void FormatSlowRegionLine(wchar_t* buffer, size_t n, const MapRegion& region, uint32_t base);
void FormatUnreadableRegionLine(wchar_t* buffer, size_t n, const MapRegion& region,
                                uint32_t base);
// A range a verifying map read back without an error but not as it wrote it.
void FormatMismatchedRegionLine(wchar_t* buffer, size_t n, const MapRegion& region, uint32_t base);
void FormatMapLine(wchar_t* buffer, size_t n, const SurfaceMap& map, uint32_t base);
void FormatCapacityLine(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                        uint32_t base);
// The verdict as the window's box says it.
void FormatCapacityVerdictText(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                               uint32_t base);
// "sustain: cache 64.2 GB at 3012.4 MB/s, then 812.0 MB/s; fill average 1514.3 MB/s", or
// "sustain: no cache edge found; 812.0 MB/s throughout"; a pass that did not reach the end of
// its target says so. Rates in bits where the window shows bits.
void FormatSustainLine(wchar_t* buffer, size_t n, const SustainVerdict& verdict, bool complete,
                       uint32_t base, bool bits);
