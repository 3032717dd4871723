// The end-of-run writer: the lines a map and a capacity check leave in the results log and on
// a script's console, the stop line, the average line and the report's cache warning, as
// exact text.
#include "output/run_end.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// 1,048,576 bytes, the binary megabyte used for offsets and sizes below.
constexpr int64_t MIB = 1024 * 1024;

// Records each log line with its kind, and each console line, in order, so a test can compare the
// exact sequence of both.
class RecordingSink : public RunEndSink {
  public:
    std::vector<std::pair<LogKind, std::wstring>> log;
    std::vector<std::wstring> script;
    void logLine(LogKind kind, const wchar_t* line) override { log.emplace_back(kind, line); }
    void scriptLine(const wchar_t* text) override { script.emplace_back(text); }
};

// Builds a present surface map; the buckets are default-constructed, since only their count
// appears in the summary line.
std::shared_ptr<SurfaceMap> mapOf(size_t buckets, int64_t bucketBytes, bool complete,
                                  std::vector<MapRegion> slow, std::vector<MapRegion> unreadable,
                                  std::vector<MapRegion> mismatched) {
    auto map = std::make_shared<SurfaceMap>();
    map->present = true;
    map->buckets.resize(buckets);
    map->bucketBytes = bucketBytes;
    map->complete = complete;
    map->slowRegions = std::move(slow);
    map->unreadableRegions = std::move(unreadable);
    map->mismatchedRegions = std::move(mismatched);
    return map;
}

// The first bad and first lost offsets start at -1; cases that leave them unset expect no "first
// at" clause in the capacity line.
std::shared_ptr<CapacityResult> capacityOf(CapacityVerdict verdict) {
    auto capacity = std::make_shared<CapacityResult>();
    capacity->present = true;
    capacity->verdict = verdict;
    capacity->firstBadOffset = -1;
    capacity->firstLostOffset = -1;
    return capacity;
}

// The log must receive the same lines as the console, in the same order, each of kind Surface and
// ended with CR LF.
TEST(WriteSurfaceEnd, EveryRegionThenTheMapThenTheVerdictInTheLogAndOnTheConsole) {
    struct Case {
        const char* name;
        RunSummary summary;
        uint32_t base;
        std::vector<std::wstring> lines; // as the console shows them
    };
    std::vector<Case> cases;
    {
        RunSummary s{};
        // Regions are given as offset, length and rate; 300,000 bytes a second over 1024 is
        // 292.97, printed as 293.0 KB/s, and 5 × 1024 MiB is byte 5368709120, printed as 5.0 GB.
        s.map = mapOf(3, 2 * MIB, false,
                      {{3 * MIB, 2 * MIB, 1.5 * MIB}, {7 * MIB, 512 * 1024, 300000.0}},
                      {{10 * MIB, 512, 0.0}}, {{5 * 1024 * MIB, 4096, 0.0}});
        // The region lines come by kind, slow then unreadable then mismatched, not by offset: the
        // mismatched region at 5 GB follows the one at 10 MB.
        cases.push_back({"a map of every kind of region, its pass cut short",
                         s,
                         1024,
                         {L"slow region at 3.0 MB (byte 3145728), 2.0 MB long: 1.5 MB/s",
                          L"slow region at 7.0 MB (byte 7340032), 512.0 KB long: 293.0 KB/s",
                          L"unreadable region at 10.0 MB (byte 10485760), 512.0 B long",
                          L"mismatched region at 5.0 GB (byte 5368709120), 4.0 KB long: read "
                          L"back, not as written",
                          L"map: 3 buckets of 2.0 MB (the pass did not reach the end), 2 slow "
                          L"regions, 1 unreadable region, 1 mismatched region"}});
    }
    {
        RunSummary s{};
        // With no regions there are no region lines, and the summary gives zero counts for slow
        // and unreadable but leaves out mismatched.
        s.map = mapOf(1000, 2 * MIB, true, {}, {}, {});
        cases.push_back({"a clean map",
                         s,
                         1024,
                         {L"map: 1000 buckets of 2.0 MB, 0 slow regions, 0 unreadable regions"}});
    }
    {
        RunSummary s{};
        // With base 1000, byte 3000000 is 3000000 / 1000 / 1000 = 3.0 in the unit the expected
        // text shows.
        s.map = mapOf(500, 2000000, true, {{3000000, 2000000, 1500000.0}}, {}, {});
        cases.push_back({"a map in the window's decimal unit",
                         s,
                         1000,
                         {L"slow region at 3.0 mB (byte 3000000), 2.0 mB long: 1.5 mB/s",
                          L"map: 500 buckets of 2.0 mB, 1 slow region, 0 unreadable regions"}});
    }
    {
        RunSummary s{};
        // Usable 16 MiB of 64 MiB claimed; two lost blocks, the first at 3 MiB, add the clause
        // about blocks lost below the fake part.
        auto capacity = capacityOf(CapacityVerdict::FAKE);
        capacity->claimedBytes = 64 * MIB;
        capacity->usableBytes = 16 * MIB;
        capacity->blocksWritten = 1024;
        capacity->blocksOk = 256;
        capacity->firstBadOffset = 16 * MIB;
        capacity->lostBelowFake = 2;
        capacity->firstLostOffset = 3 * MIB;
        s.capacity = capacity;
        cases.push_back({"a fake drive that also lost blocks",
                         s,
                         1024,
                         {L"capacity: fake, usable 16.0 MB of 64.0 MB claimed (256 of 1024 "
                          L"blocks ok, 2 lost below the fake part, the first at 3.0 MB)"}});
    }
    {
        RunSummary s{};
        auto capacity = capacityOf(CapacityVerdict::DAMAGED);
        // Lost and unreadable counts each get their own clause, and the first bad offset 8000000
        // prints as 8.0 at base 1000.
        capacity->claimedBytes = 64000000;
        capacity->usableBytes = 64000000;
        capacity->blocksWritten = 1024;
        capacity->blocksOk = 1000;
        capacity->blocksLost = 20;
        capacity->blocksUnreadable = 4;
        capacity->firstBadOffset = 8000000;
        s.capacity = capacity;
        cases.push_back({"a damaged drive, in the decimal unit",
                         s,
                         1000,
                         {L"capacity: damaged, usable 64.0 mB of 64.0 mB claimed (1000 of 1024 "
                          L"blocks ok, 20 lost, 4 unreadable, the first bad at 8.0 mB)"}});
    }
    {
        RunSummary s{};
        // The verdict is printed by its lower-case name with the underscore, and the quick note
        // follows the block counts.
        auto capacity = capacityOf(CapacityVerdict::LIKELY_GENUINE);
        capacity->claimedBytes = 64 * 1024 * MIB;
        capacity->usableBytes = 64 * 1024 * MIB;
        capacity->blocksWritten = 1060;
        capacity->blocksOk = 1060;
        s.capacity = capacity;
        cases.push_back({"a quick check that found nothing wrong",
                         s,
                         1024,
                         {L"capacity: likely_genuine, usable 64.0 GB of 64.0 GB claimed (1060 of "
                          L"1060 blocks ok; quick: only a full check writes every block)"}});
    }
    {
        RunSummary s{};
        // A NONE verdict prints only that the check did not finish; the other counts are not
        // shown.
        s.capacity = capacityOf(CapacityVerdict::NONE);
        cases.push_back({"a check that did not finish",
                         s,
                         1024,
                         {L"capacity: none (the check did not finish)"}});
    }
    {
        RunSummary s{};
        // The expected text keeps a 1024-byte length in bytes at base 1024, while 4096 bytes are
        // shown as 4.0 KB.
        s.map = mapOf(2, 2 * MIB, true, {}, {{0, 1024, 0.0}}, {});
        auto capacity = capacityOf(CapacityVerdict::GENUINE);
        capacity->claimedBytes = 4 * MIB;
        capacity->usableBytes = 4 * MIB;
        capacity->blocksWritten = 16;
        capacity->blocksOk = 16;
        s.capacity = capacity;
        cases.push_back({"a map and a verdict: the map first",
                         s,
                         1024,
                         {L"unreadable region at 0.0 B (byte 0), 1024.0 B long",
                          L"map: 2 buckets of 2.0 MB, 0 slow regions, 1 unreadable region",
                          L"capacity: genuine, usable 4.0 MB of 4.0 MB claimed (16 of 16 blocks "
                          L"ok)"}});
    }
    // An empty summary, with neither a map nor a capacity result, writes nothing to either sink.
    cases.push_back({"a plain test leaves nothing", RunSummary{}, 1024, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        WriteSurfaceEnd(c.summary, c.base, sink);
        EXPECT_EQ(sink.script, c.lines);
        std::vector<std::pair<LogKind, std::wstring>> logged;
        for (const std::wstring& line : c.lines)
            logged.emplace_back(LogKind::Surface, line + L"\r\n");
        EXPECT_EQ(sink.log, logged);
    }
}

TEST(WriteStopLine, OneLogLineAndNothingOnTheConsole) {
    RecordingSink sink;
    // The time text is passed through verbatim; the fields are tab-separated and the line ends in
    // CR LF.
    WriteStopLine(L"02/01/2026 03:04:05", 7, L"117.7 MB", sink);
    const std::vector<std::pair<LogKind, std::wstring>> logged = {
        {LogKind::Stop, L"[Test Stop 02/01/2026 03:04:05]\terrors: 7\tmedia: 117.7 MB\r\n"}};
    EXPECT_EQ(sink.log, logged);
    EXPECT_TRUE(sink.script.empty());
}

TEST(FormatAverageLine, TheRateAndItsLineEnd) {
    wchar_t line[64];
    // The line is written into the caller's buffer, bounded by the size given.
    FormatAverageLine(line, std::size(line), L"117.7 MB");
    EXPECT_STREQ(line, L"average: 117.7 MB\r\n");
    FormatAverageLine(line, std::size(line), L"0.0 B");
    EXPECT_STREQ(line, L"average: 0.0 B\r\n");
}

// The report of a run on a bus that carries 40,000,000 bytes a second.
ReportRecord reportOnBus(uint64_t busCeiling) {
    // Only the fields the report needs are set: a start time, a counter frequency of one million
    // ticks a second, one stream, a read mode and the bus ceiling.
    ReportRecord report{};
    report.stamp.start = SYSTEMTIME{2026, 1, 0, 2, 3, 4, 5, 0};
    report.stamp.counterFrequency = 1000000;
    report.run.streamCount = 1;
    report.run.modeIndex = MODE_ROW_READ;
    report.device.busCeiling = busCeiling;
    return report;
}

// One transfer moving the given bytes in the given milliseconds.
ReportSlot slotOf(uint64_t bytes, uint32_t ms) {
    ReportSlot slot{};
    slot.bytes = bytes;
    slot.transfers = 1;
    slot.ms = ms;
    return slot;
}

// The exact JSON object the report must carry when a cache is suspected.
constexpr char CACHE_WARNING[] =
    "{\"code\": \"cache_suspected\", \"text\": \"Some slots moved data faster than the device's "
    "bus can carry: those figures came from a cache, not from the device\"}";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character past each match, so overlapping matches are counted too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(ReportDocumentOf, WarnsOfACacheOnlyWhenASlotBeatsTheBus) {
    // At 40,000,000 bytes a second, 500 ms allow 20,000,000 bytes and 250 ms allow 10,000,000; a
    // ceiling of 0 means none is known, and then even 2^40 bytes raise no warning.
    constexpr uint64_t BUS = 40000000; // bytes a second
    struct Case {
        const char* name;
        uint64_t bus;
        std::vector<ReportSlot> slots;
        std::vector<ReportSlot> profileSlots;
        bool warned;
    };
    const Case cases[] = {
        {"every slot at the bus's own rate",
         BUS,
         {slotOf(20000000, 500), slotOf(0, 500)},
         {},
         false},
        {"one byte over it", BUS, {slotOf(20000000, 500), slotOf(20000001, 500)}, {}, true},
        {"a slot cut short, over it for its length", BUS, {slotOf(10000001, 250)}, {}, true},
        {"a slot cut short, within it", BUS, {slotOf(10000000, 250)}, {}, false},
        {"a slot that does not say how long it ran counts as whole",
         BUS,
         {slotOf(20000001, 0)},
         {},
         true},
        {"no ceiling known", 0, {slotOf(uint64_t{1} << 40, 500)}, {}, false},
        {"a profile's row over it", BUS, {}, {slotOf(20000001, 500)}, true},
        {"a profile within it", BUS, {}, {slotOf(20000000, 500)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportRecord report = reportOnBus(c.bus);
        report.slots = c.slots;
        // A profile run's rows are checked as well: one row over the ceiling is enough to warn.
        if (!c.profileSlots.empty()) {
            report.profileRun = true;
            ProfileResult row{};
            row.slots = c.profileSlots;
            report.profile.push_back(row);
        }
        const std::string document = ReportDocumentOf(report);
        EXPECT_EQ(occurrences(document, CACHE_WARNING), c.warned ? 1u : 0u) << document;
        // Counting the code alone also shows no other warning carries it.
        EXPECT_EQ(occurrences(document, "cache_suspected"), c.warned ? 1u : 0u);
    }
}

// A warning said during the run stays first; the cache's comes after it.
TEST(ReportDocumentOf, TheCacheWarningFollowsThoseSaidBefore) {
    ReportRecord report = reportOnBus(40000000);
    // 30,000,000 bytes in 500 ms exceed the 20,000,000 the bus allows, so the cache warning is
    // raised after the warning already present.
    report.slots = {slotOf(30000000, 500)};
    report.warnings.push_back({"compressed", L"said before"});
    const std::string document = ReportDocumentOf(report);
    const size_t before = document.find("{\"code\": \"compressed\", \"text\": \"said before\"}");
    const size_t cache = document.find(CACHE_WARNING);
    ASSERT_NE(before, std::string::npos) << document;
    ASSERT_NE(cache, std::string::npos) << document;
    EXPECT_LT(before, cache);
}

} // namespace
