/*
 * Owns the graph's sample buffer, keeps the ring's counters as samples arrive, and paints the
 * graph into the main window. PaintGraph asks LayoutGraph for every line from the history and the
 * placeholder control's rectangle, draws grid, markers and curve in that order, then writes the
 * current and average rates into their readouts.
 */
#include "ui/graph.h"
#include "common/owned.h"

#include "common/text.h"
#include "common/window_text.h"
#include "resource.h"
#include "ui/graph_layout.h"

#include <cstdlib>
#include <iterator>

ThroughputGraph::ThroughputGraph(uint32_t capacity) {
    // At least one slot is allocated even for capacity 0; if calloc fails, capacity becomes 0, so
    // samples are ignored and the layout shows none.
    history.samples = static_cast<uint32_t*>(calloc(capacity ? capacity : 1, 4));
    history.capacity = history.samples ? capacity : 0;
}

ThroughputGraph::~ThroughputGraph() {
    free(history.samples);
}

void ResetThroughputHistory(ThroughputHistoryData& h) {
    // The samples stay in the buffer but count as none, since the layout reads only validCount of
    // them.
    h.writeIndex = 0;
    h.validCount = 0;
    h.sinceStart = 0;
}

void AppendThroughputSample(ThroughputHistoryData& h, uint32_t kilobytes) {
    if (h.capacity == 0)
        return;
    h.samples[h.writeIndex] = kilobytes;
    // Capacity 4, index 3 wraps to 0; both counts stop growing at capacity.
    h.writeIndex = (h.writeIndex + 1) % static_cast<int32_t>(h.capacity);
    if (h.validCount < h.capacity)
        ++h.validCount;
    if (h.sinceStart < h.capacity)
        ++h.sinceStart;
}

namespace {

constexpr COLORREF MINOR_GRID_COLOUR = RGB(0, 0, 128);
constexpr COLORREF MAJOR_GRID_COLOUR = RGB(0, 0, 200);
constexpr COLORREF AVERAGE_MARKER_COLOUR = RGB(200, 0, 200);
constexpr COLORREF CURRENT_MARKER_COLOUR = RGB(200, 0, 0);
constexpr COLORREF CURVE_COLOUR = RGB(0, 200, 0);

// A solid one-pixel pen selected into dc for the lifetime of one graph element.
class ElementPen {
  public:
    ElementPen(HDC dc, COLORREF colour)
        : pen(CreatePen(PS_SOLID, 1, colour)), selected(dc, pen.get()) {}

  private:
    // Declared in this order so that the pen is put back out of the context before it goes.
    GdiObject<HPEN> pen;
    SelectedObject selected;
};

void DrawLines(HDC dc, const GraphLine* lines, size_t count, COLORREF colour) {
    if (count == 0)
        return;
    ElementPen pen(dc, colour);
    for (size_t i = 0; i < count; ++i) {
        MoveToEx(dc, lines[i].from.x, lines[i].from.y, nullptr);
        LineTo(dc, lines[i].to.x, lines[i].to.y);
    }
}

// The placeholder control's rectangle in the main window's client coordinates.
RECT GraphArea(HWND mainWindow) {
    RECT area{};
    GetWindowRect(GetDlgItem(mainWindow, IDC_GRAPH), &area);
    POINT origin{0, 0};
    ClientToScreen(mainWindow, &origin);
    // The control's screen rectangle minus the screen position of the client origin gives client
    // coordinates.
    OffsetRect(&area, -origin.x, -origin.y);
    return area;
}

void DrawLayout(HDC dc, const GraphLayout& layout) {
    // Later elements paint over earlier ones, so the curve ends up on top of grid and markers.
    FillRect(dc, &layout.fill, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DrawLines(dc, layout.minorLines.data(), layout.minorLines.size(), MINOR_GRID_COLOUR);
    DrawLines(dc, layout.majorLines.data(), layout.majorLines.size(), MAJOR_GRID_COLOUR);
    DrawLines(dc, &layout.averageMarker, layout.hasAverageMarker ? 1 : 0, AVERAGE_MARKER_COLOUR);
    DrawLines(dc, &layout.currentMarker, layout.hasCurrentMarker ? 1 : 0, CURRENT_MARKER_COLOUR);
    if (!layout.curve.empty()) {
        ElementPen pen(dc, CURVE_COLOUR);
        Polyline(dc, layout.curve.data(), static_cast<int>(layout.curve.size()));
    }
}

} // namespace

void PaintGraph(HWND mainWindow, const ThroughputGraph& graph) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(mainWindow, &ps);
    GraphLayout layout = LayoutGraph(graph.history, GraphArea(mainWindow));
    // The layout is worked out even without a device context, so the readouts below still get this
    // paint's rates.
    if (dc)
        DrawLayout(dc, layout);
    ShowRate(mainWindow, IDC_AVERAGE, layout.average, graph);
    ShowRate(mainWindow, IDC_CURRENT, layout.current, graph);
    EndPaint(mainWindow, &ps);
}

void ShowRate(HWND mainWindow, int controlId, int64_t rate, const ThroughputGraph& graph) {
    wchar_t text[64];
    FormatRate(rate, text, std::size(text), graph.unitBase, graph.showBits);
    SendTextMessage(GetDlgItem(mainWindow, controlId), WM_SETTEXT, text);
}
