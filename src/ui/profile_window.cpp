#include "ui/profile_window.h"

#include "common/owned.h"
#include "common/text.h"
#include "resource.h"
#include "ui/main_dialog.h"
#include "ui/main_run.h"
#include "ui/tool_window.h"

#include <iterator>
#include <string>

namespace {

// The run part of the main window, which owns every tool window.
MainRun& mainRun() {
    return *MainRunOf(mainWindow);
}

const wchar_t PROFILE_CLASS[] = L"QuorvaneProfile";
const wchar_t PROFILE_CAPTION[] = L"Profilo disco";
const wchar_t PROFILE_NOTE[] =
    L"Prova l'unit\u00e0 scelta nella finestra principale, per la durata indicata l\u00ec "
    L"(0: 5 secondi) dopo un secondo di riscaldamento. Con una modalit\u00e0 di scrittura ogni "
    L"riga prima scrive, distruggendo i dati, poi legge.";

// The grid, in client pixels.
constexpr int MARGIN = 12;
constexpr int GRID_TOP = 58;
constexpr int HEADER_HEIGHT = 24;
constexpr int ROW_HEIGHT = 56;
constexpr int NAME_WIDTH = 130;
constexpr int CELL_WIDTH = 200;
constexpr int CLIENT_WIDTH = MARGIN * 2 + NAME_WIDTH + CELL_WIDTH * 2;
constexpr int GRID_BOTTOM = GRID_TOP + HEADER_HEIGHT + ROW_HEIGHT * int(PROFILE_ROW_COUNT);
constexpr int BUTTON_TOP = GRID_BOTTOM + 34;
constexpr int CLIENT_HEIGHT = BUTTON_TOP + 26 + MARGIN;

HWND profileWindow;

int64_t counterFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

// The rows of the last profile; none when the last such run was a block-size sweep.
const std::vector<ProfileResult>& shownResults() {
    static const std::vector<ProfileResult> none;
    const std::vector<ProfileResult>& results = mainRun().session().profileResults();
    return !results.empty() && results.front().sweepBlock != 0 ? none : results;
}

// The result of a row and operation in the profile shown, or null when it has not run.
const ProfileResult* resultAt(uint32_t row, bool write) {
    for (const ProfileResult& result : shownResults())
        if (result.row == row && result.write == write)
            return &result;
    return nullptr;
}

void drawCell(HDC dc, const RECT& cell, uint32_t row, bool write, HFONT rateFont,
              HFONT detailFont) {
    const ProfileResult* result = resultAt(row, write);
    if (!result)
        return;
    const RunSession& session = mainRun().session();
    const bool inProgress = session.profileRunning() && result == &session.profileResults().back();
    wchar_t rate[64];
    wchar_t spread[24];
    wchar_t detail[96];
    FormatProfileCell(*result, inProgress, counterFrequency(), rate, std::size(rate), spread,
                      std::size(spread), detail, std::size(detail));
    // The rate large, its spread in the small font beside it, the two centred together.
    SIZE rateSize{};
    SIZE spreadSize{};
    SelectObject(dc, rateFont);
    GetTextExtentPoint32W(dc, rate, static_cast<int>(wcslen(rate)), &rateSize);
    SelectObject(dc, detailFont);
    GetTextExtentPoint32W(dc, spread, static_cast<int>(wcslen(spread)), &spreadSize);
    const int gap = spread[0] ? 6 : 0;
    const int left = (cell.left + cell.right - rateSize.cx - gap - spreadSize.cx) / 2;
    RECT top{left, cell.top, cell.right, cell.top + ROW_HEIGHT * 3 / 5};
    SelectObject(dc, rateFont);
    DrawTextW(dc, rate, -1, &top, DT_LEFT | DT_BOTTOM | DT_SINGLELINE);
    RECT beside{left + rateSize.cx + gap, top.top, cell.right, top.bottom - 2};
    SelectObject(dc, detailFont);
    DrawTextW(dc, spread, -1, &beside, DT_LEFT | DT_BOTTOM | DT_SINGLELINE);
    RECT bottom = cell;
    bottom.top = top.bottom + 2;
    SelectObject(dc, detailFont);
    DrawTextW(dc, detail, -1, &bottom, DT_CENTER | DT_TOP | DT_SINGLELINE);
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HFONT detailFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Made for each painting: the window keeps nothing of its own beside its controls.
    const GdiObject<HFONT> rateFont(CreateFontW(-20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                                DEFAULT_PITCH | FF_SWISS, L"Segoe UI"));
    HGDIOBJ oldFont = SelectObject(dc, detailFont);
    SetBkMode(dc, TRANSPARENT);
    const int left = MARGIN;
    const int right = MARGIN + NAME_WIDTH + CELL_WIDTH * 2;

    RECT header{left + NAME_WIDTH, GRID_TOP, left + NAME_WIDTH + CELL_WIDTH,
                GRID_TOP + HEADER_HEIGHT};
    DrawTextW(dc, L"Lettura", -1, &header, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    OffsetRect(&header, CELL_WIDTH, 0);
    DrawTextW(dc, L"Scrittura", -1, &header, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    for (uint32_t row = 0; row < PROFILE_ROW_COUNT; ++row) {
        const int top = GRID_TOP + HEADER_HEIGHT + ROW_HEIGHT * int(row);
        RECT line{left, top, right, top + 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_3DSHADOW));
        RECT name{left, top, left + NAME_WIDTH, top + ROW_HEIGHT};
        SelectObject(dc, detailFont);
        DrawTextW(dc, PROFILE_ROWS[row].name, -1, &name, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        for (int column = 0; column < 2; ++column) {
            const int cellLeft = left + NAME_WIDTH + CELL_WIDTH * column;
            drawCell(dc, RECT{cellLeft, top, cellLeft + CELL_WIDTH, top + ROW_HEIGHT}, row,
                     column == 1, rateFont.get(), detailFont);
        }
    }
    RECT last{left, GRID_BOTTOM, right, GRID_BOTTOM + 1};
    FillRect(dc, &last, GetSysColorBrush(COLOR_3DSHADOW));
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

void createControls(HWND window) {
    AddChildControl(window, L"STATIC", PROFILE_NOTE, SS_LEFT, IDC_PROFILE_NOTE, MARGIN, 8,
               CLIENT_WIDTH - MARGIN * 2, 44);
    AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_PROFILE_PROGRESS, MARGIN,
               GRID_BOTTOM + 8, CLIENT_WIDTH - MARGIN * 2, 18);
    AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_PROFILE_START,
               MARGIN, BUTTON_TOP, 100, 26);
    AddChildControl(window, L"BUTTON", L"Copia", BS_PUSHBUTTON | WS_TABSTOP, IDC_PROFILE_COPY,
               MARGIN + 110, BUTTON_TOP, 100, 26);
}

// The table as the console gives it, one line per row and operation.
void copyTable(HWND window) {
    CopyTextToClipboard(window, mainRun().session().profileTableText());
}

bool profileIsMine() {
    return mainRun().session().profileRunning();
}

void startProfile(HWND) {
    mainRun().requestProfileStart();
}

void command(HWND window, int id) {
    if (id == IDC_PROFILE_COPY)
        copyTable(window);
}

const ToolWindowKind PROFILE_WINDOW = {
    PROFILE_CLASS,     PROFILE_CAPTION, CLIENT_WIDTH,   CLIENT_HEIGHT,  &profileWindow,
    IDC_PROFILE_START, profileIsMine,   startProfile,   createControls, paint,
    command,           RefreshProfileWindow,
};

} // namespace

void FormatProfileCell(const ProfileResult& result, bool inProgress, int64_t counterFrequency,
                       wchar_t* rate, size_t rateUnits, wchar_t* spread, size_t spreadUnits,
                       wchar_t* detail, size_t detailUnits) {
    FormatBounded(spread, spreadUnits, L"");
    if (result.tooSmall) {
        FormatBounded(rate, rateUnits, L"\u2014");
        FormatBounded(detail, detailUnits, L"bersaglio pi\u00f9 piccolo di un blocco");
        return;
    }
    const ProfileLineFigures f = FiguresOfProfileResult(result, counterFrequency);
    FormatBounded(rate, rateUnits, L"%I64u.%I64u MB/s",
                  static_cast<unsigned long long>(f.megabytesTenths / 10),
                  static_cast<unsigned long long>(f.megabytesTenths % 10));
    if (f.spreadKnown && !inProgress)
        FormatBounded(spread, spreadUnits, L"\u00b1%I64u.%I64u%%",
                      static_cast<unsigned long long>(f.spreadPermille / 10),
                      static_cast<unsigned long long>(f.spreadPermille % 10));
    if (inProgress)
        FormatBounded(detail, detailUnits, L"in corso\u2026");
    else if (!f.latencyKnown)
        FormatBounded(detail, detailUnits, L"%I64u IOPS   p99 \u2014%s",
                      static_cast<unsigned long long>(f.iops), result.errors ? L"   errori" : L"");
    else
        FormatBounded(detail, detailUnits, L"%I64u IOPS   p99 %I64u \u00b5s%s",
                      static_cast<unsigned long long>(f.iops),
                      static_cast<unsigned long long>(f.p99Microseconds),
                      result.errors ? L"   errori" : L"");
}

void FormatProfileProgress(wchar_t* buffer, size_t n, bool running, size_t resultsCount,
                           size_t stepCount, const ProfileResult* last) {
    if (running && last) {
        FormatBounded(buffer, n, L"Passo %u di %u: %s, %s", static_cast<unsigned>(resultsCount),
                      static_cast<unsigned>(stepCount),
                      PROFILE_ROWS[last->row % PROFILE_ROW_COUNT].name,
                      last->write ? L"scrittura" : L"lettura");
    } else if (resultsCount == 0) {
        buffer[0] = L'\0';
    } else if (resultsCount >= stepCount) {
        FormatBounded(buffer, n, L"Profilo completato (%u passi)",
                      static_cast<unsigned>(stepCount));
    } else {
        FormatBounded(buffer, n, L"Profilo interrotto dopo %u di %u passi",
                      static_cast<unsigned>(resultsCount - 1), static_cast<unsigned>(stepCount));
    }
}

void OpenProfileWindow(HWND owner) {
    OpenToolWindow(owner, PROFILE_WINDOW);
}

void RefreshProfileWindow() {
    if (!profileWindow)
        return;
    const bool running = mainRun().session().profileRunning();
    const std::vector<ProfileResult>& results = shownResults();
    wchar_t progress[128];
    FormatProfileProgress(progress, std::size(progress), running, results.size(),
                          mainRun().session().profileStepCount(), results.empty() ? nullptr : &results.back());
    SetDlgItemTextW(profileWindow, IDC_PROFILE_PROGRESS, progress);
    SetDlgItemTextW(profileWindow, IDC_PROFILE_START, running ? L"Interrompi" : L"Avvia");
    // One worker: while the main window's test runs, a profile waits.
    EnableWindow(GetDlgItem(profileWindow, IDC_PROFILE_START), running || mainRun().startAllowed());
    EnableWindow(GetDlgItem(profileWindow, IDC_PROFILE_COPY), !running && !results.empty());
    InvalidateRect(profileWindow, nullptr, TRUE);
}
