// What a cell of the profile window says of one row and operation.
#include <gtest/gtest.h>

#include "ui/profile_window.h"

#include <string>

namespace {

ProfileResult resultOf(std::initializer_list<uint64_t> slotBytes, bool timed) {
    ProfileResult result{};
    for (uint64_t bytes : slotBytes)
        result.slots.push_back({bytes, static_cast<uint32_t>(bytes / 4096), 0, 0, 0, 4096, 500});
    if (timed) {
        ClearLatency(result.latency);
        AddLatency(result.latency, 300, false); // 30 us at 10 MHz
    }
    return result;
}

TEST(ProfileCell, ShowsTheRateWithItsSpreadOnceThreeBatchesAreThere) {
    struct Case {
        const char* name;
        ProfileResult result;
        bool inProgress;
        const wchar_t* rate;
        const wchar_t* spread;
        const wchar_t* detail;
    } cases[] = {
        // 990, 1010, 990, 1010 kB per second: 1.0 MB/s, half-width 1.84 %; 120 and 123
        // transfers a slot.
        {"four slots", resultOf({495000, 505000, 495000, 505000}, true), false,
         L"1.0 MB/s", L"\u00b11.8%", L"243 IOPS   p99 30 \u00b5s"},
        {"two slots: no spread", resultOf({495000, 505000}, true), false, L"1.0 MB/s", L"",
         L"243 IOPS   p99 30 \u00b5s"},
        {"still running", resultOf({495000, 505000, 495000, 505000}, true), true, L"1.0 MB/s",
         L"", L"in corso\u2026"},
        // Three batches of one: t(2) = 4.3027 makes the half-width 2.88 %.
        {"nothing timed", resultOf({495000, 505000, 495000}, false), false,
         L"1.0 MB/s", L"\u00b12.9%", L"242 IOPS   p99 \u2014"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t rate[64];
        wchar_t spread[24];
        wchar_t detail[96];
        FormatProfileCell(c.result, c.inProgress, 10000000, rate, std::size(rate), spread,
                          std::size(spread), detail, std::size(detail));
        EXPECT_EQ(std::wstring(rate), c.rate);
        EXPECT_EQ(std::wstring(spread), c.spread);
        EXPECT_EQ(std::wstring(detail), c.detail);
    }
}

} // namespace
