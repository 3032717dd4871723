/*
 * End-to-end tests that start the program as a separate process, with its output redirected to a
 * file in a fresh temporary directory. Some tests drive the main window through its control IDs;
 * others pass a command line ending in /x and then read the printed average and the log file. Each
 * test owns its TempDir and ProgramRun. Window tests wait for the ready window before touching any
 * control, then close it with Cancel and expect exit status 0. The expected texts are the
 * program's own Italian labels, and the drive X: in these runs is 64.0 MB.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Fills the file with the byte 0x5a. The name is always data.bin, so a second call in the same
// TempDir would overwrite the first file.
std::wstring makeDataFile(const TempDir& dir, size_t bytes) {
    std::wstring path = dir.file(L"data.bin");
    writeFileBytes(path, std::vector<uint8_t>(bytes, 0x5a));
    return path;
}

// Checks each combo's default items and selection and the idle texts. It then checks that a new
// unit relabels the drive sizes and that a write mode enables the write-zeros box.
TEST(MainWindow, ControlsAndTheirItems) {
    TempDir dir;
    // The third argument names the file that collects the program's output, which is kept apart
    // for each test by the TempDir.
    ProgramRun run(quorvaneExe(), L"/d X:", dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);

    EXPECT_EQ((std::vector<std::wstring>{L"KBytes", L"kBytes", L"Kbits", L"kbits"}),
              comboItems(main, IDC_UNIT));
    EXPECT_EQ(0, comboSelection(main, IDC_UNIT));
    std::vector<std::wstring> sizes = comboItems(main, IDC_BLOCK_SIZE);
    // Only Auto and the 64 KB and 16 MB entries are pinned; the other thirteen sizes are checked
    // only by the count.
    ASSERT_EQ(16u, sizes.size());
    EXPECT_EQ(L"Auto", sizes[0]);
    EXPECT_EQ(L"64 KB", sizes[7]);
    EXPECT_EQ(L"16 MB", sizes[15]);
    EXPECT_EQ(0, comboSelection(main, IDC_BLOCK_SIZE));
    EXPECT_EQ((std::vector<std::wstring>{L"Lettura", L"Scrittura", L"Scrittura+Lettura",
                                         L"Scrittura+Lettura+Verifica"}),
              comboItems(main, IDC_MODE));
    EXPECT_EQ(0, comboSelection(main, IDC_MODE));
    EXPECT_EQ((std::vector<std::wstring>{L"X: (64.0 MB)"}), comboItems(main, IDC_DRIVE));
    EXPECT_EQ(0, comboSelection(main, IDC_DRIVE));
    EXPECT_EQ(L"Avvia", controlText(main, IDC_START_STOP));
    EXPECT_EQ(L"0", controlText(main, IDC_POSITION));
    EXPECT_EQ(L"0:0", controlText(main, IDC_DURATION));
    EXPECT_FALSE(isEnabled(main, IDC_WRITE_ZEROS)); // read mode

    selectComboItem(main, IDC_UNIT, 1); // kBytes: drive sizes in base 1000
    // 64 MB is 67,108,864 bytes, which in base 1000 gives 67.1 and is shown as "mB". The list is
    // refilled asynchronously, so it is polled for up to 5000 ms.
    EXPECT_TRUE(waitUntil(
        [&] { return comboItems(main, IDC_DRIVE) == std::vector<std::wstring>{L"X: (67.1 mB)"}; },
        5000));
    // The selection must survive the refill of the drive list.
    EXPECT_EQ(0, comboSelection(main, IDC_DRIVE));
    selectComboItem(main, IDC_MODE, 1);
    EXPECT_TRUE(waitUntil([&] { return isEnabled(main, IDC_WRITE_ZEROS); }, 5000));

    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(MainWindow, StartAndStopOnAFileFromTheWindow) {
    TempDir dir;
    // 8 << 20 is 8,388,608 bytes, which the list shows as 8.0 MB in the default 1024-based unit.
    std::wstring data = makeDataFile(dir, 8 << 20);
    ProgramRun run(quorvaneExe(), L"/d X: /z " + quotedArg(data), dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    std::vector<std::wstring> drives = comboItems(main, IDC_DRIVE);
    ASSERT_EQ(2u, drives.size());
    EXPECT_EQ(data + L" (8.0 MB)", drives[1]);
    // Index 1 is the file added by /z, listed after X:.
    selectComboItem(main, IDC_DRIVE, 1);

    clickButton(main, IDC_START_STOP);
    // While a test runs, the target and Reset are locked, but the unit can still change because it
    // only affects display.
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    EXPECT_FALSE(isEnabled(main, IDC_DRIVE));
    EXPECT_FALSE(isEnabled(main, IDC_RESET));
    EXPECT_TRUE(isEnabled(main, IDC_UNIT));
    // "0.0 B" is how a zero rate reads, so this waits until real data has been read.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::wstring average = controlText(main, IDC_AVERAGE);
            return !average.empty() && average != L"0.0 B";
        },
        WINDOW_TIMEOUT));
    EXPECT_FALSE(controlText(main, IDC_CURRENT).empty());
    EXPECT_EQ(L"0", controlText(main, IDC_ERRORS));

    clickButton(main, IDC_START_STOP);
    ASSERT_TRUE(waitForStartText(main, L"Avvia", WINDOW_TIMEOUT));
    EXPECT_TRUE(isEnabled(main, IDC_DRIVE));
    // Stopping resets the position to 0 as well as restoring the button text.
    EXPECT_EQ(L"0", controlText(main, IDC_POSITION));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(MainWindow, CommandLineReadTestPrintsOneAverageAndLogsTheTest) {
    TempDir dir;
    std::wstring data = makeDataFile(dir, 16 << 20);
    // The space in the log's name checks that quotedArg keeps the path as one argument.
    std::wstring log = dir.file(L"results log.txt");
    std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /t 3 /l " + quotedArg(log) + L" /x", out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));

    std::wstring output = fileText(out);
    // The console must hold exactly one average line, at its very start.
    EXPECT_EQ(1u, countOf(output, L"average: ")) << narrow(output);
    EXPECT_EQ(0u, output.find(L"average: ")) << narrow(output);

    std::vector<uint8_t> bytes = readFileBytes(log);
    ASSERT_GE(bytes.size(), 3u);
    // The log begins with the UTF-8 byte order mark EF BB BF, which is skipped before the rest is
    // widened.
    EXPECT_EQ(0xEF, bytes[0]);
    EXPECT_EQ(0xBB, bytes[1]);
    EXPECT_EQ(0xBF, bytes[2]);
    std::wstring text = widen(std::string(bytes.begin() + 3, bytes.end()));
    EXPECT_EQ(0u, text.find(L"[Inizio Test ")) << narrow(text);
    // With only /r given, the start line carries the defaults: offset 0, Auto blocks, sequential,
    // parallel 1.
    EXPECT_NE(std::wstring::npos,
              text.find(L"]\tdrive: " + data +
                        L"\toffset_iniziale: 0\tmodalit\u00e0: Lettura\tdimens_blocco: "
                        L"Auto\ttipo: sequenziale\tparallel: 1\r\n"))
        << narrow(text);
    size_t results = countOf(text, L"risultato: ");
    EXPECT_GE(results, 5u);
    EXPECT_LE(results, 8u);
    size_t stop = text.find(L"[Test Stop ");
    ASSERT_NE(std::wstring::npos, stop);
    EXPECT_NE(std::wstring::npos, text.find(L"]\terrors: 0\tmedia: ", stop));
    // Nothing may be logged as a result once the stop line is written.
    EXPECT_EQ(std::wstring::npos, text.find(L"risultato: ", stop)) << "results after the stop";
    // "average: " is 9 characters, so this takes the rate up to CRLF. For example, "average: 117.7
    // MB\r\n" gives "117.7 MB", which must reappear as the log's media.
    std::wstring average = output.substr(9, output.find(L"\r\n") - 9);
    EXPECT_NE(std::wstring::npos, text.find(L"\tmedia: " + average + L"\r\n", stop));
    // A rate such as "117.7 MB" (bytes per second, powers of 1024), and above zero: a test
    // that read nothing would print "0.0 B".
    std::wsmatch rate;
    ASSERT_TRUE(std::regex_match(average, rate, std::wregex(L"([0-9]+\\.[0-9]) [KMGTP]?B")))
        << narrow(average);
    EXPECT_GT(std::stod(rate[1].str()), 0.0) << narrow(average);
}

// The target file is never created, so the path cannot be opened; the shared helper checks the
// report and the exit status.
TEST(MainWindow, MissingCommandLineTargetWithExitReportsAndEndsWithStatusTwo) {
    TempDir dir;
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/r /z " + quotedArg(dir.file(L"missing.bin")) + L" /x", out);
    expectPathErrorThenStatusTwo(run, out);
}

} // namespace

namespace {

// Adjusted values are logged as used: in the second case, offset 150 appears as 99, /b 100 as 64KB
// and /p 17 as 16. /b 16384 is logged as 16384KB.
TEST(MainWindow, StartLineCarriesEverySwitch) {
    struct Case {
        const wchar_t* switches;
        const wchar_t* expected; // the start line after the time stamp, the file path put in
    } cases[] = {
        {L"/wrv /DESTROYDATA /b 256 /o 10 /p 4",
         L"\toffset_iniziale: 10\tmodalit\u00e0: Scrittura+Lettura+Verifica\tdimens_blocco: "
         L"256KB\ttipo: sequenziale\tparallel: 4\r\n"},
        {L"/w /DESTROYDATA /b 100 /o 150 /p 17",
         L"\toffset_iniziale: 99\tmodalit\u00e0: Scrittura\tdimens_blocco: 64KB\ttipo: "
         L"sequenziale\tparallel: 16\r\n"},
        {L"/r /b 16384 /p 1",
         L"\toffset_iniziale: 0\tmodalit\u00e0: Lettura\tdimens_blocco: 16384KB\ttipo: "
         L"sequenziale\tparallel: 1\r\n"},
    };
    // Each case gets its own TempDir, so one case's log never holds another's lines.
    for (const Case& c : cases) {
        TempDir dir;
        std::wstring data = makeDataFile(dir, 4 << 20);
        std::wstring log = dir.file(L"log.txt");
        ProgramRun run(quorvaneExe(),
                       std::wstring(c.switches) + L" /z " + quotedArg(data) + L" /t 1 /l " +
                           quotedArg(log) + L" /x",
                       dir.file(L"out.txt"));
        ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << narrow(c.switches);
        std::wstring text = fileText(log);
        // On failure this prints the switches and the log's first line.
        EXPECT_NE(std::wstring::npos, text.find(L"]\tdrive: " + data + c.expected))
            << narrow(c.switches) << "\n"
            << narrow(text.substr(0, text.find(L"\r\n")));
    }
}

} // namespace
