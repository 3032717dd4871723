// What a write test leaves on a real file; a sparse file named before its test, and the
// device under it in the report.
#include "e2e_support.h"
#include "json_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Fills 8 MiB with 0x5a and lets a one-second write test with 4 KiB blocks overwrite it. It then
// checks that every 4 KiB block no longer equal to the fill is unique, and that RepeatsAStretch is
// false for each 64 KiB stretch of the first MiB.
TEST(WrittenData, EveryBlockOfAWriteTestDiffersAndNoSixtyFourKilobytesRepeat) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(8 << 20, 0x5a)));
    ProgramRun run(quorvaneExe(),
                   L"/w /z " + quotedArg(data) + L" /b 4 /t 1 /x /DESTROYDATA",
                   dir.file(L"out.txt"));
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    const std::vector<uint8_t> bytes = readFileBytes(data);
    ASSERT_EQ(bytes.size(), size_t(8 << 20));
    // A block still equal to the fill counts as unwritten. A written block that happened to hold
    // only 0x5a would be skipped too.
    const std::string untouched(4096, '\x5a');
    std::set<std::string> blocks;
    size_t written = 0;
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const std::string block(reinterpret_cast<const char*>(bytes.data() + at), 4096);
        if (block == untouched)
            continue;
        ++written;
        // insert yields false for contents already in the set, which is what flags two written
        // blocks with equal bytes.
        EXPECT_TRUE(blocks.insert(block).second) << "the block at " << at << " is another's";
    }
    // More than 256 blocks of 4 KiB means over 1 MiB of the 8 MiB was written within the one
    // second.
    EXPECT_GT(written, 256u);
    // 1 MiB in stretches of 64 KiB gives 16 checks.
    for (size_t at = 0; at < 1 << 20; at += 64 << 10)
        EXPECT_FALSE(RepeatsAStretch(bytes.data() + at, 64 << 10)) << at;
}

// Extends a new, empty file to 16 MiB by setting its end without writing any data. The program
// must say so in its first console line and as the single warning, then still run the read test.
TEST(WrittenData, ASparseFileIsNamedAndTestedAnyway) {
    TempDir dir;
    const std::wstring sparse = dir.file(L"sparse.bin");
    HANDLE file = CreateFileW(sparse.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end{};
    end.QuadPart = 16 << 20;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);

    const std::wstring report = dir.file(L"r.json");
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(sparse) + L" /t 1 /x /j " + quotedArg(report), out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    const std::wstring console = fileText(out);
    EXPECT_EQ(console.rfind(L"The file is sparse: ", 0), 0u) << narrow(console);
    EXPECT_NE(console.find(L"average: "), std::wstring::npos) << narrow(console);
    const std::vector<uint8_t> bytes = readFileBytes(report);
    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(std::string(bytes.begin(), bytes.end()), &json));
    const std::vector<JsonValue>& warnings = json["warnings"].items;
    // Exactly one warning is allowed, and it must be sparse_file.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["code"].text, L"sparse_file");
    EXPECT_GT(json["results"]["bytes"].integer(), 0u);
    // The device under the file: every key there, null where the system says nothing.
    const JsonValue& device = json["device"];
    ASSERT_EQ(device.kind, JsonValue::OBJECT);
    // The keys are collected in the order the members are iterated, so the comparison fixes that
    // order as well as the set of keys.
    std::vector<std::string> keys;
    for (const auto& member : device.members)
        keys.push_back(member.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"vendor", "model", "serial", "firmware", "bus",
                                              "removable", "logical_sector_size",
                                              "physical_sector_size"}));
}

// /f 64 creates a 64 MiB file at a path that does not yet exist before the read test runs. The
// checks cover its size, its allocation, the uniqueness of its 1 MiB blocks, the report's
// warnings, and two further /f runs.
TEST(WrittenData, FillMakesAnAllocatedFileOfUniqueBlocksThenTestsIt) {
    TempDir dir;
    const std::wstring made = dir.file(L"made.bin");
    const std::wstring report = dir.file(L"r.json");
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(made) + L" /f 64 /t 1 /x /j " + quotedArg(report), out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << narrow(fileText(out));
    const std::wstring console = fileText(out);
    // The creation of the file prints nothing, so the console must start with the test's own
    // result line.
    EXPECT_EQ(console.rfind(L"average: ", 0), 0u) << "nothing before the test's own line: "
                                                  << narrow(console);

    HANDLE file = CreateFileW(made.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILE_STANDARD_INFO standard{};
    ASSERT_TRUE(GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard));
    CloseHandle(file);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 64ll << 20);
    EXPECT_GE(standard.AllocationSize.QuadPart, 64ll << 20) << "written to its end, not sparse";
    const std::vector<uint8_t> bytes = readFileBytes(made);
    std::set<std::string> blocks;
    // 64 MiB in 1 MiB blocks gives 64 inserts, and each one must be new.
    for (size_t at = 0; at < bytes.size(); at += 1 << 20)
        EXPECT_TRUE(blocks.emplace(reinterpret_cast<const char*>(bytes.data() + at), 1 << 20).second)
            << at;
    // The first 4 MiB in 64 KiB stretches gives 64 checks.
    for (size_t at = 0; at < (4u << 20); at += 64 << 10)
        EXPECT_FALSE(RepeatsAStretch(bytes.data() + at, 64 << 10)) << at;
    const std::vector<uint8_t> document = readFileBytes(report);
    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(std::string(document.begin(), document.end()), &json));
    EXPECT_TRUE(json["warnings"].items.empty()) << "a filled file is no sparse file";

    // A file that is there is left as it is.
    ProgramRun again(quorvaneExe(), L"/r /z " + quotedArg(made) + L" /f 128 /t 1 /x",
                     dir.file(L"again.txt"));
    ASSERT_EQ(0, again.waitForExit(TEST_TIMEOUT));
    // The second run asked for 128 MiB on the file already there. Equal bytes show that /f neither
    // grew nor rewrote it, and that the read test left it unchanged.
    EXPECT_EQ(readFileBytes(made), bytes);

    // More than the volume holds: refused before anything is made.
    const std::wstring huge = dir.file(L"huge.bin");
    const std::wstring hugeOut = dir.file(L"huge.txt");
    // 16777216 MiB is 16 TiB, taken to be beyond what the temporary directory's volume holds. The
    // run must end with status 2 and leave no file at that path.
    ProgramRun refused(quorvaneExe(), L"/r /z " + quotedArg(huge) + L" /f 16777216 /t 1 /x",
                       hugeOut);
    EXPECT_EQ(2, refused.waitForExit(TEST_TIMEOUT));
    EXPECT_NE(fileText(hugeOut).find(L"no file was made"), std::wstring::npos)
        << narrow(fileText(hugeOut));
    // INVALID_FILE_ATTRIBUTES here means the path does not exist.
    EXPECT_EQ(GetFileAttributesW(huge.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A script's line that will be refused makes nothing: the file /f would make is never made,
// and a switch nobody knows (or no test at all) starts nothing, with one line and status 2.
TEST(WrittenData, ARefusedScriptLeavesNoFileAndNamesItsMistake) {
    TempDir dir;
    struct Case {
        const char* name;
        std::wstring args;
        const wchar_t* said;
    };
    // Every case names this same path with /f 64 and must leave it absent after its run.
    const std::wstring made = dir.file(L"new.bin");
    const Case cases[] = {
        {"NegativeDuration", L"/r /z " + quotedArg(made) + L" /f 64 /t -1 /x",
         L"The switch /t needs a whole number of 0 or more, not \"-1\"\r\n"},
        {"UnknownSwitch", L"/r /z " + quotedArg(made) + L" /f 64 /t 1 /capacit /x",
         L"The switch /capacit is not known: nothing was started\r\n"},
        {"NoTest", L"/z " + quotedArg(made) + L" /f 64 /t 1 /x",
         L"The command line names no test (/r, /w, /wr, /wrv, /suite, /map or /capacity): "
         L"nothing was started\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run rewrites this out.txt, because cmd's > redirection truncates it first.
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(), c.args, out);
        EXPECT_EQ(2, run.waitForExit(TEST_TIMEOUT));
        // The whole console output must be exactly the one expected line, CRLF included.
        EXPECT_EQ(fileText(out), c.said);
        EXPECT_FALSE(fileExists(made));
    }
}

// A sound file verifies clean with transfers in flight from a start that is not a whole number
// of blocks (33 % of 10 MiB), where the blocks of one pass straddle those of the next, and the
// file holds fewer blocks than are in flight.
TEST(WrittenData, VerifyInFlightFromAnUnalignedStartFindsNoError) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(10 << 20, 0x5a)));
    const std::wstring out = dir.file(L"out.json");
    // /b 1024 makes blocks of 1 MiB, so the 10 MiB file holds 10 of them against 32 in flight from
    // /q 32. /o 33 starts about 3.3 MB in. /j - sends the JSON report to the console, so out.json
    // is the report itself.
    ProgramRun run(quorvaneExe(),
                   L"/wrv /z " + quotedArg(data) +
                       L" /q 32 /b 1024 /o 33 /t 1 /x /DESTROYDATA /j -",
                   out);
    // On failure the whole captured output, that is the report, is shown.
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << fileBytes(out);
    JsonValue json;
    ASSERT_TRUE(JsonReader::parse(fileBytes(out), &json)) << fileBytes(out);
    EXPECT_EQ(json["settings"]["queue_depth"].integer(), 32u);
    // More than 20 transfers of 1 MiB means over 20 MiB moved, which is at least two passes over
    // the 10 MiB file.
    EXPECT_GT(json["results"]["transfers"].integer(), 20u) << "the file went round twice";
    // A clean verify shows that blocks straddling those of the previous pass were checked against
    // what was last written there.
    EXPECT_EQ(json["results"]["errors"].integer(), 0u);
}
