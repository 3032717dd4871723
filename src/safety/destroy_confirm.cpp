/*
 * Builds and runs the typed confirmation for a device write test. RunDestroyConfirm hands the
 * target path to the dialog through lParam. On WM_INITDIALOG the dialog puts that path and
 * DESTROY_PHRASE into the text from its resources, using ReplacePlaceholder. OK or Cancel then
 * ends it with one of the CONFIRM_ codes, and ConfirmWriteTest branches on that code.
 */
#include "common/text.h"
#include "common/user_channel.h"
#include "common/window_text.h"
#include "resource.h"
#include "safety/write_guard.h"

#include <cwchar>

const wchar_t DESTROY_PHRASE[] = L"DESTROY DATA";

namespace {

constexpr size_t CONFIRM_TEXT_UNITS = 256;
constexpr size_t TYPED_PHRASE_UNITS = 64;

size_t findPlaceholder(const wchar_t* text, size_t length, const wchar_t* placeholder,
                       size_t placeholderLength) {
    // The bound keeps every compare inside the text; a placeholder longer than the text returns
    // length at once.
    for (size_t at = 0; at + placeholderLength <= length; ++at)
        if (wmemcmp(text + at, placeholder, placeholderLength) == 0)
            return at;
    // Returning length means not found, since no real match can start at length.
    return length;
}

} // namespace

bool ReplacePlaceholder(wchar_t* buffer, size_t capacity, const wchar_t* placeholder,
                        const wchar_t* replacement) {
    if (capacity == 0 || !buffer || !placeholder || !placeholder[0])
        return false;
    if (!replacement)
        replacement = L"";
    // The text ends at its NUL or, lacking one, just before the last unit, which becomes NUL.
    size_t length = wcsnlen(buffer, capacity);
    if (length == capacity)
        length = capacity - 1;
    size_t placeholderLength = wcslen(placeholder);
    size_t at = findPlaceholder(buffer, length, placeholder, placeholderLength);
    if (at == length)
        return false;
    // Terminating here makes the tail copied below carry a NUL even when the text filled the
    // buffer.
    buffer[length] = L'\0';
    size_t tail = at + placeholderLength;
    size_t tailUnits = length - tail + 1; // with its NUL
    size_t replacementLength = wcslen(replacement);
    // Example: capacity 10, text "ab<x>cd" gives at 2, tail 5 and tailUnits 3. With replacement
    // "LONGER", "cd" moves to 8 and 9, "LONGER" fills 2 to 7, and the last unit becomes NUL,
    // giving "abLONGERc". The tail moves first because wmemmove copes with the overlap.
    if (at + replacementLength < capacity) {
        size_t room = capacity - (at + replacementLength);
        wmemmove(buffer + at + replacementLength, buffer + tail,
                 tailUnits < room ? tailUnits : room);
    }
    // at is below length, which is below capacity, so room is at least 1.
    size_t room = capacity - at;
    wmemcpy(buffer + at, replacement, replacementLength < room ? replacementLength : room);
    buffer[capacity - 1] = L'\0';
    return true;
}

bool IsDestroyPhrase(const wchar_t* typed) {
    // Letters A to Z fold, everything else must match, nothing is trimmed.
    return typed && EqualFoldAZ(typed, DESTROY_PHRASE);
}

INT_PTR CALLBACK DestroyConfirmDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        CenterWindow(dialog);
        HWND textControl = GetDlgItem(dialog, IDC_CONFIRM_TEXT);
        wchar_t text[CONFIRM_TEXT_UNITS];
        ReadControlText(textControl, text, CONFIRM_TEXT_UNITS);
        // The device exactly as it will be opened, prefix included.
        ReplacePlaceholder(text, CONFIRM_TEXT_UNITS, L"<drive_name>",
                           reinterpret_cast<const wchar_t*>(lParam));
        ReplacePlaceholder(text, CONFIRM_TEXT_UNITS, L"<destroy_data>", DESTROY_PHRASE);
        SendTextMessage(textControl, WM_SETTEXT, text);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            wchar_t typed[TYPED_PHRASE_UNITS];
            ReadControlText(GetDlgItem(dialog, IDC_CONFIRM_PHRASE), typed, TYPED_PHRASE_UNITS);
            // A wrong phrase ends the dialog like a cancel: no second try.
            EndDialog(dialog, IsDestroyPhrase(typed) ? CONFIRM_AGREED : CONFIRM_WRONG_PHRASE);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, CONFIRM_CANCELLED);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // Closing from the title bar goes through IDCANCEL and so ends with CONFIRM_CANCELLED.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR RunDestroyConfirm(HWND owner, const wchar_t* targetPath) {
    // Returns the dialog's CONFIRM_ code, or -1 when the dialog could not be created.
    return userChannel().modalDialog(owner, IDD_CONFIRM, DestroyConfirmDialog,
                                     reinterpret_cast<LPARAM>(targetPath));
}
