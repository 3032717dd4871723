/*
 * Runs the About box and holds two helpers it uses. When the dialog starts, the box is centred,
 * the version placeholders in its text are filled from the program file's own fixed version, and
 * the link control's rectangle is recorded with an underlined copy of its font. Mouse moves and
 * clicks are tested against that rectangle, and a click posts the link's command, which opens the
 * web address through the opener given to SetAboutLinkOpener or else ShellOpen. WM_DESTROY clears
 * the open box's handle and the font, so CloseAboutBox reaches only a box that is still up.
 */
#include "safety/about_box.h"
#include "common/owned.h"

#include "common/system_functions.h"
#include "common/user_channel.h"
#include "common/version_block.h"
#include "common/window_text.h"
#include "safety/write_guard.h"

#include <shellapi.h>
#include <cstdlib>


namespace {

constexpr size_t ABOUT_TEXT_UNITS = 1024;
constexpr size_t SHELL_ANSI_BYTES = 2048;

// One About box at a time, so its link can live in process-wide state.
RECT linkRect;
GdiObject<HFONT> linkFont;

// high holds the two most significant 16-bit parts and low the two least, so HIWORD then LOWORD of
// each gives the four parts in order.
struct FileVersion {
    DWORD high;
    DWORD low;
};

// The program file's own fixed version; 0.0.0.0 when it cannot be read.
FileVersion programFileVersion() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {0, 0};
    // The 64-bit value is split by halves: 0x0001000200030004 gives high 0x00010002 and low
    // 0x00030004, which fillVersionText shows as 1, 2, 3 and 4.
    const uint64_t version = VersionBlock(path).fixedVersion();
    return {static_cast<DWORD>(version >> 32), static_cast<DWORD>(version)};
}

// Only the low 16 bits are kept, so the value is never negative when it is cast for FormatDecimal.
void replaceVersionPart(wchar_t* text, const wchar_t* placeholder, DWORD part16) {
    wchar_t digits[DECIMAL_TEXT_UNITS];
    FormatDecimal(static_cast<int32_t>(part16 & 0xFFFF), digits, DECIMAL_TEXT_UNITS);
    ReplacePlaceholder(text, ABOUT_TEXT_UNITS, placeholder, digits);
}

void fillVersionText(HWND dialog) {
    FileVersion version = programFileVersion();
    HWND textControl = GetDlgItem(dialog, IDC_ABOUT_TEXT);
    wchar_t text[ABOUT_TEXT_UNITS];
    // The dialog's own text carries the placeholders; each one is replaced in place and the result
    // is written back to the control.
    ReadControlText(textControl, text, ABOUT_TEXT_UNITS);
    replaceVersionPart(text, L"<hi_ms>", HIWORD(version.high));
    replaceVersionPart(text, L"<lo_ms>", LOWORD(version.high));
    replaceVersionPart(text, L"<hi_ls>", HIWORD(version.low));
    replaceVersionPart(text, L"<lo_ls>", LOWORD(version.low));
    SendTextMessage(textControl, WM_SETTEXT, text);
}

void prepareLink(HWND dialog) {
    HWND link = GetDlgItem(dialog, IDC_ABOUT_LINK);
    RECT bounds = {};
    GetWindowRect(link, &bounds);
    // Maps screen coordinates to the dialog's client coordinates, the ones that mouse messages
    // carry in lParam, so onLink can compare a point with the rectangle directly.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&bounds), 2);
    linkRect = bounds;
    // Drops the font of an earlier box first; if the control reports no font, the link is painted
    // without an underline.
    linkFont.reset();
    LOGFONTW description = {};
    auto font = reinterpret_cast<HFONT>(SendMessageW(link, WM_GETFONT, 0, 0));
    if (font && GetObjectW(font, sizeof description, &description) == sizeof description) {
        description.lfUnderline = TRUE;
        linkFont.reset(CreateFontIndirectW(&description));
    }
}

bool onLink(LPARAM point) {
    POINT p = {static_cast<LONG>(LOWORD(point)), static_cast<LONG>(HIWORD(point))};
    return PtInRect(&linkRect, p) != FALSE;
}

// Blue text in transparent mode over the null brush leaves the dialog's background showing behind
// the link.
INT_PTR paintLink(HDC context) {
    // Selected for the control's own painting, which the system finishes after this returns.
    if (linkFont)
        SelectObject(context, linkFont.get());
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, RGB(0, 0, 255));
    return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
}

} // namespace

bool FormatDecimal(int32_t value, wchar_t* buffer, size_t capacity) {
    static const wchar_t DIGITS[] = L"0123456789ABCDEF";
    if (!buffer || capacity == 0)
        return false;
    // The magnitude in unsigned arithmetic, so that INT32_MIN has one too.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Counts the digits before writing. For -305 that is 3 digits plus a sign, so 5 units are
    // needed with the terminator, and a capacity of 4 returns false with an empty string.
    size_t digits = 1;
    for (uint32_t rest = magnitude / 10; rest; rest /= 10)
        ++digits;
    size_t sign = value < 0 ? 1 : 0;
    if (sign + digits + 1 > capacity) {
        buffer[0] = L'\0';
        return false;
    }
    if (sign)
        buffer[0] = L'-';
    buffer[sign + digits] = L'\0';
    // Digits are written from the end toward the sign, one per division by 10.
    for (size_t i = sign + digits; i > sign; --i, magnitude /= 10)
        buffer[i - 1] = DIGITS[magnitude % 10];
    return true;
}

namespace {
// Set in WM_INITDIALOG and cleared in WM_DESTROY only when that same dialog goes.
HWND openAboutBox; // while the box is up
LinkOpener linkOpener;
} // namespace

void SetAboutLinkOpener(LinkOpener opener) {
    linkOpener = opener;
}

void CloseAboutBox() {
    if (openAboutBox)
        EndDialog(openAboutBox, 0);
}

INT_PTR CALLBACK AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        openAboutBox = dialog;
        CenterWindow(dialog);
        fillVersionText(dialog);
        prepareLink(dialog);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_ABOUT_LINK)
            return paintLink(reinterpret_cast<HDC>(wParam));
        return FALSE;
    case WM_MOUSEMOVE:
        if (onLink(lParam))
            SetCursor(LoadCursorW(nullptr, IDC_HELP));
        return FALSE;
    case WM_LBUTTONDOWN:
        // Posted, so the opening happens after the click's message returns, through the WM_COMMAND
        // case below.
        if (onLink(lParam))
            PostMessageW(dialog, WM_COMMAND, IDC_ABOUT_LINK, 0);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == IDC_ABOUT_LINK) {
            // A failure leaves the box open.
            (linkOpener ? linkOpener : ShellOpen)(L"OPEN", QV_WEB_ADDRESS_W, SW_SHOW);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // Closing takes the same path as Cancel.
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    case WM_DESTROY:
        if (openAboutBox == dialog)
            openAboutBox = nullptr;
        linkFont.reset();
        return FALSE;
    default:
        return FALSE;
    }
}

void RunAboutBox(HWND owner) {
    userChannel().modalDialog(owner, IDD_ABOUT, AboutDialog, 0);
}

INT_PTR ShellOpen(const wchar_t* verb, const wchar_t* file, int showCommand) {
    // The wide call is used when the function table has it; otherwise the verb and file are
    // converted into ANSI buffers of SHELL_ANSI_BYTES each, and a null stays null.
    if (SystemFunctionTable.ShellExecuteW)
        return reinterpret_cast<INT_PTR>(
            SystemFunctionTable.ShellExecuteW(nullptr, verb, file, nullptr, nullptr, showCommand));
    char ansiVerb[SHELL_ANSI_BYTES];
    char ansiFile[SHELL_ANSI_BYTES];
    if (verb)
        ConvertToAnsi(verb, ansiVerb, sizeof ansiVerb);
    if (file)
        ConvertToAnsi(file, ansiFile, sizeof ansiFile);
    // The returned instance value follows ShellExecute's rule: above 32 means success.
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, verb ? ansiVerb : nullptr,
                                                   file ? ansiFile : nullptr, nullptr, nullptr,
                                                   showCommand));
}
