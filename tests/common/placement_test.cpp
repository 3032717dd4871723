#include "common/window_text.h"

#include <gtest/gtest.h>

namespace {

HWND makeWindow(HWND owner, int width, int height, bool visible) {
    HWND w =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_CAPTION | (visible ? WS_VISIBLE : 0), 10,
                        10, width, height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(nullptr, w);
    return w;
}

RECT clientOnScreen(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(Placement, DialogIsCentredOnTheClientAreaOfItsFarthestVisibleOwner) {
    HWND top = makeWindow(nullptr, 400, 300, true);
    SetWindowPos(top, nullptr, 100, 80, 400, 300, SWP_NOZORDER);
    HWND middle = makeWindow(top, 200, 150, true);
    HWND dialog = makeWindow(middle, 120, 90, false);
    CenterWindow(dialog);
    RECT area = clientOnScreen(top);
    RECT client = clientOnScreen(dialog);
    EXPECT_NEAR((area.left + area.right) / 2, (client.left + client.right) / 2, 1)
        << "centred on the top window, not on the middle one";
    EXPECT_NEAR((area.top + area.bottom) / 2, (client.top + client.bottom) / 2, 1);
    DestroyWindow(dialog);
    DestroyWindow(middle);
    DestroyWindow(top);
}

TEST(Placement, WindowLargerThanTheWorkAreaStartsAtItsTopLeft) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HWND big =
        makeWindow(nullptr, work.right - work.left + 200, work.bottom - work.top + 200, false);
    FitToWorkArea(big);
    RECT client = clientOnScreen(big);
    EXPECT_EQ(work.left, client.left);
    EXPECT_EQ(work.top, client.top);
    DestroyWindow(big);
}

TEST(Placement, WindowPartlyOutsideIsMovedInside) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HWND w = makeWindow(nullptr, 200, 100, false);
    SetWindowPos(w, nullptr, work.right - 50, work.top - 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    FitToWorkArea(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(work.right, r.right);
    EXPECT_EQ(work.top, r.top);
    DestroyWindow(w);
}

} // namespace
