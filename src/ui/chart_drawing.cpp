/*
 * Thin GDI helpers for filling boxes, drawing segments and one-line labels; each call draws at
 * once on the given context and keeps no state.
 */
#include "ui/chart_drawing.h"

#include <algorithm>

#include "common/owned.h"

void FillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    // FillRect leaves right and bottom out, so left 5, right 5 is widened to 5..6: one pixel.
    RECT r{left, top, std::max(right, left + 1), std::max(bottom, top + 1)};
    FillRect(dc, &r, brush.get());
}

void DrawSegment(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void DrawLabel(HDC dc, const wchar_t* text, RECT box, UINT format) {
    DrawTextW(dc, text, -1, &box, format | DT_SINGLELINE | DT_NOPREFIX);
}
