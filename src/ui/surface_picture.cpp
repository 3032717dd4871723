#include "ui/surface_picture.h"

#include "common/owned.h"
#include "common/text.h"
#include "ui/chart_drawing.h"
#include "ui/png_file.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int LEFT_MARGIN = 78;   // the rate labels
constexpr int RIGHT_MARGIN = 64;  // the latency labels
constexpr int TOP_MARGIN = 10;
constexpr int BOTTOM_MARGIN = 36; // the position labels, two lines
constexpr int X_TICKS = 4;        // 0, 25, 50, 75 and 100 %
constexpr int Y_TICKS = 4;

constexpr COLORREF BACKGROUND = RGB(255, 255, 255);
constexpr COLORREF GRID = RGB(220, 220, 220);
constexpr COLORREF SLOW_SHADE = RGB(255, 214, 150);
constexpr COLORREF UNREADABLE = RGB(220, 30, 30);
constexpr COLORREF MISMATCHED = RGB(150, 40, 190);
constexpr COLORREF RATE_LINE = RGB(0, 110, 200);
constexpr COLORREF LATENCY_MARK = RGB(110, 110, 110);
constexpr COLORREF TEXT = RGB(0, 0, 0);

struct Plot {
    RECT box;
    int64_t size;
    double rateTop;
    double latencyTop; // microseconds
    int x(int64_t position) const {
        const int64_t width = box.right - box.left;
        return box.left + static_cast<int>(size > 0 ? position * width / size : 0);
    }
    int y(double value, double top) const {
        const double height = box.bottom - box.top;
        const double share = top > 0 ? std::min(value / top, 1.0) : 0.0;
        return box.bottom - static_cast<int>(share * height);
    }
};




double bucketLatencyUs(const SurfaceMap& map, const MapBucket& bucket) {
    return static_cast<double>(bucket.slowestTicks) * 1e6 / static_cast<double>(map.ticksPerSecond);
}

// A scale's top: the largest value and a little room, so the curve never touches the frame.
double scaleTop(double largest) {
    return largest > 0 ? largest * 1.15 : 1.0;
}

void drawAxes(HDC dc, const Plot& plot, const SurfacePictureData& data, bool latency) {
    {
        GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, GRID));
        SelectedObject selected(dc, pen.get());
        for (int i = 0; i <= X_TICKS; ++i) {
            const int x = plot.box.left + (plot.box.right - plot.box.left) * i / X_TICKS;
            DrawSegment(dc, x, plot.box.top, x, plot.box.bottom);
        }
        for (int i = 0; i <= Y_TICKS; ++i) {
            const int y = plot.box.bottom - (plot.box.bottom - plot.box.top) * i / Y_TICKS;
            DrawSegment(dc, plot.box.left, y, plot.box.right, y);
        }
    }
    SetTextColor(dc, TEXT);
    SetBkMode(dc, TRANSPARENT);
    wchar_t text[64];
    for (int i = 0; i <= X_TICKS; ++i) {
        const int x = plot.box.left + (plot.box.right - plot.box.left) * i / X_TICKS;
        const int64_t position = plot.size * i / X_TICKS;
        wchar_t size[32];
        FormatScaled(position, size, std::size(size), L"B", data.base);
        FormatBounded(text, std::size(text), L"%i %%", i * 100 / X_TICKS);
        DrawLabel(dc, text, RECT{x - 60, plot.box.bottom + 2, x + 60, plot.box.bottom + 18},
              DT_CENTER | DT_TOP);
        DrawLabel(dc, size, RECT{x - 60, plot.box.bottom + 18, x + 60, plot.box.bottom + 34},
              DT_CENTER | DT_TOP);
    }
    for (int i = 0; i <= Y_TICKS; ++i) {
        const int y = plot.box.bottom - (plot.box.bottom - plot.box.top) * i / Y_TICKS;
        FormatScaled(static_cast<int64_t>(plot.rateTop * i / Y_TICKS), text, std::size(text),
                     L"B/s", data.base);
        DrawLabel(dc, text, RECT{0, y - 8, plot.box.left - 4, y + 8}, DT_RIGHT | DT_VCENTER);
        if (!latency)
            continue;
        FormatBounded(text, std::size(text), L"%.1f ms", plot.latencyTop * i / Y_TICKS / 1000);
        DrawLabel(dc, text, RECT{plot.box.right + 4, y - 8, plot.box.right + RIGHT_MARGIN, y + 8},
              DT_LEFT | DT_VCENTER);
    }
}

// A bad sector is a speck of a large disk: each region is drawn at least three pixels wide.
void markRegions(HDC dc, const Plot& plot, const std::vector<MapRegion>& regions,
                 COLORREF colour) {
    for (const MapRegion& region : regions) {
        int left = plot.x(region.offset);
        int right = plot.x(region.offset + region.length);
        if (right - left < 3) {
            const int middle = (left + right) / 2;
            left = middle - 1;
            right = middle + 2;
        }
        FillBox(dc, left, plot.box.top, right, plot.box.bottom, colour);
    }
}

void drawMap(HDC dc, const Plot& plot, const SurfaceMap& map) {
    for (const MapRegion& region : map.slowRegions)
        FillBox(dc, plot.x(region.offset), plot.box.top, plot.x(region.offset + region.length),
             plot.box.bottom, SLOW_SHADE);
    markRegions(dc, plot, map.unreadableRegions, UNREADABLE);
    markRegions(dc, plot, map.mismatchedRegions, MISMATCHED);
    {
        GdiObject<HPEN> pen(CreatePen(PS_SOLID, 2, RATE_LINE));
        SelectedObject selected(dc, pen.get());
        bool first = true;
        for (const MapBucket& bucket : map.buckets) {
            if (bucket.ticks == 0) {
                first = true; // nothing read there: the line breaks
                continue;
            }
            const int y = plot.y(BucketRate(map, bucket), plot.rateTop);
            const int left = plot.x(bucket.offset);
            const int right = plot.x(bucket.offset + bucket.bytes);
            if (first)
                MoveToEx(dc, left, y, nullptr);
            else
                LineTo(dc, left, y);
            LineTo(dc, right, y);
            first = false;
        }
    }
    for (const MapBucket& bucket : map.buckets) {
        if (bucket.ticks == 0)
            continue;
        const int x = (plot.x(bucket.offset) + plot.x(bucket.offset + bucket.bytes)) / 2;
        const int y = plot.y(bucketLatencyUs(map, bucket), plot.latencyTop);
        FillBox(dc, x - 1, y - 1, x + 2, y + 2, LATENCY_MARK);
    }
}

void drawLive(HDC dc, const Plot& plot, const std::vector<SurfacePoint>& points) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 2, RATE_LINE));
    SelectedObject selected(dc, pen.get());
    for (size_t i = 0; i < points.size(); ++i) {
        const int x = plot.x(points[i].position);
        const int y = plot.y(static_cast<double>(points[i].bytesPerSecond), plot.rateTop);
        if (i == 0)
            MoveToEx(dc, x, y, nullptr);
        else
            LineTo(dc, x, y);
    }
}

} // namespace

void DrawSurfacePicture(HDC dc, const RECT& area, const SurfacePictureData& data) {
    FillBox(dc, area.left, area.top, area.right, area.bottom, BACKGROUND);
    Plot plot{};
    plot.box = RECT{area.left + LEFT_MARGIN, area.top + TOP_MARGIN, area.right - RIGHT_MARGIN,
                    area.bottom - BOTTOM_MARGIN};
    plot.size = data.targetSize > 0 ? data.targetSize : 1;
    double largestRate = 0;
    double largestLatency = 0;
    if (data.map) {
        for (const MapBucket& bucket : data.map->buckets) {
            largestRate = std::max(largestRate, BucketRate(*data.map, bucket));
            if (bucket.ticks)
                largestLatency = std::max(largestLatency, bucketLatencyUs(*data.map, bucket));
        }
    } else if (data.live) {
        for (const SurfacePoint& point : *data.live)
            largestRate = std::max(largestRate, static_cast<double>(point.bytesPerSecond));
    }
    plot.rateTop = scaleTop(largestRate);
    plot.latencyTop = scaleTop(largestLatency);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HGDIOBJ oldFont = SelectObject(dc, font);
    if (data.map)
        drawMap(dc, plot, *data.map);
    drawAxes(dc, plot, data, data.map != nullptr);
    if (data.map) {
        // Drawn again over the grid, so that the grid does not cut through the curve.
        drawMap(dc, plot, *data.map);
    } else if (data.live) {
        drawLive(dc, plot, *data.live);
    }
    GdiObject<HPEN> frame(CreatePen(PS_SOLID, 1, TEXT));
    SelectedObject selected(dc, frame.get());
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, plot.box.left, plot.box.top, plot.box.right + 1, plot.box.bottom + 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldFont);
}

std::string SurfacePicturePng(const SurfacePictureData& data, int width, int height) {
    return RenderPng(width, height,
                     [&](HDC dc, const RECT& area) { DrawSurfacePicture(dc, area, data); });
}
