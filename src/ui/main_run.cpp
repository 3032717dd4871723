#include "ui/main_run.h"

#include "common/text.h"
#include "drives/drive_list.h"
#include "resource.h"
#include "ui/graph.h"

#include <cwchar>
#include <iterator>

const wchar_t CLOSED_BEFORE_START_TEXT[] = L"The window was closed before the test started";

namespace {

// Controls that hold a run's settings: fixed while the run goes on.
const int settingControls[] = {IDC_POSITION, IDC_RESET,      IDC_BURST,    IDC_DRIVE,
                               IDC_MODE,     IDC_BLOCK_SIZE, IDC_DURATION, IDC_LOG_TO_FILE};

// Far beyond any duration a window timer can count, yet small enough that minutes * 60 +
// seconds cannot overflow.
constexpr int64_t PART_LIMIT = 1000000000000LL;

// Spaces and signs (each '-' flips), then digits up to the first other character.
int64_t readDurationPart(const wchar_t* text) {
    bool negative = false;
    for (;; ++text) {
        if (*text == L'-')
            negative = !negative;
        else if (*text != L' ' && *text != L'+')
            break;
    }
    int64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
        if (value < PART_LIMIT)
            value = value * 10 + (*text - L'0');
    if (value > PART_LIMIT)
        value = PART_LIMIT;
    return negative ? -value : value;
}

} // namespace

bool ParseUnsignedBoxText(const wchar_t* text, uint32_t* value) {
    const wchar_t* p = text;
    while (*p == L' ')
        ++p;
    uint64_t number = 0;
    const wchar_t* digits = p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - L'0');
        if (number > 0xFFFFFFFFu)
            return false;
    }
    if (p == digits)
        return false;
    while (*p == L' ')
        ++p;
    if (*p)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

int64_t parseDuration(const wchar_t* text) {
    const wchar_t* colon = text;
    while (*colon && *colon != L':')
        ++colon;
    if (!*colon)
        return readDurationPart(text);
    return readDurationPart(text) * 60 + readDurationPart(colon + 1);
}

uint32_t ClampDuration(int64_t seconds) {
    if (seconds <= 0)
        return 0;
    return seconds > MAX_TIMED_SECONDS ? MAX_TIMED_SECONDS : static_cast<uint32_t>(seconds);
}

RunRecord RecordOfRun(const TestSettingsData& settings, bool timeTransfers) {
    RunRecord run{};
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, settings.targetPath);
    run.modeIndex = settings.modeIndex;
    run.blockSize = settings.blockSize;
    run.autoStartBlockSize = settings.autoBlockSize;
    run.streamCount = settings.streamCount;
    run.startPercent = settings.startPercent;
    run.durationSeconds = settings.duration;
    run.burst = settings.burst;
    run.writeZeros = settings.writeZeros;
    run.timeTransfers = timeTransfers;
    run.randomAccess = settings.randomAccess;
    run.queueDepth = settings.queueDepth;
    run.randomSeed = settings.randomSeed;
    return run;
}

int BlockSizeRowFor(uint32_t bytes) {
    int exact = blockSizeRowOf(bytes);
    if (exact >= 0)
        return exact;
    int row = 1;
    for (size_t r = 1; r < BLOCK_SIZE_ROWS; ++r)
        if (blockSizeTable[r].bytes <= bytes)
            row = static_cast<int>(r);
    return row;
}

MainRun::MainRun(WindowOps& ops, RunEngine& engine, RunOutputs& outputs,
                 const CommandLineRequestData& commandLine)
    : ops_(ops), engine_(engine), outputs_(outputs), commandLine_(commandLine),
      session_(engine, *this, outputs, commandLine.report) {}

bool MainRun::selectedItemData(int id, uint32_t* data) const {
    int index = ops_.comboSelection(id);
    return index >= 0 && ops_.comboItemData(id, index, data);
}

void MainRun::showDuration(int32_t milliseconds) {
    wchar_t text[64];
    FormatDuration(milliseconds, text, std::size(text));
    ops_.setText(IDC_DURATION, text);
}

// The form as it stands, into the settings; what it shows is put right where it was out of
// range.
void MainRun::readForm() {
    outputs_.setLogging(ops_.isChecked(IDC_LOG_TO_FILE));

    settings_.targetPath[0] = L'\0';
    uint32_t index = 0;
    if (selectedItemData(IDC_DRIVE, &index) && DriveList && index < DriveList->count())
        CopyBounded(settings_.targetPath, TARGET_PATH_UNITS, DriveList->at(index).path);

    const uint32_t percent = ops_.readUnsigned(IDC_POSITION);
    settings_.startPercent = percent < MAX_START_PERCENT ? percent : MAX_START_PERCENT;
    int row = ops_.comboSelection(IDC_BLOCK_SIZE);
    uint32_t bytes = 0;
    // Without a usable row the run goes in Auto, which the engine always accepts.
    if (row < 0 || !ops_.comboItemData(IDC_BLOCK_SIZE, row, &bytes) ||
        (bytes != 0 && (bytes < MIN_BLOCK_SIZE || bytes > MAX_BLOCK_SIZE))) {
        row = 0;
        bytes = 0;
    }
    settings_.blockSizeIndex = row;
    settings_.blockSize = bytes;
    settings_.writeZeros = ops_.isChecked(IDC_WRITE_ZEROS);
    ops_.writeUnsigned(IDC_POSITION, settings_.startPercent);
    ops_.resetGraphStart();
    settings_.burst = ops_.isChecked(IDC_BURST);
    uint32_t mode = 0;
    settings_.modeIndex = selectedItemData(IDC_MODE, &mode) && mode < TEST_MODE_COUNT ? mode : 0;

    wchar_t durationText[32];
    ops_.readText(IDC_DURATION, durationText, std::size(durationText));
    settings_.duration = ClampDuration(parseDuration(durationText));
    showDuration(static_cast<int32_t>(settings_.duration * 1000));
}

RunRequest MainRun::requestOfForm(bool fromCommandLine) {
    readForm();
    RunRequest request{};
    request.purpose = RunPurpose::TEST;
    request.record = RecordOfRun(settings_, false);
    request.seedGiven = settings_.seedGiven;
    CopyBounded(request.report, REQUEST_REPORT_UNITS, commandLine_.report);
    request.reportTooLong = commandLine_.reportTooLong;
    request.logTooLong = commandLine_.logTooLong;
    request.scripted = fromCommandLine && commandLine_.exitAfterTest;
    // /DESTROYDATA waives the confirmation of the command line's own run, once: whatever
    // happens to that run, every later Start goes through the whole gate.
    request.consent = fromCommandLine && commandLine_.destroyData && !consentSpent_;
    consentSpent_ = consentSpent_ || fromCommandLine;
    request.fill = fromCommandLine && fillPending();
    if (fromCommandLine) {
        request.profile = commandLine_.runKind == RunKind::SUITE;
        request.sweep = commandLine_.runKind == RunKind::SWEEP;
        request.sustain = commandLine_.runKind == RunKind::SUSTAIN;
        if (commandLine_.runKind == RunKind::SURFACE_MAP)
            request.purpose = RunPurpose::SURFACE_MAP;
        if (commandLine_.runKind == RunKind::CAPACITY)
            request.purpose = RunPurpose::CAPACITY;
        request.capacityFull = commandLine_.capacityFull;
        request.repeats = commandLine_.settings.repeats;
    }
    return request;
}

// Nothing runs or is being prepared, and the window has its drive list (the whole one, or the
// command line's file while the rest is being listed): a list still being made may hold no
// entry, or another, where the selection points.
bool MainRun::idle() const {
    return !session_.running() && !session_.preparing() && !ops_.scanning();
}

bool MainRun::startRequest(RunRequest request) {
    if (!idle())
        return false;
    // Every control that could ask for another start waits while this one is prepared.
    ops_.enable(IDC_START_STOP, false);
    const bool started = session_.start(request);
    // A run a tool window asked for is stopped there; the main window's Start waits.
    ops_.enable(IDC_START_STOP, !(started && request.fromToolWindow));
    if (request.fill && started)
        fillTaken_ = true; // the run fills it, or removes it
    return started;
}

bool MainRun::requestStart(bool fromCommandLine) {
    if (!idle())
        return false;
    const RunRequest request = requestOfForm(fromCommandLine);
    const bool started = startRequest(request);
    if (fromCommandLine && !started)
        abandonFill();
    return started;
}

// A run of a tool window: the form's settings, the run of that kind.
bool MainRun::requestToolRun(bool RunRequest::*kind) {
    if (!idle())
        return false;
    RunRequest request = requestOfForm(false);
    request.*kind = true;
    request.fromToolWindow = true;
    return startRequest(request);
}

bool MainRun::requestProfileStart() {
    return requestToolRun(&RunRequest::profile);
}

bool MainRun::requestSweepStart() {
    return requestToolRun(&RunRequest::sweep);
}

bool MainRun::requestSustainStart() {
    return requestToolRun(&RunRequest::sustain);
}

bool MainRun::requestSurfaceStart(RunPurpose purpose, bool capacityFull) {
    if (!idle())
        return false;
    RunRequest request = requestOfForm(false);
    request.purpose = purpose;
    request.capacityFull = capacityFull;
    request.fromToolWindow = true;
    return startRequest(request);
}

void MainRun::stop() {
    session_.stop();
}

bool MainRun::startAllowed() const {
    return idle() && !ops_.closing() && !session_.engineLost();
}

bool MainRun::confirmWriteTest(const wchar_t* targetPath, bool skipConfirmation,
                               bool scripted) {
    const wchar_t* said = nullptr;
    const bool agreed = ops_.confirmWriteTest(targetPath, skipConfirmation, scripted, &said);
    // A script hears of a refusal, and of the user's no, on its console.
    if (scripted && said)
        session_.sayProblem(said, true);
    return agreed;
}

void MainRun::runStarted(bool stopInToolWindow) {
    enableSettingControls(false);
    ops_.setText(IDC_START_STOP, L"Interrompi");
    if (stopInToolWindow)
        ops_.enable(IDC_START_STOP, false);
}

void MainRun::slotShown(const TestSample& sample, bool running) {
    // The graph draws rates: a slot cut short counts as what a whole slot at its rate moves.
    const uint32_t ms = SlotLengthMs(sample);
    ops_.appendGraphSample(static_cast<uint32_t>(uint64_t{sample.kilobytes} * SLOT_MS / ms));
    if (running)
        ops_.writeUnsigned(IDC_POSITION, static_cast<uint32_t>(sample.percent));
    ops_.writeUnsigned(IDC_ERRORS, sample.errors);
    ops_.invalidate();
}

void MainRun::blockSizeMoved(uint32_t bytes, bool autoRun) {
    // Auto's next run starts where this one settles.
    if (autoRun)
        settings_.autoBlockSize = bytes;
    int row = blockSizeRowOf(bytes);
    if (row >= 0)
        ops_.selectComboItem(IDC_BLOCK_SIZE, row);
}

void MainRun::runEnded() {
    ops_.writeUnsigned(IDC_POSITION, settings_.startPercent);
    showDuration(static_cast<int32_t>(ClampDuration(settings_.duration) * 1000));
    ops_.selectComboItem(IDC_BLOCK_SIZE, settings_.blockSizeIndex);
    setStartStopText();
    ops_.enable(IDC_START_STOP, true);
    enableSettingControls(true);
}

void MainRun::averageText(wchar_t* buffer, size_t capacity) {
    ops_.readText(IDC_AVERAGE, buffer, capacity);
}

void MainRun::enableSettingControls(bool enable) {
    for (int id : settingControls)
        ops_.enable(id, enable);
    if (enable)
        updateWriteZerosEnable();
    else
        ops_.enable(IDC_WRITE_ZEROS, false);
}

void MainRun::updateWriteZerosEnable() {
    uint32_t row = 0;
    uint32_t code = selectedItemData(IDC_MODE, &row) ? modeCodeOfRow(row) : MODE_READ;
    ops_.enable(IDC_WRITE_ZEROS, code != MODE_READ);
}

void MainRun::setStartStopText() {
    ops_.setText(IDC_START_STOP, session_.running() ? L"Interrompi" : L"Avvia");
}

int MainRun::exitStatus() const {
    if (!commandLine_.exitAfterTest)
        return EXIT_RAN_CLEAN;
    return session_.scriptStatus() < 0 ? EXIT_NOT_STARTED : session_.scriptStatus();
}

void MainRun::abandonFill() {
    if (!fillPending() || session_.running())
        return;
    fillTaken_ = true;
    if (ops_.deleteFile(commandLine_.file))
        return;
    wchar_t text[REQUEST_FILE_UNITS + 64]; // the line and the file's name
    FormatBounded(text, std::size(text), FILL_NOT_REMOVED_FORMAT, commandLine_.file);
    session_.sayProblem(text, commandLine_.exitAfterTest);
}
