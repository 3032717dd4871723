// The JSON report: the exact document of a fixed test, the escaping of paths, and the file
// writing that leaves nothing half-written behind.
#include "output/json_report.h"

#include "common/text.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ReportRecord fixedRecord() {
    ReportRecord record{};
    record.stamp.start = SYSTEMTIME{2026, 3, 0, 5, 14, 7, 9, 0};
    record.stamp.utcOffsetMinutes = 60;
    record.stamp.programVersion = 0x0001000200030004ull;
    record.stamp.counterFrequency = 10000000; // 0.1 us per tick
    CopyBounded(record.run.targetPath, TARGET_PATH_UNITS, L"C:\\data\\test.bin");
    record.run.modeIndex = 0;
    record.run.blockSize = 0; // Auto
    record.summary.blockSize = 131072;
    record.run.streamCount = 1;
    record.run.startPercent = 10;
    record.run.durationSeconds = 2;
    record.autoBlockSize = true;
    record.autoSizes = {65536, 32768, 65536, 131072};
    record.summary.targetSize = 67108864;
    record.summary.sectorSize = 512;
    record.summary.startPosition = 6710784;
    record.summary.errors = 1;
    record.slots = {
        {1048576, 16, 11, 7759360, 0, 65536, 500},
        {0, 0, 11, 7759360, 1, 65536, 500},
        {2097152, 64, 14, 9856512, 1, 32768, 500},
        {3145728, 24, 19, 13002240, 1, 131072, 500},
    };
    ClearLatency(record.summary.latency);
    for (int i = 0; i < 100; ++i)
        AddLatency(record.summary.latency, 1000, false); // 100 us
    AddLatency(record.summary.latency, 50000, false);    // 5 ms
    return record;
}

TEST(JsonReport, FixedTestGivesExactDocument) {
    const char* expected = R"({
  "format": "quorvane-report",
  "format_version": 2,
  "program_version": "1.2.3.4",
  "start_time": "2026-03-05T14:07:09+01:00",
  "settings": {
    "target": "C:\\data\\test.bin",
    "target_kind": "file",
    "target_size": 67108864,
    "sector_size": 512,
    "mode": "read",
    "block_size": 131072,
    "block_size_auto": true,
    "auto_block_sizes": [
      65536,
      32768,
      65536,
      131072
    ],
    "streams": 1,
    "burst": false,
    "start_percent": 10,
    "start_position": 6710784,
    "write_zeros": false,
    "duration_s": 2,
    "access": "sequential",
    "queue_depth": 1,
    "random_seed": 0
  },
  "device": {
    "vendor": null,
    "model": null,
    "serial": null,
    "firmware": null,
    "bus": null,
    "removable": null,
    "logical_sector_size": null,
    "physical_sector_size": null
  },
  "warnings": [],
  "results": {
    "slot_ms": 500,
    "slots": 4,
    "duration_ms": 2000,
    "bytes": 6291456,
    "transfers": 104,
    "errors": 1,
    "rate_bytes_per_s": {
      "mean": 3145728.000,
      "min": 0,
      "max": 6291456,
      "stddev": 2344687.216,
      "ci95_low": 0.000,
      "ci95_high": 7453761.322,
      "n_batches": 4
    },
    "iops": {
      "mean": 52.000,
      "min": 0,
      "max": 128,
      "stddev": 47.159,
      "ci95_low": 0.000,
      "ci95_high": 138.649,
      "n_batches": 4
    },
    "latency_us": {
      "timed_per": "transfer",
      "transfers_timed": 101,
      "transfers_timed_per_cycle": 0,
      "timed_per_slot_limit": 16384,
      "counter_hz": 10000000,
      "bucket_width_percent": 25,
      "p50": 102.300,
      "p90": 102.300,
      "p99": 102.300,
      "p99_9": 5000.000,
      "max": 5000.000
    }
  },
  "slots": [
    {"t_ms": 500, "ms": 500, "bytes": 1048576, "transfers": 16, "percent": 11, "position": 7759360, "errors": 0, "block_size": 65536},
    {"t_ms": 1000, "ms": 500, "bytes": 0, "transfers": 0, "percent": 11, "position": 7759360, "errors": 1, "block_size": 65536},
    {"t_ms": 1500, "ms": 500, "bytes": 2097152, "transfers": 64, "percent": 14, "position": 9856512, "errors": 0, "block_size": 32768},
    {"t_ms": 2000, "ms": 500, "bytes": 3145728, "transfers": 24, "percent": 19, "position": 13002240, "errors": 0, "block_size": 131072}
  ],
  "repeats": null
}
)";
    EXPECT_EQ(FormatJsonReport(fixedRecord()), expected);
}

// The device as the system described it, and the slots that ran faster than its bus can
// carry: only those are marked.
TEST(JsonReport, TheDeviceAndSlotsBeyondItsBus) {
    ReportRecord record = fixedRecord();
    record.device.vendor = "ACME \"Q\"";
    record.device.model = "Stick";
    record.device.bus = "usb";
    record.device.removable = 1;
    record.device.logicalSectorSize = 512;
    record.device.physicalSectorSize = 4096;
    record.device.busCeiling = 5000000; // between the third slot's rate and the fourth's
    const std::string document = FormatJsonReport(record);
    EXPECT_NE(document.find(R"("vendor": "ACME \"Q\"",
    "model": "Stick",
    "serial": null,
    "firmware": null,
    "bus": "usb",
    "removable": true,
    "logical_sector_size": 512,
    "physical_sector_size": 4096)"),
              std::string::npos)
        << document;
    const size_t marked = document.find(", \"over_bus_limit\": true}");
    ASSERT_NE(marked, std::string::npos);
    EXPECT_EQ(document.find("over_bus_limit", marked + 20), std::string::npos) << "one slot";
    // The fourth slot, 3 MiB in 500 ms, is the one.
    EXPECT_GT(document.rfind("\"bytes\": 3145728", marked), document.rfind("{\"t_ms\"", marked));
    EXPECT_TRUE(AnySlotOverBusLimit(record));
    record.device.busCeiling = 0; // a bus without a ceiling flags nothing
    EXPECT_FALSE(AnySlotOverBusLimit(record));
    EXPECT_EQ(FormatJsonReport(record).find("over_bus_limit"), std::string::npos);
}

// A slot cut short by Stop counts over the time it ran: its rate is its own, the mean is the
// bytes over the whole time, and the times add up to the slots' real lengths.
TEST(JsonReport, ASlotCutShortCountsOverItsOwnLength) {
    ReportRecord record = fixedRecord();
    record.slots = {
        {1000000, 10, 50, 0, 0, 65536, 500},
        {300000, 3, 60, 0, 0, 65536, 150},
    };
    const std::string document = FormatJsonReport(record);
    for (const char* part :
         {"\"slots\": 2,", "\"duration_ms\": 650,", "\"bytes\": 1300000,",
          "\"mean\": 2000000.000,", "\"min\": 2000000,", "\"max\": 2000000,",
          "\"stddev\": 0.000", "\"mean\": 20.000,", "\"min\": 20,",
          // Two slots are too few batches for an interval.
          "\"ci95_low\": null,\n      \"ci95_high\": null,\n      \"n_batches\": 2",
          "{\"t_ms\": 650, \"ms\": 150, \"bytes\": 300000,"})
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
}

TEST(JsonReport, EmptyTestStillGivesAWholeDocument) {
    ReportRecord record = fixedRecord();
    record.slots.clear();
    record.autoSizes.clear();
    ClearLatency(record.summary.latency);
    const std::string document = FormatJsonReport(record);
    EXPECT_NE(document.find("\"auto_block_sizes\": [],"), std::string::npos) << document;
    EXPECT_NE(document.find("\"slots\": [],\n  \"repeats\": null\n}\n"), std::string::npos)
        << document;
    EXPECT_NE(document.find("\"timed_per\": \"none\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"mean\": 0,"), std::string::npos) << document;
}

// Every transfer failed: the run counted none, and its latency (of the failures) is no figure.
TEST(JsonReport, ARunThatCountedNoTransferHasNoLatency) {
    ReportRecord record = fixedRecord();
    record.slots = {{0, 0, 0, 0, 7, 65536, 500}, {0, 0, 0, 0, 9, 65536, 500}};
    ASSERT_GT(record.summary.latency.total, 0u);
    const std::string document = FormatJsonReport(record);
    for (const char* part : {"\"timed_per\": \"none\"", "\"transfers_timed\": 0,",
                             "\"p50\": null,", "\"p99\": null,", "\"p99_9\": null,",
                             "\"max\": null\n"})
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
}

TEST(JsonReport, StringsEscapeQuotesBackslashesControlsAndNonAscii) {
    struct Case {
        const wchar_t* text;
        const char* json;
    };
    const Case cases[] = {
        {L"", "\"\""},
        {L"C:\\a \"b\"\\c.bin", "\"C:\\\\a \\\"b\\\"\\\\c.bin\""},
        {L"caff\u00e8 \u00e0\u00e9", "\"caff\\u00e8 \\u00e0\\u00e9\""},
        {L"\u0416\u4e2d", "\"\\u0416\\u4e2d\""},
        {L"\U0001F600", "\"\\ud83d\\ude00\""}, // a pair stays a pair
        {L"a\xD800z", "\"a\\ufffdz\""},        // half a pair is no character
        {L"\t\r\n\x1f\x7f", "\"\\u0009\\u000d\\u000a\\u001f\\u007f\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json);
}

TEST(JsonReport, StartTimeOffsetsEitherSideOfUtc) {
    struct Case {
        int32_t minutes;
        const char* text;
    };
    const Case cases[] = {{0, "+00:00"}, {330, "+05:30"}, {-480, "-08:00"}, {-210, "-03:30"}};
    for (const Case& c : cases) {
        ReportRecord record = fixedRecord();
        record.stamp.utcOffsetMinutes = c.minutes;
        const std::string expected =
            std::string("\"start_time\": \"2026-03-05T14:07:09") + c.text + "\"";
        EXPECT_NE(FormatJsonReport(record).find(expected), std::string::npos) << c.text;
    }
}

TEST(JsonReport, PathProblemsLikeTheResultsLog) {
    TempDir dir;
    const std::wstring target = dir.file(L"target.bin");
    ASSERT_TRUE(writeFileBytes(target, {1, 2, 3}));
    struct Case {
        std::wstring path;
        const wchar_t* problem;
    };
    const std::wstring log = dir.file(L"hist.txt");
    ASSERT_TRUE(writeFileBytes(log, {'h'}));
    const Case cases[] = {
        {L"-", nullptr},
        {dir.file(L"report.json"), nullptr},
        {L"\\\\.\\PHYSICALDRIVE0", REPORT_ON_DEVICE_TEXT},
        {L"X:", REPORT_ON_DEVICE_TEXT},
        {L"NUL", REPORT_ON_DEVICE_TEXT},
        {L"AUX:", REPORT_ON_DEVICE_TEXT},
        {dir.file(L"COM1:"), REPORT_ON_DEVICE_TEXT},
        {target, REPORT_ON_TARGET_TEXT},
        {log, REPORT_ON_LOG_TEXT},
        {dir.file(L"HIST.TXT"), REPORT_ON_LOG_TEXT},
        {dir.path() + L"\\.\\hist.txt", REPORT_ON_LOG_TEXT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportPathProblem(c.path.c_str(), target.c_str(), log.c_str()), c.problem)
            << narrow(c.path);
    // A log that does not exist yet is still the same file by its full name.
    const std::wstring newLog = dir.file(L"new.log");
    EXPECT_EQ(ReportPathProblem(dir.file(L"NEW.LOG").c_str(), target.c_str(), newLog.c_str()),
              REPORT_ON_LOG_TEXT);
    EXPECT_EQ(ReportPathProblem(log.c_str(), target.c_str(), L""), nullptr);
}

class ReportFile : public ::testing::Test {
  protected:
    TempDir dir;
    // Nothing else in the folder: no temporary name left behind.
    std::vector<std::wstring> folderNames() {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir.path() + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
};

TEST_F(ReportFile, ReplacesAnOlderFileWithoutAByteOrderMark) {
    const std::wstring path = dir.file(L"r\u00e9port 1.json");
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(5000, 'x')));
    ASSERT_EQ(WriteReportFile(path.c_str(), "{}\n"), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'{', '}', '\n'}));
    EXPECT_EQ(folderNames(), std::vector<std::wstring>{L"r\u00e9port 1.json"});
}

TEST_F(ReportFile, UnwritablePathsFailAndLeaveNothing) {
    const std::wstring folder = dir.file(L"sub");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring missing = dir.file(L"missing\\report.json");
    EXPECT_NE(WriteReportFile(missing.c_str(), "{}\n"), static_cast<DWORD>(NO_ERROR));
    EXPECT_NE(WriteReportFile(folder.c_str(), "{}\n"), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(folderNames(), std::vector<std::wstring>{L"sub"});
}

// Whatever lies beside the report under the names a temporary could take (files someone
// cares about, a folder), the report lands in its own name and nothing there is touched.
struct TemporaryCollision {
    const char* what;
    std::vector<std::wstring> files;   // existing files beside r.json, each 7 bytes
    std::vector<std::wstring> folders; // existing folders beside r.json
    bool written;
};

class ReportTemporary : public ReportFile,
                        public ::testing::WithParamInterface<TemporaryCollision> {};

std::vector<std::wstring> numberedTemporaries(unsigned from, unsigned to) {
    std::vector<std::wstring> names;
    for (unsigned n = from; n < to; ++n)
        names.push_back(L"r.json." + std::to_wstring(n) + L".qvtmp");
    return names;
}

const TemporaryCollision temporaryCollisions[] = {
    {"the old single temporary name", {L"r.json.qvtmp"}, {}, true},
    {"the first numbered name", {L"r.json.0.qvtmp"}, {}, true},
    {"the first three numbered names", numberedTemporaries(0, 3), {}, true},
    {"a folder on the first name", {}, {L"r.json.0.qvtmp"}, true},
    {"every name but the last", numberedTemporaries(0, REPORT_TEMPORARY_NAMES - 1), {}, true},
    {"every name", numberedTemporaries(0, REPORT_TEMPORARY_NAMES), {}, false},
};

TEST_P(ReportTemporary, NeverReplacesAFileThatWasThere) {
    const TemporaryCollision& c = GetParam();
    const std::vector<uint8_t> precious{'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    for (const std::wstring& name : c.files)
        ASSERT_TRUE(writeFileBytes(dir.file(name), precious));
    for (const std::wstring& name : c.folders)
        ASSERT_TRUE(CreateDirectoryW(dir.file(name).c_str(), nullptr));
    const std::wstring path = dir.file(L"r.json");

    const DWORD result = WriteReportFile(path.c_str(), "{}\n");

    EXPECT_EQ(result == NO_ERROR, c.written) << c.what;
    EXPECT_EQ(fileExists(path), c.written) << c.what;
    for (const std::wstring& name : c.files)
        EXPECT_EQ(readFileBytes(dir.file(name)), precious) << c.what << ": " << narrow(name);
    // Nothing new is left behind besides the report.
    EXPECT_EQ(folderNames().size(), c.files.size() + c.folders.size() + (c.written ? 1 : 0))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Collisions, ReportTemporary, ::testing::ValuesIn(temporaryCollisions));

} // namespace
