// Random access, transfers in flight and the disk profile, on real files: what a script reads
// on the console and in the report, and the profile window opened from the system menu.
#include "e2e_support.h"
#include "json_check.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drops a trailing '\r' so CRLF and LF output compare alike. A final newline adds no empty last
// line, and a last line without one is still kept.
std::vector<std::wstring> linesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);) {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Unlike a bare write, a failed write here marks the test failed without stopping it.
std::wstring makeDataFile(const TempDir& dir, size_t bytes) {
    const std::wstring path = dir.file(L"data.bin");
    EXPECT_TRUE(writeFileBytes(path, std::vector<uint8_t>(bytes, 0x5a)));
    return path;
}

} // namespace

// With /suite, each of four rows runs every operation in turn. The console and the report must
// agree row by row, with each row's operations in order.
TEST(Profile, SuiteOnAFileGivesEveryRowOnTheConsoleAndInTheReport) {
    struct Case {
        const char* name;
        const wchar_t* mode;
        std::vector<std::wstring> operations;
    };
    const Case cases[] = {
        {"Read", L"", {L"read"}},
        {"WriteThenRead", L"/w /DESTROYDATA ", {L"write", L"read"}},
    };
    // The order matters: console lines and profile entries are both matched by index against this
    // list.
    const wchar_t* rows[] = {L"SEQ1M Q8T1", L"SEQ1M Q1T1", L"RND4K Q32T1", L"RND4K Q1T1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring data = makeDataFile(dir, 16 << 20);
        const std::wstring report = dir.file(L"profile.json");
        const std::wstring out = dir.file(L"out.txt");
        // A non-empty mode ends in a space so it joins "/z" cleanly; /j names the JSON report
        // file.
        ProgramRun run(quorvaneExe(),
                       std::wstring(L"/suite ") + c.mode + L"/z " + quotedArg(data) +
                           L" /t 1 /x /j " + quotedArg(report),
                       out);
        ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << narrow(fileText(out));

        const std::vector<std::wstring> lines = linesOf(fileText(out));
        // Four rows times the operations gives 4 lines for Read and 8 for WriteThenRead.
        ASSERT_EQ(lines.size(), 4 * c.operations.size()) << narrow(fileText(out));
        size_t at = 0;
        for (const wchar_t* row : rows)
            for (const std::wstring& operation : c.operations) {
                const std::wstring& line = lines[at++];
                // rfind with position 0 is a starts-with test.
                EXPECT_EQ(line.rfind(std::wstring(row) + L" " + operation + L": ", 0), 0u)
                    << narrow(line);
                EXPECT_NE(line.find(L" MB/s "), std::wstring::npos) << narrow(line);
                EXPECT_NE(line.find(L" IOPS p99 "), std::wstring::npos) << narrow(line);
                // ": 0.0 MB/s" would mean a row that moved no data.
                EXPECT_EQ(line.find(L": 0.0 MB/s"), std::wstring::npos) << narrow(line);
            }

        const std::string document = fileBytes(report);
        JsonValue json;
        ASSERT_TRUE(JsonReader::parse(document, &json)) << document;
        // A suite report carries only the profile, so the single-test sections read as NUL.
        EXPECT_EQ(json["results"].kind, JsonValue::NUL);
        EXPECT_EQ(json["slots"].kind, JsonValue::NUL);
        const std::vector<JsonValue>& profile = json["profile"].items;
        ASSERT_EQ(profile.size(), lines.size());
        for (size_t i = 0; i < profile.size(); ++i) {
            const JsonValue& row = profile[i];
            SCOPED_TRACE(i);
            // Entry i is row i / operations and operation i % operations. For example, in
            // WriteThenRead, i = 5 is RND4K Q32T1, read.
            EXPECT_EQ(row["name"].text, rows[i / c.operations.size()]);
            EXPECT_EQ(row["operation"].text, c.operations[i % c.operations.size()]);
            // Rows 0 and 1 are the SEQ1M rows with 1,048,576-byte blocks; rows 2 and 3 are RND4K
            // rows with 4096-byte blocks.
            const bool random = i / c.operations.size() >= 2;
            EXPECT_EQ(row["access"].text, random ? L"random" : L"sequential");
            EXPECT_EQ(row["block_size"].integer(), random ? 4096u : 1048576u);
            EXPECT_EQ(row["streams"].integer(), 1u);
            EXPECT_EQ(row["duration_ms"].integer(), 1000u) << "the warm-up is not counted";
            EXPECT_EQ(row["errors"].integer(), 0u);
            EXPECT_GT(row["transfers"].integer(), 0u);
            // Every transfer moves one whole block, so bytes equals transfers times block size.
            EXPECT_EQ(row["bytes"].integer(),
                      row["transfers"].integer() * row["block_size"].integer());
            // The mean is held as its text, so a zero rate shows as "0.000".
            EXPECT_NE(row["rate_bytes_per_s"]["mean"].number, "0.000");
            EXPECT_EQ(row["iops"]["mean"].kind, JsonValue::NUMBER);
            EXPECT_EQ(row["latency_us"]["p99"].kind, JsonValue::NUMBER);
        }
        // The first row is Q8T1 and the last is Q1T1, matching the Q number in each name.
        EXPECT_EQ(profile[0]["queue_depth"].integer(), 8u);
        EXPECT_EQ(profile[profile.size() - 1]["queue_depth"].integer(), 1u);
        // Every row and operation drew its offsets from a seed of its own.
        std::set<uint64_t> seeds;
        for (const JsonValue& row : profile)
            seeds.insert(row["random_seed"].integer());
        // The set is as large as the profile only if no seed repeats.
        EXPECT_EQ(seeds.size(), profile.size());
    }
}

TEST(Profile, RandomReadsInFlightAreStatedInTheReportAndRepeatTheirSeed) {
    TempDir dir;
    const std::wstring data = makeDataFile(dir, 8 << 20);
    const std::wstring out = dir.file(L"out.json");
    // 4294967295 is the largest 32-bit unsigned value, and it must come back unchanged. "/j -"
    // sends the report to the output, which is collected in out.json.
    ProgramRun run(quorvaneExe(),
                   L"/r /A Random /Q 4 /SEED 4294967295 /b 4 /z " + quotedArg(data) +
                       L" /t 1 /x /j -",
                   out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    const std::string document = fileBytes(out);
    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(document, &json)) << document;
    const JsonValue& settings = json["settings"];
    EXPECT_EQ(settings["access"].text, L"random");
    EXPECT_EQ(settings["queue_depth"].integer(), 4u);
    EXPECT_EQ(settings["random_seed"].integer(), 4294967295u);
    EXPECT_GT(json["results"]["transfers"].integer(), 0u);
    EXPECT_EQ(json["results"]["errors"].integer(), 0u);
}

TEST(Profile, TheWindowFromTheSystemMenuRunsTheRowsOnTheSelectedDrive) {
    TempDir dir;
    const std::wstring data = makeDataFile(dir, 8 << 20);
    ProgramRun run(quorvaneExe(), L"/d X: /z " + quotedArg(data), dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    // Index 1 is the data file, listed after X:.
    selectComboItem(main, IDC_DRIVE, 1);
    setControlText(main, IDC_DURATION, L"0:1");

    // The command is posted, as the system menu would send it, so this thread does not block while
    // the window handles it.
    PostMessageW(main, WM_SYSCOMMAND, IDM_PROFILE, 0);
    HWND profile = waitForWindow(L"Profilo disco", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, profile);
    EXPECT_FALSE(isEnabled(profile, IDC_PROFILE_COPY)) << "nothing to copy yet";
    clickButton(profile, IDC_PROFILE_START);
    // A progress text starting with "Passo " means a step is under way.
    ASSERT_TRUE(waitUntil([&] { return controlText(profile, IDC_PROFILE_PROGRESS)
                                           .rfind(L"Passo ", 0) == 0; },
                          WINDOW_TIMEOUT));
    EXPECT_EQ(controlText(profile, IDC_PROFILE_START), L"Interrompi");
    // While the profile runs, the main window's Start is disabled.
    EXPECT_FALSE(isEnabled(main, IDC_START_STOP)) << "one test at a time";
    ASSERT_TRUE(waitUntil([&] { return controlText(profile, IDC_PROFILE_PROGRESS)
                                           .rfind(L"Profilo completato", 0) == 0; },
                          TEST_TIMEOUT))
        << narrow(controlText(profile, IDC_PROFILE_PROGRESS));
    EXPECT_TRUE(isEnabled(main, IDC_START_STOP));
    EXPECT_TRUE(isEnabled(profile, IDC_PROFILE_COPY));
    EXPECT_EQ(controlText(profile, IDC_PROFILE_START), L"Avvia");

    // A second profile is stopped at once: it ends as stopped, and the main window is free.
    clickButton(profile, IDC_PROFILE_START);
    // Waiting for "Interrompi" makes the next click stop a running profile instead of landing
    // before it has started.
    ASSERT_TRUE(waitUntil([&] { return controlText(profile, IDC_PROFILE_START) == L"Interrompi"; },
                          WINDOW_TIMEOUT));
    clickButton(profile, IDC_PROFILE_START);
    ASSERT_TRUE(waitUntil([&] { return controlText(profile, IDC_PROFILE_PROGRESS)
                                           .rfind(L"Profilo interrotto", 0) == 0; },
                          WINDOW_TIMEOUT))
        << narrow(controlText(profile, IDC_PROFILE_PROGRESS));
    EXPECT_TRUE(isEnabled(main, IDC_START_STOP));

    PostMessageW(profile, WM_CLOSE, 0, 0);
    // The profile window must be gone before the main window is cancelled.
    ASSERT_TRUE(waitForWindowGone(L"Profilo disco", WINDOW_TIMEOUT, run.programPid()));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}
