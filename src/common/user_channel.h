// Everything the program asks or tells the user, behind one seam: its message boxes, the
// dialogs of its own that ask something (the typed confirmation, the About box), and the
// console of a scripted run with its standard error and the report written to the output.
// The real implementation makes the system calls; tests put a scripted user in its place, who
// answers every question without a click and keeps what was said.
#pragma once
#include <windows.h>

#include <string>

class UserChannel {
  public:
    virtual ~UserChannel() = default;

    // MessageBoxW: the button the user pressed, 0 when no box could be shown.
    virtual int messageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
    // A dialog of the program's own resources, run modally: what its procedure ended it with,
    // -1 when it could not be shown.
    virtual INT_PTR modalDialog(HWND owner, WORD templateId, DLGPROC procedure, LPARAM parameter);

    // Text on the standard output: as text on a console, else (a file or a pipe) in the
    // console's code page, byte for byte as given. Nothing happens without a standard output.
    virtual void writeOutput(const wchar_t* text);
    // The same on the standard error, for what must not mix with a document on the output.
    virtual void writeError(const wchar_t* text);
    // A document (ASCII) on the standard output, byte for byte.
    virtual void writeDocument(const std::string& document);
};

// The channel in use; the real one unless a test put another in place.
UserChannel& userChannel();
// nullptr restores the real one.
void setUserChannel(UserChannel* channel);
