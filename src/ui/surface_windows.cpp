#include "ui/surface_windows.h"

#include "common/target_path.h"
#include "common/text.h"
#include "common/user_channel.h"
#include "output/surface_lines.h"
#include "resource.h"
#include "ui/child_controls.h"
#include "ui/graph.h"
#include "ui/png_file.h"
#include "ui/surface_picture.h"
#include "ui/main_dialog.h"
#include "ui/main_run.h"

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
const wchar_t SAVE_TITLE[] = L"Salva immagine";
const wchar_t SAVE_FAILED_TEXT[] = L"L'immagine non \u00e8 stata salvata.";
const wchar_t SAVE_ON_DEVICE_TEXT[] = L"L'immagine pu\u00f2 andare solo in un file.";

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
    wchar_t path[MAX_PATH] = L"mappa-superficie.png";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = L"Immagini PNG (*.png)\0*.png\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = static_cast<DWORD>(std::size(path));
    dialog.lpstrTitle = SAVE_TITLE;
    dialog.lpstrDefExt = L"png";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog))
        return;
    // A name typed into the box may spell a device; a picture goes to files only.
    if (ClassifyTargetPath(path, std::size(path)).kind != TargetKind::FILE) {
        userChannel().messageBox(window, SAVE_ON_DEVICE_TEXT, MAP_CAPTION, MB_OK | MB_ICONWARNING);
        return;
    }
    const std::string png = SurfacePicturePng(pictureData(), PNG_WIDTH, PNG_HEIGHT);
    if (png.empty() || WriteWholeFile(path, png) != NO_ERROR)
        userChannel().messageBox(window, SAVE_FAILED_TEXT, MAP_CAPTION, MB_OK | MB_ICONWARNING);
}

void startOrStopMap() {
    if (mapRunning())
        mainRun().stop();
    else if (mainRun().startAllowed())
        mainRun().requestSurfaceStart(RunPurpose::SURFACE_MAP);
    RefreshSurfaceWindows();
}

LRESULT CALLBACK mapProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        AddChildControl(window, L"STATIC", MAP_NOTE, SS_LEFT, IDC_MAP_NOTE, MARGIN, MARGIN,
                        MAP_WIDTH - MARGIN * 2, NOTE_HEIGHT);
        AddChildControl(window, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, IDC_MAP_PROGRESS, MARGIN,
                        MAP_PROGRESS_TOP, MAP_WIDTH - MARGIN * 2, 18);
        AddChildControl(window, L"BUTTON", L"Avvia", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_MAP_START,
                        MARGIN, MAP_BUTTON_TOP, 100, 26);
        AddChildControl(window, L"BUTTON", L"Salva immagine\u2026", BS_PUSHBUTTON | WS_TABSTOP,
                        IDC_MAP_SAVE, MARGIN + 110, MAP_BUTTON_TOP, 120, 26);
        return 0;
    case WM_PAINT:
        paintMap(window);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_MAP_START)
            startOrStopMap();
        else if (LOWORD(wParam) == IDC_MAP_SAVE)
            savePicture(window);
        else if (LOWORD(wParam) == IDCANCEL)
            SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        // Nobody watches a map whose window is gone.
        if (mapRunning())
            mainRun().stop();
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        mapWindow = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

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
// Slots whose rate is the rate of the first blocks written.
constexpr size_t FIRST_WRITE_SLOTS = 4;

HWND capacityWindow;
// The rate at which the first blocks of the latest check were written, and the size of its
// target: what the full check's time is told from. 0: none measured yet.
uint64_t firstWriteRate;
int64_t firstWriteTargetSize;

bool capacityRunning() {
    return mainRun().session().surfacePurpose() == RunPurpose::CAPACITY;
}

bool fullChosen() {
    return capacityWindow && IsDlgButtonChecked(capacityWindow, IDC_CAPACITY_FULL) == BST_CHECKED;
}

void startOrStopCapacity() {
    if (capacityRunning())
        mainRun().stop();
    else if (mainRun().startAllowed())
        mainRun().requestSurfaceStart(RunPurpose::CAPACITY, fullChosen());
    RefreshSurfaceWindows();
}

// While a check writes its first slots, their mean rate; the points of later slots may be
// of the reading.
void measureFirstWrites() {
    const std::vector<SurfacePoint>& points = mainRun().session().surfacePoints();
    if (!capacityRunning() || mainRun().session().surfacePercent() >= 50 || points.empty() ||
        points.size() > FIRST_WRITE_SLOTS)
        return;
    uint64_t sum = 0;
    for (const SurfacePoint& point : points)
        sum += point.bytesPerSecond;
    firstWriteRate = sum / points.size();
    firstWriteTargetSize = mainRun().session().targetSize();
}

LRESULT CALLBACK capacityProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        AddChildControl(window, L"STATIC", CAPACITY_NOTE, SS_LEFT, IDC_CAPACITY_NOTE, MARGIN,
                        MARGIN, CAPACITY_WIDTH - MARGIN * 2, 54);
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
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_CAPACITY_START)
            startOrStopCapacity();
        else if (LOWORD(wParam) == IDCANCEL)
            SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        if (capacityRunning())
            mainRun().stop();
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        capacityWindow = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void refreshCapacity() {
    if (!capacityWindow)
        return;
    const bool running = capacityRunning();
    const RunSummary& last = mainRun().session().lastSurfaceSummary();
    wchar_t text[256];
    measureFirstWrites();
    FormatFullCheckChoice(text, std::size(text), firstWriteTargetSize, firstWriteRate,
                          mainRun().rateUnit().base);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_FULL, text);
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_QUICK), !running);
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_FULL), !running);
    FormatCapacityProgress(text, std::size(text), running, mainRun().session().surfacePercent(),
                           last.capacity ? &last : nullptr);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_PROGRESS, text);
    text[0] = L'\0';
    if (!running && last.capacity)
        FormatCapacityVerdictText(text, std::size(text), *last.capacity, mainRun().rateUnit().base);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_VERDICT, text);
    SetDlgItemTextW(capacityWindow, IDC_CAPACITY_START, running ? L"Interrompi" : L"Avvia");
    EnableWindow(GetDlgItem(capacityWindow, IDC_CAPACITY_START), running || mainRun().startAllowed());
}

void open(HWND& window, HWND owner, const wchar_t* className, WNDPROC procedure,
          const wchar_t* caption, int width, int height) {
    if (window) {
        SetForegroundWindow(window);
        return;
    }
    if (!RegisterToolWindowClass(className, procedure))
        return;
    window = OpenToolWindow(owner, className, caption, width, height);
    if (!window)
        return;
    RefreshSurfaceWindows();
    ShowWindow(window, SW_SHOW);
}

} // namespace

void OpenMapWindow(HWND owner) {
    open(mapWindow, owner, MAP_CLASS, mapProc, MAP_CAPTION, MAP_WIDTH, MAP_HEIGHT);
}

void OpenCapacityWindow(HWND owner) {
    open(capacityWindow, owner, CAPACITY_CLASS, capacityProc, CAPACITY_CAPTION, CAPACITY_WIDTH,
         CAPACITY_HEIGHT);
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
