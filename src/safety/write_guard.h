// The write-safety gate: a write test never starts on the disk that holds Windows, and never
// without the user's agreement.
#pragma once
#include <windows.h>
#include <cstddef>

// For a write test on targetPath (the run's own, TARGET_PATH_UNITS at most): a name that is no target of this program and the system-drive refusal
// are always checked; then, unless skipConfirmation (the one command-line test that
// /DESTROYDATA names), the warning box and, for devices, the typed confirmation. True when the
// test may start. When the user declines (No to the warning, a wrong phrase, the
// confirmation closed), *declined, if given, receives the line that says so. A refusal shows
// its box and leaves it null; with REFUSALS_AS_TEXT (a scripted run, which tells its console
// instead of a box nobody would click) it shows nothing and *declined receives its text. The
// questions are always asked: only the user can agree to lose data.
enum class GateAnswers { REFUSALS_IN_BOXES, REFUSALS_AS_TEXT };
bool ConfirmWriteTest(HWND owner, const wchar_t* targetPath, bool skipConfirmation,
                      const wchar_t** declined = nullptr,
                      GateAnswers answers = GateAnswers::REFUSALS_IN_BOXES);

// True when the volume holding directory lies on targetPath, and whenever that cannot be
// established; false only when the volume was positively found elsewhere.
bool VolumeOnTargetDisk(const wchar_t* directory, const wchar_t* targetPath);

// Replaces the first occurrence of placeholder in the NUL-terminated text; a replacement that
// does not fit is cut, and the last unit of the buffer is always NUL. replacement may be null.
bool ReplacePlaceholder(wchar_t* buffer, size_t capacity, const wchar_t* placeholder,
                        const wchar_t* replacement);

// The typed confirmation: the whole text equals "DESTROY DATA", only A to Z folded.
bool IsDestroyPhrase(const wchar_t* typed);

// How the typed confirmation ended.
constexpr INT_PTR CONFIRM_CANCELLED = 0; // Cancel, or the dialog closed
constexpr INT_PTR CONFIRM_AGREED = 1;    // the phrase typed right and OK
constexpr INT_PTR CONFIRM_WRONG_PHRASE = 2;

// Dialog IDD_CONFIRM; lParam of WM_INITDIALOG points to the target path. Ends with one of the
// CONFIRM_ values.
INT_PTR CALLBACK DestroyConfirmDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Runs that dialog modally from the program's own resources, through the user channel.
INT_PTR RunDestroyConfirm(HWND owner, const wchar_t* targetPath);

// Texts of the gate, shared with its tests.
extern const wchar_t REFUSAL_TEXT[];
extern const wchar_t REFUSAL_CAPTION[];
extern const wchar_t NOT_A_TARGET_TEXT[];
extern const wchar_t WARNING_CAPTION[];
extern const wchar_t DESTROY_PHRASE[];
extern const wchar_t WARNING_DECLINED_TEXT[];
extern const wchar_t WRONG_PHRASE_TEXT[];
extern const wchar_t CONFIRMATION_CLOSED_TEXT[];
extern const wchar_t CONFIRMATION_FAILED_TEXT[];
