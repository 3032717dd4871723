/*
 * Routes messages to the user as message boxes, dialogs from the program's own resources, and text
 * on standard output and error. That text goes as UTF-16 to a console and as bytes to a file or
 * pipe. userChannel returns the object set by setUserChannel, or a built-in one while none is set.
 */
#include "common/user_channel.h"

#include <cwchar>

namespace {

void writeStandardStream(DWORD which, const wchar_t* text) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, which takes UTF-16 as it is.
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
        return;
    }
    // Redirected to a file or pipe: the console's code page, byte for byte as given.
    char bytes[1024];
    // GetConsoleOutputCP gives 0 when the process has no console, hence CP_ACP. Text that does not
    // fit in 1024 bytes makes the conversion fail, and then nothing is written; n counts the
    // terminator, which is left out of the write.
    int n = WideCharToMultiByte(GetConsoleOutputCP() ? GetConsoleOutputCP() : CP_ACP, 0, text, -1,
                                bytes, sizeof bytes, nullptr, nullptr);
    if (n > 1)
        WriteFile(out, bytes, static_cast<DWORD>(n - 1), &written, nullptr);
}

UserChannel* installedChannel;

} // namespace

int UserChannel::messageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    return MessageBoxW(owner, text, caption, type);
}

INT_PTR UserChannel::modalDialog(HWND owner, WORD templateId, DLGPROC procedure,
                                 LPARAM parameter) {
    // GetModuleHandleW(nullptr) is the executable, so the template comes from its resources.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner,
                           procedure, parameter);
}

void UserChannel::writeOutput(const wchar_t* text) {
    writeStandardStream(STD_OUTPUT_HANDLE, text);
}

void UserChannel::writeError(const wchar_t* text) {
    writeStandardStream(STD_ERROR_HANDLE, text);
}

void UserChannel::writeDocument(const std::string& document) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    const bool console = GetConsoleMode(out, &mode) != 0;
    // A console takes text, a file or a pipe bytes; the document is ASCII, so each byte is one
    // character either way.
    constexpr size_t CHUNK = 4096;
    for (size_t done = 0; done < document.size();) {
        const size_t n = document.size() - done < CHUNK ? document.size() - done : CHUNK;
        DWORD written = 0;
        bool ok;
        if (console) {
            wchar_t wide[CHUNK];
            for (size_t i = 0; i < n; ++i)
                wide[i] = static_cast<unsigned char>(document[done + i]);
            ok = WriteConsoleW(out, wide, static_cast<DWORD>(n), &written, nullptr) != 0;
        } else {
            ok = WriteFile(out, document.data() + done, static_cast<DWORD>(n), &written, nullptr) !=
                 0;
        }
        // Stopping when nothing was written keeps a stalled stream from looping forever; after a
        // partial write, the next pass resumes at done + written.
        if (!ok || written == 0)
            return;
        done += written;
    }
}

UserChannel& userChannel() {
    static UserChannel real;
    // The built-in channel answers until setUserChannel installs a channel, and again after it is
    // passed null.
    return installedChannel ? *installedChannel : real;
}

void setUserChannel(UserChannel* channel) {
    installedChannel = channel;
}
