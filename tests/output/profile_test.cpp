// The disk profile's outputs: the console and log line of each row and operation, and the
// report of a profile run, with its rows in place of one run's results.
#include "output/json_report.h"
#include "output/profile.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t FREQUENCY = 10000000; // 0.1 us per tick

ProfileResult resultOf(uint32_t row, bool write, std::vector<ReportSlot> slots,
                       uint64_t latencyTicks) {
    ProfileResult result{};
    result.row = row;
    result.write = write;
    result.queueDepth = PROFILE_ROWS[row].queueDepth;
    result.slots = std::move(slots);
    ClearLatency(result.latency);
    for (int i = 0; i < 100; ++i)
        AddLatency(result.latency, latencyTicks, false);
    return result;
}

TEST(ProfileLine, SaysRateIopsAndP99OfEachRowAndOperation) {
    struct Case {
        ProfileResult result;
        const wchar_t* line;
    };
    const Case cases[] = {
        // 216,150,016 bytes and 52,771 transfers of 4 KiB in 500 ms; p99 in the 6,144..7,168
        // tick bucket, whose top is above the largest value seen: that value, 700 us.
        {resultOf(2, false, {{216150016, 52771, 0, 0, 0, 4096, 500}}, 7000),
         L"RND4K Q32T1 read: 432.3 MB/s 105542 IOPS p99 700 us"},
        // Two slots, one cut short: the rate is over the time they ran.
        {resultOf(0, true, {{500000000, 477, 0, 0, 0, 1048576, 500}, {100000000, 95, 0, 0, 0, 1048576, 100}},
                  80000),
         L"SEQ1M Q8T1 write: 1000.0 MB/s 953 IOPS p99 8000 us"},
        // Stopped in its warm-up: what was timed there was not counted, so no latency is.
        {resultOf(3, false, {}, 7000), L"RND4K Q1T1 read: 0.0 MB/s 0 IOPS p99 none"},
        {resultOf(3, false, {{0, 0, 0, 0, 3, 4096, 500}}, 7000),
         L"RND4K Q1T1 read: 0.0 MB/s 0 IOPS p99 none"},
    };
    for (const Case& c : cases) {
        wchar_t line[160];
        FormatProfileLine(line, 160, c.result, FREQUENCY);
        EXPECT_STREQ(line, c.line);
    }
    ProfileResult small = resultOf(1, true, {}, 0);
    small.tooSmall = true;
    wchar_t line[160];
    FormatProfileLine(line, 160, small, FREQUENCY);
    EXPECT_STREQ(line, L"SEQ1M Q1T1 write: the target is smaller than one block, nothing measured");
}

TEST(ProfileSteps, EveryRowInOrderEachWrittenFirstWhenWriting) {
    const std::vector<ProfileStep> reading = ProfileSteps(false);
    ASSERT_EQ(reading.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reading[i].row, i);
        EXPECT_FALSE(reading[i].write);
    }
    const std::vector<ProfileStep> writing = ProfileSteps(true);
    ASSERT_EQ(writing.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(writing[i].row, i / 2);
        EXPECT_EQ(writing[i].write, i % 2 == 0);
    }
    EXPECT_STREQ(PROFILE_ROWS[0].name, L"SEQ1M Q8T1");
    EXPECT_STREQ(PROFILE_ROWS[1].name, L"SEQ1M Q1T1");
    EXPECT_STREQ(PROFILE_ROWS[2].name, L"RND4K Q32T1");
    EXPECT_STREQ(PROFILE_ROWS[3].name, L"RND4K Q1T1");
}

TEST(JsonReport, AProfileRunGivesItsRowsInPlaceOfResultsAndSlots) {
    ReportRecord record{};
    record.stamp.counterFrequency = FREQUENCY;
    CopyBounded(record.run.targetPath, TARGET_PATH_UNITS, L"C:\\p.bin");
    record.profileRun = true;
    record.profile = {resultOf(2, false,
                               {{4096000, 1000, 0, 0, 0, 4096, 500}, {2048000, 500, 0, 0, 0, 4096, 500}},
                               1000)};
    record.profile[0].errors = 2;
    record.warnings.push_back({"queue_depth_lowered", L"Depth \"64\" lowered"});
    const std::string document = FormatJsonReport(record);
    for (const char* part : {
             "\"results\": null,",
             "\"slots\": null,",
             "\"warnings\": [\n    {\"code\": \"queue_depth_lowered\", \"text\": \"Depth \\\"64\\\" lowered\"}\n  ],",
             "\"name\": \"RND4K Q32T1\",",
             "\"operation\": \"read\",",
             "\"access\": \"random\",",
             "\"block_size\": 4096,",
             "\"queue_depth\": 32,",
             "\"streams\": 1,",
             "\"duration_ms\": 1000,",
             "\"bytes\": 6144000,",
             "\"transfers\": 1500,",
             "\"errors\": 2,",
             "\"mean\": 6144000.000,",
             "\"min\": 4096000,",
             "\"max\": 8192000,",
             "\"stddev\": 2048000.000",
             "\"mean\": 1500.000,",
             "\"p99\": 100.000,",
         })
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
    EXPECT_EQ(document.find("\"slot_ms\""), std::string::npos);
}

// A row stopped in its warm-up, or one whose transfers all failed, counted nothing: its
// latency is null, not the figures of transfers that do not count.
TEST(JsonReport, ARowThatCountedNoTransferHasNoLatency) {
    ReportRecord record{};
    record.stamp.counterFrequency = FREQUENCY;
    CopyBounded(record.run.targetPath, TARGET_PATH_UNITS, L"C:\\p.bin");
    record.profileRun = true;
    record.profile = {resultOf(2, false, {}, 1000),
                      resultOf(3, false, {{0, 0, 0, 0, 4, 4096, 500}}, 1000)};
    const std::string document = FormatJsonReport(record);
    const std::string nulls = "\"latency_us\": {\n        \"p50\": null,\n        \"p90\": null,\n"
                              "        \"p99\": null,\n        \"p99_9\": null,\n        \"max\": null\n";
    const size_t first = document.find(nulls);
    EXPECT_NE(first, std::string::npos) << document;
    EXPECT_NE(document.find(nulls, first + 1), std::string::npos) << document;
    EXPECT_EQ(document.find("\"p99\": 100.000"), std::string::npos) << document;
}

} // namespace
