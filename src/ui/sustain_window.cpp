#include "ui/sustain_window.h"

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
#include <cmath>
#include <iterator>

namespace {

MainRun& mainRun() {
    return *MainRunOf(mainWindow);
}

const wchar_t SUSTAIN_CLASS[] = L"QuorvaneSustain";
const wchar_t SUSTAIN_CAPTION[] = L"Scrittura prolungata";
const wchar_t SUSTAIN_NOTE[] =
    L"Scrive l'unit\u00e0 scelta nella finestra principale in un solo passaggio dalla posizione "
    L"iniziale alla fine, distruggendo i dati, e mostra dove finisce la sua cache di scrittura "
    L"veloce e quanto scrive dopo. Se la trova, dopo 30 s di pausa riscrive dall'inizio per "
    L"misurare quanto se ne \u00e8 liberato. La durata indicata l\u00ec (0: nessuna) ferma il "
    L"passaggio prima della fine.";

constexpr int MARGIN = 12;
constexpr int CLIENT_WIDTH = 760;
constexpr int NOTE_HEIGHT = 44;
constexpr int PICTURE_TOP = MARGIN + NOTE_HEIGHT + 6;
constexpr int PICTURE_HEIGHT = 320;
constexpr int PROGRESS_TOP = PICTURE_TOP + PICTURE_HEIGHT + 8;
constexpr int BUTTON_TOP = PROGRESS_TOP + 26;
constexpr int CLIENT_HEIGHT = BUTTON_TOP + 26 + MARGIN;
constexpr int PNG_WIDTH = 1200;
constexpr int PNG_HEIGHT = 500;

// The chart.
constexpr int LEFT_MARGIN = 78;
constexpr int RIGHT_MARGIN = 16;
constexpr int TEMPERATURE_MARGIN = 52; // the right-hand scale, when there is one
constexpr int TOP_MARGIN = 10;
constexpr int BOTTOM_MARGIN = 46; // the amounts, and the legend beneath them
constexpr int LABEL_LINE = 16;
constexpr int X_TICKS = 4;
constexpr int Y_TICKS = 4;
// Above the fastest slot: the two rows of the phases' names sit there.
constexpr double SCALE_HEADROOM = 1.35;
constexpr int TEMPERATURE_STEP = 10;
constexpr COLORREF BACKGROUND = RGB(255, 255, 255);
constexpr COLORREF GRID = RGB(220, 220, 220);
constexpr COLORREF TEXT = RGB(0, 0, 0);
constexpr COLORREF WRITE_COLOUR = RGB(220, 90, 20);
constexpr COLORREF REFILL_COLOUR = RGB(40, 150, 60);
constexpr COLORREF AVERAGE_COLOUR = RGB(60, 60, 60);
constexpr COLORREF HEAT_COLOUR = RGB(190, 0, 90);
constexpr COLORREF EDGE_COLOUR = RGB(120, 120, 120);
// The phases alternate between two shades, so that neighbours are told apart; heat has its own.
constexpr COLORREF PHASE_SHADES[] = {RGB(225, 238, 252), RGB(242, 242, 242)};
constexpr COLORREF THERMAL_SHADE = RGB(252, 226, 232);

// The one window, opened from the main window's menu and refreshed by it: the menu and the
// refresh both reach it here, as they do the other tool windows.
HWND sustainWindow;

const SustainProgress& progress() {
    return mainRun().session().sustainProgress();
}

struct Scaled {
    wchar_t text[32];
};

Scaled bytesText(uint64_t bytes, uint32_t base) {
    Scaled scaled{};
    FormatScaled(static_cast<int64_t>(bytes), scaled.text, std::size(scaled.text), L"B", base);
    return scaled;
}

Scaled rateText(double bytesPerSecond, uint32_t base) {
    Scaled scaled{};
    FormatScaled(static_cast<int64_t>(std::max(bytesPerSecond, 0.0) + 0.5), scaled.text,
                 std::size(scaled.text), L"B/s", base);
    return scaled;
}

// The step between the rate scale's ticks: at least raw, and a round number in the unit the
// labels show it in (a power of base), so that they read 6.0, 12.0, 18.0 rather than 5.6, 11.1.
double roundTick(double raw, uint32_t base) {
    double unit = 1;
    while (raw >= unit * base)
        unit *= base;
    double decade = 1;
    while (raw >= decade * 10 * unit)
        decade *= 10;
    for (double factor : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
        if (factor * decade * unit >= raw)
            return factor * decade * unit;
    return 10 * decade * unit;
}

double slotRate(const SustainSlot& slot) {
    return slot.ms ? static_cast<double>(slot.bytes) * 1000 / slot.ms : 0.0;
}

uint64_t bytesOf(const std::vector<SustainSlot>& slots) {
    uint64_t bytes = 0;
    for (const SustainSlot& slot : slots)
        bytes += slot.bytes;
    return bytes;
}

// What the pass found, in one sentence; and what the pause gave back, where it was measured.
void formatVerdict(wchar_t* buffer, size_t n, const SustainRecord& record, uint32_t base) {
    const SustainVerdict& verdict = record.verdict;
    if (!verdict.edgeFound) {
        FormatBounded(buffer, n, L"Nessun limite della cache trovato: %s per tutto il passaggio",
                      rateText(verdict.fillAverage, base).text);
        return;
    }
    wchar_t refill[96] = L"";
    if (record.refillMeasured)
        FormatBounded(refill, std::size(refill), L"; dopo %u s di pausa ricaricati %s",
                      static_cast<unsigned>(SUSTAIN_PAUSE_SECONDS),
                      bytesText(record.refillBytes, base).text);
    else if (record.complete)
        FormatBounded(refill, std::size(refill), L"; ricarica non misurata");
    FormatBounded(buffer, n, L"Cache %s a %s, poi %s; media %s%s",
                  bytesText(verdict.cacheBytes, base).text,
                  rateText(verdict.inCacheRate, base).text,
                  rateText(verdict.postCacheRate, base).text,
                  rateText(verdict.fillAverage, base).text, refill);
}

void formatEnded(wchar_t* buffer, size_t n, const SustainProgress& progress, uint32_t base) {
    if (progress.slots.empty()) {
        FormatBounded(buffer, n, progress.passOver
                                     ? L"Nessuna misura: il passaggio si \u00e8 fermato subito"
                                     : L"");
        return;
    }
    wchar_t verdict[224];
    formatVerdict(verdict, std::size(verdict), progress.record, base);
    if (progress.record.complete) {
        FormatBounded(buffer, n, L"%s", verdict);
        return;
    }
    FormatBounded(buffer, n, L"Passaggio fermato a %s di %s. %s",
                  bytesText(bytesOf(progress.slots), base).text,
                  bytesText(static_cast<uint64_t>(std::max<int64_t>(progress.regionBytes, 0)),
                            base)
                      .text,
                  verdict);
}

void formatRunning(wchar_t* buffer, size_t n, const SustainProgress& progress, uint32_t base) {
    if (progress.pauseLeftMs > 0) {
        FormatBounded(buffer, n, L"Pausa perch\u00e9 la cache si liberi: ancora %u s",
                      static_cast<unsigned>((progress.pauseLeftMs + 999) / 1000));
    } else if (progress.passOver) {
        FormatBounded(buffer, n, L"Riscrittura dall'inizio dopo la pausa: %s scritti",
                      bytesText(bytesOf(progress.refillSlots), base).text);
    } else if (progress.slots.empty()) {
        FormatBounded(buffer, n, L"Scrittura in corso\u2026");
    } else {
        const uint64_t written = bytesOf(progress.slots);
        const uint64_t region = static_cast<uint64_t>(std::max<int64_t>(progress.regionBytes, 0));
        const unsigned percent =
            region ? static_cast<unsigned>(std::min<uint64_t>(written * 100 / region, 100)) : 0;
        FormatBounded(buffer, n, L"Scritti %s di %s (%u %%) \u00b7 %s",
                      bytesText(written, base).text, bytesText(region, base).text, percent,
                      rateText(slotRate(progress.slots.back()), base).text);
    }
}

// ---- The chart ----




struct Chart {
    RECT box;
    int64_t region;
    double top; // bytes per second at the top of the scale
    bool heat;
    int low; // the temperature scale, when heat
    int high;
    int x(uint64_t written) const { return SustainPointX(written, region, box.left, box.right); }
    int y(double rate) const { return SustainRateY(rate, top, box.top, box.bottom); }
    int yOfCelsius(double celsius) const {
        const double share = std::min(std::max((celsius - low) / (high - low), 0.0), 1.0);
        return box.bottom - static_cast<int>(share * (box.bottom - box.top));
    }
};

int tickY(const Chart& chart, int i, int ticks) {
    return chart.box.bottom - (chart.box.bottom - chart.box.top) * i / ticks;
}

uint64_t tickBytes(const Chart& chart, int i) {
    return static_cast<uint64_t>(std::max<int64_t>(chart.region, 0)) / X_TICKS * i;
}

void drawGrid(HDC dc, const Chart& chart) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, GRID));
    SelectedObject selected(dc, pen.get());
    for (int i = 0; i <= X_TICKS; ++i) {
        const int x = chart.x(tickBytes(chart, i));
        DrawSegment(dc, x, chart.box.top, x, chart.box.bottom);
    }
    for (int i = 0; i <= Y_TICKS; ++i)
        DrawSegment(dc, chart.box.left, tickY(chart, i, Y_TICKS), chart.box.right, tickY(chart, i, Y_TICKS));
}

// The amounts beneath the ticks, the last one moved in from the area's edge; the rates once
// there is a slot to measure them by.
void drawScales(HDC dc, const Chart& chart, const RECT& area, bool measured, uint32_t base) {
    SetTextColor(dc, TEXT);
    for (int i = 0; i <= X_TICKS && chart.region > 0; ++i) {
        const int x = chart.x(tickBytes(chart, i));
        const int shift = std::min(0, static_cast<int>(area.right) - (x + 50));
        DrawLabel(dc, bytesText(tickBytes(chart, i), base).text,
              RECT{x - 50 + shift, chart.box.bottom + 6, x + 50 + shift,
                   chart.box.bottom + 6 + LABEL_LINE},
              DT_CENTER | DT_TOP);
    }
    for (int i = 0; i <= Y_TICKS && measured; ++i) {
        const int y = tickY(chart, i, Y_TICKS);
        DrawLabel(dc, rateText(chart.top * i / Y_TICKS, base).text,
              RECT{chart.box.left - LEFT_MARGIN, y - 8, chart.box.left - 4, y + 8},
              DT_RIGHT | DT_VCENTER);
    }
    if (!chart.heat)
        return;
    SetTextColor(dc, HEAT_COLOUR);
    for (int i = 0; i <= Y_TICKS; ++i) {
        const int y = tickY(chart, i, Y_TICKS);
        wchar_t text[16];
        FormatBounded(text, std::size(text), L"%d \u00b0C",
                      chart.low + (chart.high - chart.low) * i / Y_TICKS);
        DrawLabel(dc, text, RECT{chart.box.right + 4, y - 8, chart.box.right + TEMPERATURE_MARGIN, y + 8},
              DT_LEFT | DT_VCENTER);
    }
    SetTextColor(dc, TEXT);
}

// Each phase's stretch of the pass shaded, the edges between them marked.
void drawPhaseShades(HDC dc, const Chart& chart, const SustainVerdict& verdict) {
    for (size_t i = 0; i < verdict.phases.size(); ++i) {
        const SustainPhase& phase = verdict.phases[i];
        FillBox(dc, chart.x(phase.startOffset), chart.box.top, chart.x(phase.endOffset),
             chart.box.bottom, phase.thermal ? THERMAL_SHADE : PHASE_SHADES[i % 2]);
    }
    GdiObject<HPEN> pen(CreatePen(PS_DOT, 1, EDGE_COLOUR));
    SelectedObject selected(dc, pen.get());
    for (size_t i = 1; i < verdict.phases.size(); ++i) {
        const int x = chart.x(verdict.phases[i].startOffset);
        DrawSegment(dc, x, chart.box.top, x, chart.box.bottom);
    }
}

// The names go on two rows in turn, so that a short phase's does not cover its neighbour's.
void drawPhaseLabels(HDC dc, const Chart& chart, const SustainVerdict& verdict, uint32_t base) {
    SetTextColor(dc, TEXT);
    for (size_t i = 0; i < verdict.phases.size(); ++i) {
        wchar_t text[96];
        FormatSustainPhaseLabel(text, std::size(text), verdict, i, base);
        SIZE size{};
        GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
        const int top = chart.box.top + 4 + LABEL_LINE * static_cast<int>(i % 2);
        int left = chart.x(verdict.phases[i].startOffset) + 4;
        left = std::max(std::min(left, static_cast<int>(chart.box.right - size.cx) - 4),
                        static_cast<int>(chart.box.left) + 4);
        DrawLabel(dc, text, RECT{left, top, chart.box.right - 2, top + LABEL_LINE}, DT_LEFT | DT_TOP);
    }
}

// A series of slots from the start of the target, each at the middle of what it wrote.
void drawSlots(HDC dc, const Chart& chart, const std::vector<SustainSlot>& slots, int width,
               COLORREF colour) {
    if (slots.empty())
        return;
    std::vector<POINT> points;
    points.reserve(slots.size());
    uint64_t written = 0;
    for (const SustainSlot& slot : slots) {
        points.push_back(POINT{chart.x(written + slot.bytes / 2), chart.y(slotRate(slot))});
        written += slot.bytes;
    }
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, width, colour));
    SelectedObject selected(dc, pen.get());
    if (points.size() == 1)
        FillBox(dc, points[0].x - 2, points[0].y - 2, points[0].x + 3, points[0].y + 3, colour);
    else
        Polyline(dc, points.data(), static_cast<int>(points.size()));
}

void drawFillAverage(HDC dc, const Chart& chart, double average, uint32_t base) {
    const int y = chart.y(average);
    {
        GdiObject<HPEN> pen(CreatePen(PS_DASH, 1, AVERAGE_COLOUR));
        SelectedObject selected(dc, pen.get());
        DrawSegment(dc, chart.box.left, y, chart.box.right, y);
    }
    wchar_t text[64];
    FormatBounded(text, std::size(text), L"media %s", rateText(average, base).text);
    SetTextColor(dc, AVERAGE_COLOUR);
    DrawLabel(dc, text, RECT{chart.box.left, y - LABEL_LINE - 1, chart.box.right - 6, y - 1},
          DT_RIGHT | DT_BOTTOM);
    SetTextColor(dc, TEXT);
}

// The temperature of each slot that had one, joined where neighbours both had it.
void drawHeat(HDC dc, const Chart& chart, const SustainProgress& progress) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, HEAT_COLOUR));
    SelectedObject selected(dc, pen.get());
    uint64_t written = 0;
    bool joined = false;
    for (size_t i = 0; i < progress.slots.size() && i < progress.heat.size(); ++i) {
        const SustainSlot& slot = progress.slots[i];
        const SustainHeat& heat = progress.heat[i];
        const int x = chart.x(written + slot.bytes / 2);
        written += slot.bytes;
        if (!heat.known) {
            joined = false;
            continue;
        }
        const int y = chart.yOfCelsius(heat.celsius);
        if (joined)
            LineTo(dc, x, y);
        else
            MoveToEx(dc, x, y, nullptr);
        joined = true;
    }
}

void drawLegend(HDC dc, const Chart& chart, const SustainProgress& progress) {
    struct Entry {
        const wchar_t* name;
        COLORREF colour;
        bool shown;
    } entries[] = {
        {L"Scrittura", WRITE_COLOUR, true},
        {L"Dopo 30 s di pausa", REFILL_COLOUR, !progress.refillSlots.empty()},
        {L"Media", AVERAGE_COLOUR, progress.passOver && !progress.slots.empty()},
        {L"Temperatura", HEAT_COLOUR, chart.heat},
    };
    const int top = chart.box.bottom + 6 + LABEL_LINE + 4;
    int left = chart.box.left;
    for (const Entry& entry : entries) {
        if (!entry.shown)
            continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, entry.name, static_cast<int>(wcslen(entry.name)), &size);
        FillBox(dc, left, top + 5, left + 14, top + 8, entry.colour);
        DrawLabel(dc, entry.name, RECT{left + 18, top, left + 18 + size.cx, top + LABEL_LINE},
              DT_LEFT | DT_VCENTER);
        left += 18 + size.cx + 24;
    }
}

RECT pictureRect() {
    return RECT{MARGIN, PICTURE_TOP, CLIENT_WIDTH - MARGIN, PICTURE_TOP + PICTURE_HEIGHT};
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    DrawSustainPicture(dc, pictureRect(), progress(), mainRun().rateUnit().base);
    EndPaint(window, &ps);
}

void createControls(HWND window) {
    AddChildControl(window, L"STATIC", SUSTAIN_NOTE, SS_LEFT, IDC_SUSTAIN_NOTE, MARGIN, MARGIN,
                    CLIENT_WIDTH - MARGIN * 2, NOTE_HEIGHT);
    AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_SUSTAIN_PROGRESS,
                    MARGIN, PROGRESS_TOP, CLIENT_WIDTH - MARGIN * 2, 18);
    AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_SUSTAIN_START,
                    MARGIN, BUTTON_TOP, 100, 26);
    AddChildControl(window, L"BUTTON", L"Salva immagine\u2026", BS_PUSHBUTTON | WS_TABSTOP,
                    IDC_SUSTAIN_SAVE, MARGIN + 110, BUTTON_TOP, 120, 26);
}

void command(HWND window, int id) {
    if (id != IDC_SUSTAIN_SAVE)
        return;
    const uint32_t base = mainRun().rateUnit().base;
    SavePictureAs(window, L"scrittura-prolungata.png", SUSTAIN_CAPTION, [base] {
        return RenderPng(PNG_WIDTH, PNG_HEIGHT, [base](HDC dc, const RECT& area) {
            DrawSustainPicture(dc, area, progress(), base);
        });
    });
}

bool sustainIsMine() {
    return mainRun().session().sustainRunning();
}

void startSustain(HWND) {
    mainRun().requestSustainStart();
}

const ToolWindowKind SUSTAIN_WINDOW = {
    SUSTAIN_CLASS,     SUSTAIN_CAPTION, CLIENT_WIDTH, CLIENT_HEIGHT,  &sustainWindow,
    IDC_SUSTAIN_START, sustainIsMine,   startSustain, createControls, paint,
    command,           RefreshSustainWindow,
};

} // namespace

int SustainPointX(uint64_t written, int64_t regionBytes, int left, int right) {
    if (regionBytes <= 0)
        return left;
    const double share = std::min(static_cast<double>(written) / regionBytes, 1.0);
    return left + static_cast<int>(share * (right - left) + 0.5);
}

int SustainRateY(double bytesPerSecond, double topRate, int top, int bottom) {
    const double share =
        topRate > 0 ? std::min(std::max(bytesPerSecond, 0.0) / topRate, 1.0) : 0.0;
    return bottom - static_cast<int>(share * (bottom - top) + 0.5);
}

double SustainScaleTop(const SustainProgress& progress, uint32_t base) {
    double fastest = 0;
    for (const std::vector<SustainSlot>* slots : {&progress.slots, &progress.refillSlots})
        for (const SustainSlot& slot : *slots)
            fastest = std::max(fastest, slotRate(slot));
    if (fastest <= 0)
        return 1.0;
    return roundTick(fastest * SCALE_HEADROOM / Y_TICKS, base) * Y_TICKS;
}

bool SustainTemperatureScale(const std::vector<SustainHeat>& heat, int* lowCelsius,
                             int* highCelsius) {
    bool known = false;
    double coolest = 0;
    double hottest = 0;
    for (const SustainHeat& sample : heat) {
        if (!sample.known)
            continue;
        coolest = known ? std::min(coolest, sample.celsius) : sample.celsius;
        hottest = known ? std::max(hottest, sample.celsius) : sample.celsius;
        known = true;
    }
    if (!known)
        return false;
    *lowCelsius = static_cast<int>(std::floor(coolest / TEMPERATURE_STEP)) * TEMPERATURE_STEP;
    *highCelsius = static_cast<int>(std::ceil(hottest / TEMPERATURE_STEP)) * TEMPERATURE_STEP;
    if (*highCelsius <= *lowCelsius)
        *highCelsius = *lowCelsius + TEMPERATURE_STEP;
    return true;
}

void FormatSustainPhaseLabel(wchar_t* buffer, size_t n, const SustainVerdict& verdict,
                             size_t index, uint32_t base) {
    if (index >= verdict.phases.size()) {
        FormatBounded(buffer, n, L"");
        return;
    }
    const SustainPhase& phase = verdict.phases[index];
    const Scaled rate = rateText(phase.rateMean, base);
    if (phase.thermal)
        FormatBounded(buffer, n, L"Termico \u00b7 %s", rate.text);
    else if (!verdict.edgeFound)
        FormatBounded(buffer, n, L"Nessun limite della cache \u00b7 %s", rate.text);
    else if (index == 0)
        FormatBounded(buffer, n, L"Cache %s \u00b7 %s", bytesText(verdict.cacheBytes, base).text,
                      rate.text);
    else if (index == 1)
        FormatBounded(buffer, n, L"Dopo la cache \u00b7 %s", rate.text);
    else
        FormatBounded(buffer, n, L"Fase %u \u00b7 %s", static_cast<unsigned>(index + 1),
                      rate.text);
}

void FormatSustainProgress(wchar_t* buffer, size_t n, const SustainProgress& progress,
                           bool running, uint32_t base) {
    if (running)
        formatRunning(buffer, n, progress, base);
    else
        formatEnded(buffer, n, progress, base);
}

void DrawSustainPicture(HDC dc, const RECT& area, const SustainProgress& progress,
                        uint32_t base) {
    FillBox(dc, area.left, area.top, area.right, area.bottom, BACKGROUND);
    Chart chart{};
    chart.heat = SustainTemperatureScale(progress.heat, &chart.low, &chart.high);
    chart.box = RECT{area.left + LEFT_MARGIN, area.top + TOP_MARGIN,
                     area.right - (chart.heat ? TEMPERATURE_MARGIN : RIGHT_MARGIN),
                     area.bottom - BOTTOM_MARGIN};
    chart.region = progress.regionBytes;
    chart.top = SustainScaleTop(progress, base);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    const bool verdictShown = progress.passOver && !progress.slots.empty();
    if (verdictShown)
        drawPhaseShades(dc, chart, progress.record.verdict);
    drawGrid(dc, chart);
    drawScales(dc, chart, area, !progress.slots.empty() || !progress.refillSlots.empty(), base);
    if (chart.heat)
        drawHeat(dc, chart, progress);
    drawSlots(dc, chart, progress.refillSlots, 1, REFILL_COLOUR);
    drawSlots(dc, chart, progress.slots, 2, WRITE_COLOUR);
    if (verdictShown) {
        drawFillAverage(dc, chart, progress.record.verdict.fillAverage, base);
        drawPhaseLabels(dc, chart, progress.record.verdict, base);
    }
    drawLegend(dc, chart, progress);
    GdiObject<HPEN> frame(CreatePen(PS_SOLID, 1, TEXT));
    SelectedObject selected(dc, frame.get());
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, chart.box.left, chart.box.top, chart.box.right + 1, chart.box.bottom + 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldFont);
}

void OpenSustainWindow(HWND owner) {
    OpenToolWindow(owner, SUSTAIN_WINDOW);
}

void RefreshSustainWindow() {
    if (!sustainWindow)
        return;
    const bool running = sustainIsMine();
    wchar_t text[320];
    FormatSustainProgress(text, std::size(text), progress(), running, mainRun().rateUnit().base);
    SetDlgItemTextW(sustainWindow, IDC_SUSTAIN_PROGRESS, text);
    SetDlgItemTextW(sustainWindow, IDC_SUSTAIN_START, running ? L"Interrompi" : L"Avvia");
    EnableWindow(GetDlgItem(sustainWindow, IDC_SUSTAIN_START),
                 running || mainRun().startAllowed());
    EnableWindow(GetDlgItem(sustainWindow, IDC_SUSTAIN_SAVE),
                 !running && !progress().slots.empty());
    RECT picture = pictureRect();
    InvalidateRect(sustainWindow, &picture, FALSE);
}
