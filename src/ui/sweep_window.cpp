/*
 * Shows the main run's block-size sweep as a chart, a table and a progress line. The chart plots
 * read and write throughput per block size on a log-two x axis, with 95 % interval bars. Nothing
 * is copied: every paint, refresh, copy and PNG save reads the points again from the main run's
 * session through sweepPoints. DrawSweepPicture draws both the window's chart and the saved PNG,
 * so the two always match. The window itself comes from the shared tool-window code, driven by
 * SWEEP_WINDOW's callbacks, and RefreshSweepWindow updates its text and buttons and then repaints
 * it.
 */
#include "ui/sweep_window.h"

#include "common/owned.h"
#include "common/text.h"
#include "resource.h"
#include "run/run_plan.h"
#include "ui/chart_drawing.h"
#include "ui/main_dialog.h"
#include "ui/main_run.h"
#include "ui/png_file.h"
#include "ui/tool_window.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Dereferences the main window's run without a check, so every caller relies on the main window
// and its run existing while this window is used.
MainRun& mainRun() {
    return *MainRunOf(mainWindow);
}

const wchar_t SWEEP_CLASS[] = L"QuorvaneSweep";
const wchar_t SWEEP_CAPTION[] = L"Curva per dimensione blocco";
const wchar_t SWEEP_NOTE[] =
    L"Prova l'unit\u00e0 scelta nella finestra principale con ogni dimensione di blocco dal "
    L"settore (512 B o 4 KB) a 64 MB, in ordine dalla posizione iniziale, per la durata indicata "
    L"l\u00ec (0: 2 secondi) dopo mezzo secondo di riscaldamento. Con una modalit\u00e0 di "
    L"scrittura ogni dimensione prima scrive, distruggendo i dati, poi legge. Le barre sono "
    L"l'intervallo di confidenza al 95 %.";

constexpr int MARGIN = 12;
constexpr int CLIENT_WIDTH = 760;
constexpr int NOTE_HEIGHT = 44;
// The layout stacks downward from these values: picture at 62, table at 330 and 285 tall (19 lines
// of 15), progress at 623, buttons at 649, client height 687.
constexpr int PICTURE_TOP = MARGIN + NOTE_HEIGHT + 6;
constexpr int PICTURE_HEIGHT = 260;
constexpr int TABLE_TOP = PICTURE_TOP + PICTURE_HEIGHT + 8;
constexpr int TABLE_LINE = 15;
// The table lines come from the 18 powers of two from 512 B to 64 MB. A 19th line, the header, is
// added in TABLE_HEIGHT.
constexpr int TABLE_ROWS = 18; // 512 B to 64 MB
constexpr int TABLE_HEIGHT = TABLE_LINE * (TABLE_ROWS + 1);
constexpr int PROGRESS_TOP = TABLE_TOP + TABLE_HEIGHT + 8;
constexpr int BUTTON_TOP = PROGRESS_TOP + 26;
constexpr int CLIENT_HEIGHT = BUTTON_TOP + 26 + MARGIN;
constexpr int PNG_WIDTH = 1200;
constexpr int PNG_HEIGHT = 500;

// The chart.
constexpr int LEFT_MARGIN = 78;
constexpr int RIGHT_MARGIN = 16;
constexpr int TOP_MARGIN = 10;
constexpr int BOTTOM_MARGIN = 28;
constexpr int Y_TICKS = 4;
// 2^9 and 2^26, the ends of the x axis; SweepPointX divides the width into the 17 doubling steps
// between them.
constexpr uint32_t SMALLEST = 512;
constexpr uint32_t LARGEST = 64u * 1024 * 1024;
constexpr COLORREF BACKGROUND = RGB(255, 255, 255);
constexpr COLORREF GRID = RGB(220, 220, 220);
constexpr COLORREF READ_COLOUR = RGB(0, 110, 200);
constexpr COLORREF WRITE_COLOUR = RGB(220, 90, 20);
constexpr COLORREF TEXT = RGB(0, 0, 0);

// Null is treated by RefreshSweepWindow as "window not open"; its address goes into SWEEP_WINDOW
// for the tool-window code.
HWND sweepWindow;

// The points of the last sweep; none when the last such run was a profile.
const std::vector<ProfileResult>& sweepPoints() {
    static const std::vector<ProfileResult> none;
    const std::vector<ProfileResult>& results = mainRun().session().profileResults();
    // Profile and sweep share profileResults. A first entry with sweepBlock 0 marks a profile run,
    // so the static empty vector is returned instead, and the chart and table stay blank.
    return !results.empty() && results.front().sweepBlock == 0 ? none : results;
}

// Floor of the base-two logarithm: 4096 gives 12, 6000 gives 12, and both 0 and 1 give 0.
int log2Of(uint32_t value) {
    int bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}




struct Chart {
    RECT box;
    double top; // bytes per second at the top of the scale
    int x(uint32_t block) const { return SweepPointX(block, box.left, box.right); }
    int y(double rate) const {
        // The rate is clamped to 0..top, so out-of-scale points and interval ends stick to the
        // frame. A non-positive top puts everything on the bottom edge instead of dividing by
        // zero.
        const double share = top > 0 ? std::min(std::max(rate, 0.0) / top, 1.0) : 0.0;
        return box.bottom - static_cast<int>(share * (box.bottom - box.top));
    }
};

void drawGrid(HDC dc, const Chart& chart, uint32_t base) {
    {
        GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, GRID));
        SelectedObject selected(dc, pen.get());
        // One vertical line per doubling, 18 in all. The block != 0 test stops the loop if
        // doubling ever wraps a uint32_t to zero.
        for (uint32_t block = SMALLEST; block <= LARGEST && block != 0; block *= 2)
            DrawSegment(dc, chart.x(block), chart.box.top, chart.x(block), chart.box.bottom);
        for (int i = 0; i <= Y_TICKS; ++i) {
            const int y = chart.box.bottom - (chart.box.bottom - chart.box.top) * i / Y_TICKS;
            DrawSegment(dc, chart.box.left, y, chart.box.right, y);
        }
    }
    SetTextColor(dc, TEXT);
    SetBkMode(dc, TRANSPARENT);
    wchar_t text[64];
    // Every other size is named: all of them would not fit.
    for (uint32_t block = SMALLEST; block <= LARGEST && block != 0; block *= 4) {
        FormatSweepBlock(text, std::size(text), block);
        const int x = chart.x(block);
        DrawLabel(dc, text, RECT{x - 40, chart.box.bottom + 10, x + 40, chart.box.bottom + 26},
              DT_CENTER | DT_TOP);
    }
    for (int i = 0; i <= Y_TICKS; ++i) {
        const int y = chart.box.bottom - (chart.box.bottom - chart.box.top) * i / Y_TICKS;
        // Tick i is labelled with i quarters of chart.top, formatted in the main window's unit
        // base. With top 2.3e9 B/s, the ticks are 0, 575 MB/s and so on up to 2.3 GB/s.
        FormatScaled(static_cast<int64_t>(chart.top * i / Y_TICKS), text, std::size(text), L"B/s",
                     base);
        DrawLabel(dc, text, RECT{0, y - 8, chart.box.left - 4, y + 8}, DT_RIGHT | DT_VCENTER);
    }
}

// One operation's points, joined in order of size, each with its interval as a bar.
void drawSeries(HDC dc, const Chart& chart, const std::vector<ProfileResult>& points, bool write,
                COLORREF colour) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 2, colour));
    SelectedObject selected(dc, pen.get());
    bool first = true;
    for (const ProfileResult& point : points) {
        // Too-small or empty points are left out of the line. The line is drawn in the vector's
        // order, which follows block size only because the sweep runs sizes in ascending order.
        if (point.write != write || point.tooSmall || point.slots.empty())
            continue;
        const SlotFigures f = FiguresOfSlots(point.slots);
        // bytes over milliseconds times 1000 gives bytes per second; a zero duration plots at 0
        // instead of dividing by zero.
        const double mean = f.ms ? static_cast<double>(f.bytes) * 1000 / f.ms : 0;
        const int x = chart.x(point.sweepBlock);
        const int y = chart.y(mean);
        if (first)
            MoveToEx(dc, x, y, nullptr);
        else
            LineTo(dc, x, y);
        first = false;
    }
    // A second pass draws markers and bars after the whole line, so the line never covers them.
    for (const ProfileResult& point : points) {
        if (point.write != write || point.tooSmall || point.slots.empty())
            continue;
        const SlotFigures f = FiguresOfSlots(point.slots);
        const double mean = f.ms ? static_cast<double>(f.bytes) * 1000 / f.ms : 0;
        const int x = chart.x(point.sweepBlock);
        FillBox(dc, x - 3, chart.y(mean) - 3, x + 4, chart.y(mean) + 4, colour);
        if (!f.rate.intervalKnown)
            continue;
        const int low = chart.y(f.rate.low);
        const int high = chart.y(f.rate.high);
        // A 1-pixel vertical bar from high to low (y grows downward, so high is the smaller y),
        // then 9-pixel caps at each end.
        FillBox(dc, x, high, x + 1, low + 1, colour);
        FillBox(dc, x - 4, high, x + 5, high + 1, colour);
        FillBox(dc, x - 4, low, x + 5, low + 1, colour);
    }
}

void drawLegend(HDC dc, const Chart& chart) {
    const int top = chart.box.top + 6;
    int left = chart.box.left + 8;
    // Read first, then write, each swatch and name taking a 90-pixel slot along the chart's
    // top-left.
    for (int write = 0; write < 2; ++write) {
        FillBox(dc, left, top + 4, left + 10, top + 12, write ? WRITE_COLOUR : READ_COLOUR);
        DrawLabel(dc, write ? L"Scrittura" : L"Lettura", RECT{left + 14, top, left + 90, top + 16},
              DT_LEFT | DT_VCENTER);
        left += 90;
    }
}

RECT pictureRect() {
    return RECT{MARGIN, PICTURE_TOP, CLIENT_WIDTH - MARGIN, PICTURE_TOP + PICTURE_HEIGHT};
}

// The table: one line per size, read and write beside each other.
void drawTable(HDC dc) {
    const std::vector<ProfileResult>& points = sweepPoints();
    const RunSession& session = mainRun().session();
    const int columns[] = {MARGIN, MARGIN + 120, MARGIN + 120 + 300};
    const int width = 300;
    const int header = TABLE_TOP;
    DrawLabel(dc, L"Blocco", RECT{columns[0], header, columns[1], header + TABLE_LINE}, DT_LEFT);
    DrawLabel(dc, L"Lettura", RECT{columns[1], header, columns[1] + width, header + TABLE_LINE},
          DT_LEFT);
    DrawLabel(dc, L"Scrittura", RECT{columns[2], header, columns[2] + width, header + TABLE_LINE},
          DT_LEFT);
    FillBox(dc, MARGIN, header + TABLE_LINE - 1, CLIENT_WIDTH - MARGIN, header + TABLE_LINE,
         GetSysColor(COLOR_3DSHADOW));
    int row = 1;
    uint32_t shown = 0;
    for (const ProfileResult& point : points) {
        // A row is opened only when the block size changes from the previous point, which relies
        // on a size's read and write results lying next to each other. shown starts at 0, so the
        // first point always opens a row.
        if (point.sweepBlock == shown)
            continue;
        shown = point.sweepBlock;
        const int top = header + TABLE_LINE * row++;
        wchar_t text[64];
        FormatSweepBlock(text, std::size(text), shown);
        DrawLabel(dc, text, RECT{columns[0], top, columns[1], top + TABLE_LINE}, DT_LEFT);
        for (int write = 0; write < 2; ++write) {
            const ProfileResult* cell = nullptr;
            // Scans all points for this size and operation; if there are duplicates, the last one
            // wins. A missing operation (a read-only sweep has no write) stays null and shows as a
            // dash.
            for (const ProfileResult& other : points)
                if (other.sweepBlock == shown && other.write == (write == 1))
                    cell = &other;
            // While a sweep runs, the newest result is the step still being measured, so its cell
            // says "in corso" instead of partial figures.
            const bool inProgress =
                cell && session.sweepRunning() && cell == &session.profileResults().back();
            FormatSweepCell(text, std::size(text), cell, inProgress);
            DrawLabel(dc, text, RECT{columns[1 + write], top, columns[1 + write] + width, top + TABLE_LINE},
                  DT_LEFT);
        }
    }
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // The chart draws with its own font; the GUI font is selected only around the table and then
    // restored.
    DrawSweepPicture(dc, pictureRect(), sweepPoints(), mainRun().rateUnit().base);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    drawTable(dc);
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

void createControls(HWND window) {
    AddChildControl(window, L"STATIC", SWEEP_NOTE, SS_LEFT, IDC_SWEEP_NOTE, MARGIN, MARGIN,
                    CLIENT_WIDTH - MARGIN * 2, NOTE_HEIGHT);
    AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_SWEEP_PROGRESS, MARGIN,
                    PROGRESS_TOP, CLIENT_WIDTH - MARGIN * 2, 18);
    AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_SWEEP_START,
                    MARGIN, BUTTON_TOP, 100, 26);
    AddChildControl(window, L"BUTTON", L"Copia", BS_PUSHBUTTON | WS_TABSTOP, IDC_SWEEP_COPY,
                    MARGIN + 110, BUTTON_TOP, 100, 26);
    AddChildControl(window, L"BUTTON", L"Salva immagine\u2026", BS_PUSHBUTTON | WS_TABSTOP,
                    IDC_SWEEP_SAVE, MARGIN + 220, BUTTON_TOP, 120, 26);
}

// The sweep's lines, as the console gives them.
void copyTable(HWND window) {
    CopyTextToClipboard(window, mainRun().session().profileTableText());
}

void command(HWND window, int id) {
    if (id == IDC_SWEEP_COPY) {
        copyTable(window);
    } else if (id == IDC_SWEEP_SAVE) {
        const uint32_t base = mainRun().rateUnit().base;
        // base is captured when the button is pressed, but the points are read again inside the
        // render callback, so the PNG shows whatever the session holds when it renders.
        SavePictureAs(window, L"curva-blocchi.png", SWEEP_CAPTION, [base] {
            return RenderPng(PNG_WIDTH, PNG_HEIGHT, [base](HDC dc, const RECT& area) {
                DrawSweepPicture(dc, area, sweepPoints(), base);
            });
        });
    }
}

bool sweepIsMine() {
    return mainRun().session().sweepRunning();
}

void startSweep(HWND) {
    mainRun().requestSweepStart();
}

// Aggregate initialisation by position: the order of these entries has to match ToolWindowKind's
// members.
const ToolWindowKind SWEEP_WINDOW = {
    SWEEP_CLASS,     SWEEP_CAPTION, CLIENT_WIDTH,   CLIENT_HEIGHT, &sweepWindow,
    IDC_SWEEP_START, sweepIsMine,   startSweep,     createControls, paint,
    command,         RefreshSweepWindow,
};

} // namespace

int SweepPointX(uint32_t block, int left, int right) {
    const int steps = log2Of(LARGEST) - log2Of(SMALLEST);
    // The step is clamped to 0..17, so sizes below 512 B sit at left and above 64 MB at right. For
    // 4096, log2 12 minus 9 gives step 3, so x = left + width·3/17; sizes that are not powers of
    // two fall on the power below.
    const int step = std::min(std::max(log2Of(block) - log2Of(SMALLEST), 0), steps);
    return left + (right - left) * step / steps;
}

void FormatSweepCell(wchar_t* buffer, size_t n, const ProfileResult* result, bool inProgress) {
    // A missing cell and a size too small for the device both show an em dash.
    if (!result || result->tooSmall) {
        FormatBounded(buffer, n, L"\u2014");
        return;
    }
    if (inProgress) {
        FormatBounded(buffer, n, L"in corso\u2026");
        return;
    }
    const ProfileLineFigures f = FiguresOfProfileResult(*result, 0);
    wchar_t spread[24] = L"";
    if (f.spreadKnown)
        FormatBounded(spread, std::size(spread), L" \u00b1%I64u.%I64u%%",
                      static_cast<unsigned long long>(f.spreadPermille / 10),
                      static_cast<unsigned long long>(f.spreadPermille % 10));
    // Tenths are split into whole and decimal parts: megabytesTenths 12345 gives "1234.5 MB/s",
    // and spreadPermille 37 adds " ±3.7%". Errors are flagged after three spaces.
    FormatBounded(buffer, n, L"%I64u.%I64u MB/s%s%s",
                  static_cast<unsigned long long>(f.megabytesTenths / 10),
                  static_cast<unsigned long long>(f.megabytesTenths % 10), spread,
                  result->errors ? L"   errori" : L"");
}

void FormatSweepProgress(wchar_t* buffer, size_t n, bool running, bool stopped,
                         size_t resultsCount, size_t stepCount, const ProfileResult* last) {
    if (running && last) {
        wchar_t block[16];
        FormatSweepBlock(block, std::size(block), last->sweepBlock);
        // resultsCount already includes the step now running, which is last, so the first step
        // reads "Passo 1 di N".
        FormatBounded(buffer, n, L"Passo %u di %u: %s, %s", static_cast<unsigned>(resultsCount),
                      static_cast<unsigned>(stepCount), block,
                      last->write ? L"scrittura" : L"lettura");
    } else if (resultsCount == 0) {
        buffer[0] = L'\0';
    } else if (!stopped) {
        FormatBounded(buffer, n, L"Curva completata (%u passi)",
                      static_cast<unsigned>(resultsCount));
    } else {
        // One fewer than the results is reported, treating the last result as the step the stop
        // cut off. resultsCount is at least 1 here, because zero was handled above.
        FormatBounded(buffer, n, L"Curva interrotta dopo %u passi",
                      static_cast<unsigned>(resultsCount - 1));
    }
}

void DrawSweepPicture(HDC dc, const RECT& area, const std::vector<ProfileResult>& points,
                      uint32_t base) {
    FillBox(dc, area.left, area.top, area.right, area.bottom, BACKGROUND);
    Chart chart{};
    chart.box = RECT{area.left + LEFT_MARGIN, area.top + TOP_MARGIN, area.right - RIGHT_MARGIN,
                     area.bottom - BOTTOM_MARGIN};
    double largest = 0;
    // The scale takes both mean rates and interval tops, so bars fit under it. Unlike drawSeries,
    // too-small points still count toward the scale.
    for (const ProfileResult& point : points) {
        if (point.slots.empty())
            continue;
        const SlotFigures f = FiguresOfSlots(point.slots);
        largest = std::max(largest, f.ms ? static_cast<double>(f.bytes) * 1000 / f.ms : 0.0);
        if (f.rate.intervalKnown)
            largest = std::max(largest, f.rate.high);
    }
    // 15 % headroom above the highest value: 2000 MB/s puts the top at 2300 MB/s. With no data, 1
    // keeps the scale defined.
    chart.top = largest > 0 ? largest * 1.15 : 1.0;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    drawGrid(dc, chart, base);
    drawSeries(dc, chart, points, false, READ_COLOUR);
    // Write is drawn after read, so where the two series overlap the write colour lies on top; the
    // frame is drawn last, over both.
    drawSeries(dc, chart, points, true, WRITE_COLOUR);
    drawLegend(dc, chart);
    GdiObject<HPEN> frame(CreatePen(PS_SOLID, 1, TEXT));
    SelectedObject selected(dc, frame.get());
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // NULL_BRUSH leaves only the outline. Rectangle excludes its right and bottom edges, so +1
    // makes the frame land on box.right and box.bottom.
    Rectangle(dc, chart.box.left, chart.box.top, chart.box.right + 1, chart.box.bottom + 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldFont);
}

void OpenSweepWindow(HWND owner) {
    OpenToolWindow(owner, SWEEP_WINDOW);
}

void RefreshSweepWindow() {
    // Called whenever a run changes, even when the window is closed; without this check the dialog
    // item calls would target a null window.
    if (!sweepWindow)
        return;
    const RunSession& session = mainRun().session();
    const bool running = session.sweepRunning();
    const std::vector<ProfileResult>& points = sweepPoints();
    wchar_t progress[128];
    FormatSweepProgress(progress, std::size(progress), running, session.lastRunEndedEarly(),
                        points.size(), session.profileStepCount(),
                        points.empty() ? nullptr : &points.back());
    SetDlgItemTextW(sweepWindow, IDC_SWEEP_PROGRESS, progress);
    SetDlgItemTextW(sweepWindow, IDC_SWEEP_START, running ? L"Interrompi" : L"Avvia");
    // While running, the button stops the sweep and so stays enabled; otherwise it follows the
    // main run's start gate.
    EnableWindow(GetDlgItem(sweepWindow, IDC_SWEEP_START), running || mainRun().startAllowed());
    // Copy and save wait until the run has ended, so neither captures a half-measured step.
    EnableWindow(GetDlgItem(sweepWindow, IDC_SWEEP_COPY), !running && !points.empty());
    EnableWindow(GetDlgItem(sweepWindow, IDC_SWEEP_SAVE), !running && !points.empty());
    // Erasing the whole client area lets the chart and table, which are painted rather than
    // controls, show the new points.
    InvalidateRect(sweepWindow, nullptr, TRUE);
}
