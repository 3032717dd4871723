#include "resource.h"
#include "ui/graph.h"
#include "ui/graph_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A history of its own, filled the way the sample handling fills the window's one.
struct History {
    std::vector<uint32_t> storage;
    ThroughputHistoryData data{};

    explicit History(uint32_t capacity) : storage(capacity, 0) {
        data.samples = storage.data();
        data.capacity = capacity;
    }
    void append(uint32_t kilobytes) { AppendThroughputSample(data, kilobytes); }
};

std::vector<LONG> rowsOf(const std::vector<GraphLine>& lines) {
    std::vector<LONG> rows;
    for (const GraphLine& line : lines)
        if (line.from.y == line.to.y)
            rows.push_back(line.from.y);
    return rows;
}

std::vector<LONG> columnsOf(const std::vector<GraphLine>& lines) {
    std::vector<LONG> columns;
    for (const GraphLine& line : lines)
        if (line.from.x == line.to.x)
            columns.push_back(line.from.x);
    return columns;
}

bool samePoint(POINT a, POINT b) {
    return a.x == b.x && a.y == b.y;
}

const RECT AREA = {10, 20, 110, 120}; // 100 x 100 pixels

TEST(GraphLayout, NoSamplesGivesTheGridOfAPeakOf100AndNothingElse) {
    History history(100);
    GraphLayout layout = LayoutGraph(history.data, AREA);

    EXPECT_TRUE(EqualRect(&AREA, &layout.fill));
    EXPECT_EQ(100u, layout.peak);
    EXPECT_EQ(2u, layout.scale); // ceil(100 * 100 / (100 * 80))
    EXPECT_EQ(100u, layout.gridStep);
    EXPECT_EQ((std::vector<LONG>{119, 69}), rowsOf(layout.minorLines));
    EXPECT_EQ((std::vector<LONG>{109, 99, 89, 79, 69, 59, 49, 39, 29, 19}),
              columnsOf(layout.minorLines));
    EXPECT_EQ((std::vector<LONG>{119}), rowsOf(layout.majorLines));
    EXPECT_EQ((std::vector<LONG>{109, 59}), columnsOf(layout.majorLines));

    // Lines span the area with the exclusive edge as LineTo's unpainted end point.
    const GraphLine& bottomRow = layout.minorLines.front();
    EXPECT_TRUE(samePoint({10, 119}, bottomRow.from) && samePoint({110, 119}, bottomRow.to));
    const GraphLine& rightColumn = layout.minorLines[2];
    EXPECT_TRUE(samePoint({109, 20}, rightColumn.from) && samePoint({109, 120}, rightColumn.to));

    EXPECT_EQ(0u, layout.current);
    EXPECT_EQ(0u, layout.average);
    EXPECT_FALSE(layout.hasAverageMarker);
    EXPECT_FALSE(layout.hasCurrentMarker);
    EXPECT_TRUE(layout.curve.empty());
}

TEST(GraphLayout, OneSampleSinceStartIsBothAveragesAndOnePointAtTheRightEdge) {
    History history(100);
    history.append(300);
    GraphLayout layout = LayoutGraph(history.data, AREA);

    EXPECT_EQ(300u, layout.current);
    EXPECT_EQ(300u, layout.average);
    EXPECT_EQ(4u, layout.scale); // ceil(30000 / 8000)
    const LONG row = 120 - 300 / 4 - 1;
    ASSERT_TRUE(layout.hasAverageMarker);
    ASSERT_TRUE(layout.hasCurrentMarker);
    EXPECT_TRUE(samePoint({10, row}, layout.averageMarker.from));
    EXPECT_TRUE(samePoint({110, row}, layout.averageMarker.to));
    EXPECT_TRUE(samePoint({10, row}, layout.currentMarker.from));
    ASSERT_EQ(1u, layout.curve.size());
    EXPECT_TRUE(samePoint({109, row}, layout.curve[0]));
}

TEST(GraphLayout, StartRestartsTheAveragesButKeepsTheCurve) {
    History history(100);
    for (uint32_t kilobytes : {500u, 400u, 300u})
        history.append(kilobytes);
    history.data.sinceStart = 0;
    GraphLayout layout = LayoutGraph(history.data, AREA);
    EXPECT_FALSE(layout.hasAverageMarker);
    EXPECT_FALSE(layout.hasCurrentMarker);
    EXPECT_EQ(3u, layout.curve.size());
    EXPECT_EQ(500u, layout.peak);

    history.append(100);
    layout = LayoutGraph(history.data, AREA);
    EXPECT_EQ(100u, layout.current);
    EXPECT_EQ(100u, layout.average);
}

TEST(GraphAverages, MeanOfTheNewestSamplesSinceStartRoundedDown) {
    History history(30);
    EXPECT_EQ(0u, NewestAverage(history.data, 2));
    for (uint32_t i = 1; i <= 25; ++i)
        history.append(i);
    EXPECT_EQ(24u, NewestAverage(history.data, 2));  // (25 + 24) / 2
    EXPECT_EQ(15u, NewestAverage(history.data, 20)); // (6 + ... + 25) / 20 = 15.5
    history.data.sinceStart = 3;
    EXPECT_EQ(24u, NewestAverage(history.data, 20)); // only 23, 24, 25
}

TEST(GraphLayout, AfterAWrapTheCurveRunsFromTheNewestOverValidCountColumns) {
    History history(8);
    for (uint32_t value = 1; value <= 11; ++value)
        history.append(value * 30); // 11 samples into 8 slots: the oldest three are gone
    ASSERT_EQ(3, history.data.writeIndex);
    RECT area = {0, 0, 8, 50};
    GraphLayout layout = LayoutGraph(history.data, area);
    EXPECT_EQ(330u, layout.peak);
    EXPECT_EQ(9u, layout.scale); // ceil(33000 / 4000)
    ASSERT_EQ(8u, layout.curve.size());
    for (LONG i = 0; i < 8; ++i) {
        uint32_t value = (11 - i) * 30;
        EXPECT_EQ(7 - i, layout.curve[i].x);
        EXPECT_EQ(static_cast<LONG>(50 - value / 9 - 1), layout.curve[i].y) << i;
    }

    // A ring not yet full draws only its valid columns, still from the right edge.
    History young(8);
    for (uint32_t value : {100u, 200u, 300u})
        young.append(value);
    RECT wide = {0, 0, 20, 50};
    layout = LayoutGraph(young.data, wide);
    ASSERT_EQ(3u, layout.curve.size());
    EXPECT_EQ(19, layout.curve[0].x);
    EXPECT_EQ(17, layout.curve[2].x);
}

TEST(GraphLayout, GridStepGoesFrom100StraightTo1024) {
    struct Case {
        uint64_t scale;
        uint64_t step;
    } cases[] = {
        {1, 10},
        {2, 100},
        {12, 100},
        {13, 1024},
        {128, 1024},
        {129, 10240},
        {1280, 10240},
        {1281, 102400},
        {12800, 102400},
        {12801, 1048576},
        {131072, 1048576},
        {131073, 10485760},
        {13107201, 1073741824},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.step, GraphGridStep(c.scale)) << "scale " << c.scale;

    // With 100 rows a peak of 960 still gets scale 12 and step 100, one more gets 1024.
    for (uint32_t peak : {960u, 961u}) {
        History history(100);
        history.append(peak);
        GraphLayout layout = LayoutGraph(history.data, AREA);
        EXPECT_EQ(peak == 960 ? 100u : 1024u, layout.gridStep) << peak;
        EXPECT_EQ(peak == 960 ? 12u : 13u, layout.scale) << peak;
    }
}

TEST(GraphLayout, VerticalGridFollowsTheWriteIndex) {
    struct Case {
        int32_t writeIndex;
        LONG minorRight;
        LONG majorRight;
    } cases[] = {{0, 109, 109}, {3, 106, 106}, {13, 106, 96}, {57, 102, 102}, {99, 100, 60}};
    for (const Case& c : cases) {
        History history(100);
        history.data.writeIndex = c.writeIndex;
        GraphLayout layout = LayoutGraph(history.data, AREA);
        std::vector<LONG> minor = columnsOf(layout.minorLines);
        std::vector<LONG> major = columnsOf(layout.majorLines);
        ASSERT_FALSE(minor.empty());
        ASSERT_FALSE(major.empty());
        EXPECT_EQ(c.minorRight, minor.front()) << c.writeIndex;
        EXPECT_EQ(c.majorRight, major.front()) << c.writeIndex;
        EXPECT_GE(minor.back(), AREA.left);
        EXPECT_LT(minor.back() - 10, AREA.left);
    }
}

TEST(GraphLayout, AHugePeakStillFitsInsideTheArea) {
    History history(100);
    history.append(4000000000u); // peak x 100 no longer fits 32 bits
    GraphLayout layout = LayoutGraph(history.data, AREA);
    EXPECT_EQ(50000000u, layout.scale);
    ASSERT_EQ(1u, layout.curve.size());
    EXPECT_EQ(120 - 80 - 1, layout.curve[0].y);
    for (const GraphLine& line : layout.minorLines)
        EXPECT_GE(line.from.y, AREA.top);
}

TEST(GraphLayout, AnEmptyAreaDrawsNothing) {
    History history(10);
    history.append(50);
    RECT flat = {5, 5, 50, 5};
    GraphLayout layout = LayoutGraph(history.data, flat);
    EXPECT_TRUE(layout.minorLines.empty());
    EXPECT_TRUE(layout.majorLines.empty());
    EXPECT_TRUE(layout.curve.empty());
    EXPECT_FALSE(layout.hasCurrentMarker);
    EXPECT_EQ(50u, layout.current);
}

TEST(ThroughputHistory, AppendWrapsAndCapsBothCounts) {
    ThroughputGraph graph(3);
    ThroughputHistoryData& history = graph.history;
    EXPECT_EQ(3u, history.capacity);
    for (uint32_t value : {7u, 8u, 9u, 10u})
        AppendThroughputSample(history, value);
    EXPECT_EQ(1, history.writeIndex);
    EXPECT_EQ(3u, history.validCount);
    EXPECT_EQ(3u, history.sinceStart);
    EXPECT_EQ(10u, history.samples[0]);
    ResetThroughputHistory(history);
    EXPECT_EQ(0, history.writeIndex);
    EXPECT_EQ(0u, history.validCount);
}

TEST(Readouts, RateTextInEachUnit) {
    struct Case {
        int64_t rate;
        uint32_t base;
        bool bits;
        const wchar_t* text;
    } cases[] = {
        {100, 1000, true, L"1.6 mb"}, {0, 1024, false, L"0.0 B"},
        {0, 1000, true, L"0.0 b"},    {1, 1024, false, L"2.0 KB"},
        {1, 1000, false, L"2.0 kB"},  {60282, 1024, false, L"117.7 MB"},
        {100, 1024, true, L"1.6 Mb"}, {500, 1000, false, L"1.0 mB"},
    };
    for (const Case& c : cases) {
        wchar_t text[64];
        FormatRate(c.rate, text, 64, c.base, c.bits);
        EXPECT_STREQ(c.text, text) << c.rate << " " << c.base << " " << c.bits;
    }
}

TEST(Readouts, DurationTextAsTheArithmeticGivesIt) {
    struct Case {
        int32_t milliseconds;
        const wchar_t* text;
    } cases[] = {
        {90000, L"01:30"},    {0, L"00:00"},     {999, L"00:00"},     {5999000, L"99:59"},
        {6000000, L"100:00"}, {-1500, L"00:-1"}, {-90000, L"-1:-30"},
    };
    for (const Case& c : cases) {
        wchar_t text[64];
        FormatDuration(c.milliseconds, text, 64);
        EXPECT_STREQ(c.text, text) << c.milliseconds;
    }
}

// A stand-in for the main window: the hidden placeholder and the two readouts at the
// places the painter looks for them.
LRESULT CALLBACK PaintOnlyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* graph = reinterpret_cast<const ThroughputGraph*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && graph) {
        PaintGraph(window, *graph);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class PaintedWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = PaintOnlyProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuorvaneGraphTest";
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, L"QuorvaneGraphTest", L"graph", WS_POPUP | WS_VISIBLE, 50, 50,
                                 300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
        ASSERT_NE(nullptr,
                  CreateWindowExW(0, L"BUTTON", L"graph", WS_CHILD, 20, 10, 200, 100, window,
                                  reinterpret_cast<HMENU>(IDC_GRAPH), nullptr, nullptr));
        ASSERT_NE(nullptr,
                  CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 20, 150, 80, 20, window,
                                  reinterpret_cast<HMENU>(IDC_AVERAGE), nullptr, nullptr));
        ASSERT_NE(nullptr,
                  CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 120, 150, 80, 20, window,
                                  reinterpret_cast<HMENU>(IDC_CURRENT), nullptr, nullptr));
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&graph));
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
    }
    void paint() {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
    }
    COLORREF pixel(int x, int y) {
        HDC dc = GetDC(window);
        COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    }
    std::wstring text(int id) {
        wchar_t buffer[64] = {};
        GetDlgItemTextW(window, id, buffer, 64);
        return buffer;
    }
    ThroughputGraph graph{200};
    HWND window = nullptr;
};

TEST_F(PaintedWindow, DrawsTheLayoutInItsColoursAndWritesBothReadouts) {
    paint();
    EXPECT_EQ(L"0.0 B", text(IDC_AVERAGE));
    EXPECT_EQ(L"0.0 B", text(IDC_CURRENT));

    for (uint32_t value : {1000u, 2000u, 3000u})
        AppendThroughputSample(graph.history, value);
    graph.unitBase = 1000;
    graph.showBits = true;
    paint();
    RECT area = {20, 10, 220, 110};
    GraphLayout layout = LayoutGraph(graph.history, area);
    EXPECT_EQ(RGB(0, 0, 0), pixel(area.left + 1, area.top + 1));      // no grid line there
    EXPECT_EQ(RGB(255, 255, 255), pixel(area.left - 1, area.top));    // outside stays untouched
    EXPECT_EQ(RGB(0, 0, 200), pixel(area.left + 3, area.bottom - 1)); // major row 0
    LONG minorColumn = area.right - 1 - 3 - 10;                       // writeIndex 3
    EXPECT_EQ(RGB(0, 0, 128), pixel(minorColumn, area.top + 1));
    EXPECT_EQ(RGB(200, 0, 200), pixel(area.left + 1, layout.averageMarker.from.y));
    EXPECT_EQ(RGB(200, 0, 0), pixel(area.left + 1, layout.currentMarker.from.y));
    EXPECT_EQ(RGB(0, 200, 0), pixel(layout.curve[1].x, layout.curve[1].y));
    // averages 2000 and 2500 samples, x 2048 x 8 bits, base 1000
    EXPECT_EQ(L"32.8 mb", text(IDC_AVERAGE));
    EXPECT_EQ(L"41.0 mb", text(IDC_CURRENT));
}

} // namespace
