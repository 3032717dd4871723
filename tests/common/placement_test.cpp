/*
 * Tests the window placement helpers on real popup windows, measuring where each lands in screen
 * coordinates. The Windows holder creates up to three windows per test and destroys them however
 * the test ends. CenterWindow is checked against the client area of the topmost visible owner, and
 * FitToWorkArea against the work area the system reports. A window that cannot be created stops
 * the test before anything is measured.
 */
#include "common/window_text.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The windows of one test, destroyed in reverse order of creation however the test ends. A
// window that cannot be created ends the test at once (call through ASSERT_NO_FATAL_FAILURE):
// every later step would measure a null handle.
class Windows {
  public:
    // Destroying in reverse order takes down owned windows before their owners.
    ~Windows() {
        for (size_t i = count; i > 0; --i)
            DestroyWindow(made[i - 1]);
    }
    void make(HWND* window, HWND owner, int width, int height, bool visible) {
        // The array holds three handles; a fourth window fails the test rather than writing past
        // it.
        ASSERT_LT(count, std::size(made));
        *window = CreateWindowExW(0, L"STATIC", L"",
                                  WS_POPUP | WS_CAPTION | (visible ? WS_VISIBLE : 0), 10, 10, width,
                                  height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, *window) << "CreateWindowExW failed, error " << GetLastError();
        made[count++] = *window;
    }

  private:
    HWND made[3] = {};
    size_t count = 0;
};

RECT clientOnScreen(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    // Treating the RECT as two POINTs converts both corners from client to screen coordinates in
    // one call.
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(Placement, DialogIsCentredOnTheClientAreaOfItsFarthestVisibleOwner) {
    Windows windows;
    HWND top = nullptr, middle = nullptr, dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(windows.make(&top, nullptr, 400, 300, true));
    // Moving the top window away from the default spot at 10,10 gives it a centre different from
    // the middle window's, so centring on the wrong owner shows.
    SetWindowPos(top, nullptr, 100, 80, 400, 300, SWP_NOZORDER);
    ASSERT_NO_FATAL_FAILURE(windows.make(&middle, top, 200, 150, true));
    // The dialog stays hidden, so the farthest visible owner is the top window.
    ASSERT_NO_FATAL_FAILURE(windows.make(&dialog, middle, 120, 90, false));
    CenterWindow(dialog);
    RECT area = clientOnScreen(top);
    RECT client = clientOnScreen(dialog);
    // A tolerance of one pixel absorbs the rounding of integer halving on either side.
    EXPECT_NEAR((area.left + area.right) / 2, (client.left + client.right) / 2, 1)
        << "centred on the top window, not on the middle one";
    EXPECT_NEAR((area.top + area.bottom) / 2, (client.top + client.bottom) / 2, 1);
}

TEST(Placement, WindowLargerThanTheWorkAreaStartsAtItsTopLeft) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Windows windows;
    HWND big = nullptr;
    // Made 200 pixels larger than the work area in both directions.
    ASSERT_NO_FATAL_FAILURE(windows.make(&big, nullptr, work.right - work.left + 200,
                                         work.bottom - work.top + 200, false));
    FitToWorkArea(big);
    RECT client = clientOnScreen(big);
    EXPECT_EQ(work.left, client.left);
    EXPECT_EQ(work.top, client.top);
}

TEST(Placement, WindowPartlyOutsideIsMovedInside) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Windows windows;
    HWND w = nullptr;
    ASSERT_NO_FATAL_FAILURE(windows.make(&w, nullptr, 200, 100, false));
    // Places the window 50 pixels from the right edge and 40 above the top, so 150 pixels overhang
    // to the right and 40 above; it should end flush with both edges.
    SetWindowPos(w, nullptr, work.right - 50, work.top - 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    FitToWorkArea(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(work.right, r.right);
    EXPECT_EQ(work.top, r.top);
}

} // namespace
