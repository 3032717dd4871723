// What real users and real disks do to a running program: odd names, files that change
// under a test, a busy log file, impatient clicks.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::wstring makeFile(const std::wstring& path, size_t bytes, uint8_t fill = 0x5a) {
    writeFileBytes(path, std::vector<uint8_t>(bytes, fill));
    return path;
}

std::wstring stopLineOf(const std::wstring& log) {
    size_t at = log.find(L"[Test Stop ");
    return at == std::wstring::npos ? L"" : log.substr(at, log.find(L"\r\n", at) - at);
}

// The log's lines in order: the start line first, then only result lines, the stop line last.
void expectWholeTestInOrder(const std::wstring& log) {
    size_t start = log.find(L"[Inizio Test ");
    size_t stop = log.find(L"[Test Stop ");
    ASSERT_EQ(0u, start) << narrow(log);
    ASSERT_NE(std::wstring::npos, stop) << narrow(log);
    EXPECT_EQ(std::wstring::npos, log.find(L"risultato: ", stop));
    EXPECT_EQ(log.size(), log.find(L"\r\n", stop) + 2) << "the stop line ends the log";
}

std::wstring logText(const std::wstring& path) {
    std::wstring text = fileText(path);
    return text.size() >= 1 && text[0] == 0xFEFF ? text.substr(1) : text;
}

TEST(Hardening, OddPathsWithSpacesAndNonAsciiLetters) {
    TempDir dir;
    std::wstring folder = dir.file(L"cartella con spazi \u00e0\u00e8\u00ec");
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring data = makeFile(folder + L"\\d\u00e0ti \u4e2d.bin", 4 << 20);
    std::wstring log = folder + L"\\registro \u00f9.txt";
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /t 2 /l " + quotedArg(log) + L" /x",
                   dir.file(L"out.txt"));
    ASSERT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    std::wstring text = logText(log);
    expectWholeTestInOrder(text);
    EXPECT_NE(std::wstring::npos, text.find(L"\tdrive: " + data + L"\t")) << narrow(text);
}

TEST(Hardening, OverlongNamesAreRefusedNotCut) {
    TempDir dir;
    std::wstring longName = dir.file(std::wstring(300 - dir.path().size(), L'n'));
    // A file named by the first 255 characters exists: a cut /z would test it instead.
    std::wstring cutName = longName.substr(0, 255);
    std::vector<uint8_t> original(1 << 20, 0x33);
    writeFileBytes(cutName, original);
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/w /DESTROYDATA /z " + quotedArg(longName) + L" /t 2 /x", out);
    expectPathErrorThenStatusTwo(run, out);
    EXPECT_EQ(original, readFileBytes(cutName));
}

TEST(Hardening, OverlongLogNameWritesNoLogAnywhere) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    std::wstring longLog = dir.file(std::wstring(300 - dir.path().size(), L'l'));
    std::wstring defaultLog = exeDirectory() + L"\\Quorvane Log.txt";
    DeleteFileW(defaultLog.c_str());
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /t 1 /l " + quotedArg(longLog) + L" /x", out);
    // The test runs, and the lost log is said and counted.
    ASSERT_EQ(1, run.waitForExit(TEST_TIMEOUT));
    EXPECT_EQ(0u, fileText(out).find(L"The results log could not be written\r\naverage: "))
        << narrow(fileText(out));
    EXPECT_FALSE(fileExists(longLog.substr(0, 259)));
    EXPECT_FALSE(fileExists(defaultLog));
}

TEST(Hardening, LogInAMissingFolderAndAFolderAsTarget) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    ProgramRun logRun(quorvaneExe(),
                      L"/r /z " + quotedArg(data) + L" /t 1 /l " +
                          quotedArg(dir.file(L"missing\\log.txt")) + L" /x",
                      dir.file(L"out.txt"));
    EXPECT_EQ(1, logRun.waitForExit(TEST_TIMEOUT)) << "a lost log counts";
    EXPECT_NE(std::wstring::npos, fileText(dir.file(L"out.txt")).find(L"could not be written"));
    EXPECT_FALSE(fileExists(dir.file(L"missing")));

    std::wstring folder = dir.file(L"a folder");
    CreateDirectoryW(folder.c_str(), nullptr);
    ProgramRun folderRun(quorvaneExe(), L"/d X: /z " + quotedArg(folder), dir.file(L"o2.txt"));
    HWND main = waitForReadyWindow(folderRun);
    ASSERT_NE(nullptr, main);
    for (const std::wstring& item : comboItems(main, IDC_DRIVE))
        EXPECT_EQ(std::wstring::npos, item.find(L"a folder")) << narrow(item);
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, folderRun.waitForExit(WINDOW_TIMEOUT));
}

TEST(Hardening, BoxesGivenTextHugeNumbersAndSigns) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    ProgramRun run(quorvaneExe(), L"/z " + quotedArg(data), dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    int fileItem = static_cast<int>(comboItems(main, IDC_DRIVE).size()) - 1;
    selectComboItem(main, IDC_DRIVE, fileItem);
    struct Case {
        const wchar_t* position;
        const wchar_t* duration;
        const wchar_t* positionShown;
        const wchar_t* durationShown;
    } cases[] = {
        {L"abc", L"xyz", L"0", L"00:00"},
        {L"150", L"-5", L"99", L"00:00"},
        {L"99999999999999", L"1:30", L"0", L"01:30"},
        {L"-7", L"--2:+3", L"0", L"02:03"},
        {L"50", L"99999999999999", L"50", nullptr}, // clamped, whatever it reads
    };
    for (const Case& c : cases) {
        setControlText(main, IDC_POSITION, c.position);
        setControlText(main, IDC_DURATION, c.duration);
        clickButton(main, IDC_START_STOP);
        ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT)) << narrow(c.position);
        clickButton(main, IDC_START_STOP);
        ASSERT_TRUE(waitForStartText(main, L"Avvia", WINDOW_TIMEOUT));
        EXPECT_EQ(c.positionShown, controlText(main, IDC_POSITION)) << narrow(c.position);
        if (c.durationShown) {
            EXPECT_EQ(c.durationShown, controlText(main, IDC_DURATION)) << narrow(c.duration);
        }
    }
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

// A read test whose file changes under it: errors counted, the test stops cleanly, the log
// holds the whole test in order. Returns the exit status.
template <typename Fault> int readTestWithFault(Fault fault) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 32 << 20);
    std::wstring log = dir.file(L"log.txt");
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /b 64 /t 4 /l " + quotedArg(log) + L" /x",
                   dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    EXPECT_NE(nullptr, main);
    if (!main || !waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT))
        return -1;
    Sleep(1500);
    fault(data);
    int status = run.waitForExit(TEST_TIMEOUT);
    std::wstring text = logText(log);
    expectWholeTestInOrder(text);
    std::wstring stop = stopLineOf(text);
    EXPECT_EQ(status == 1, stop.find(L"errors: 0\t") == std::wstring::npos) << narrow(stop);
    return status;
}

TEST(Hardening, TargetTruncatedWhileReadTestRunsCountsErrors) {
    int status = readTestWithFault([](const std::wstring& data) {
        HANDLE file = CreateFileW(data.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        SetEndOfFile(file); // at offset 0: the file is now empty
        CloseHandle(file);
    });
    EXPECT_EQ(1, status);
}

// The test holds its target without sharing deletion, so deleting it is refused while the
// test runs (Wine says ERROR_SHARING_VIOLATION); where a system deletes it all the same, the
// open handle keeps the data readable. Either way the test runs its duration without an
// error and the run ends with status 0.
TEST(Hardening, TargetDeletedWhileReadTestRunsStopsCleanly) {
    BOOL deleted = FALSE;
    DWORD error = NO_ERROR;
    int status = readTestWithFault([&](const std::wstring& data) {
        deleted = DeleteFileW(data.c_str());
        error = deleted ? NO_ERROR : GetLastError();
    });
    EXPECT_TRUE(deleted || error == ERROR_SHARING_VIOLATION)
        << "the delete failed otherwise: " << error;
    EXPECT_EQ(0, status) << "deleted: " << deleted;
}

// Another program holds the file and lets others only read it. (The read-only attribute does
// not stop a process running as root under Wine, so it cannot stand in for this here.)
TEST(Hardening, WriteTestOnAFileOthersMayOnlyReadSaysWhyAndChangesNothing) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"readonly.bin"), 1 << 20, 0x11);
    HANDLE holder = CreateFileW(data.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    std::wstring log = dir.file(L"log.txt");
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(
        quorvaneExe(),
        L"/w /DESTROYDATA /z " + quotedArg(data) + L" /t 1 /l " + quotedArg(log) + L" /x", out);
    // The open is retried for its ten seconds, then the run ends without a test.
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    Sleep(2000);
    DWORD_PTR answer = 0;
    EXPECT_NE(0, SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer))
        << "the window answers while the open is retried";
    EXPECT_EQ(2, run.waitForExit(TEST_TIMEOUT));
    EXPECT_EQ(std::vector<uint8_t>(1 << 20, 0x11), readFileBytes(data));
    const std::wstring said = fileText(out);
    EXPECT_EQ(0u, said.find(L"Cannot open ")) << narrow(said);
    EXPECT_EQ(1u, countOf(said, L"\r\n")) << narrow(said);
    EXPECT_FALSE(fileExists(log)) << "no test, no log";
    CloseHandle(holder);
}

// Whether a file is open in another program that shares it for reading only: an open that
// shares nothing fails then. Held for no longer than the check.
bool heldElsewhere(const std::wstring& path) {
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return false;
}

TEST(Hardening, LogHeldOpenByAnotherProgramLandsAfterItIsReleased) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 4 << 20);
    std::wstring log = dir.file(L"log.txt");
    const std::wstring out = dir.file(L"out.txt");
    HANDLE held = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ProgramRun run(quorvaneExe(),
                   L"/r /z " + quotedArg(data) + L" /t 2 /l " + quotedArg(log) + L" /x", out);
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    // The first result shows in the error count, so the test holds its target by then; the
    // target is let go at the stop, right before the stop line is written.
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    ASSERT_TRUE(waitUntil([&] { return !controlText(main, IDC_ERRORS).empty(); }, WINDOW_TIMEOUT));
    ASSERT_TRUE(
        waitUntil([&] { return !heldElsewhere(data) || run.waitForExit(0) != -1; }, TEST_TIMEOUT));
    // Stopped, its log held: a program that waits for the log is still there, answers its
    // window, and has said nothing yet (the average follows the log).
    ASSERT_EQ(-1, run.waitForExit(0)) << "ended without its log: " << narrow(fileText(out));
    DWORD_PTR answer = 0;
    EXPECT_NE(0, SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer))
        << "the window answers while the log is awaited";
    EXPECT_EQ(L"", fileText(out));
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(held, &size));
    EXPECT_EQ(0, size.QuadPart) << "nothing reached the log while it was held";
    CloseHandle(held);
    EXPECT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    expectWholeTestInOrder(logText(log));
    const std::wstring said = fileText(out);
    EXPECT_EQ(0u, said.find(L"average: ")) << narrow(said);
    EXPECT_EQ(std::wstring::npos, said.find(L"could not be written")) << narrow(said);
}

TEST(Hardening, QuickStartsAndStopsThenExitDuringATest) {
    TempDir dir;
    std::wstring data = makeFile(dir.file(L"data.bin"), 8 << 20);
    std::wstring log = dir.file(L"log.txt");
    ProgramRun run(quorvaneExe(), L"/z " + quotedArg(data) + L" /l " + quotedArg(log),
                   dir.file(L"out.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    selectComboItem(main, IDC_DRIVE, static_cast<int>(comboItems(main, IDC_DRIVE).size()) - 1);
    for (int i = 0; i < 20; ++i)
        clickButton(main, IDC_START_STOP);
    clickButton(main, IDC_START_STOP); // the 21st leaves a test running
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    Sleep(1200);
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
    std::wstring text = logText(log);
    EXPECT_EQ(11u, countOf(text, L"[Inizio Test "));
    EXPECT_EQ(11u, countOf(text, L"[Test Stop "));
    // Every start is followed by its own stop before the next start.
    size_t at = 0;
    for (int i = 0; i < 11; ++i) {
        size_t start = text.find(L"[Inizio Test ", at);
        size_t stop = text.find(L"[Test Stop ", at);
        ASSERT_LT(start, stop) << i;
        at = stop + 1;
    }
}

TEST(Hardening, ExitDuringTheScanEndsTheProgram) {
    TempDir dir;
    // No /d: the full scan runs, and the stand-in for disk 0, held here without sharing until
    // the program has ended, keeps it busy for a while: a disk someone else holds is asked
    // again for a second.
    const std::wstring disk0 = widen(getenv("QV_DISK0") ? getenv("QV_DISK0") : "");
    HANDLE held = CreateFileW(disk0.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held) << narrow(disk0);
    ProgramRun run(quorvaneExe(), L"", dir.file(L"out.txt"));
    HWND main = waitForMainWindow(run);
    const bool scanSeen =
        main && waitUntil([&] { return !isEnabled(main, IDC_RESET); }, WINDOW_TIMEOUT);
    if (scanSeen)
        PostMessageW(main, WM_CLOSE, 0, 0);
    const int status = run.waitForExit(WINDOW_TIMEOUT);
    CloseHandle(held);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(scanSeen);
    EXPECT_EQ(0, status);
}

} // namespace
