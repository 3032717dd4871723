#include "ui/surface_windows.h"

#include "common/target_path.h"
#include "common/text.h"
#include "common/user_channel.h"
#include "resource.h"
#include "ui/graph.h"
#include "ui/png_file.h"
#include "ui/surface_picture.h"
#include "ui/main_dialog.h"
#include "ui/main_run.h"
#include "ui/tool_window.h"

#include <commdlg.h>

#include <algorithm>
#include <iterator>

namespace {

// The run part of the main window, which owns every tool window.
MainRun& mainRun() {
    return *MainRunOf(mainWindow);
}

// ---- The surface map window ----

const wchar_t MAP_CLASS[] = L"QuorvaneSurfaceMap";
const wchar_t MAP_CAPTION[] = L"Mappa superficie";
const wchar_t MAP_NOTE[] =
    L"Legge una volta l'unit\u00e0 scelta nella finestra principale, dalla posizione iniziale "
    L"alla fine, con la sua modalit\u00e0 e dimensione del blocco (Auto: 1 MB). In blu la "
    L"velocit\u00e0, in grigio il tempo del blocco pi\u00f9 lento; in arancio le regioni lente, in "
    L"rosso quelle illeggibili.";

constexpr int MARGIN = 12;
constexpr int MAP_WIDTH = 760;
constexpr int NOTE_HEIGHT = 44;
constexpr int PICTURE_TOP = MARGIN + NOTE_HEIGHT + 6;
constexpr int PICTURE_HEIGHT = 320;
constexpr int MAP_PROGRESS_TOP = PICTURE_TOP + PICTURE_HEIGHT + 8;
constexpr int MAP_BUTTON_TOP = MAP_PROGRESS_TOP + 26;
constexpr int MAP_HEIGHT = MAP_BUTTON_TOP + 26 + MARGIN;
// The saved picture: larger than the window's, the same drawing.
constexpr int PNG_WIDTH = 1200;
constexpr int PNG_HEIGHT = 500;

HWND mapWindow;

RECT pictureRect() {
    return RECT{MARGIN, PICTURE_TOP, MAP_WIDTH - MARGIN, PICTURE_TOP + PICTURE_HEIGHT};
}

bool mapRunning() {
    return mainRun().session().surfacePurpose() == RunPurpose::SURFACE_MAP;
}

// The map of the last pass that ended, or null.
const SurfaceMap* lastMap() {
    return mainRun().session().lastSurfaceSummary().map.get();
}

SurfacePictureData pictureData() {
    SurfacePictureData data{};
    data.base = mainRun().rateUnit().base;
    if (mapRunning() || !lastMap()) {
        data.live = &mainRun().session().surfacePoints();
        data.targetSize = mainRun().session().targetSize();
    } else {
        data.map = lastMap();
        data.targetSize = mainRun().session().lastSurfaceSummary().targetSize;
    }
    return data;
}

void paintMap(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    DrawSurfacePicture(dc, pictureRect(), pictureData());
    EndPaint(window, &ps);
}

void savePicture(HWND window) {
    SavePictureAs(window, L"mappa-superficie.png", MAP_CAPTION,
                  [] { return SurfacePicturePng(pictureData(), PNG_WIDTH, PNG_HEIGHT); });
}

void startMap(HWND) {
    mainRun().requestSurfaceStart(RunPurpose::SURFACE_MAP);
}

void createMapControls(HWND window) {
    AddChildControl(window, L"STATIC", MAP_NOTE, SS_LEFT, IDC_MAP_NOTE, MARGIN, MARGIN,
                    MAP_WIDTH - MARGIN * 2, NOTE_HEIGHT);
    AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_MAP_PROGRESS, MARGIN,
                    MAP_PROGRESS_TOP, MAP_WIDTH - MARGIN * 2, 18);
    AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_MAP_START,
                    MARGIN, MAP_BUTTON_TOP, 100, 26);
    AddChildControl(window, L"BUTTON", L"Salva immagine\u2026", BS_PUSHBUTTON | WS_TABSTOP,
                    IDC_MAP_SAVE, MARGIN + 110, MAP_BUTTON_TOP, 120, 26);
}

void mapCommand(HWND window, int id) {
    if (id == IDC_MAP_SAVE)
        savePicture(window);
}

const ToolWindowKind MAP_WINDOW = {
    MAP_CLASS,     MAP_CAPTION, MAP_WIDTH, MAP_HEIGHT,        &mapWindow,
    IDC_MAP_START, mapRunning,  startMap,  createMapControls, paintMap,
    mapCommand,    RefreshSurfaceWindows,
};

void refreshMap() {
    if (!mapWindow)
        return;
    const bool running = mapRunning();
    const RunSummary& last = mainRun().session().lastSurfaceSummary();
    wchar_t progress[160];
    FormatMapProgress(progress, std::size(progress), running, mainRun().session().surfacePercent(),
                      last.map ? &last : nullptr);
    SetDlgItemTextW(mapWindow, IDC_MAP_PROGRESS, progress);
    SetDlgItemTextW(mapWindow, IDC_MAP_START, running ? L"Interrompi" : L"Avvia");
    // One worker: while another run goes, this one waits.
    EnableWindow(GetDlgItem(mapWindow, IDC_MAP_START), running || mainRun().startAllowed());
    EnableWindow(GetDlgItem(mapWindow, IDC_MAP_SAVE), !running && last.map != nullptr);
    RECT picture = pictureRect();
    InvalidateRect(mapWindow, &picture, FALSE);
}

// ---- The capacity check window ----

const wchar_t CAPACITY_CLASS[] = L"QuorvaneCapacity";
const wchar_t CAPACITY_CAPTION[] = L"Verifica capacit\u00e0";
const wchar_t CAPACITY_NOTE[] =
    L"Scrive blocchi marcati su tutta la capacit\u00e0 che l'unit\u00e0 scelta nella finestra "
    L"principale dichiara, dall'ultimo al primo, poi li rilegge: un'unit\u00e0 falsa restituisce "
    L"blocchi sovrascritti o persi. Distrugge i dati dell'unit\u00e0.";
const wchar_t CAPACITY_QUICK_TEXT[] =
    L"Rapida: circa 1060 blocchi sparsi su tutta la capacit\u00e0 (265 MB)";
constexpr int CAPACITY_WIDTH = 460;
constexpr int CAPACITY_CHOICE_TOP = MARGIN + 58;
constexpr int CAPACITY_PROGRESS_TOP = CAPACITY_CHOICE_TOP + 44;
constexpr int CAPACITY_VERDICT_TOP = CAPACITY_PROGRESS_TOP + 24;
constexpr int CAPACITY_BUTTON_TOP = CAPACITY_VERDICT_TOP + 52;
constexpr int CAPACITY_HEIGHT = CAPACITY_BUTTON_TOP + 26 + MARGIN;

HWND capacityWindow;

bool capacityRunning() {
    return mainRun().session().surfacePurpose() == RunPurpose::CAPACITY;
}

bool fullChosen() {
    return capacityWindow && IsDlgButtonChecked(capacityWindow, IDC_CAPACITY_FULL) == BST_CHECKED;
}

void startCapacity(HWND) {
    mainRun().requestSurfaceStart(RunPurpose::CAPACITY, fullChosen());
}

void createCapacityControls(HWND window) {
    AddChildControl(window, L"STATIC", CAPACITY_NOTE, SS_LEFT, IDC_CAPACITY_NOTE, MARGIN, MARGIN,
                    CAPACITY_WIDTH - MARGIN * 2, 54);
    AddChildControl(window, L"BUTTON", CAPACITY_QUICK_TEXT,
                    BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, IDC_CAPACITY_QUICK, MARGIN,
                    CAPACITY_CHOICE_TOP, CAPACITY_WIDTH - MARGIN * 2, 20);
    AddChildControl(window, L"BUTTON", L"", BS_AUTORADIOBUTTON, IDC_CAPACITY_FULL, MARGIN,
                    CAPACITY_CHOICE_TOP + 20, CAPACITY_WIDTH - MARGIN * 2, 20);
    CheckDlgButton(window, IDC_CAPACITY_QUICK, BST_CHECKED);
    AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_CAPACITY_PROGRESS,
                    MARGIN, CAPACITY_PROGRESS_TOP, CAPACITY_WIDTH - MARGIN * 2, 18);
    AddChildControl(window, L"STATIC", L"", SS_LEFT, IDC_CAPACITY_VERDICT, MARGIN,
                    CAPACITY_VERDICT_TOP, CAPACITY_WIDTH - MARGIN * 2, 46);
    AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP,
                    IDC_CAPACITY_START, MARGIN, CAPACITY_BUTTON_TOP, 100, 26);
}

const ToolWindowKind CAPACITY_WINDOW = {
    CAPACITY_CLASS,     CAPACITY_CAPTION, CAPACITY_WIDTH, CAPACITY_HEIGHT,        &capacityWindow,
    IDC_CAPACITY_START, capacityRunning,  startCapacity,  createCapacityControls, nullptr,
    nullptr,            RefreshSurfaceWindows,
};

void refreshCapacity() {
    if (!capacityWindow)
        return;
    const bool running = capacityRunning();
    const RunSession& session = mainRun().session();
    const RunSummary& last = session.lastSurfaceSummary();
    wchar_t text[256];
    const uint32_t base = mainRun().rateUnit().base;
    FormatFullCheckChoice(text, std::size(text), session.firstWriteTargetSize(),
                          session.firstWriteRate(), base);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_FULL, text);
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_QUICK), !running);
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_FULL), !running);
    FormatCapacityProgress(text, std::size(text), running, session.surfacePercent(),
                           last.capacity ? &last : nullptr);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_PROGRESS, text);
    session.capacityVerdictText(text, std::size(text), base);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_VERDICT, text);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_START, running ? L"Interrompi" : L"Avvia");
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_START), running || mainRun().startAllowed());
}

} // namespace

void OpenMapWindow(HWND owner) {
    OpenToolWindow(owner, MAP_WINDOW);
}

void OpenCapacityWindow(HWND owner) {
    OpenToolWindow(owner, CAPACITY_WINDOW);
}

void RefreshSurfaceWindows() {
    refreshMap();
    refreshCapacity();
}

void FormatMapProgress(wchar_t* buffer, size_t n, bool running, int32_t percent,
                       const RunSummary* summary) {
    if (running) {
        FormatBounded(buffer, n, L"Mappatura in corso: %i %%", percent);
        return;
    }
    if (!summary || !summary->map) {
        buffer[0] = L'\0';
        return;
    }
    const SurfaceMap& map = *summary->map;
    const unsigned slow = static_cast<unsigned>(map.slowRegions.size());
    const unsigned unreadable = static_cast<unsigned>(map.unreadableRegions.size());
    const unsigned mismatched = static_cast<unsigned>(map.mismatchedRegions.size());
    // Only a map that verifies finds them; the others' line stays as it was.
    wchar_t mismatches[48] = L"";
    if (mismatched != 0)
        FormatBounded(mismatches, std::size(mismatches), L", %u %s", mismatched,
                      mismatched == 1 ? L"regione riletta diversa" : L"regioni rilette diverse");
    FormatBounded(buffer, n, L"%s: %u %s, %u %s%s",
                  map.complete ? L"Mappa completata" : L"Mappa interrotta prima della fine", slow,
                  slow == 1 ? L"regione lenta" : L"regioni lente", unreadable,
                  unreadable == 1 ? L"regione illeggibile" : L"regioni illeggibili", mismatches);
}

void FormatCapacityProgress(wchar_t* buffer, size_t n, bool running, int32_t percent,
                            const RunSummary* summary) {
    if (running) {
        // The first half of the check writes, the second reads back.
        if (percent < 50)
            FormatBounded(buffer, n, L"Scrittura dei blocchi marcati: %i %%", percent * 2);
        else
            FormatBounded(buffer, n, L"Rilettura dei blocchi: %i %%", (percent - 50) * 2);
        return;
    }
    if (!summary || !summary->capacity) {
        buffer[0] = L'\0';
        return;
    }
    const CapacityResult& c = *summary->capacity;
    FormatBounded(buffer, n, L"Verifica %s: %I64u blocchi scritti, %I64u riletti intatti",
                  c.verdict == CapacityVerdict::NONE ? L"interrotta" : L"completata",
                  static_cast<unsigned long long>(c.blocksWritten),
                  static_cast<unsigned long long>(c.blocksOk));
}

void FormatFullCheckChoice(wchar_t* buffer, size_t n, int64_t targetSize, uint64_t bytesPerSecond,
                           uint32_t base) {
    if (bytesPerSecond == 0 || targetSize <= 0) {
        FormatBounded(buffer, n,
                      L"Completa: ogni blocco (la durata si stima dai primi blocchi scritti)");
        return;
    }
    // Every block written, then every block read back, both at the rate of the first writes.
    const uint64_t seconds = static_cast<uint64_t>(targetSize) * 2 / bytesPerSecond;
    wchar_t duration[32];
    if (seconds >= 3600)
        FormatBounded(duration, std::size(duration), L"%I64u h %I64u min",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds % 3600 / 60));
    else if (seconds >= 60)
        FormatBounded(duration, std::size(duration), L"%I64u min",
                      static_cast<unsigned long long>(seconds / 60));
    else
        FormatBounded(duration, std::size(duration), L"%I64u s",
                      static_cast<unsigned long long>(seconds));
    wchar_t size[32];
    wchar_t rate[32];
    FormatScaled(targetSize, size, std::size(size), L"B", base);
    FormatScaled(static_cast<int64_t>(bytesPerSecond), rate, std::size(rate), L"B/s", base);
    FormatBounded(buffer, n, L"Completa: ogni blocco, circa %s per %s a %s", duration, size, rate);
}
