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

void FormatMismatchedRegionLine(wchar_t* buffer, size_t n, const MapRegion& region, uint32_t base) {
    FormatBounded(
        buffer, n, L"mismatched region at %s (byte %I64d), %s long: read back, not as written",
        bytesText(region.offset, base).text, region.offset, bytesText(region.length, base).text);
}

void FormatMapLine(wchar_t* buffer, size_t n, const SurfaceMap& map, uint32_t base) {
    const size_t slow = map.slowRegions.size();
    const size_t unreadable = map.unreadableRegions.size();
    const size_t mismatched = map.mismatchedRegions.size();
    // Only a map that verifies can find them: the others' line stays as it was.
    wchar_t mismatches[48] = L"";
    if (mismatched != 0)
        FormatBounded(mismatches, std::size(mismatches), L", %u mismatched %s",
                      static_cast<unsigned>(mismatched), plural(mismatched, L"region", L"regions"));
    FormatBounded(buffer, n, L"map: %u buckets of %s%s, %u slow %s, %u unreadable %s%s",
                  static_cast<unsigned>(map.buckets.size()), bytesText(map.bucketBytes, base).text,
                  map.complete ? L"" : L" (the pass did not reach the end)",
                  static_cast<unsigned>(slow), plural(slow, L"region", L"regions"),
                  static_cast<unsigned>(unreadable), plural(unreadable, L"region", L"regions"),
                  mismatches);
}

namespace {

Scaled verdictText(CapacityVerdict verdict) {
    const char* name = CapacityVerdictName(verdict);
    Scaled wide{};
    for (size_t i = 0; name[i] && i + 1 < std::size(wide.text); ++i)
        wide.text[i] = static_cast<wchar_t>(name[i]);
    return wide;
}

unsigned long long wide64(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

} // namespace

void FormatCapacityLine(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                        uint32_t base) {
    const Scaled verdict = verdictText(capacity.verdict);
    if (capacity.verdict == CapacityVerdict::NONE) {
        FormatBounded(buffer, n, L"capacity: %s (the check did not finish)", verdict.text);
        return;
    }
    wchar_t lost[96] = L"";
    if (capacity.verdict == CapacityVerdict::FAKE && capacity.lostBelowFake != 0)
        FormatBounded(lost, std::size(lost), L", %I64u lost below the fake part, the first at %s",
                      wide64(capacity.lostBelowFake),
                      bytesText(capacity.firstLostOffset, base).text);
    else if (capacity.verdict == CapacityVerdict::DAMAGED && capacity.blocksLost != 0)
        FormatBounded(lost, std::size(lost), L", %I64u lost", wide64(capacity.blocksLost));
    wchar_t unreadable[48] = L"";
    if (capacity.blocksUnreadable != 0)
        FormatBounded(unreadable, std::size(unreadable), L", %I64u unreadable",
                      wide64(capacity.blocksUnreadable));
    wchar_t tail[96] = L"";
    if (capacity.verdict == CapacityVerdict::DAMAGED)
        FormatBounded(tail, std::size(tail), L", the first bad at %s",
                      bytesText(capacity.firstBadOffset, base).text);
    else if (capacity.verdict == CapacityVerdict::LIKELY_GENUINE)
        CopyBounded(tail, std::size(tail), L"; quick: only a full check writes every block");
    FormatBounded(buffer, n,
                  L"capacity: %s, usable %s of %s claimed (%I64u of %I64u blocks ok%s%s%s)",
                  verdict.text, bytesText(capacity.usableBytes, base).text,
                  bytesText(capacity.claimedBytes, base).text, wide64(capacity.blocksOk),
                  wide64(capacity.blocksWritten), lost, unreadable, tail);
}

void FormatCapacityVerdictText(wchar_t* buffer, size_t n, const CapacityResult& capacity,
                               uint32_t base) {
    switch (capacity.verdict) {
    case CapacityVerdict::GENUINE:
        FormatBounded(buffer, n,
                      L"Capacit\u00e0 autentica: l'unit\u00e0 contiene i %s che dichiara.",
                      bytesText(capacity.claimedBytes, base).text);
        return;
    case CapacityVerdict::LIKELY_GENUINE:
        FormatBounded(buffer, n,
                      L"Capacit\u00e0 probabilmente autentica: nessun segno di capacit\u00e0 "
                      L"falsa nei %I64u blocchi controllati dei %s dichiarati. Solo la verifica "
                      L"completa scrive ogni blocco.",
                      wide64(capacity.blocksWritten), bytesText(capacity.claimedBytes, base).text);
        return;
    case CapacityVerdict::FAKE: {
        wchar_t lost[96] = L"";
        if (capacity.lostBelowFake != 0)
            FormatBounded(
                lost, std::size(lost), L" Blocchi persi sotto quel limite: %I64u (il primo a %s).",
                wide64(capacity.lostBelowFake), bytesText(capacity.firstLostOffset, base).text);
        FormatBounded(buffer, n,
                      L"Capacit\u00e0 falsa: l'unit\u00e0 dichiara %s ma ne contiene solo %s. "
                      L"Ci\u00f2 che si scrive oltre va perso.%s",
                      bytesText(capacity.claimedBytes, base).text,
                      bytesText(capacity.usableBytes, base).text, lost);
        return;
    }
    case CapacityVerdict::DAMAGED: {
        wchar_t unreadable[96] = L"";
        if (capacity.blocksUnreadable != 0)
            FormatBounded(unreadable, std::size(unreadable),
                          L" Errori di lettura segnalati dall'unit\u00e0: %I64u blocchi.",
                          wide64(capacity.blocksUnreadable));
        FormatBounded(
            buffer, n,
            L"Unit\u00e0 danneggiata: %I64u blocchi su %I64u non sono stati riletti "
            L"com'erano stati scritti (il primo a %s).%s",
            wide64(capacity.blocksLost + capacity.blocksOverwritten + capacity.blocksUnreadable),
            wide64(capacity.blocksWritten), bytesText(capacity.firstBadOffset, base).text,
            unreadable);
        return;
    }
    default:
        FormatBounded(buffer, n, L"Verifica non completata: nessun verdetto.");
        return;
    }
}

namespace {

Scaled unitRate(double bytesPerSecond, uint32_t base, bool bits) {
    Scaled scaled{};
    const double value = bytesPerSecond * (bits ? 8 : 1);
    FormatScaled(static_cast<int64_t>(value + 0.5), scaled.text, std::size(scaled.text),
                 bits ? L"b/s" : L"B/s", base);
    return scaled;
}

} // namespace

void FormatSustainLine(wchar_t* buffer, size_t n, const SustainVerdict& verdict, bool complete,
                       uint32_t base, bool bits) {
    const wchar_t* cut = complete ? L"" : L" (the pass did not reach the end)";
    if (!verdict.edgeFound) {
        FormatBounded(buffer, n, L"sustain: no cache edge found; %s throughout%s",
                      unitRate(verdict.fillAverage, base, bits).text, cut);
        return;
    }
    FormatBounded(buffer, n, L"sustain: cache %s at %s, then %s; fill average %s%s",
                  bytesText(static_cast<int64_t>(verdict.cacheBytes), base).text,
                  unitRate(verdict.inCacheRate, base, bits).text,
                  unitRate(verdict.postCacheRate, base, bits).text,
                  unitRate(verdict.fillAverage, base, bits).text, cut);
}
