#include "ui/main_dialog.h"
#include "common/owned.h"

#include "common/command_line_request.h"
#include "common/user_channel.h"
#include "common/target_path.h"
#include "common/text.h"
#include "common/window_text.h"
#include "drives/drive_list.h"
#include "drives/drive_scan.h"
#include "drives/device_query.h"
#include "engine/target.h"
#include "engine/engine.h"
#include "ui/form_settings.h"
#include "resource.h"
#include "safety/about_box.h"
#include "safety/write_guard.h"
#include "ui/graph.h"
#include "ui/profile_window.h"
#include "ui/surface_windows.h"
#include "ui/sustain_window.h"
#include "ui/sweep_window.h"
#include "ui/main_run.h"

#include <commctrl.h>
#include <iterator>

HWND mainWindow;

namespace {

constexpr uint32_t HIGH_MANDATORY_LEVEL = 0x3000;
const wchar_t* const unitNames[] = {L"KBytes", L"kBytes", L"Kbits", L"kbits"};

class WindowReporter : public EngineReporter {
  public:
    void postSample(TestSample* sample) override {
        if (!PostMessageW(mainWindow, WM_TEST_SAMPLE, 0, reinterpret_cast<LPARAM>(sample)))
            freeTestSample(sample);
    }
    void postBlockSizeChanged(uint32_t bytes) override {
        PostMessageW(mainWindow, WM_BLOCK_SIZE_CHANGED, 0, bytes);
    }
    void postRunFinished() override { PostMessageW(mainWindow, WM_TEST_FINISHED, 0, 0); }
};

constexpr uint32_t TARGET_OPEN_CHECK_MS = 10000; // as long as the engine's own open retries

struct MainWindow;

class DialogWindowOps : public WindowOps {
  public:
    HWND dialog = nullptr;
    MainWindow* owner = nullptr;

    bool isChecked(int id) override { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    int comboSelection(int id) override {
        LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
        return index == CB_ERR ? -1 : static_cast<int>(index);
    }
    bool comboItemData(int id, int index, uint32_t* data) override {
        LRESULT value = SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, index, 0);
        if (value == CB_ERR)
            return false;
        *data = static_cast<uint32_t>(value);
        return true;
    }
    void selectComboItem(int id, int index) override {
        HWND combo = GetDlgItem(dialog, id);
        SendMessageW(combo, WM_SETREDRAW, FALSE, 0);
        SendMessageW(combo, CB_SETCURSEL, index, 0);
        SendMessageW(combo, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(combo, nullptr, TRUE);
    }
    uint32_t readUnsigned(int id) override {
        // Not GetDlgItemInt: some systems let an overflowing number through.
        wchar_t text[64];
        ReadControlText(GetDlgItem(dialog, id), text, std::size(text));
        uint32_t value = 0;
        return ParseUnsignedBoxText(text, &value) ? value : 0;
    }
    void writeUnsigned(int id, uint32_t value) override { SetDlgItemInt(dialog, id, value, FALSE); }
    void readText(int id, wchar_t* buffer, size_t capacity) override {
        ReadControlText(GetDlgItem(dialog, id), buffer, capacity);
    }
    void setText(int id, const wchar_t* text) override {
        SendTextMessage(GetDlgItem(dialog, id), WM_SETTEXT, text);
    }
    void enable(int id, bool enabled) override { EnableWindow(GetDlgItem(dialog, id), enabled); }
    void startTimer(UINT_PTR timerId, UINT milliseconds) override {
        SetTimer(dialog, timerId, milliseconds, nullptr);
    }
    void stopTimer(UINT_PTR timerId) override { KillTimer(dialog, timerId); }
    void invalidate() override { InvalidateRect(dialog, nullptr, FALSE); }
    void updateNow() override { UpdateWindow(dialog); }
    void drainWorkerMessages() override {
        MSG message;
        while (PeekMessageW(&message, dialog, WM_TEST_SAMPLE, WM_BLOCK_SIZE_CHANGED, PM_REMOVE))
            DispatchMessageW(&message);
    }
    void discardRunFinished() override {
        MSG message;
        while (PeekMessageW(&message, dialog, WM_TEST_FINISHED, WM_TEST_FINISHED, PM_REMOVE)) {
        }
    }
    bool confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation, bool scripted,
                          const wchar_t** said) override {
        return ConfirmWriteTest(dialog, targetPath, skipConfirmation, said,
                                scripted ? GateAnswers::REFUSALS_AS_TEXT
                                         : GateAnswers::REFUSALS_IN_BOXES);
    }
    DWORD checkTargetOpens(const wchar_t* targetPath, uint32_t modeCode, int64_t* size,
                           uint32_t* storageWarnings) override {
        // The window answers while the target is busy.
        struct AnsweringClock : RetryClock {
            void sleep(DWORD milliseconds) override { WaitAnswering(milliseconds); }
        } answering;
        return CheckTargetForRun(devicePlatform(), targetPath, modeCode,
                                 TARGET_OPEN_CHECK_MS, answering, size, storageWarnings);
    }
    HWND boxOwner() override {
        HWND front = GetLastActivePopup(dialog);
        return front ? front : dialog;
    }
    void postClose() override { PostMessageW(dialog, WM_CLOSE, 0, 0); }
    bool scanning() override { return DriveListPending(); }
    bool closing() override;
    void runStateChanged() override;
    DeviceFacts deviceFacts(const wchar_t* targetPath) override {
        return QueryDeviceFacts(targetPath);
    }
    void resetGraphStart() override;
    void appendGraphSample(uint32_t kilobytes) override;
    RateUnit rateUnit() override;
    bool deleteFile(const wchar_t* path) override {
        return DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
    }
};

// Everything of the main window while it is open: its controls' operations, its run part and
// what of the command line it has used.
struct MainWindow {
    DialogWindowOps ops;
    ThroughputGraph graph;
    MainRun run;
    bool exitPending = false; // Exit asked for while a scan ran; carried out when it ends
    bool exiting = false;     // the worker has been told to quit: never again
    bool commandLineStartPosted = false;
    // The command line's run is still to start; its /d or /z still names the target to
    // select; its /l still to be shown checked. Each is used once.
    bool commandLineRunPending;
    bool commandLineTargetNamed = true;
    bool commandLineLogPending;

    MainWindow(HWND dialog, RunEngine& engine, RunOutputs& outputs, uint32_t graphWidth)
        : graph(graphWidth), run(ops, engine, outputs, CommandLineRequest),
          commandLineRunPending(CommandLineRequest.modeCode != 0),
          commandLineLogPending(CommandLineRequest.log) {
        ops.dialog = dialog;
        ops.owner = this;
    }
};

MainWindow& windowOf(HWND dialog) {
    return *reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

bool DialogWindowOps::closing() {
    return owner->exiting;
}

void DialogWindowOps::resetGraphStart() {
    owner->graph.history.sinceStart = 0;
}

void DialogWindowOps::appendGraphSample(uint32_t kilobytes) {
    AppendThroughputSample(owner->graph.history, kilobytes);
}

RateUnit DialogWindowOps::rateUnit() {
    return {owner->graph.unitBase, owner->graph.showBits};
}

// One worker: while any run goes on, nothing else can be started.
void DialogWindowOps::runStateChanged() {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    const bool allowed = owner->run.startAllowed();
    for (UINT item : {IDM_PROFILE, IDM_SURFACE_MAP, IDM_CAPACITY, IDM_SWEEP, IDM_SUSTAIN})
        EnableMenuItem(menu, item, MF_BYCOMMAND | (allowed ? MF_ENABLED : MF_GRAYED));
    RefreshProfileWindow();
    RefreshSurfaceWindows();
    RefreshSweepWindow();
    RefreshSustainWindow();
}

void addSystemMenuItems(HWND dialog) {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (!menu)
        return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_PROFILE, L"Profilo disco\u2026");
    AppendMenuW(menu, MF_STRING, IDM_SURFACE_MAP, L"Mappa superficie\u2026");
    AppendMenuW(menu, MF_STRING, IDM_CAPACITY, L"Verifica capacit\u00e0\u2026");
    AppendMenuW(menu, MF_STRING, IDM_SWEEP, L"Curva per dimensione blocco\u2026");
    AppendMenuW(menu, MF_STRING, IDM_SUSTAIN, L"Scrittura prolungata\u2026");
}

void warn(HWND dialog, const wchar_t* text) {
    userChannel().messageBox(dialog, text, L"Quorvane", MB_OK | MB_ICONWARNING);
}

void setIcons(HWND dialog) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HANDLE small =
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    HANDLE big = LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 0, 0,
                            LR_SHARED | LR_DEFAULTSIZE);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

// Adds an item and gives it its data at the index the add returned.
void addComboItem(HWND combo, const wchar_t* text, uint32_t data) {
    LRESULT index = SendTextMessage(combo, CB_ADDSTRING, text);
    if (index >= 0)
        SendMessageW(combo, CB_SETITEMDATA, index, data);
}

void fillCombos(HWND dialog, const ThroughputGraph& graph) {
    HWND unit = GetDlgItem(dialog, IDC_UNIT);
    for (const wchar_t* name : unitNames)
        SendTextMessage(unit, CB_ADDSTRING, name);
    SendMessageW(unit, CB_SETCURSEL, (graph.showBits ? 2 : 0) + (graph.unitBase != 1024 ? 1 : 0),
                 0);

    HWND blockSize = GetDlgItem(dialog, IDC_BLOCK_SIZE);
    for (const BlockSizeEntry& row : blockSizeTable)
        addComboItem(blockSize, row.label, row.bytes);

    HWND mode = GetDlgItem(dialog, IDC_MODE);
    for (uint32_t row = 0; row < TEST_MODE_COUNT; ++row)
        addComboItem(mode, testModeTable[row].name, row);
}

bool readIntegrityLevel(uint32_t* level) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return false;
    KernelHandle token(opened);
    alignas(8) BYTE buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    bool known = false;
    if (GetTokenInformation(token.get(), TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        if (sid && IsValidSid(sid) && *GetSidSubAuthorityCount(sid) > 0) {
            *level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
            known = true;
        }
    }
    return known;
}

void setUpShieldButton(HWND dialog) {
    uint32_t level = 0;
    bool known = readIntegrityLevel(&level);
    HWND button = GetDlgItem(dialog, IDC_SHIELD);
    ShieldChoice choice = ChooseShield(known, level, CommandLineRequest.modeCode);
    if (choice == ShieldChoice::Hide) {
        ShowWindow(button, SW_HIDE);
        return;
    }
    SendTextMessage(button, WM_SETTEXT, L" ");
    SendMessageW(button, BCM_SETSHIELD, 0, 1);
    if (choice == ShieldChoice::ShowWithHint)
        PostMessageW(dialog, WM_SHIELD_HINT, 0, 0);
}

// The command line's run needs nothing of the list but its /z file.
bool runNeedsOnlyItsFile(const MainWindow& window) {
    const CommandLineRequestData& r = CommandLineRequest;
    return window.commandLineRunPending && r.file[0] && !r.fileTooLong && !r.drive[0] &&
           !r.driveTooLong;
}

void startScan(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    ResetThroughputHistory(window.graph.history);
    // A run on a file starts as soon as the file is probed, not once every volume and disk
    // has been.
    StartDriveScan(dialog, runNeedsOnlyItsFile(window));
    window.ops.runStateChanged();
}

void initialise(HWND dialog, const MainDialogStart& start) {
    mainWindow = dialog;
    RECT graph{};
    GetWindowRect(GetDlgItem(dialog, IDC_GRAPH), &graph);
    // Freed when the window is destroyed.
    auto* window =
        new MainWindow(dialog, *start.engine, *start.outputs,
                       static_cast<uint32_t>(graph.right - graph.left));
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(window));
    window->run.settings() = start.settings;
    MainRun& run = window->run;

    CenterWindow(dialog);
    setIcons(dialog);
    run.setStartStopText();
    CheckDlgButton(dialog, IDC_WRITE_ZEROS,
                   run.settings().writeZeros ? BST_CHECKED : BST_UNCHECKED);
    fillCombos(dialog, window->graph);
    setUpShieldButton(dialog);
    addSystemMenuItems(dialog);
    SendDlgItemMessageW(dialog, IDC_BLOCK_SIZE, CB_SETCURSEL,
                        BlockSizeRowFor(run.settings().blockSize), 0);
    startScan(dialog);
}

void removeOwnedFromScreen(HWND dialog) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM owner) -> BOOL {
            if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
                IsWindowVisible(window))
                RemoveFromScreen(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(dialog));
}

void exitCommand(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    if (window.exiting)
        return;
    // A scripted run that is over does not wait for a click on the About box.
    CloseAboutBox();
    // The scan thread is still filling the drive list: leave once it has finished.
    if (DriveScanRunning()) {
        window.exitPending = true;
        return;
    }
    window.exiting = true;
    MainRun& run = window.run;
    run.stop();
    run.abandonFill();
    // A scripted run that ends before its run could start still says why.
    if (CommandLineRequest.exitAfterTest && run.session().scriptStatus() < 0 &&
        !run.session().outcomeSaid())
        run.sayProblem(CLOSED_BEFORE_START_TEXT, true);
    // An abandoned worker never answers; one that does gets as long as a stop would.
    run.quitEngine();
    ClearDriveList(dialog);
    // Off the screen as a hide would take it, but without the hide that EndDialog makes; the
    // windows it owns go with it, and are not hidden either.
    removeOwnedFromScreen(dialog);
    RemoveFromScreen(dialog);
    // The dialog's result is the program's exit status.
    EndDialog(dialog, run.exitStatus());
}

int findDrive(HWND combo, const wchar_t* text) {
    if (!text[0])
        return CB_ERR;
    return static_cast<int>(SendTextMessage(combo, CB_FINDSTRING, text));
}

// The drive the command line asked for, else its file; a name that was too long for its
// field asks for something that is never found.
int requestedDriveItem(HWND combo, bool named, bool* asked) {
    const CommandLineRequestData& r = CommandLineRequest;
    *asked = named;
    if (!named)
        return CB_ERR;
    if (r.drive[0] || r.driveTooLong)
        return r.driveTooLong ? CB_ERR : FindDriveItem(combo, r.drive);
    if (r.file[0] || r.fileTooLong)
        return r.fileTooLong ? CB_ERR : FindFileItem(combo, r.file);
    *asked = false;
    return CB_ERR;
}

void selectInitialDrive(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    HWND combo = GetDlgItem(dialog, IDC_DRIVE);
    bool asked = false;
    // An exact name, never a prefix: /d PHYSICALDRIVE1 must not pick PHYSICALDRIVE12.
    int item = requestedDriveItem(combo, window.commandLineTargetNamed, &asked);
    // /DESTROYDATA speaks for the one run whose target the command line named and found.
    if (!asked || !window.commandLineRunPending)
        window.run.spendConsent();
    if (asked && item == CB_ERR) {
        window.run.abandonFill(); // nothing will test it
        window.run.spendConsent();
        window.commandLineLogPending = false;
        window.commandLineRunPending = false;
        if (CommandLineRequest.exitAfterTest)
            PostMessageW(dialog, WM_CMDLINE_PATH_ERROR, 0, 0);
    }
    if (item == CB_ERR)
        item = findDrive(combo, L"PHYSICALDRIVE0");
    if (item == CB_ERR)
        item = findDrive(combo, L"C:");
    if (item == CB_ERR)
        item = 0;
    SendMessageW(combo, CB_SETCURSEL, item, 0);
}

void selectInitialMode(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    uint32_t wanted = window.commandLineRunPending ? CommandLineRequest.modeCode : MODE_READ;
    HWND combo = GetDlgItem(dialog, IDC_MODE);
    for (int item = 0; item < static_cast<int>(TEST_MODE_COUNT); ++item) {
        LRESULT row = SendMessageW(combo, CB_GETITEMDATA, item, 0);
        if (row != CB_ERR && modeCodeOfRow(static_cast<uint32_t>(row)) == wanted &&
            static_cast<uint32_t>(row) < TEST_MODE_COUNT) {
            SendMessageW(combo, CB_SETCURSEL, item, 0);
            break;
        }
    }
    window.run.updateWriteZerosEnable();
}

void showConfiguredDuration(HWND dialog) {
    // A command-line duration below zero means no limit, like an empty box.
    uint32_t seconds =
        ClampDuration(static_cast<int32_t>(windowOf(dialog).run.settings().duration));
    wchar_t text[64];
    FormatBounded(text, std::size(text), L"%i:%i", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    SendTextMessage(GetDlgItem(dialog, IDC_DURATION), WM_SETTEXT, text);
}

// A command line that names two targets, or (for a script) a switch it cannot act on, starts
// no test and spends /DESTROYDATA; it is said once, in a box or on the console.
void refuseFaultyCommandLine(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    const wchar_t* problem = CommandLineProblem(CommandLineRequest);
    if (!problem || !window.commandLineTargetNamed)
        return;
    const bool scripted = CommandLineRequest.exitAfterTest;
    window.run.sayProblem(problem, scripted);
    window.commandLineRunPending = false;
    window.commandLineTargetNamed = false;
    window.run.spendConsent();
    if (scripted)
        PostMessageW(dialog, WM_CLOSE, 0, 0);
}

// The window has a list to offer (or the command line's file alone, while the rest is being
// listed): the form shows the command line's settings, and its run starts, once.
void presetForm(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    SetDlgItemInt(dialog, IDC_POSITION, window.run.settings().startPercent, FALSE);
    showConfiguredDuration(dialog);
    InvalidateRect(dialog, nullptr, FALSE);
    refuseFaultyCommandLine(dialog);
    selectInitialDrive(dialog);
    selectInitialMode(dialog);
    if (window.commandLineLogPending) {
        CheckDlgButton(dialog, IDC_LOG_TO_FILE, BST_CHECKED);
        window.commandLineLogPending = false;
    }
    if (window.commandLineRunPending) {
        window.commandLineStartPosted = true;
        PostMessageW(dialog, WM_COMMAND, IDC_START_STOP, 0);
        window.commandLineRunPending = false;
    }
}

void takeScannedFile(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    if (!TakeScannedFile(dialog, window.graph.unitBase))
        return;
    window.ops.runStateChanged();
    // Closed meanwhile: the window goes once the scan has ended, and starts nothing.
    if (!window.exitPending)
        presetForm(dialog);
}

void completeScan(HWND dialog) {
    MainWindow& window = windowOf(dialog);
    const bool waited = FinishDriveScan(dialog, window.graph.unitBase);
    window.ops.runStateChanged();
    if (window.exitPending) {
        window.exitPending = false;
        exitCommand(dialog);
        return;
    }
    if (waited)
        presetForm(dialog);
}

void relaunchElevated(HWND dialog) {
    ShowWindow(dialog, SW_HIDE);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';
    if (ShellOpen(L"runas", path, SW_SHOWNORMAL) > 32)
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    else
        ShowWindow(dialog, SW_SHOW);
}

void changeUnit(HWND dialog) {
    LRESULT unit = SendDlgItemMessageW(dialog, IDC_UNIT, CB_GETCURSEL, 0, 0);
    if (unit == CB_ERR)
        return;
    ThroughputGraph& graph = windowOf(dialog).graph;
    graph.showBits = unit != 0 && unit != 1;
    graph.unitBase = (unit & 1) ? 1000 : 1024;
    InvalidateRect(dialog, nullptr, FALSE);
    HWND drives = GetDlgItem(dialog, IDC_DRIVE);
    LRESULT selected = SendMessageW(drives, CB_GETCURSEL, 0, 0);
    FillDriveCombo(drives, graph.unitBase);
    SendMessageW(drives, CB_SETCURSEL, selected, 0);
}

void command(HWND dialog, int id, int notification) {
    MainWindow& window = windowOf(dialog);
    switch (id) {
    case IDC_START_STOP: {
        bool fromCommandLine = window.commandLineStartPosted;
        window.commandLineStartPosted = false;
        if (window.run.running())
            window.run.stop();
        else
            window.run.requestStart(fromCommandLine);
        break;
    }
    case IDCANCEL:
        exitCommand(dialog);
        break;
    case IDC_DRIVE:
        window.run.settings().autoBlockSize = 0; // another drive: Auto learns again
        break;
    case IDC_RESET:
        window.run.settings().autoBlockSize = 0;
        SendDlgItemMessageW(dialog, IDC_BLOCK_SIZE, CB_SETCURSEL, 0, 0);
        startScan(dialog);
        break;
    case IDC_INFO:
        RunAboutBox(dialog);
        break;
    case IDC_SHIELD:
        relaunchElevated(dialog);
        break;
    case IDC_UNIT:
        if (notification == CBN_SELCHANGE)
            changeUnit(dialog);
        break;
    case IDC_MODE:
        if (notification == CBN_SELCHANGE)
            window.run.updateWriteZerosEnable();
        break;
    }
}

} // namespace

EngineReporter& windowReporter() {
    // Never destroyed: an abandoned worker that comes back while the program ends still
    // reports through it (its posts then fail, and it frees its samples itself).
    static WindowReporter* const reporter = new WindowReporter;
    return *reporter;
}

ShieldChoice ChooseShield(bool levelKnown, uint32_t integrityLevel, uint32_t commandLineMode) {
    if (!levelKnown || integrityLevel >= HIGH_MANDATORY_LEVEL)
        return ShieldChoice::Hide;
    // A scripted run gets no box that would wait for a click.
    return commandLineMode == 0 ? ShieldChoice::ShowWithHint : ShieldChoice::Show;
}

MainRun* MainRunOf(HWND dialog) {
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window ? &window->run : nullptr;
}

const ThroughputGraph* GraphOf(HWND dialog) {
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window ? &window->graph : nullptr;
}

namespace {

// A tool window opens while nothing runs, or to show the run of its own kind.
void systemCommand(HWND dialog, UINT item) {
    MainRun& run = windowOf(dialog).run;
    const bool allowed = run.startAllowed();
    const RunPurpose surface = run.session().surfacePurpose();
    if (item == IDM_PROFILE && (allowed || run.session().profileRunning()))
        OpenProfileWindow(dialog);
    else if (item == IDM_SURFACE_MAP && (allowed || surface == RunPurpose::SURFACE_MAP))
        OpenMapWindow(dialog);
    else if (item == IDM_CAPACITY && (allowed || surface == RunPurpose::CAPACITY))
        OpenCapacityWindow(dialog);
    else if (item == IDM_SWEEP && (allowed || run.session().sweepRunning()))
        OpenSweepWindow(dialog);
    else if (item == IDM_SUSTAIN && (allowed || run.session().sustainRunning()))
        OpenSustainWindow(dialog);
}

} // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        initialise(dialog, *reinterpret_cast<const MainDialogStart*>(lParam));
        return TRUE;
    }
    MainRun* run = MainRunOf(dialog);
    if (!run)
        return FALSE; // not yet made, or already gone
    switch (message) {
    case WM_NCDESTROY: {
        MainWindow* window = &windowOf(dialog);
        SetWindowLongPtrW(dialog, DWLP_USER, 0);
        delete window;
        break;
    }
    case WM_PAINT:
        PaintGraph(dialog, windowOf(dialog).graph);
        break;
    case WM_CLOSE:
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        break;
    case WM_COMMAND:
        command(dialog, LOWORD(wParam), HIWORD(wParam));
        break;
    case WM_TIMER:
        run->onTimer(wParam);
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_PROFILE || (wParam & 0xFFF0) == IDM_SURFACE_MAP ||
            (wParam & 0xFFF0) == IDM_CAPACITY || (wParam & 0xFFF0) == IDM_SWEEP ||
            (wParam & 0xFFF0) == IDM_SUSTAIN) {
            systemCommand(dialog, static_cast<UINT>(wParam & 0xFFF0));
            return TRUE;
        }
        break;
    case WM_TEST_SAMPLE:
        run->onSample(reinterpret_cast<TestSample*>(lParam));
        break;
    case WM_SCAN_FILE_PROBED:
        takeScannedFile(dialog);
        break;
    case WM_SCAN_DONE:
        completeScan(dialog);
        break;
    case WM_TEST_FINISHED:
        run->onRunFinished();
        break;
    case WM_BLOCK_SIZE_CHANGED:
        run->onBlockSizeChanged(static_cast<uint32_t>(lParam));
        break;
    case WM_SHIELD_HINT:
        warn(dialog, L"Alcuni drives potrebbero non essere disponibili a meno di usare l'icona "
                     L"Shield");
        break;
    case WM_CMDLINE_PATH_ERROR:
        // Posted only for /x runs: a script hears of it on its console and never waits.
        run->sayProblem(L"Error opening Path specified on command line", true);
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    }
    return FALSE;
}
