// The few strokes the tool windows' charts are drawn with, on the window and in the PNG it saves
// alike.
#pragma once
#include <windows.h>

// A box of the colour, at least one pixel wide and high, so that a sliver still shows.
void FillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour);
// A line in the pen selected into dc.
void DrawSegment(HDC dc, int x0, int y0, int x1, int y1);
// One line of text in the box, its ampersands shown as they are.
void DrawLabel(HDC dc, const wchar_t* text, RECT box, UINT format);
