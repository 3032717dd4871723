// The whole report, from a program that installs the reporter and then fails.
#include "crash_test_support.h"
#include "test_files.h"

#include <dbghelp.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

const char BOM[] = "\xEF\xBB\xBF";

// Every wait of a test on the child (for its question, for its end, for its upload) comes out
// of one budget of half the test's CTest timeout, so that a child that never asks or never
// ends fails the assertion about it, and CTest never has to step in with a timeout instead.
constexpr DWORD TEST_TIMEOUT_MS = QV_UNIT_TEST_TIMEOUT_SECONDS * 1000;
constexpr DWORD WAIT_BUDGET_MS = TEST_TIMEOUT_MS / 2;
constexpr DWORD QUESTION_WAIT_MS = 30000; // the question normally shows within a few seconds
constexpr DWORD ANSWER_WAIT_MS = 1000;    // the box found a moment before
constexpr DWORD EXIT_WAIT_MS = 15000;     // after the answer, the child ends at once
constexpr DWORD UPLOAD_WAIT_MS = 10000;
// A child stopped by the test, after a wait that ran out, is waited for this long at most.
constexpr DWORD TERMINATE_WAIT_MS = 5000;
// Outside the budget: each run may end with one forced stop, and the server's end waits for
// its thread.
constexpr DWORD MOST_RUNS_PER_TEST = 2;
static_assert(WAIT_BUDGET_MS + MOST_RUNS_PER_TEST * TERMINATE_WAIT_MS +
                      LoopbackServer::STOP_WAIT_MS <=
                  TEST_TIMEOUT_MS * 3 / 4,
              "the waits of one test must stay well inside its CTest timeout");

// Runs crash_child with its temporary folder pointed at a folder of the test's own.
class CrashChild : public ::testing::Test {
  protected:
    TempDir dir;
    std::wstring question;
    const DWORD testStart = GetTickCount();

    // The part of wantedMs that the test's budget still allows.
    DWORD within(DWORD wantedMs) const {
        const DWORD spent = GetTickCount() - testStart;
        const DWORD left = spent < WAIT_BUDGET_MS ? WAIT_BUDGET_MS - spent : 0;
        return wantedMs < left ? wantedMs : left;
    }

    std::wstring logPath() const { return dir.file(L"crash_child.exe CrashLog.txt"); }
    std::string log() const {
        auto bytes = readFileBytes(logPath());
        return std::string(bytes.begin(), bytes.end());
    }

    // Starts the child, answers its question (when it should ask one), and gives back its exit
    // code.
    DWORD run(const wchar_t* mode, uint16_t port, bool answerYes, bool asks = true) {
        std::wstring command =
            L"\"" + exeDirectory() + L"\\crash_child.exe\" " + mode + L" " + std::to_wstring(port);
        std::wstring folder = dir.path() + L"\\";
        wchar_t oldTmp[MAX_PATH] = {}, oldTemp[MAX_PATH] = {};
        GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
        GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
        SetEnvironmentVariableW(L"TMP", oldTmp[0] ? oldTmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", oldTemp[0] ? oldTemp : nullptr);
        EXPECT_TRUE(started);
        if (!started)
            return ~0u;
        bool answered = true;
        if (asks) {
            HWND box = FindCrashQuestion(process.dwProcessId, within(QUESTION_WAIT_MS));
            EXPECT_NE(box, nullptr) << "no crash question from the child";
            question = box ? ReadCrashQuestion(box) : L"";
            answered =
                box && AnswerCrashQuestion(process.dwProcessId, answerYes, within(ANSWER_WAIT_MS));
            EXPECT_TRUE(answered);
        }
        const bool ended = answered && WaitForSingleObject(process.hProcess,
                                                           within(EXIT_WAIT_MS)) == WAIT_OBJECT_0;
        EXPECT_TRUE(ended || !answered) << "the child did not end after its question";
        DWORD code = ~0u;
        if (ended) {
            GetExitCodeProcess(process.hProcess, &code);
        } else {
            // A child left waiting would outlive the test: stop it, and say so in the status.
            TerminateProcess(process.hProcess, code);
            WaitForSingleObject(process.hProcess, TERMINATE_WAIT_MS);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }

    std::vector<std::wstring> dumps() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((dir.path() + L"\\dmp*.tmp").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return found;
        do
            found.push_back(dir.file(data.cFileName));
        while (FindNextFileW(find, &data));
        FindClose(find);
        return found;
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(CrashChild, WorkerFaultWritesOneReportAndDumpAndNoMeansNothingSent) {
    LoopbackServer server(200, "ok");
    DWORD code = run(L"fault", server.port(), false);
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, 5u) << "the fault did not end the process";
    std::string text = log();
    ASSERT_EQ(text.compare(0, 3, BOM), 0);
    EXPECT_EQ(count(text, "LogDateTime: "), 1u);
    EXPECT_EQ(count(text, BOM), 1u);
    EXPECT_NE(text.find("\r\nProgStartTime: "), std::string::npos);
    EXPECT_NE(text.find("\r\nLogFile: " + narrow(logPath()) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nModName: "), std::string::npos);
    EXPECT_NE(text.find("\r\nModuleList:\r\n\tcrash_child.exe: 0x"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");

    auto found = dumps();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(text.find("\r\nDmpFile: " + narrow(found[0]) + "\r\n"), std::string::npos);
    EXPECT_GT(readFileBytes(found[0]).size(), 0u);
    EXPECT_TRUE(server.bodies(within(1000)).empty());
    EXPECT_EQ(question, L"This program has experienced an error in module crash_child.exe. Would "
                        L"you like to submit an anonymous problem report to Talvenmark via the "
                        L"internet?");

    // A later crash appends after the first report's empty line, without a second mark.
    run(L"fault", server.port(), false);
    std::string both = log();
    EXPECT_EQ(both.compare(0, text.size(), text), 0);
    EXPECT_EQ(both.compare(text.size(), 13, "LogDateTime: "), 0);
    EXPECT_EQ(count(both, BOM), 1u);
    EXPECT_EQ(dumps().size(), 2u);
}

// Ways a fault might slip past the reporter or be reported twice: the filter replaced through
// another module's export, and two threads faulting at the same moment.
TEST_F(CrashChild, EachFaultingRunGivesExactlyOneReport) {
    LoopbackServer server(200, "ok");
    const wchar_t* modes[] = {L"kernelbase", L"twofaults"};
    size_t reports = 0;
    for (const wchar_t* mode : modes) {
        SCOPED_TRACE(narrow(mode));
        DWORD code = run(mode, server.port(), false);
        EXPECT_NE(code, 0u);
        EXPECT_NE(code, 5u) << "the fault did not end the process";
        EXPECT_NE(code, 6u) << "kernelbase exports no SetUnhandledExceptionFilter";
        EXPECT_NE(code, 7u) << "the filter was replaced through kernelbase";
        ++reports;
        EXPECT_EQ(count(log(), "LogDateTime: "), reports);
        EXPECT_EQ(dumps().size(), reports);
    }
}

TEST_F(CrashChild, AFaultHandledInsideAGuardLeavesNoReport) {
    LoopbackServer server(200, "ok");
    EXPECT_EQ(run(L"handled", server.port(), false, false), 0u);
    EXPECT_FALSE(fileExists(logPath()));
    EXPECT_TRUE(dumps().empty());
}

// The dump names the faulting thread, with the context of its fault, and holds the stack it
// stood on. (The thread list shows that thread as it waits for the dump writer; the exception
// stream is where a debugger takes the fault's context from.)
TEST_F(CrashChild, DumpRecordsTheFaultingThreadAtItsFault) {
    LoopbackServer server(200, "ok");
    run(L"fault", server.port(), false);
    std::string text = log();
    size_t at = text.find("ThreadID: ");
    ASSERT_NE(at, std::string::npos);
    const ULONG faultingThread = strtoul(text.c_str() + at + 10, nullptr, 10);
    auto found = dumps();
    ASSERT_EQ(found.size(), 1u);
    const std::vector<uint8_t> dump = readFileBytes(found[0]);
    ASSERT_GE(dump.size(), sizeof(MINIDUMP_HEADER));
    auto in = [&](RVA rva, size_t size) { return rva + size <= dump.size(); };
    const auto* header = reinterpret_cast<const MINIDUMP_HEADER*>(dump.data());
    ASSERT_EQ(header->Signature, 0x504D444Du /* "MDMP" */);
    ASSERT_TRUE(
        in(header->StreamDirectoryRva, header->NumberOfStreams * sizeof(MINIDUMP_DIRECTORY)));
    const auto* directory =
        reinterpret_cast<const MINIDUMP_DIRECTORY*>(dump.data() + header->StreamDirectoryRva);
    const MINIDUMP_EXCEPTION_STREAM* exception = nullptr;
    const MINIDUMP_THREAD_LIST* threads = nullptr;
    for (ULONG32 i = 0; i < header->NumberOfStreams; ++i) {
        const MINIDUMP_LOCATION_DESCRIPTOR& where = directory[i].Location;
        ASSERT_TRUE(in(where.Rva, where.DataSize));
        if (directory[i].StreamType == ExceptionStream)
            exception = reinterpret_cast<const MINIDUMP_EXCEPTION_STREAM*>(dump.data() + where.Rva);
        if (directory[i].StreamType == ThreadListStream)
            threads = reinterpret_cast<const MINIDUMP_THREAD_LIST*>(dump.data() + where.Rva);
    }
    ASSERT_NE(exception, nullptr);
    ASSERT_NE(threads, nullptr);
    EXPECT_EQ(exception->ThreadId, faultingThread);
    EXPECT_EQ(exception->ExceptionRecord.ExceptionCode,
              static_cast<ULONG32>(EXCEPTION_ACCESS_VIOLATION));
    ASSERT_TRUE(in(exception->ThreadContext.Rva, sizeof(CONTEXT)));
    const auto* faultContext =
        reinterpret_cast<const CONTEXT*>(dump.data() + exception->ThreadContext.Rva);
    EXPECT_EQ(faultContext->Rip, exception->ExceptionRecord.ExceptionAddress);

    const MINIDUMP_THREAD* faulting = nullptr;
    ASSERT_TRUE(in(reinterpret_cast<const uint8_t*>(threads) - dump.data(),
                   sizeof(ULONG32) + threads->NumberOfThreads * sizeof(MINIDUMP_THREAD)));
    for (ULONG32 i = 0; i < threads->NumberOfThreads; ++i)
        if (threads->Threads[i].ThreadId == faultingThread)
            faulting = &threads->Threads[i];
    ASSERT_NE(faulting, nullptr);
    const ULONG64 stackStart = faulting->Stack.StartOfMemoryRange;
    EXPECT_LE(stackStart, faultContext->Rsp);
    EXPECT_GT(stackStart + faulting->Stack.Memory.DataSize, faultContext->Rsp);
}

TEST_F(CrashChild, YesUploadsTheCompressedReportAndDump) {
    LoopbackServer server(200, "ok");
    run(L"fault", server.port(), true);
    auto bodies = server.bodies(within(UPLOAD_WAIT_MS));
    ASSERT_EQ(bodies.size(), 1u);
    auto parts = SplitMultipart(bodies[0], BoundaryOf(bodies[0]));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "cmd");
    EXPECT_EQ(parts[0].data, "crashlog");
    ASSERT_EQ(parts[1].name, "crashlogZ");
    EXPECT_EQ(parts[2].name, "crashdmpZ");

    std::string report = log().substr(3);
    std::string inflated(report.size(), '\0');
    uLongf length = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &length,
                         reinterpret_cast<const Bytef*>(parts[1].data.data()),
                         static_cast<uLong>(parts[1].data.size())),
              Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, report);

    auto found = dumps();
    ASSERT_EQ(found.size(), 1u);
    auto dump = readFileBytes(found[0]);
    std::string dumpBack(dump.size(), '\0');
    uLongf dumpLength = static_cast<uLongf>(dumpBack.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&dumpBack[0]), &dumpLength,
                         reinterpret_cast<const Bytef*>(parts[2].data.data()),
                         static_cast<uLong>(parts[2].data.size())),
              Z_OK);
    EXPECT_EQ(std::vector<uint8_t>(dumpBack.begin(), dumpBack.begin() + dumpLength), dump);
}

TEST_F(CrashChild, InvalidParameterReportsOnceAndTheProgramGoesOnArmed) {
    LoopbackServer server(200, "ok");
    EXPECT_EQ(run(L"invalid", server.port(), false), 0u);
    std::string text = log();
    EXPECT_EQ(count(text, "LogDateTime: "), 1u);
    EXPECT_NE(text.find("\r\nDmpFile: "), std::string::npos);
    EXPECT_EQ(dumps().size(), 1u);
}

// The kind of a report line: its heading and those of the further fields after ",  ", a module
// line as "module" (only in its "\tname: 0x" form), the empty line as "".
std::string lineKind(const std::string& line) {
    if (line.empty())
        return "";
    if (line[0] == '\t') {
        const size_t colon = line.find(": 0x");
        return colon != std::string::npos && colon > 1 ? "module" : "bad module line: " + line;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return "no heading: " + line;
    std::string kind = line.substr(0, colon);
    for (size_t at = line.find(",  "); at != std::string::npos; at = line.find(",  ", at + 1)) {
        const size_t next = line.find(':', at);
        if (next != std::string::npos)
            kind += "+" + line.substr(at + 3, next - at - 3);
    }
    return kind;
}

// Whoever reads the log (a person or a script of the maker's) finds each line where it
// belongs: the whole sequence of one report, not just each line somewhere in it.
TEST_F(CrashChild, ReportLinesComeInTheirOrder) {
    LoopbackServer server(200, "ok");
    run(L"fault", server.port(), false);
    const std::string text = log();
    ASSERT_EQ(text.compare(0, 3, BOM), 0);
    std::vector<std::string> kinds;
    size_t modules = 0;
    for (size_t at = 3; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string kind = lineKind(text.substr(at, end - at));
        at = end + 2;
        if (kind == "module")
            ++modules;
        // One entry for the whole run of module lines.
        if (kind != "module" || kinds.empty() || kinds.back() != "module")
            kinds.push_back(kind);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"LogDateTime", "ProgStartTime", "LogFile", "ModName",
                                        "ModVer+ModDateTime", "ProcessID+ThreadID", "MemoryAvail",
                                        "WinVer+IEVer", "DmpFile", "ModuleList", "module", ""}));
    EXPECT_GT(modules, 1u) << "the program and at least one system module";
}

} // namespace
