// What a map and a capacity check leave behind: their part of the JSON report, and their
// lines for the results log and the console, as exact text.
#include "output/json_report.h"
#include "output/surface_lines.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr int64_t MB = 1024 * 1024;

// Four buckets of 1 MB read at 1 MB per second (ticks are microseconds); the second read in
// halves, the third slow, the fourth holding 4 KB that could not be read (so both are partial:
// a transfer shorter than a block), and 1 KB of the first read back other than written.
std::shared_ptr<SurfaceMap> fourBuckets() {
    auto map = std::make_shared<SurfaceMap>();
    StartSurfaceMap(*map, 0, 4 * MB, 1 << 20, 1000000);
    AddMapTransfer(*map, 0, 1 << 20, 1000000);
    AddMapTransfer(*map, 1 * MB, 1 << 19, 400000);
    AddMapTransfer(*map, 1 * MB + (1 << 19), 1 << 19, 600000);
    AddMapTransfer(*map, 2 * MB, 1 << 20, 4000000);
    AddMapTransfer(*map, 3 * MB, (1 << 20) - 4096, 1000000);
    AddUnreadable(*map, 4 * MB - 4096, 4096);
    AddMismatched(*map, 512 * 1024, 512);
    AddMismatched(*map, 512 * 1024 + 512, 512);
    map->complete = true;
    map->slowRegions = {{2 * MB, 1 * MB, 262144.0}};
    return map;
}

// The map and the verdict close the document, after the slots.
std::string tail(const std::string& document, const char* from) {
    const size_t at = document.find(from);
    return at == std::string::npos ? std::string() : document.substr(at);
}

TEST(SurfaceReport, TheMapInBytesAndBytesPerSecond) {
    ReportRecord record{};
    record.summary.map = fourBuckets();
    EXPECT_EQ(tail(FormatJsonReport(record), "  \"map\""),
              R"(  "map": {
    "region_offset": 0,
    "region_length": 4194304,
    "complete": true,
    "bucket_bytes": 1048576,
    "buckets": [
      {"offset": 0, "bytes": 1048576, "rate_min": 1048576, "rate_mean": 1048576, "rate_max": 1048576, "latency_max_us": 1000000.000, "errors": 0},
      {"offset": 1048576, "bytes": 1048576, "rate_min": 873813, "rate_mean": 1048576, "rate_max": 1310720, "latency_max_us": 600000.000, "errors": 0, "partial": true},
      {"offset": 2097152, "bytes": 1048576, "rate_min": 262144, "rate_mean": 262144, "rate_max": 262144, "latency_max_us": 4000000.000, "errors": 0},
      {"offset": 3145728, "bytes": 1048576, "rate_min": 1044480, "rate_mean": 1044480, "rate_max": 1044480, "latency_max_us": 1000000.000, "errors": 1, "partial": true}
    ],
    "slow_regions": [
      {"offset": 2097152, "length": 1048576, "rate_mean": 262144}
    ],
    "unreadable_regions": [
      {"offset": 4190208, "length": 4096}
    ],
    "mismatched_regions": [
      {"offset": 524288, "length": 1024}
    ]
  }
}
)");
}

TEST(SurfaceReport, TheVerdictAndNullsWhereThereIsNoFigure) {
    ReportRecord record{};
    auto capacity = std::make_shared<CapacityResult>();
    *capacity = CapacityResult{true, false, CapacityVerdict::FAKE, 64 * MB, 16 * MB, 1024, 254, 767,
                               2, 16 * MB, 1024, 1, 1, 8 * MB};
    record.summary.capacity = capacity;
    EXPECT_EQ(tail(FormatJsonReport(record), "  \"capacity\""),
              R"(  "capacity": {
    "mode": "quick",
    "verdict": "fake",
    "claimed_bytes": 67108864,
    "usable_bytes": 16777216,
    "blocks_written": 1024,
    "blocks_read": 1024,
    "blocks_ok": 254,
    "blocks_overwritten": 767,
    "blocks_lost": 2,
    "blocks_unreadable": 1,
    "first_bad_offset": 16777216
  }
}
)");
    *capacity = CapacityResult{true, false, CapacityVerdict::LIKELY_GENUINE, 64 * MB, 64 * MB, 1060,
                               1060, 0, 0, -1, 1060, 0, 0, -1};
    const std::string likely = FormatJsonReport(record);
    EXPECT_NE(likely.find("\"verdict\": \"likely_genuine\""), std::string::npos);
    EXPECT_NE(likely.find("\"first_bad_offset\": null"), std::string::npos);
    // Stopped while writing: nothing read, nothing claimed.
    *capacity = CapacityResult{true, true, CapacityVerdict::NONE, 64 * MB, -1, 10, 0, 0, 0, -1,
                               0, 0, 0, -1};
    const std::string stopped = FormatJsonReport(record);
    EXPECT_NE(stopped.find("\"mode\": \"full\""), std::string::npos);
    EXPECT_NE(stopped.find("\"verdict\": \"none\""), std::string::npos);
    EXPECT_NE(stopped.find("\"usable_bytes\": null"), std::string::npos);
    EXPECT_NE(stopped.find("\"first_bad_offset\": null"), std::string::npos);
    EXPECT_NE(stopped.find("\"blocks_read\": 0,"), std::string::npos);
    EXPECT_NE(stopped.find("\"format_version\": 2,"), std::string::npos);
    // A plain test has neither.
    EXPECT_EQ(FormatJsonReport(ReportRecord{}).find("\"map\""), std::string::npos);
    EXPECT_EQ(FormatJsonReport(ReportRecord{}).find("\"capacity\""), std::string::npos);
}

TEST(SurfaceLines, RegionsMapAndVerdictInTheWindowsUnit) {
    const std::shared_ptr<SurfaceMap> map = fourBuckets();
    wchar_t line[256];
    FormatSlowRegionLine(line, std::size(line), map->slowRegions[0], 1024);
    EXPECT_STREQ(line, L"slow region at 2.0 MB (byte 2097152), 1024.0 KB long: 256.0 KB/s");
    FormatUnreadableRegionLine(line, std::size(line), map->unreadableRegions[0], 1000);
    EXPECT_STREQ(line, L"unreadable region at 4.2 mB (byte 4190208), 4.1 kB long");
    FormatMismatchedRegionLine(line, std::size(line), map->mismatchedRegions[0], 1024);
    EXPECT_STREQ(line, L"mismatched region at 512.0 KB (byte 524288), 1024.0 B long: read back, "
                       L"not as written");
    FormatMapLine(line, std::size(line), *map, 1024);
    EXPECT_STREQ(line, L"map: 4 buckets of 1024.0 KB, 1 slow region, 1 unreadable region, "
                       L"1 mismatched region");
    // A map that did not verify says what it always said.
    map->mismatchedRegions.clear();
    FormatMapLine(line, std::size(line), *map, 1024);
    EXPECT_STREQ(line, L"map: 4 buckets of 1024.0 KB, 1 slow region, 1 unreadable region");
    map->complete = false;
    map->slowRegions.clear();
    FormatMapLine(line, std::size(line), *map, 1024);
    EXPECT_STREQ(line, L"map: 4 buckets of 1024.0 KB (the pass did not reach the end), 0 slow "
                       L"regions, 1 unreadable region");

    struct Case {
        CapacityResult result;
        const wchar_t* line;
        const wchar_t* box;
    };
    const Case cases[] = {
        {{true, false, CapacityVerdict::GENUINE, 64 * MB, 64 * MB, 1024, 1024, 0, 0, -1, 1024, 0, 0,
          -1},
         L"capacity: genuine, usable 64.0 MB of 64.0 MB claimed (1024 of 1024 blocks ok)",
         L"Capacit\u00e0 autentica: l'unit\u00e0 contiene i 64.0 MB che dichiara."},
        {{true, false, CapacityVerdict::LIKELY_GENUINE, 64LL << 30, 64LL << 30, 1060, 1060, 0, 0,
          -1, 1060, 0, 0, -1},
         L"capacity: likely_genuine, usable 64.0 GB of 64.0 GB claimed (1060 of 1060 blocks ok; "
         L"quick: only a full check writes every block)",
         L"Capacit\u00e0 probabilmente autentica: nessun segno di capacit\u00e0 falsa nei 1060 "
         L"blocchi controllati dei 64.0 GB dichiarati. Solo la verifica completa scrive ogni "
         L"blocco."},
        {{true, false, CapacityVerdict::FAKE, 64 * MB, 16 * MB, 1024, 256, 768, 0, 16 * MB, 1024, 0,
          0, -1},
         L"capacity: fake, usable 16.0 MB of 64.0 MB claimed (256 of 1024 blocks ok)",
         L"Capacit\u00e0 falsa: l'unit\u00e0 dichiara 64.0 MB ma ne contiene solo 16.0 MB. "
         L"Ci\u00f2 che si scrive oltre va perso."},
        // A block lost below the wrap is named, apart from the fake part.
        {{true, true, CapacityVerdict::FAKE, 64 * MB, 16 * MB, 1024, 255, 768, 1, 16 * MB, 1024, 0,
          1, 4 * MB},
         L"capacity: fake, usable 16.0 MB of 64.0 MB claimed (255 of 1024 blocks ok, 1 lost below "
         L"the fake part, the first at 4.0 MB)",
         L"Capacit\u00e0 falsa: l'unit\u00e0 dichiara 64.0 MB ma ne contiene solo 16.0 MB. "
         L"Ci\u00f2 che si scrive oltre va perso. Blocchi persi sotto quel limite: 1 (il primo a "
         L"4.0 MB)."},
        {{true, true, CapacityVerdict::DAMAGED, 64 * MB, 64 * MB, 1024, 1020, 0, 4, 8 * MB, 1024, 0,
          0, -1},
         L"capacity: damaged, usable 64.0 MB of 64.0 MB claimed (1020 of 1024 blocks ok, 4 lost, "
         L"the first bad at 8.0 MB)",
         L"Unit\u00e0 danneggiata: 4 blocchi su 1024 non sono stati riletti com'erano stati "
         L"scritti (il primo a 8.0 MB)."},
        // Unreadable at the end: damaged, never fake.
        {{true, true, CapacityVerdict::DAMAGED, 64 * MB, 64 * MB, 1024, 1016, 0, 0, 62 * MB, 1024,
          8, 0, -1},
         L"capacity: damaged, usable 64.0 MB of 64.0 MB claimed (1016 of 1024 blocks ok, 8 "
         L"unreadable, the first bad at 62.0 MB)",
         L"Unit\u00e0 danneggiata: 8 blocchi su 1024 non sono stati riletti com'erano stati "
         L"scritti (il primo a 62.0 MB). Errori di lettura segnalati dall'unit\u00e0: 8 "
         L"blocchi."},
        {{true, false, CapacityVerdict::NONE, 64 * MB, -1, 10, 0, 0, 0, -1, 0, 0, 0, -1},
         L"capacity: none (the check did not finish)",
         L"Verifica non completata: nessun verdetto."},
    };
    for (const Case& c : cases) {
        FormatCapacityLine(line, std::size(line), c.result, 1024);
        EXPECT_STREQ(line, c.line);
        FormatCapacityVerdictText(line, std::size(line), c.result, 1024);
        EXPECT_STREQ(line, c.box);
    }
}

} // namespace
