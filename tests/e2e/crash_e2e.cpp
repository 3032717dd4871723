// A fault injected into the running program: the crash log, the minidump and the question.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::wstring> filesLike(const std::wstring& dir, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// The program and its crash files use the temporary folder of this test only.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::wstring& path) {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t old[MAX_PATH] = {};
            GetEnvironmentVariableW(name, old, MAX_PATH);
            saved.push_back(old);
            SetEnvironmentVariableW(name, path.c_str());
        }
    }
    ~TemporaryFolder() {
        SetEnvironmentVariableW(L"TMP", saved[0].c_str());
        SetEnvironmentVariableW(L"TEMP", saved[1].c_str());
    }

  private:
    std::vector<std::wstring> saved;
};

TEST(CrashReport, FaultOnAThreadLeavesLogDumpAndQuestion) {
    TempDir dir;
    TemporaryFolder temp(dir.path());
    ProgramRun run(quorvaneExe(), L"/d X:", dir.file(L"out.txt"));
    ASSERT_NE(nullptr, waitForReadyWindow(run));

    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, run.programPid());
    ASSERT_NE(nullptr, process);
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread); // it starts at address 0 and faults at once
    CloseHandle(thread);
    CloseHandle(process);

    HWND question = waitForWindow(L"Error", WINDOW_TIMEOUT, run.programPid());
    ASSERT_NE(nullptr, question);
    EXPECT_EQ(0u, messageBoxText(question).find(
                      L"This program has experienced an error in module <unknown>. Would you "
                      L"like to submit an anonymous problem report to "));
    clickButton(question, IDNO);
    EXPECT_NE(-1, run.waitForExit(TEST_TIMEOUT)) << "the process ends after the report";

    std::vector<uint8_t> log = readFileBytes(dir.file(L"quorvane.exe CrashLog.txt"));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(0xEF, log[0]);
    std::wstring text = widen(std::string(log.begin() + 3, log.end()));
    EXPECT_EQ(0u, text.find(L"LogDateTime: ")) << narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"\r\nModuleList:\r\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\tquorvane.exe: 0x"));
    EXPECT_EQ(text.size() - 4, text.rfind(L"\r\n\r\n")) << "one report, closed by an empty line";

    std::vector<std::wstring> dumps = filesLike(dir.path(), L"dmp*.tmp");
    ASSERT_EQ(1u, dumps.size());
    EXPECT_NE(std::wstring::npos, text.find(L"DmpFile: " + dir.file(dumps[0]) + L"\r\n"))
        << narrow(text);
    EXPECT_GT(readFileBytes(dir.file(dumps[0])).size(), 1000u);
}

} // namespace
