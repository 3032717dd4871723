// Nothing is written where the user did not agree, and a script always hears why its run
// ended: device names in every spelling, the report's temporary file, contradictory switches,
// numbers out of range, and each way of declining the write-safety gate.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr wchar_t PATH_ERROR_LINE[] = L"Error opening Path specified on command line\r\n";

std::wstring makeFile(const std::wstring& path, size_t bytes, uint8_t fill = 0x5a) {
    writeFileBytes(path, std::vector<uint8_t>(bytes, fill));
    return path;
}

std::wstring envPath(const char* name) {
    return widen(getenv(name) ? getenv(name) : "");
}

// The scratch files that stand in for COM1 and LPT1 (tests/e2e/with-image.sh) still hold
// what they were made with.
void expectPortsUntouched() {
    EXPECT_EQ(readFileBytes(envPath("QV_COM1")), std::vector<uint8_t>(65536, 'C'));
    EXPECT_EQ(readFileBytes(envPath("QV_LPT1")), std::vector<uint8_t>(65536, 'L'));
}

struct Outcome {
    int status;
    std::wstring said;
};

Outcome runScripted(const TempDir& dir, const std::wstring& args) {
    const std::wstring out = dir.file(L"out.txt");
    DeleteFileW(out.c_str());
    ProgramRun run(quorvaneExe(), args, out);
    const int status = run.waitForExit(TEST_TIMEOUT);
    return {status, fileText(out)};
}

TEST(Consent, NoSpellingOfADeviceIsWrittenAsTargetLogOrReport) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    const std::wstring inFolder = dir.file(L"COM1:");
    for (const std::wstring& name : {std::wstring(L"COM1:"), std::wstring(L"com1:"),
                                     std::wstring(L"AUX:"), inFolder, std::wstring(L"COM1:.txt"),
                                     std::wstring(L"COM1:abc"), std::wstring(L"NUL:"),
                                     std::wstring(L"LPT1:"), std::wstring(L"PRN:")}) {
        const Outcome o = runScripted(dir, L"/w /z " + quotedArg(name) + L" /DESTROYDATA /t 1 /x");
        EXPECT_EQ(o.status, 2) << narrow(name);
        EXPECT_EQ(o.said, PATH_ERROR_LINE) << narrow(name);
    }
    const Outcome log = runScripted(dir, L"/r /z " + quotedArg(data) + L" /l COM1: /t 1 /x");
    EXPECT_EQ(log.status, 2);
    EXPECT_EQ(log.said, L"The results log cannot be written to a device\r\n");
    const Outcome report = runScripted(dir, L"/r /z " + quotedArg(data) + L" /j AUX: /t 1 /x");
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(report.said, L"The JSON report cannot be written to a device\r\n");
    const Outcome lpt = runScripted(dir, L"/r /z " + quotedArg(data) + L" /j lpt1.json:x /t 1 /x");
    EXPECT_EQ(lpt.status, 2);
    expectPortsUntouched();
}

// A file under test or a log named like the report's temporary file is never replaced by it.
TEST(Consent, TheReportsTemporaryNeverReplacesAnotherFile) {
    TempDir dir;
    const std::vector<uint8_t> content(1 << 20, 0x3c);
    const std::wstring data = dir.file(L"r.json.qvtmp");
    writeFileBytes(data, content);
    const std::wstring report = dir.file(L"r.json");
    const Outcome target = runScripted(
        dir, L"/r /z " + quotedArg(data) + L" /j " + quotedArg(report) + L" /t 1 /x");
    EXPECT_EQ(target.status, 0) << narrow(target.said);
    EXPECT_EQ(readFileBytes(data), content);
    EXPECT_EQ(fileText(report).find(L"{"), 0u);

    const std::wstring other = makeFile(dir.file(L"other.bin"), 1 << 20);
    const std::wstring log = dir.file(L"r2.json.0.qvtmp");
    writeFileBytes(log, {'o', 'l', 'd', '\r', '\n'});
    const std::wstring report2 = dir.file(L"r2.json");
    const Outcome logged = runScripted(dir, L"/r /z " + quotedArg(other) + L" /l " +
                                                quotedArg(log) + L" /j " + quotedArg(report2) +
                                                L" /t 1 /x");
    EXPECT_EQ(logged.status, 0) << narrow(logged.said);
    const std::wstring logText = fileText(log);
    EXPECT_EQ(logText.find(L"old\r\n"), 0u) << narrow(logText);
    EXPECT_NE(logText.find(L"[Test Stop "), std::wstring::npos) << narrow(logText);
    EXPECT_EQ(fileText(report2).find(L"{"), 0u);
    EXPECT_FALSE(fileExists(dir.file(L"r2.json.1.qvtmp")));
}

TEST(Consent, TheLogAndTheReportCannotBeOneFile) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    const std::wstring log = dir.file(L"hist.txt");
    const std::vector<uint8_t> history{'e', 'a', 'r', 'l', 'i', 'e', 'r', '\r', '\n'};
    writeFileBytes(log, history);
    const Outcome o = runScripted(dir, L"/r /z " + quotedArg(data) + L" /l " + quotedArg(log) +
                                           L" /j " + quotedArg(dir.file(L"HIST.TXT")) +
                                           L" /t 1 /x");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.said, L"The JSON report cannot be the results log\r\n");
    EXPECT_EQ(readFileBytes(log), history);
}

// Naming both a drive and a file, in either order, starts nothing and writes neither.
TEST(Consent, ADriveAndAFileTogetherStartNothing) {
    TempDir dir;
    const std::vector<uint8_t> content(1 << 20, 0x77);
    const std::wstring data = dir.file(L"f.bin");
    writeFileBytes(data, content);
    for (const std::wstring& args :
         {L"/w /z " + quotedArg(data) + L" /d X: /DESTROYDATA /t 1 /x",
          L"/w /d X: /z " + quotedArg(data) + L" /DESTROYDATA /t 1 /x",
          L"/r /z " + quotedArg(dir.file(L"missing.bin")) + L" /d X: /t 1 /x"}) {
        const Outcome o = runScripted(dir, args);
        EXPECT_EQ(o.status, 2) << narrow(args);
        EXPECT_EQ(o.said, L"The command line names both a drive (/d) and a file (/z): no test was "
                          L"started\r\n")
            << narrow(args);
    }
    EXPECT_EQ(readFileBytes(data), content);
    EXPECT_TRUE(imageIsAllZeros());
}

// A script's mistakes in its switches end the run at once with a line that names the switch.
TEST(Consent, SwitchMistakesEndAScriptedRunWithALine) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    struct Case {
        std::wstring args;
        std::wstring said;
    };
    const Case cases[] = {
        {L"/t -1", L"The switch /t needs a whole number of 0 or more, not \"-1\"\r\n"},
        {L"/t 1 /b abc", L"The switch /b needs a whole number of 0 or more, not \"abc\"\r\n"},
        {L"/j /t 1", L"The switch /j needs a value\r\n"},
        {L"/t 1 /o", L"The switch /o needs a value\r\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = runScripted(dir, L"/r /z " + quotedArg(data) + L" " + c.args + L" /x");
        EXPECT_EQ(o.status, 2) << narrow(c.args);
        EXPECT_EQ(o.said, c.said) << narrow(c.args);
    }
    // No file named after a switch appears anywhere near.
    EXPECT_FALSE(fileExists(L"C:\\t"));
    EXPECT_FALSE(fileExists(dir.file(L"t")));
}

// Numbers beyond what their fields hold are clamped, never wrapped round to another value.
TEST(Consent, HugeNumbersAreClampedNotWrapped) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 32 << 20);
    const std::wstring log = dir.file(L"log.txt");
    const Outcome o = runScripted(dir, L"/r /z " + quotedArg(data) + L" /b 4194368 /l " +
                                           quotedArg(log) + L" /t 1 /x");
    EXPECT_EQ(o.status, 0) << narrow(o.said);
    const std::wstring text = fileText(log);
    EXPECT_NE(text.find(L"\tdimens_blocco: 16384KB\t"), std::wstring::npos) << narrow(text);

    ProgramRun run(quorvaneExe(), L"/z " + quotedArg(data) + L" /t 4294967297",
                   dir.file(L"o2.txt"));
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(controlText(main, IDC_DURATION), L"35791:23"); // 2,147,483 s
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
}

// Each way a user at the machine can decline a scripted write test is said on the console.
TEST(Consent, EveryDeclineOfTheGateIsSaid) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"f.bin"), 1 << 20);
    enum class Answer { NO, WRONG_PHRASE, CLOSE_CONFIRMATION };
    struct Case {
        Answer answer;
        const wchar_t* said;
    };
    const Case cases[] = {
        {Answer::NO, L"The write test was not started: the warning was answered No\r\n"},
        {Answer::WRONG_PHRASE,
         L"The write test was not started: the phrase typed was not DESTROY DATA\r\n"},
        {Answer::CLOSE_CONFIRMATION,
         L"The write test was not started: the confirmation was closed\r\n"},
    };
    for (const Case& c : cases) {
        const std::wstring out = dir.file(L"out.txt");
        DeleteFileW(out.c_str());
        ProgramRun run(quorvaneExe(), L"/w /d X: /t 1 /x", out);
        HWND warning = waitForWindow(L"WARNING", WINDOW_TIMEOUT, run.programPid());
        ASSERT_NE(nullptr, warning);
        if (c.answer == Answer::NO) {
            clickButton(warning, IDNO);
        } else {
            clickButton(warning, IDYES);
            HWND confirm = waitForWindow(L"Conferma", WINDOW_TIMEOUT, run.programPid());
            ASSERT_NE(nullptr, confirm);
            if (c.answer == Answer::WRONG_PHRASE) {
                setControlText(confirm, IDC_CONFIRM_PHRASE, L"DESTROY");
                clickButton(confirm, IDOK);
            } else {
                PostMessageW(confirm, WM_CLOSE, 0, 0);
            }
        }
        EXPECT_EQ(2, run.waitForExit(TEST_TIMEOUT));
        EXPECT_EQ(fileText(out), c.said);
    }
    EXPECT_TRUE(imageIsAllZeros());
}

TEST(Consent, HelpWithXGoesToTheConsole) {
    TempDir dir;
    const Outcome o = runScripted(dir, L"/r /? /x");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.said.find(L"Syntax:\r\n\t/r\tstart read test\r\n"), 0u) << narrow(o.said);
    EXPECT_NE(o.said.find(L"\t/p count\tcount of parallel threads 1-16\r\n"), std::wstring::npos);
}

// A scripted run that is over ends even while the About box is open.
TEST(Consent, TheEndOfAScriptedRunClosesTheAboutBox) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 4 << 20);
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/r /z " + quotedArg(data) + L" /t 3 /x", out);
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    clickButton(main, IDC_INFO);
    ASSERT_NE(nullptr, waitForWindow(L"Info", WINDOW_TIMEOUT, run.programPid()));
    EXPECT_EQ(0, run.waitForExit(TEST_TIMEOUT));
    EXPECT_EQ(fileText(out).find(L"average: "), 0u) << narrow(fileText(out));
}

// "/j -" puts the report where a script reads it; a window without /x prints nothing.
TEST(Consent, ReportToTheOutputOnlyWithX) {
    TempDir dir;
    const std::wstring data = makeFile(dir.file(L"data.bin"), 1 << 20);
    const std::wstring out = dir.file(L"out.txt");
    ProgramRun run(quorvaneExe(), L"/r /z " + quotedArg(data) + L" /t 1 /j -", out);
    HWND main = waitForReadyWindow(run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(waitForStartText(main, L"Interrompi", WINDOW_TIMEOUT));
    ASSERT_TRUE(waitForStartText(main, L"Avvia"));
    clickButton(main, IDCANCEL);
    EXPECT_EQ(0, run.waitForExit(WINDOW_TIMEOUT));
    EXPECT_EQ(fileText(out), L"");
}

} // namespace
