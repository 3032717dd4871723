// The surface map and the capacity check on real files: what a script reads on the console,
// in the report and in the exit status, and the two windows opened from the system menu.
// (Disks that misbehave beneath the program are the stand-in cases of standin-e2e.sh.)
#include "e2e_support.h"
#include "json_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring makeDataFile(const TempDir& dir, size_t bytes) {
    const std::wstring path = dir.file(L"data.bin");
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    EXPECT_TRUE(writeFileBytes(path, data));
    return path;
}

} // namespace

TEST(Surface, MapAndCapacityCheckOnAFileFromTheCommandLine) {
    struct Case {
        const char* name;
        size_t fileBytes;
        const wchar_t* switches;
        int status;
        const char* section;        // of the report; nullptr: no report
        uint64_t regionStart;       // of a map
        uint64_t bucketBytes;
        const wchar_t* consoleHead; // how the console's first line begins
        const wchar_t* verdict = L"genuine"; // of a capacity check
    };
    const Case cases[] = {
        {"MapReadsTheWholeFile", 8 << 20, L"/map", 0, "map", 0, 1 << 20, L"map: 8 buckets"},
        {"MapFromAPositionInSmallBlocks", 8 << 20, L"/map /b 64 /o 50", 0, "map", 4 << 20, 64 << 10,
         L"map: 64 buckets"},
        {"MapThatWritesAndVerifies", 4 << 20, L"/map /wrv /DESTROYDATA", 0, "map", 0, 1 << 20,
         L"map: 4 buckets"},
        {"CapacityQuick", 4 << 20, L"/capacity /DESTROYDATA", 0, "capacity", 0, 0,
         L"capacity: genuine, usable 4.0 MB of 4.0 MB"},
        {"CapacityFull", 4 << 20, L"/capacity full /DESTROYDATA", 0, "capacity", 0, 0,
         L"capacity: genuine"},
        // More blocks than quick writes: nothing wrong found is only likely genuine.
        {"CapacityQuickOfALargeFile", 300 << 20, L"/capacity /DESTROYDATA", 0, "capacity", 0, 0,
         L"capacity: likely_genuine, usable 300.0 MB of 300.0 MB claimed (", L"likely_genuine"},
        // A short last transfer: no slow region at the end of a sound file.
        {"MapOfAnOddSize", (8 << 20) + 4096, L"/map", 0, "map", 0, 1 << 20, L"map: 9 buckets"},
        {"MapOfLessThanABlock", 512 << 10, L"/map", 2, nullptr, 0, 0,
         L"The region to map is smaller than one block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring data = makeDataFile(dir, c.fileBytes);
        const std::wstring report = dir.file(L"report.json");
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(),
                       std::wstring(c.switches) + L" /z " + quotedArg(data) + L" /x /j " +
                           quotedArg(report),
                       out);
        ASSERT_EQ(c.status, run.waitForExit(TEST_TIMEOUT)) << narrow(fileText(out));
        EXPECT_EQ(fileText(out).rfind(c.consoleHead, 0), 0u) << narrow(fileText(out));
        if (!c.section)
            continue;
        const std::string document = fileBytes(report);
        JsonValue json;
        ASSERT_TRUE(JsonReader::parse(document, &json)) << document;
        EXPECT_EQ(json["results"]["errors"].integer(), 0u);
        if (std::string(c.section) == "capacity") {
            const JsonValue& capacity = json["capacity"];
            EXPECT_EQ(capacity["verdict"].text, c.verdict);
            EXPECT_EQ(capacity["blocks_read"].integer(), capacity["blocks_written"].integer());
            EXPECT_EQ(capacity["blocks_unreadable"].integer(), 0u);
            EXPECT_EQ(capacity["claimed_bytes"].integer(), c.fileBytes);
            EXPECT_EQ(capacity["usable_bytes"].integer(), c.fileBytes);
            EXPECT_GT(capacity["blocks_written"].integer(), 0u);
            EXPECT_EQ(capacity["blocks_ok"].integer(), capacity["blocks_written"].integer());
            EXPECT_EQ(capacity["first_bad_offset"].kind, JsonValue::NUL);
            // The block that ran: 4 MiB is checked in 1,024 blocks of 4 KiB.
            const uint64_t block = c.fileBytes >= (256u << 20) ? 256u << 10 : c.fileBytes / 1024;
            EXPECT_EQ(json["settings"]["block_size"].integer(), block);
            for (const JsonValue& slot : json["slots"].items)
                EXPECT_EQ(slot["block_size"].integer(), block);
            continue;
        }
        const JsonValue& map = json["map"];
        EXPECT_EQ(map["complete"].kind, JsonValue::BOOLEAN);
        EXPECT_EQ(map["bucket_bytes"].integer(), c.bucketBytes);
        EXPECT_EQ(map["region_offset"].integer(), c.regionStart);
        uint64_t at = c.regionStart;
        for (const JsonValue& bucket : map["buckets"].items) {
            EXPECT_EQ(bucket["offset"].integer(), at);
            EXPECT_EQ(bucket["errors"].integer(), 0u);
            EXPECT_EQ(bucket["rate_mean"].kind, JsonValue::NUMBER);
            at += bucket["bytes"].integer();
        }
        EXPECT_EQ(at, c.fileBytes) << "the buckets cover the region without a gap";
        EXPECT_TRUE(map["unreadable_regions"].items.empty());
        EXPECT_TRUE(map["mismatched_regions"].items.empty());
        // The short last transfer is no slow region.
        for (const JsonValue& region : map["slow_regions"].items)
            EXPECT_LT(region["offset"].integer() + region["length"].integer(),
                      c.fileBytes - c.fileBytes % (1 << 20) + 1)
                << "a slow region at the end of a sound file";
    }
}

TEST(Surface, TheMapWindowMapsTheSelectedDriveAndSavesThePicture) {
    TempDir dir;
    const std::wstring data = makeDataFile(dir, 8 << 20);
    ProgramRun run(quorvaneExe(), L"/z " + quotedArg(data), dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);

    PostMessageW(main, WM_SYSCOMMAND, IDM_SURFACE_MAP, 0);
    HWND window = waitForWindow(L"Mappa superficie", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(isEnabled(window, IDC_MAP_SAVE)) << "nothing to save yet";
    clickButton(window, IDC_MAP_START);
    ASSERT_TRUE(waitUntil([&] { return controlText(window, IDC_MAP_PROGRESS)
                                           .rfind(L"Mappa completata", 0) == 0; },
                          TEST_TIMEOUT))
        << narrow(controlText(window, IDC_MAP_PROGRESS));
    EXPECT_TRUE(isEnabled(main, IDC_START_STOP));
    EXPECT_EQ(controlText(window, IDC_MAP_START), L"Avvia");
    ASSERT_TRUE(isEnabled(window, IDC_MAP_SAVE));

    // The picture through the save box: its name typed where the box takes it.
    const std::wstring picture = dir.file(L"map.png");
    PostMessageW(window, WM_COMMAND, IDC_MAP_SAVE, 0);
    HWND save = waitForWindow(L"Salva immagine", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, save);
    // The file name's box: an edit of its own (0x480), or the edit inside the name's combo
    // box (0x47c), itself maybe inside an extended combo box.
    HWND name = GetDlgItem(save, 0x480);
    for (HWND outer = GetDlgItem(save, 0x47c); !name && outer;) {
        name = FindWindowExW(outer, nullptr, L"Edit", nullptr);
        outer = FindWindowExW(outer, nullptr, L"ComboBox", nullptr);
    }
    ASSERT_NE(nullptr, name);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    PostMessageW(save, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(picture).size() > 1000; }, WINDOW_TIMEOUT));
    const std::string png = fileBytes(picture);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");

    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitForWindowGone(L"Mappa superficie", WINDOW_TIMEOUT, run.programPid()));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(Surface, TheCapacityWindowAsksThenTellsItsVerdictInABox) {
    TempDir dir;
    const std::wstring data = makeDataFile(dir, 4 << 20);
    ProgramRun run(quorvaneExe(), L"/z " + quotedArg(data), dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);

    PostMessageW(main, WM_SYSCOMMAND, IDM_CAPACITY, 0);
    HWND window = waitForWindow(L"Verifica capacit\u00e0", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, window);
    // Quick or full: quick unless asked; full says its time once blocks were written.
    EXPECT_TRUE(isChecked(window, IDC_CAPACITY_QUICK));
    EXPECT_FALSE(isChecked(window, IDC_CAPACITY_FULL));
    EXPECT_EQ(controlText(window, IDC_CAPACITY_QUICK).rfind(L"Rapida", 0), 0u);
    EXPECT_EQ(controlText(window, IDC_CAPACITY_FULL).rfind(L"Completa: ogni blocco", 0), 0u)
        << narrow(controlText(window, IDC_CAPACITY_FULL));
    // As a click on the button itself, which checks it (a command to its window would not).
    SendMessageTimeoutW(GetDlgItem(window, IDC_CAPACITY_FULL), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG,
                        5000, nullptr);
    EXPECT_TRUE(isChecked(window, IDC_CAPACITY_FULL));
    EXPECT_FALSE(isChecked(window, IDC_CAPACITY_QUICK));
    PostMessageW(window, WM_COMMAND, IDC_CAPACITY_START, 0);
    // It destroys the data whatever mode the main window shows: the gate asks first.
    HWND warning = waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, warning);
    clickButton(warning, IDYES);
    HWND box = waitForWindow(L"Esito della verifica", TEST_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(messageBoxText(box).rfind(L"Capacit\u00e0 autentica", 0), 0u)
        << narrow(messageBoxText(box));
    clickButton(box, IDOK);
    EXPECT_EQ(controlText(window, IDC_CAPACITY_PROGRESS).rfind(L"Verifica completata", 0), 0u)
        << narrow(controlText(window, IDC_CAPACITY_PROGRESS));
    EXPECT_EQ(controlText(window, IDC_CAPACITY_VERDICT).rfind(L"Capacit\u00e0 autentica", 0), 0u);
    EXPECT_TRUE(isEnabled(main, IDC_START_STOP));

    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitForWindowGone(L"Verifica capacit\u00e0", WINDOW_TIMEOUT, run.programPid()));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

// A disk image mapped as a lettered volume: the capacity check locks it, writes, reopens it
// and reads back; the map reads it whole.
TEST(Surface, MapAndCapacityCheckOfAVolume) {
    struct Case {
        const char* name;
        const wchar_t* switches;
        const char* section;
    };
    const Case cases[] = {
        {"Capacity", L"/capacity /DESTROYDATA", "capacity"},
        {"Map", L"/map", "map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring report = dir.file(L"report.json");
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(),
                       std::wstring(c.switches) + L" /d X: /x /j " + quotedArg(report), out);
        ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << narrow(fileText(out));
        JsonValue json;
        const std::string document = fileBytes(report);
        ASSERT_TRUE(JsonReader::parse(document, &json)) << document;
        EXPECT_EQ(json["settings"]["target_kind"].text, L"volume");
        if (std::string(c.section) == "capacity") {
            EXPECT_EQ(json["capacity"]["verdict"].text, L"genuine");
            EXPECT_EQ(json["capacity"]["claimed_bytes"].integer(), 64u << 20);
        } else {
            EXPECT_EQ(json["map"]["complete"].kind, JsonValue::BOOLEAN);
            EXPECT_EQ(json["map"]["region_length"].integer(), 64u << 20);
        }
    }
}
