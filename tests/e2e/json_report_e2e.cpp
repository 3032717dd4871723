// The JSON report of a real test: /j - gives a document and nothing else, whose slots add up
// to its totals and whose mean is the mean of the log's result lines; a report that cannot be
// written leaves no file behind and fails the run.
#include "e2e_support.h"
#include "json_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The kilobytes per second of every result line of a results log.
std::vector<uint64_t> loggedRates(const std::wstring& log) {
    std::vector<uint64_t> rates;
    const std::string text = fileBytes(log);
    const std::string mark = "risultato: ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        rates.push_back(std::stoull(text.substr(at + mark.size())));
    return rates;
}

// numerator / denominator as the report writes a mean: three decimals, rounded half up.
std::string threeDecimals(uint64_t numerator, uint64_t denominator) {
    const uint64_t thousandths = (numerator * 1000 + denominator / 2) / denominator;
    char text[48];
    snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(thousandths / 1000),
             static_cast<unsigned long long>(thousandths % 1000));
    return text;
}

TEST(JsonReader, AcceptsOnlyWholeStrictDocuments) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"{}", true},
        {" {\"a\": [1, -2.5e3, true, null, \"\\u00e8\\ud83d\\ude00\"]}\n", true},
        {"{} {}", false},
        {"{\"a\": 01}", false},
        {"{\"a\": 1,}", false},
        {"[\"\\ud83d\"]", false},
        {"[\"tab\there\"]", false},
        {"[\"\xc3\xa8\"]", false}, // raw UTF-8: the program's documents are ASCII
        {"", false},
    };
    for (const Case& c : cases) {
        JsonValue value;
        EXPECT_EQ(JsonReader::parse(c.text, &value), c.valid) << c.text;
    }
}

TEST(JsonReport, StandardOutputHoldsOneDocumentThatAddsUp) {
    TempDir dir;
    // Quotes cannot be in a Windows name; a space, a backslash and letters outside ASCII can.
    const std::wstring data = dir.file(L"d\u00e0ti \u0416\u00e9.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(8 << 20, 3)));
    const std::wstring log = dir.file(L"log.txt");
    const std::wstring out = dir.file(L"out.json");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /b 64 /t 3 -j - /l " + quotedArg(log) + L" /x",
                   out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));

    const std::string document = fileBytes(out);
    JsonValue report;
    ASSERT_TRUE(JsonReader::parse(document, &report)) << document;
    EXPECT_EQ(document.find("average"), std::string::npos);
    EXPECT_NE(document.substr(0, 3), "\xEF\xBB\xBF");

    EXPECT_EQ(report["format_version"].integer(), 2u);
    const JsonValue& settings = report["settings"];
    EXPECT_EQ(settings["target"].text, data);
    EXPECT_EQ(settings["target_kind"].text, L"file");
    EXPECT_EQ(settings["target_size"].integer(), 8u << 20);
    EXPECT_EQ(settings["block_size"].integer(), 65536u);
    EXPECT_EQ(settings["duration_s"].integer(), 3u);

    const JsonValue& results = report["results"];
    const std::vector<JsonValue>& slots = report["slots"].items;
    // A test of 3 seconds is exactly six whole slots, and ends by itself.
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(results["slots"].integer(), slots.size());
    EXPECT_EQ(results["duration_ms"].integer(), 3000u);
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i]["ms"].integer(), 500u) << i;
        EXPECT_EQ(slots[i]["t_ms"].integer(), 500u * (i + 1)) << i;
    }
    uint64_t bytes = 0, transfers = 0;
    for (const JsonValue& slot : slots) {
        bytes += slot["bytes"].integer();
        transfers += slot["transfers"].integer();
        EXPECT_EQ(slot["bytes"].integer(), slot["transfers"].integer() * 65536);
        EXPECT_EQ(slot["block_size"].integer(), 65536u);
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(results["bytes"].integer(), bytes);
    EXPECT_EQ(results["transfers"].integer(), transfers);
    EXPECT_EQ(results["errors"].integer(), 0u);

    // The log's result lines are the same slots in kilobytes per second.
    const std::vector<uint64_t> rates = loggedRates(log);
    ASSERT_EQ(rates.size(), slots.size());
    uint64_t kilobytesPerSecond = 0;
    for (uint64_t rate : rates)
        kilobytesPerSecond += rate;
    EXPECT_EQ(results["rate_bytes_per_s"]["mean"].number,
              threeDecimals(kilobytesPerSecond * 1024, rates.size()));

    const JsonValue& latency = results["latency_us"];
    EXPECT_EQ(latency["timed_per"].text, L"transfer");
    // Every transfer, or a sample of them once a slot runs more than the limit.
    EXPECT_GT(latency["transfers_timed"].integer(), 0u);
    EXPECT_LE(latency["transfers_timed"].integer(), transfers);
    EXPECT_EQ(latency["max"].kind, JsonValue::NUMBER);
}

// /repeat 3 under Wine: three runs of a second, each with its own seed and two slots; the
// results are the median run's, and the console says how the runs spread before the average.
TEST(JsonReport, ARepeatedTestKeepsEveryRunAndReportsTheMedian) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(16 << 20, 0x5a)));
    const std::wstring out = dir.file(L"out.txt");
    const std::wstring report = dir.file(L"report.json");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /a random /b 4 /t 1 /repeat 3 /j " +
                       quotedArg(report) + L" /x",
                   out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << fileBytes(out);
    const std::wstring said = fileText(out);
    EXPECT_EQ(said.find(L"repeats: 3, median "), 0u) << narrow(said);
    EXPECT_NE(said.find(L"\r\naverage: "), std::wstring::npos) << narrow(said);

    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(fileBytes(report), &json)) << fileBytes(report);
    const std::vector<JsonValue>& repeats = json["repeats"].items;
    ASSERT_EQ(repeats.size(), 3u);
    std::vector<uint64_t> bytes;
    for (const JsonValue& repeat : repeats) {
        EXPECT_EQ(repeat["slots"].items.size(), 2u);
        EXPECT_EQ(repeat["results"]["errors"].integer(), 0u);
        bytes.push_back(repeat["results"]["bytes"].integer());
    }
    EXPECT_NE(repeats[0]["random_seed"].integer(), repeats[1]["random_seed"].integer());
    EXPECT_EQ(repeats[0]["random_seed"].integer(), json["settings"]["random_seed"].integer());
    std::vector<uint64_t> sorted = bytes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(json["results"]["bytes"].integer(), sorted[1]) << "the median run, never the best";
}

// The sweep of a 256 KiB file under Wine: every size from 512 B to 256 KB, one line each, and
// the same points in the report, with no results and no slots of their own.
TEST(JsonReport, ASweepGivesALineAndAPointForEverySize) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(256 << 10, 0x5a)));
    const std::wstring out = dir.file(L"out.txt");
    const std::wstring report = dir.file(L"report.json");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /sweep /t 1 /j " + quotedArg(report) + L" /x",
                   out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << fileBytes(out);
    const std::wstring said = fileText(out);
    const wchar_t* sizes[] = {L"512 B", L"1 KB", L"2 KB", L"4 KB", L"8 KB",
                              L"16 KB", L"32 KB", L"64 KB", L"128 KB", L"256 KB"};
    size_t at = 0;
    for (const wchar_t* size : sizes) {
        const std::wstring line = L"sweep " + std::wstring(size) + L" read: ";
        EXPECT_EQ(said.find(line, at), at) << narrow(said);
        at = said.find(L"\r\n", at) + 2;
    }
    EXPECT_EQ(at, said.size()) << narrow(said);

    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(fileBytes(report), &json)) << fileBytes(report);
    EXPECT_EQ(json["results"].kind, JsonValue::NUL);
    EXPECT_EQ(json["slots"].kind, JsonValue::NUL);
    const std::vector<JsonValue>& points = json["sweep"].items;
    ASSERT_EQ(points.size(), std::size(sizes));
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i]["block_size"].integer(), 512u << i);
        EXPECT_EQ(points[i]["operation"].text, L"read");
        EXPECT_EQ(points[i]["errors"].integer(), 0u);
        EXPECT_GT(points[i]["rate_bytes_per_s"]["mean"].number.size(), 0u);
        EXPECT_EQ(points[i]["n_batches"].integer(), 2u) << "a second: two slots";
    }
}

// 1 GiB in flight (16 streams, 64 deep, 1 MiB blocks), each transfer done inside its call as
// under Wine: the test still posts its two slots on time, each counting what ended in it.
TEST(JsonReport, ADeepQueueCountsEveryTransferInTwoSlotsOfOneSecond) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(64 << 20, 0x5a)));
    const std::wstring out = dir.file(L"out.json");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /q 64 /b 1024 /p 16 /t 1 /x /j -", out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << fileBytes(out);
    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(fileBytes(out), &json)) << fileBytes(out);
    EXPECT_EQ(json["settings"]["queue_depth"].integer(), 64u);
    const std::vector<JsonValue>& slots = json["slots"].items;
    ASSERT_EQ(slots.size(), 2u);
    uint64_t transfers = 0;
    for (const JsonValue& slot : slots) {
        EXPECT_EQ(slot["ms"].integer(), 500u);
        EXPECT_GT(slot["transfers"].integer(), 1u) << "what ended in the slot counts in it";
        transfers += slot["transfers"].integer();
    }
    EXPECT_EQ(json["results"]["transfers"].integer(), transfers);
    EXPECT_EQ(json["results"]["bytes"].integer(), transfers << 20);
    EXPECT_EQ(json["results"]["errors"].integer(), 0u);
}

TEST(JsonReport, AFileIsReplacedAndAnUnwritableOneLeavesNothing) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(4 << 20, 3)));
    const std::wstring report = dir.file(L"r\u00e9port.json");
    ASSERT_TRUE(writeFileBytes(report, std::vector<uint8_t>(100000, 'x')));
    {
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(),
                       L"/r /z " + quotedArg(data) + L" /t 1 /j " + quotedArg(report) + L" /x",
                       out);
        ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));
        JsonValue value;
        EXPECT_TRUE(JsonReader::parse(fileBytes(report), &value));
        EXPECT_EQ(fileText(out).rfind(L"average: ", 0), 0u) << narrow(fileText(out));
    }
    // A missing folder, and a folder where the file should be.
    for (const std::wstring& path : {dir.file(L"missing\\report.json"), dir.path()}) {
        const std::wstring out = dir.file(L"out2.txt");
        ProgramRun run(quorvaneExe(),
                       L"/r /z " + quotedArg(data) + L" /t 1 /j " + quotedArg(path) + L" /x", out);
        EXPECT_EQ(1, run.waitForExit(TEST_TIMEOUT)) << narrow(path);
        const std::wstring said = fileText(out);
        EXPECT_EQ(said.find(L"The JSON report could not be written\r\naverage: "), 0u)
            << narrow(said);
        EXPECT_FALSE(fileExists(dir.file(L"missing")));
        EXPECT_FALSE(fileExists(dir.path() + L".qvtmp"));
    }
    // The target itself: refused before anything runs.
    {
        const std::wstring out = dir.file(L"out3.txt");
        ProgramRun run(quorvaneExe(),
                       L"/r /z " + quotedArg(data) + L" /t 1 /j " + quotedArg(data) + L" /x", out);
        EXPECT_EQ(2, run.waitForExit(TEST_TIMEOUT));
        EXPECT_EQ(fileText(out), L"The JSON report cannot be the file under test\r\n");
        EXPECT_EQ(readFileBytes(data), std::vector<uint8_t>(4 << 20, 3));
    }
}

} // namespace
