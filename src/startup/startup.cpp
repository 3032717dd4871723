#include "startup/startup.h"
#include "common/owned.h"
#include "common/command_line_request.h"
#include "common/user_channel.h"

#include "common/system_functions.h"
#include "crash/crash_reporter.h"
#include "drives/drive_list.h"
#include "engine/engine.h"
#include "resource.h"
#include "startup/command_line.h"
#include "ui/graph.h"
#include "ui/main_dialog.h"
#include "output/results_log.h"
#include "run/exit_status.h"
#include "run/run_session.h"

#include <commctrl.h>
#include <vector>

HINSTANCE programInstance;

namespace {

bool consoleAllocated;

void enableManageVolumePrivilege() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &opened))
        return;
    KernelHandle token(opened);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeManageVolumePrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

} // namespace

bool StartUp(int argc, wchar_t** argv, Engine& engine, TestSettingsData& settings) {
    programInstance = GetModuleHandleW(nullptr);
    InitCommonControls();
    InstallCrashReporter();
    ResolveSystemFunctions();
    CreateDriveList();

    // Only a Windows outside the NT family sets the top bit; a 64-bit build never starts on one.
    // The check stays anyway: it costs one call, and should this source be built for such a
    // system, the user is told why it stops instead of meeting wide-character calls that fail.
    if (GetVersion() & 0x80000000u) {
        userChannel().messageBox(nullptr,
                                 L"Quorvane non è compatibile con questa versione di Windows",
                                 L"Quorvane", MB_OK);
        return false;
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    if (!parseCommandLine(argc, argv, CommandLineRequest)) {
        // A script asking for the syntax reads it; nobody would click the box away.
        if (CommandLineRequest.helpOnConsole) {
            consoleAllocated = connectConsole();
            userChannel().writeOutput(ConsoleLines(SYNTAX_TEXT).c_str());
        } else {
            userChannel().messageBox(nullptr, SYNTAX_TEXT, L"Quorvane", MB_OK);
        }
        return false;
    }
    TakeCommandLineSettings(CommandLineRequest, settings);
    if (CommandLineRequest.exitAfterTest)
        consoleAllocated = connectConsole();
    // A script without a test to run (or with a switch nobody knows) gets its line and status
    // now: no window opens to wait for a person who is not there.
    if (CommandLineRequest.exitAfterTest && CommandLineRequest.modeCode == 0) {
        WriteScriptLine(CommandLineProblem(CommandLineRequest),
                        wcscmp(CommandLineRequest.report, REPORT_TO_OUTPUT) == 0);
        return false;
    }

    enableManageVolumePrivilege();

    if (!engine.launch(windowReporter(), settings.streamCount, GetTickCount(),
                       settings.writeZeros))
        return false;
    // Made only for a window that opens: nothing else would fill it or take it away.
    MakeCommandLineFillFile(CommandLineRequest);
    return true;
}

void ShutDown() {
    CloseResultsLog();
    DestroyDriveList();
    if (consoleAllocated)
        FreeConsole();
    consoleAllocated = false;
    RemoveCrashReporter();
}

int RunProgram(int argc, wchar_t** argv) {
    // 0 unless a command-line test with /x failed or could not run.
    int status = EXIT_RAN_CLEAN;
    {
        // Gone before the rest: it stops nothing, but frees the streams it no longer needs.
        Engine engine;
        FileOutputs outputs;
        MainDialogStart start{&engine, &outputs, {}};
        INT_PTR ended = -1;
        if (StartUp(argc, argv, engine, start.settings))
            ended = DialogBoxParamW(programInstance, MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                    MainDialogProc, reinterpret_cast<LPARAM>(&start));
        if (ended >= 0)
            status = static_cast<int>(ended);
        else if (CommandLineRequest.exitAfterTest)
            status = EXIT_NOT_STARTED;
    }
    ShutDown();
    return status;
}
