// Writes land only where the user agreed: /DESTROYDATA speaks for one named test, every
// spelling of a device reaches the program's one reading of names, the results log never goes
// onto a device or the target, and a window closed during the confirmation ends the program.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

namespace {

constexpr wchar_t CONFIRM_CAPTION[] = L"Conferma";

bool fileIsAllZeros(const std::wstring& path) {
    for (uint8_t b : readFileBytes(path))
        if (b)
            return false;
    return true;
}

std::wstring disk0Path() {
    return widen(getenv("QV_DISK0") ? getenv("QV_DISK0") : "");
}

// Neither stand-in disk has been written.
void expectNoDiskWritten() {
    EXPECT_TRUE(imageIsAllZeros());
    EXPECT_TRUE(fileIsAllZeros(disk0Path()));
}

TEST(TargetSafety, DestroyDataWithoutANamedTargetStillMeetsTheGate) {
    // The default selection is disk 0, which under Wine is taken to hold Windows.
    TempDir dir;
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/w /DESTROYDATA /t 1 /x", out);
    EXPECT_EQ(2, run.waitForExit(WINDOW_TIMEOUT));
    EXPECT_EQ(L"Write tests on drives containg Windows are not possible\r\n", fileText(out));
    expectNoDiskWritten();
}

TEST(TargetSafety, DestroyDataInAnyPositionWaivesTheQuestionsOfItsNamedTarget) {
    // The run ends by itself with status 0 only if no question waited for a click.
    const wchar_t* orders[] = {L"/DESTROYDATA /w /d X: /t 1 /x", L"/w /d X: /t 1 /x /DESTROYDATA",
                               L"/x /d X: /DESTROYDATA /t 1 /w"};
    for (const wchar_t* order : orders) {
        TempDir dir;
        ProgramRun run(quorvaneExe(), order, dir.file(L"out.txt"));
        EXPECT_EQ(0, run.waitForExit(TEST_TIMEOUT)) << narrow(order);
        EXPECT_FALSE(imageIsAllZeros()) << narrow(order);
        EXPECT_TRUE(fileIsAllZeros(disk0Path())) << narrow(order);
        // The next run must see a blank image again.
        writeFileBytes(imagePath(), std::vector<uint8_t>(64 << 20, 0));
    }
}

TEST(TargetSafety, DestroyDataIsSpentOnItsOwnTest) {
    TempDir dir;
    ProgramRun run(quorvaneExe(), L"/r /DESTROYDATA /d X: /t 1", dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    ASSERT_TRUE(waitForStartText(main, L"Avvia"));

    // The user's own write test on the same volume afterwards is asked about in full.
    selectComboItem(main, IDC_MODE, 1);
    clickButton(main, IDC_START_STOP);
    HWND warning = waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, warning);
    clickButton(warning, IDNO);
    ASSERT_TRUE(waitForWindowGone(L"WARNING", WINDOW_TIMEOUT, run.programPid()));
    EXPECT_EQ(L"Avvia", controlText(main, IDC_START_STOP));
    expectNoDiskWritten();
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

TEST(TargetSafety, AFileSwitchNeverReachesAVolumeOrADisk) {
    const wchar_t* names[] = {L"X:",
                              L"x:",
                              L"\\\\?\\X:",
                              L"//./X:",
                              L"\\\\.\\X:",
                              L"PHYSICALDRIVE0",
                              L"\\\\.\\PHYSICALDRIVE0"};
    for (const wchar_t* name : names) {
        TempDir dir;
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(), L"/w /DESTROYDATA /t 1 /x /z " + quotedArg(name), out);
        expectPathErrorThenStatusTwo(run, out);
        expectNoDiskWritten();
        EXPECT_EQ(std::wstring::npos, fileText(out).find(L"average")) << narrow(name);
    }
}

TEST(TargetSafety, AFileNamedThroughTheLongPathPrefixKeepsItsSize) {
    TempDir dir;
    const std::wstring data = dir.file(L"small.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(1 << 20, 0)));
    ProgramRun run(quorvaneExe(), L"/w /DESTROYDATA /t 2 /x /z " + quotedArg(L"\\\\?\\" + data),
                   dir.file(L"out.txt"));
    EXPECT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    const std::vector<uint8_t> bytes = readFileBytes(data);
    EXPECT_EQ(size_t{1} << 20, bytes.size());
    EXPECT_NE(std::vector<uint8_t>(1 << 20, 0), bytes) << "the test wrote the file itself";
    expectNoDiskWritten();
}

TEST(TargetSafety, TheLogNeverGoesOntoADeviceOrTheTarget) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    const std::vector<uint8_t> content(1 << 20, 0x5A);
    ASSERT_TRUE(writeFileBytes(data, content));
    const std::wstring logs[] = {L"\\\\.\\X:", L"\\\\.\\PHYSICALDRIVE0", data};
    for (const std::wstring& log : logs) {
        const std::wstring out = dir.file(L"out.txt");
        ProgramRun run(quorvaneExe(),
                       L"/r /z " + quotedArg(data) + L" /t 1 /x /l " + quotedArg(log), out);
        EXPECT_EQ(2, run.waitForExit(TEST_TIMEOUT)) << narrow(log);
        const std::wstring said = fileText(out);
        EXPECT_NE(std::wstring::npos, said.find(L"The results log cannot")) << narrow(said);
        EXPECT_EQ(std::wstring::npos, said.find(L"average")) << narrow(said);
        EXPECT_EQ(content, readFileBytes(data));
        expectNoDiskWritten();
    }
}

// Closes the main window as the taskbar does and waits until the Exit command has run: it
// empties the drive list, so an answer given after this is surely given to a closing window.
void closeMainWindow(HWND main) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(main, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    EXPECT_TRUE(waitUntil(
        [&] {
            DWORD_PTR items = 1;
            return SendMessageTimeoutW(GetDlgItem(main, IDC_DRIVE), CB_GETCOUNT, 0, 0,
                                       SMTO_ABORTIFHUNG, 200, &items) == 0 ||
                   items == 0;
        },
        WINDOW_TIMEOUT));
}

TEST(TargetSafety, ClosingDuringTheConfirmationEndsTheProgram) {
    for (bool closeAtWarning : {true, false}) {
        TempDir dir;
        ProgramRun run(quorvaneExe(), L"/w /d X: /t 2 /x", dir.file(L"out.txt"));
        HWND main = waitForReadyWindow(run);
        ASSERT_NE(nullptr, main);
        HWND warning = waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid());
        ASSERT_NE(nullptr, warning);
        if (closeAtWarning)
            closeMainWindow(main);
        clickButton(warning, IDYES);
        HWND confirm = waitForWindow(CONFIRM_CAPTION, WINDOW_TIMEOUT, run.programPid());
        if (confirm) {
            if (!closeAtWarning)
                closeMainWindow(main);
            setControlText(confirm, IDC_CONFIRM_PHRASE, L"DESTROY DATA");
            clickButton(confirm, IDOK);
        } else {
            EXPECT_TRUE(closeAtWarning) << "the confirmation shows unless the window closed";
        }
        EXPECT_NE(-1, run.waitForExit(WINDOW_TIMEOUT))
            << "closing at the warning: " << closeAtWarning;
        expectNoDiskWritten();
    }
}

TEST(UnattendedRun, WindowClosedBeforeTheDurationEndsWithStatusThreeAndTheAverage) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(4 << 20, 1)));
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/r /z " + quotedArg(data) + L" /t 10 /x", out);
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    Sleep(2500);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(3, run.waitForExit(WINDOW_TIMEOUT));
    const std::wstring said = fileText(out);
    EXPECT_EQ(0u, said.find(L"average: ")) << narrow(said);
    EXPECT_EQ(std::wstring::npos, said.find(L"average: 0.0 ")) << narrow(said);
}

// Bytes per second that a printed rate such as "2.3 GB" stands for, and half its last digit.
bool readPrintedRate(const std::wstring& text, double* bytes, double* halfDigit) {
    double value = 0;
    wchar_t prefix = 0;
    if (swscanf(text.c_str(), L"%lf %lc", &value, &prefix) < 1)
        return false;
    const std::wstring prefixes = L"KMGTP";
    const size_t power =
        prefixes.find(prefix) == std::wstring::npos ? 0 : prefixes.find(prefix) + 1;
    double unit = 1;
    for (size_t i = 0; i < power; ++i)
        unit *= 1024;
    *bytes = value * unit;
    *halfDigit = 0.05 * unit;
    return true;
}

TEST(UnattendedRun, ThePrintedAverageIsTheMeanOfTheLoggedSlots) {
    TempDir dir;
    const std::wstring data = dir.file(L"data.bin");
    ASSERT_TRUE(writeFileBytes(data, std::vector<uint8_t>(16 << 20, 3)));
    const std::wstring log = dir.file(L"log.txt");
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /b 64 /t 3 /l " + quotedArg(log) + L" /x", out);
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));

    // Every result line is one slot: "risultato: <KB/s>KB/s".
    const std::wstring text = fileText(log);
    double sum = 0;
    size_t slots = 0;
    for (size_t at = text.find(L"risultato: "); at != std::wstring::npos;
         at = text.find(L"risultato: ", at + 1)) {
        sum += _wtof(text.c_str() + at + 11) * 1024;
        ++slots;
    }
    ASSERT_GE(slots, 5u);
    const double mean = sum / static_cast<double>(slots);
    ASSERT_GT(mean, 0);

    const std::wstring said = fileText(out);
    ASSERT_EQ(0u, said.find(L"average: ")) << narrow(said);
    double printed = 0, halfDigit = 0;
    ASSERT_TRUE(readPrintedRate(said.substr(9), &printed, &halfDigit)) << narrow(said);
    // The slots' kilobytes are whole numbers: one more kilobyte per slot of rounding.
    EXPECT_NEAR(printed, mean, halfDigit + 2048) << narrow(said);
    const size_t stop = text.find(L"\tmedia: ");
    ASSERT_NE(std::wstring::npos, stop);
    EXPECT_EQ(said.substr(9, said.find(L"\r\n") - 9),
              text.substr(stop + 8, text.find(L"\r\n", stop) - stop - 8));
}

} // namespace
