#include "output/results_log.h"

#include "common/target_path.h"
#include "common/owned.h"
#include "common/text.h"
#include "common/utf8.h"
#include "common/window_text.h"
#include "engine/transfer_loop.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <iterator>

ResultsLogData ResultsLog;

const wchar_t LOG_ON_DEVICE_TEXT[] = L"The results log cannot be written to a device";
const wchar_t LOG_ON_TARGET_TEXT[] = L"The results log cannot be the file under test";

namespace {

constexpr DWORD LOG_WAIT_MS = 180000;
constexpr DWORD LOG_RETRY_BUDGET_MS = 180000;
constexpr size_t LOG_LINE_BYTES = 1024;
const wchar_t DEFAULT_LOG_NAME[] = L"\\Quorvane Log.txt";

bool TakeLogMutex() {
    if (!ResultsLog.mutex)
        return false;
    // An abandoned mutex is still ours: its owner is gone and the buffer is consistent
    // because every change of it is a single copy.
    DWORD wait = WaitForSingleObject(ResultsLog.mutex, LOG_WAIT_MS);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Only another writer holding the file can let go of it; every other failure (a folder in the
// way, no access, a missing folder, a bad name) stays as it is however long one waits.
bool WaitingCanCure(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

HANDLE OpenLogFile() {
    DWORD t0 = GetTickCount();
    for (;;) {
        HANDLE file = CreateFileW(ResultsLog.path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (IsDiskFileHandle(file))
                return file;
            // A log name that reached a port, a pipe or a console: the text is lost, not sent.
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        if (!WaitingCanCure(GetLastError()))
            return INVALID_HANDLE_VALUE;
        if (static_cast<int32_t>(GetTickCount() - t0) >= static_cast<int32_t>(LOG_RETRY_BUDGET_MS))
            return INVALID_HANDLE_VALUE;
        // Another instance may be flushing to the same file: stagger the next attempt.
        // The window keeps answering meanwhile.
        WaitAnswering(GetTickCount() % 100 + 50);
    }
}

void WritePendingBytes() {
    // Log text never goes onto a device, whatever path reached this far.
    if (ClassifyTargetPath(ResultsLog.path, std::size(ResultsLog.path)).kind != TargetKind::FILE) {
        ResultsLog.lost = true;
        return;
    }
    FileHandle file(OpenLogFile());
    const bool ok = file && AppendUtf8Text(file.get(), ResultsLog.buffer,
                                           static_cast<DWORD>(ResultsLog.pendingBytes));
    if (!ok)
        ResultsLog.lost = true;
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool EndsWithLineEnd(const wchar_t* text) {
    size_t length = wcslen(text);
    return length >= 2 && text[length - 2] == L'\r' && text[length - 1] == L'\n';
}

void AppendLogBytes(const uint8_t* bytes, size_t n) {
    if (!TakeLogMutex())
        return;
    if (ResultsLog.pendingBytes + n > RESULTS_LOG_BUFFER_BYTES && ResultsLog.path[0])
        FlushLog(true);
    size_t pending = static_cast<size_t>(ResultsLog.pendingBytes);
    if (pending + n <= RESULTS_LOG_BUFFER_BYTES) {
        memcpy(ResultsLog.buffer + pending, bytes, n);
        ResultsLog.pendingBytes = static_cast<int32_t>(pending + n);
    }
    ReleaseMutex(ResultsLog.mutex);
}

} // namespace

size_t EncodeLogLine(const wchar_t* text, bool textWasCut, bool keepLineEnd, uint8_t* out,
                     size_t capacity) {
    if (capacity == 0)
        return 0;
    size_t room = capacity - 1; // the NUL
    bool cut = textWasCut;
    uint8_t* p = out;
    for (const wchar_t* s = text; *s; ++s) {
        uint32_t c = *s;
        if (IsHighSurrogate(*s) && IsLowSurrogate(s[1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        } else if (IsHighSurrogate(*s) || IsLowSurrogate(*s)) {
            if (IsHighSurrogate(*s) && !s[1] && textWasCut) // half a pair left by the cut
                break;
            c = 0xFFFD;
        }
        if (static_cast<size_t>(p - out) + Utf8Length(c) > room) {
            cut = true;
            break;
        }
        p = PutUtf8(p, c);
    }
    if (cut && keepLineEnd) {
        // Make room for CR LF by dropping whole characters: back over continuation bytes
        // to the first byte of the character that goes.
        while (static_cast<size_t>(p - out) + 2 > room && p > out) {
            do
                --p;
            while (p > out && (*p & 0xC0) == 0x80);
        }
        // A CR left at the end of the cut text would double the line end.
        while (p > out && (p[-1] == '\r' || p[-1] == '\n'))
            --p;
        if (static_cast<size_t>(p - out) + 2 <= room) {
            *p++ = '\r';
            *p++ = '\n';
        }
    }
    *p = 0;
    return static_cast<size_t>(p - out);
}

void LogLine(const wchar_t* format, ...) {
    if (!ResultsLog.path[0])
        return;
    wchar_t line[LOG_LINE_UNITS];
    va_list args;
    va_start(args, format);
    uint32_t formatted = FormatBoundedV(line, LOG_LINE_UNITS, format, args);
    va_end(args);
    if (formatted == FORMAT_INVALID_ARG)
        return;
    uint8_t bytes[LOG_LINE_BYTES];
    size_t n = EncodeLogLine(line, formatted == FORMAT_TRUNCATED, EndsWithLineEnd(format), bytes,
                             sizeof bytes);
    if (!ResultsLog.path[0] || n == 0)
        return;
    AppendLogBytes(bytes, n);
}

void FlushLog(bool holdingMutex) {
    if (!holdingMutex && !TakeLogMutex())
        return;
    if (ResultsLog.pendingBytes != 0) {
        WritePendingBytes();
        ResultsLog.pendingBytes = 0; // written, or lost for good when the file cannot open
    }
    if (!holdingMutex)
        ReleaseMutex(ResultsLog.mutex);
}

const wchar_t* LogPathProblem(const wchar_t* logPath, const wchar_t* targetPath) {
    switch (CheckOutputPath(logPath, std::size(ResultsLog.path), targetPath, TARGET_PATH_UNITS)) {
    case OutputPathProblem::DEVICE:
        return LOG_ON_DEVICE_TEXT;
    case OutputPathProblem::TARGET:
        return LOG_ON_TARGET_TEXT;
    default:
        return nullptr;
    }
}

void DefaultLogPath(const wchar_t* exePath, wchar_t* path) {
    wchar_t folder[LOG_PATH_UNITS];
    CopyBounded(folder, std::size(folder), exePath);
    wchar_t* lastSlash = wcsrchr(folder, L'\\');
    if (lastSlash)
        *lastSlash = L'\0';
    else
        folder[0] = L'\0';
    CopyBounded(path, LOG_PATH_UNITS, folder);
    AppendBounded(path, LOG_PATH_UNITS, DEFAULT_LOG_NAME);
}

void TurnLoggingOn() {
    if (!ResultsLog.path[0]) {
        wchar_t exe[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, exe, std::size(exe));
        // older systems leave a full buffer open
        exe[length < std::size(exe) ? length : std::size(exe) - 1] = L'\0';
        DefaultLogPath(exe, ResultsLog.path);
    }
    ResultsLog.pendingBytes = 0;
    if (!ResultsLog.mutex)
        ResultsLog.mutex = CreateMutexW(nullptr, FALSE, nullptr);
}

void TurnLoggingOff() {
    if (!ResultsLog.path[0])
        return;
    FlushLog(false);
    ResultsLog.path[0] = L'\0';
    if (ResultsLog.mutex)
        CloseHandle(ResultsLog.mutex);
    ResultsLog.mutex = nullptr;
}

void CloseResultsLog() {
    if (ResultsLog.path[0])
        FlushLog(false);
    ResultsLog.path[0] = L'\0';
    if (ResultsLog.mutex)
        CloseHandle(ResultsLog.mutex);
    ResultsLog.mutex = nullptr;
}

void TrimSpaces(wchar_t* text) {
    if (!text || !text[0])
        return;
    size_t length = wcslen(text);
    while (length > 0 && text[length - 1] == L' ')
        text[--length] = L'\0';
    size_t lead = 0;
    while (text[lead] == L' ')
        ++lead;
    if (lead)
        wmemmove(text, text + lead, length - lead + 1);
}

void FormatTimeStamp(wchar_t* buffer) {
    constexpr int UNITS = 64;
    SYSTEMTIME now;
    GetLocalTime(&now);
    buffer[0] = L'\0';
    if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, buffer, UNITS) <= 0)
        buffer[0] = L'\0';
    buffer[UNITS - 1] = L'\0';
    TrimSpaces(buffer);
    size_t length = wcslen(buffer);
    if (length < UNITS - 1) {
        buffer[length++] = L' ';
        buffer[length] = L'\0';
    }
    if (length < UNITS - 1 && GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, buffer + length,
                                             static_cast<int>(UNITS - length)) <= 0)
        buffer[length] = L'\0';
    buffer[UNITS - 1] = L'\0';
}

void FormatStartLine(wchar_t* buffer, size_t n, const wchar_t* timeStamp, const RunRecord& run) {
    wchar_t blockSize[64];
    if (run.blockSize == 0)
        CopyBounded(blockSize, std::size(blockSize), L"Auto");
    else
        FormatBounded(blockSize, std::size(blockSize), L"%uKB", run.blockSize / 1024);
    // A row outside the table runs as a read test (modeCodeOfRow), so it is logged as one.
    uint32_t row = run.modeIndex < TEST_MODE_COUNT ? run.modeIndex : 0;
    wchar_t target[TARGET_PATH_UNITS];
    CopyBounded(target, TARGET_PATH_UNITS, run.targetPath);
    FormatBounded(buffer, n,
                  L"[Inizio Test %s]\tdrive: %s\toffset_iniziale: %u\tmodalit\u00e0: "
                  L"%s\tdimens_blocco: %s\ttipo: %s\tparallel: %u\r\n",
                  timeStamp, target, run.startPercent, testModeTable[row].name, blockSize,
                  run.burst ? L"burst" : L"sequenziale", run.streamCount);
}

void FormatResultLine(wchar_t* buffer, size_t n, const TestSample& sample) {
    // Over the time the slot really ran: a slot cut short by Stop moved less in less time.
    const int64_t ms = SlotLengthMs(sample);
    const int64_t kilobytesPerSecond = static_cast<int64_t>(sample.kilobytes) * 1000 / ms;
    FormatBounded(buffer, n, L"risultato: %I64dKB/s\toffset: %i%% %I64dKB\r\n", kilobytesPerSecond,
                  sample.percent, sample.position / 1024);
}

void FormatBlockSizeLine(wchar_t* buffer, size_t n, uint32_t bytes) {
    FormatBounded(buffer, n, L"dimens. blocco: %uKB\r\n", bytes / 1024);
}

void FormatStopLine(wchar_t* buffer, size_t n, const wchar_t* timeStamp, uint32_t errors,
                    const wchar_t* media) {
    FormatBounded(buffer, n, L"[Test Stop %s]\terrors: %u\tmedia: %s\r\n", timeStamp, errors,
                  media);
}

bool TakeLogLost() {
    const bool lost = ResultsLog.lost;
    ResultsLog.lost = false;
    return lost;
}
