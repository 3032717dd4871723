#include "output/surface_lines.h"

#include "common/text.h"

#include <iterator>

namespace {

struct Scaled {
    wchar_t text[32];
};

Scaled bytesText(int64_t bytes, uint32_t base) {
    Scaled scaled{};
    FormatScaled(bytes, scaled.text, std::size(scaled.text), L"B", base);
    return scaled;
}

Scaled rateText(double rate, uint32_t base) {
    Scaled scaled{};
    FormatScaled(static_cast<int64_t>(rate + 0.5), scaled.text, std::size(scaled.text), L"B/s",
                 base);
    return scaled;
}

const wchar_t* plural(size_t count, const wchar_t* one, const wchar_t* many) {
    return count == 1 ? one : many;
}

} // namespace

void FormatSlowRegionLine(wchar_t* buffer, size_t n, const MapRegion& region, uint32_t base) {
    FormatBounded(buffer, n, L"slow region at %s (byte %I64d), %s long: %s",
                  bytesText(region.offset, base).text, region.offset,
                  bytesText(region.length, base).text, rateText(region.rateMean, base).text);
}

void FormatUnreadableRegionLine(wchar_t* buffer, size_t n, const MapRegion& region,
                                uint32_t base) {
    FormatBounded(buffer, n, L"unreadable region at %s (byte %I64d), %s long",
                  bytesText(region.offset, base).text, region.offset,
                  bytesText(region.length, base).text);
}

void FormatMapLine(wchar_t* buffer, size_t n, const SurfaceMap& map, uint32_t base) {
    const size_t slow = map.slowRegions.size();
    const size_t unreadable = map.unreadableRegions.size();
    FormatBounded(buffer, n, L"map: %u buckets of %s%s, %u slow %s, %u unreadable %s",
                  static_cast<unsigned>(map.buckets.size()), bytesText(map.bucketBytes, base).text,
                  map.complete ? L"" : L" (the pass did not reach the end)",
                  static_cast<unsigned>(slow), plural(slow, L"region", L"regions"),
                  static_cast<unsigned>(unreadable), plural(unreadable, L"region", L"regions"));
}

void FormatCapacityLine(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                        uint32_t base) {
    const char* verdict = CapacityVerdictName(capacity.verdict);
    wchar_t wide[12] = {};
    for (size_t i = 0; verdict[i] && i + 1 < std::size(wide); ++i)
        wide[i] = static_cast<wchar_t>(verdict[i]);
    if (capacity.verdict == CapacityVerdict::NONE) {
        FormatBounded(buffer, n, L"capacity: %s (the check did not finish)", wide);
        return;
    }
    FormatBounded(buffer, n, L"capacity: %s, usable %s of %s claimed (%I64u of %I64u blocks ok)",
                  wide, bytesText(capacity.usableBytes, base).text,
                  bytesText(capacity.claimedBytes, base).text,
                  static_cast<unsigned long long>(capacity.blocksOk),
                  static_cast<unsigned long long>(capacity.blocksWritten));
}

void FormatCapacityVerdictText(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                               uint32_t base) {
    switch (capacity.verdict) {
    case CapacityVerdict::GENUINE:
        FormatBounded(buffer, n,
                      L"Capacit\u00e0 autentica: l'unit\u00e0 contiene i %s che dichiara.",
                      bytesText(capacity.claimedBytes, base).text);
        return;
    case CapacityVerdict::FAKE:
        FormatBounded(buffer, n,
                      L"Capacit\u00e0 falsa: l'unit\u00e0 dichiara %s ma ne contiene solo %s. "
                      L"Ci\u00f2 che si scrive oltre va perso.",
                      bytesText(capacity.claimedBytes, base).text,
                      bytesText(capacity.usableBytes, base).text);
        return;
    case CapacityVerdict::DAMAGED:
        FormatBounded(buffer, n,
                      L"Unit\u00e0 danneggiata: %I64u blocchi su %I64u non sono stati riletti "
                      L"com'erano stati scritti (il primo a %s).",
                      static_cast<unsigned long long>(capacity.blocksLost +
                                                      capacity.blocksOverwritten),
                      static_cast<unsigned long long>(capacity.blocksWritten),
                      bytesText(capacity.firstBadOffset, base).text);
        return;
    default:
        FormatBounded(buffer, n, L"Verifica non completata: nessun verdetto.");
        return;
    }
}
