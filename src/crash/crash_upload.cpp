/*
 * Turns a finished crash record into UTF-8, appends it to the crash log file and, if the user
 * agrees, posts it with any minidump as an HTTP multipart form. SubmitCrashReport drives the
 * sequence: convert, save, ask, upload, then free the record's text. upload deflates the log and
 * dump with zlib, BuildMultipartBody frames the parts under a boundary found in none of them, and
 * PostForm opens the WinInet session, connection and request before sendAndReceive streams the
 * body and reads a capped answer. Every block comes from CrashAlloc and goes back through
 * CrashFree, and WinInet is resolved at run time.
 */
#include "crash/crash_upload.h"

#include "common/owned.h"
#include "common/text.h"
#include "crash/crash_heap.h"
#include "crash/crash_log.h"
#include "common/target_path.h"
#include "common/utf8.h"

#include <wininet.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The most bytes handed to one InternetWriteFile call: a 40000-byte body goes out as 16384, 16384
// and 7232.
constexpr DWORD CHUNK = 16384;
constexpr DWORD SAVE_RETRY_MS = 3000;   // how long a busy crash log is waited for
constexpr DWORD RESPONSE_LIMIT = 16384; // the most of a server's answer that is kept
// Bytes reserved for each part's boundary and header lines, and once more for the closing line;
// the body's size is the parts' data plus this much per part.
constexpr size_t PART_FRAMING = 1024;
// A boundary is this many lowercase letters followed by a terminator.
constexpr int BOUNDARY_LETTERS = 16;

// Build-time defaults that SetCrashUploadTarget replaces.
const char* uploadHost = CRASH_STATS_HOST;
uint16_t uploadPort = CRASH_STATS_PORT;
// A non-null base for a zero-length file, which cannot be mapped; UnmapFile recognises it and
// never unmaps it.
uint8_t emptyFile[1];

// zlib's own default takes its state from the run-time library's heap.
voidpf zlibAlloc(voidpf, uInt items, uInt size) {
    // The blocks come from the crash heap, like every other allocation in this file.
    return CrashAlloc(static_cast<size_t>(items) * size); // 32-bit counts: no overflow in 64
}
void zlibFree(voidpf, voidpf block) {
    CrashFree(block);
}

// Each letter is 'a' plus random() % 26, so the generator must return non-negative values, as rand
// does.
void drawBoundary(char* boundary, int (*random)()) {
    for (int i = 0; i < BOUNDARY_LETTERS; ++i)
        boundary[i] = static_cast<char>('a' + random() % 26);
    boundary[BOUNDARY_LETTERS] = 0;
}

// Tries every offset of every part's data; a part shorter than the boundary can never contain it.
bool partsContain(int partCount, const FormPart* parts, const char* boundary) {
    for (int p = 0; p < partCount; ++p) {
        const auto* data = static_cast<const char*>(parts[p].data);
        for (int32_t offset = 0; offset + BOUNDARY_LETTERS <= parts[p].count; ++offset)
            if (memcmp(data + offset, boundary, BOUNDARY_LETTERS) == 0)
                return true;
    }
    return false;
}

// Appends formatted framing text at *cursor within the space left before end.
QV_PRINTF_FORMAT(3, 4) void appendFraming(char*& cursor, char* end, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBoundedNarrowV(cursor, static_cast<size_t>(end - cursor), format, args);
    va_end(args);
    // The cursor stops on the terminator just written, so the next append overwrites it and the
    // text stays contiguous.
    cursor += strlen(cursor);
}

// Filled by loadWinInet from the library found at run time, so the program needs no link-time
// import of WinInet.
struct WinInet {
    decltype(&InternetOpenA) open;
    decltype(&InternetSetOptionA) setOption;
    decltype(&InternetConnectA) connect;
    decltype(&HttpOpenRequestA) openRequest;
    decltype(&HttpSendRequestExA) sendRequestEx;
    decltype(&InternetWriteFile) writeFile;
    decltype(&HttpEndRequestA) endRequest;
    decltype(&HttpQueryInfoA) queryInfo;
    decltype(&InternetQueryDataAvailable) dataAvailable;
    decltype(&InternetReadFile) readFile;
    decltype(&InternetCloseHandle) closeHandle;
};

template <typename T> bool resolve(HMODULE module, const char* name, T& entry) {
    entry = reinterpret_cast<T>(GetProcAddress(module, name));
    return entry != nullptr;
}

// An already loaded wininet is used first; otherwise it is loaded by full path from the system
// directory. Returns 0 or the error that stopped it.
DWORD loadWinInet(WinInet& api) {
    HMODULE module = GetModuleHandleW(L"wininet");
    if (!module) {
        wchar_t path[CRASH_PATH_UNITS];
        if (GetSystemDirectoryW(path, CRASH_PATH_UNITS) == 0)
            path[0] = 0;
        // Terminates the buffer whatever GetSystemDirectoryW left in it, so AppendBounded always
        // sees a bounded string.
        path[CRASH_PATH_UNITS - 1] = 0;
        AppendBounded(path, std::size(path), L"\\wininet.dll");
        module = LoadLibraryW(path);
        if (!module)
            return GetLastError();
    }
    // Bitwise & rather than && makes every lookup run; any missing export yields
    // ERROR_PROC_NOT_FOUND.
    bool all = resolve(module, "InternetOpenA", api.open) &
               resolve(module, "InternetSetOptionA", api.setOption) &
               resolve(module, "InternetConnectA", api.connect) &
               resolve(module, "HttpOpenRequestA", api.openRequest) &
               resolve(module, "HttpSendRequestExA", api.sendRequestEx) &
               resolve(module, "InternetWriteFile", api.writeFile) &
               resolve(module, "HttpEndRequestA", api.endRequest) &
               resolve(module, "HttpQueryInfoA", api.queryInfo) &
               resolve(module, "InternetQueryDataAvailable", api.dataAvailable) &
               resolve(module, "InternetReadFile", api.readFile) &
               resolve(module, "InternetCloseHandle", api.closeHandle);
    return all ? 0 : ERROR_PROC_NOT_FOUND;
}

// The response buffer and its growth. Sizes are reckoned in 64 bits: a length announced by
// the server plus one must not wrap to a tiny block.
struct Response {
    char* data;
    DWORD length;
    DWORD capacity;

    // Grows to exactly the size asked, never beyond RESPONSE_LIMIT + 1: 16385 bytes (a full answer
    // plus terminator) is allowed, 16386 is refused.
    bool reserve(uint64_t bytes) {
        if (bytes <= capacity)
            return true;
        if (bytes > RESPONSE_LIMIT + 1)
            return false;
        void* grown = CrashReAlloc(data, static_cast<size_t>(bytes));
        if (!grown)
            return false;
        data = static_cast<char*>(grown);
        capacity = static_cast<DWORD>(bytes);
        return true;
    }
    // What may still be read: the answer is kept to RESPONSE_LIMIT bytes whatever the server
    // announces, so a missing, zero, huge or false length cannot make it overrun.
    DWORD room() const { return length < RESPONSE_LIMIT ? RESPONSE_LIMIT - length : 0; }
};

// Some WinInet failures leave the last error at 0; the fallback keeps the returned code nonzero so
// callers still see a failure.
DWORD lastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error ? error : fallback;
}

// Gives the headers and the total length to HttpSendRequestEx, writes the body in CHUNK pieces,
// ends the request, then reads the answer into response, always NUL-terminated. Returns 0, a
// system or WinInet error, or UPLOAD_BAD_STATUS.
DWORD sendAndReceive(const WinInet& api, HINTERNET request, const void* body, int32_t length,
                     const char* header, Response& response) {
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.lpcszHeader = header;
    buffers.dwHeadersLength = buffers.dwHeadersTotal = header ? strlen(header) : 0;
    buffers.dwBufferTotal = static_cast<DWORD>(length);
    if (!api.sendRequestEx(request, &buffers, nullptr, 0, 0))
        return lastErrorOr(ERROR_INTERNET_CONNECTION_ABORTED);
    const auto* bytes = static_cast<const char*>(body);
    for (int32_t sent = 0; sent < length;) {
        DWORD piece = static_cast<DWORD>(length - sent) < CHUNK ? length - sent : CHUNK;
        DWORD written = 0;
        // A write that reports 0 bytes counts as failure; otherwise the loop could repeat forever
        // without progress.
        if (!api.writeFile(request, bytes + sent, piece, &written) || written == 0)
            return lastErrorOr(ERROR_INTERNET_CONNECTION_ABORTED);
        sent += static_cast<int32_t>(written);
    }
    if (!api.endRequest(request, nullptr, 0, 0))
        return lastErrorOr(ERROR_INTERNET_CONNECTION_ABORTED);

    DWORD status = 0;
    DWORD size = sizeof status;
    // An unreadable status or any status but 200 ends here, before any of the answer is read.
    if (!api.queryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                       nullptr) ||
        status != 200)
        return UPLOAD_BAD_STATUS;

    DWORD contentLength = 0;
    size = sizeof contentLength;
    if (api.queryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &contentLength,
                      &size, nullptr)) {
        // The announced length is only a first read, capped by room: 50000 announced into an empty
        // buffer reads at most 16384 bytes into a 16385-byte block.
        DWORD want = contentLength < response.room() ? contentLength : response.room();
        if (!response.reserve(static_cast<uint64_t>(want) + 1))
            return ERROR_OUTOFMEMORY;
        DWORD read = 0;
        if (want && api.readFile(request, response.data, want, &read))
            response.length = read < want ? read : want;
    }
    // Then drains whatever is still available, each read bounded by room, until nothing is left, a
    // read returns 0 or the limit is reached.
    while (response.room() > 0) {
        DWORD available = 0;
        if (!api.dataAvailable(request, &available, 0, 0) || available == 0)
            break;
        DWORD want = available < response.room() ? available : response.room();
        if (!response.reserve(static_cast<uint64_t>(response.length) + want + 1))
            return ERROR_OUTOFMEMORY;
        DWORD read = 0;
        if (!api.readFile(request, response.data + response.length, want, &read) || read == 0)
            break;
        response.length += read < want ? read : want;
    }
    // Capacity is always at least length + 1: it starts at 1 and every reserve asks for one byte
    // more than is read.
    response.data[response.length] = 0;
    // Drops a leading UTF-8 byte order mark; the move includes the terminator.
    if (response.length >= 3 && memcmp(response.data, "\xEF\xBB\xBF", 3) == 0) {
        memmove(response.data, response.data + 3, response.length - 3 + 1);
        response.length -= 3;
    }
    return 0;
}

// Only another writer holding the file is worth waiting for, and only briefly: the faulting
// program is stuck until the question has been answered.
bool worthRetrying(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Opens with no sharing and OPEN_ALWAYS, retrying only on sharing or lock violations until
// SAVE_RETRY_MS have passed; any other failure drops the save silently.
void saveReport(const wchar_t* path, const uint8_t* text, DWORD length) {
    const DWORD start = GetTickCount();
    FileHandle file;
    for (;;) {
        file.reset(openWithRetry(path, GENERIC_WRITE, 0, OPEN_ALWAYS, 0, 0));
        if (file)
            break;
        if (!worthRetrying(GetLastError()))
            return;
        // The tick difference is taken as signed, so the test stays right when GetTickCount wraps.
        if (static_cast<int32_t>(GetTickCount() - start) >= static_cast<int32_t>(SAVE_RETRY_MS))
            return;
        // Waits 50 to 149 ms, varied by the tick count so two waiting writers drift apart.
        Sleep((GetTickCount() ^ 12345) % 100 + 50);
    }
    AppendUtf8Text(file.get(), text, length);
}

// The box belongs to the active window only when that is visible, otherwise to the desktop; a null
// or empty module name shows as "<unknown>".
bool userAgrees(const char* module) {
    HWND owner = GetActiveWindow();
    if (!owner || !IsWindowVisible(owner))
        owner = GetDesktopWindow();
    char question[256];
    FormatBoundedNarrow(question, sizeof question,
                        "This program has experienced an error in module %s. Would you like to "
                        "submit an anonymous problem report to %s via the internet?",
                        module && module[0] ? module : "<unknown>", "Talvenmark");
    return MessageBoxA(owner, question, "Error", MB_YESNO) == IDYES;
}

// Compresses into a buffer of the input's own size: output that does not shrink is not worth
// sending compressed. Gives back null when that fails.
uint8_t* compressed(const void* input, int32_t count, int32_t& size) {
    // At least one byte is allocated, so an empty input still gets a block; size goes in as the
    // output room and comes back as the compressed length, or -1.
    auto* output = static_cast<uint8_t*>(CrashAlloc(count > 0 ? count : 1));
    if (!output)
        return nullptr;
    size = count;
    DeflateBuffer(input, count, output, size);
    if (size < 0) {
        CrashFree(output);
        return nullptr;
    }
    return output;
}

// Sends the command, the log (compressed, with a Z suffix on the name, when that succeeded) and,
// when a dump path is set and maps, the dump. The server's answer and any failure are not used.
void upload(CrashRecord& record, const uint8_t* utf8, int32_t utf8Length) {
    FormPart parts[3];
    parts[0] = {"cmd", "crashlog", 8, nullptr, nullptr};
    int32_t logSize = 0;
    uint8_t* logZ = compressed(utf8, utf8Length, logSize);
    parts[1] = logZ ? FormPart{"crashlogZ", logZ, logSize, nullptr, nullptr}
                    : FormPart{"crashlog", utf8, utf8Length, nullptr, nullptr};
    int partCount = 2;
    // Starts as an empty mapping so the UnmapFile below does nothing when no dump was mapped.
    MappedFile dump{INVALID_HANDLE_VALUE, nullptr, 0, nullptr, nullptr, nullptr};
    uint8_t* dumpZ = nullptr;
    if (record.dumpPath[0] && MapFileForReading(dump, record.dumpPath) == 0) {
        int32_t dumpSize = 0;
        // An empty dump is sent raw with a count of 0.
        dumpZ = dump.size > 0 ? compressed(dump.base, dump.size, dumpSize) : nullptr;
        parts[2] = dumpZ ? FormPart{"crashdmpZ", dumpZ, dumpSize, nullptr, nullptr}
                         : FormPart{"crashdmp", dump.base, dump.size, nullptr, nullptr};
        partCount = 3;
    }
    char boundary[BOUNDARY_BYTES];
    char* body = nullptr;
    int32_t bodyLength = 0;
    char* response = nullptr;
    int32_t responseLength = 0;
    if (BuildMultipartBody(partCount, parts, boundary, &body, &bodyLength)) {
        char header[256];
        FormatBoundedNarrow(header, sizeof header, "Content-Type: multipart/form-data; boundary=%s",
                            boundary);
        PostForm(body, bodyLength, header, &response, &responseLength, uploadHost, uploadPort);
    }
    UnmapFile(dump);
    CrashFree(response);
    CrashFree(body);
    CrashFree(dumpZ);
    CrashFree(logZ);
}

} // namespace

// One-shot deflate at level 9 with a 15-bit window and memory level 9. capacity is the output room
// on entry and the bytes written on return, or -1 when setup fails or the output does not fit,
// since Z_FINISH reaches the stream end only when everything fits.
void DeflateBuffer(const void* input, int32_t count, void* output, int32_t& capacity) {
    z_stream stream{};
    stream.zalloc = zlibAlloc;
    stream.zfree = zlibFree;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = static_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(capacity);
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        capacity = -1;
        return;
    }
    int result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END && deflateEnd(&stream) == Z_OK) {
        capacity = static_cast<int32_t>(stream.total_out);
        return;
    }
    // deflateEnd has already run when the stream ended, so it is called here only for the other
    // results.
    if (result != Z_STREAM_END)
        deflateEnd(&stream);
    capacity = -1;
}

// Maps a whole file read-only. A zero-length file gets emptyFile with size 0; any failure releases
// what was opened through UnmapFile and returns the error, leaving mapped empty.
DWORD MapFileForReading(MappedFile& mapped, const wchar_t* path) {
    mapped = MappedFile{INVALID_HANDLE_VALUE, nullptr, 0, nullptr, nullptr, nullptr};
    if (!path || !path[0])
        return ERROR_FILE_NOT_FOUND;
    mapped.file = openWithRetry(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, 10000);
    if (mapped.file == INVALID_HANDLE_VALUE)
        return lastErrorOr(ERROR_OPEN_FAILED);
    DWORD size = GetFileSize(mapped.file, nullptr);
    DWORD error = 0;
    // Sizes above 0x7FFFFFFF are refused because MappedFile keeps its size as an int32_t.
    if (size == INVALID_FILE_SIZE || size > 0x7FFFFFFF) {
        error = lastErrorOr(ERROR_FILE_TOO_LARGE);
    } else if (size == 0) {
        mapped.base = mapped.cursor = mapped.end = emptyFile;
        return 0;
    } else {
        mapped.mapping = CreateFileMappingW(mapped.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        const void* view = mapped.mapping
                               ? MapViewOfFileEx(mapped.mapping, FILE_MAP_READ, 0, 0, 0, nullptr)
                               : nullptr;
        if (view) {
            mapped.size = static_cast<int32_t>(size);
            mapped.base = mapped.cursor = static_cast<const uint8_t*>(view);
            mapped.end = mapped.base + size;
            return 0;
        }
        error = lastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    }
    UnmapFile(mapped);
    return error;
}

// Releases in the reverse order of acquisition and resets mapped, so a second call does nothing.
void UnmapFile(MappedFile& mapped) {
    if (mapped.base && mapped.base != emptyFile)
        UnmapViewOfFile(mapped.base);
    if (mapped.mapping)
        CloseHandle(mapped.mapping);
    if (mapped.file != INVALID_HANDLE_VALUE)
        CloseHandle(mapped.file);
    mapped = MappedFile{INVALID_HANDLE_VALUE, nullptr, 0, nullptr, nullptr, nullptr};
}

// Redraws the boundary until no part's data contains it, so no data can end a part early, then
// lays out each part as boundary line, disposition, optional content type, blank line, data and
// CRLF. A null random means rand.
bool BuildMultipartBody(int partCount, const FormPart* parts, char* boundary, char** body,
                        int32_t* length, int (*random)()) {
    if (!random)
        random = rand;
    do
        drawBoundary(boundary, random);
    while (partsContain(partCount, parts, boundary));

    size_t total = 0;
    for (int p = 0; p < partCount; ++p)
        total += static_cast<size_t>(parts[p].count) + PART_FRAMING;
    total += PART_FRAMING; // room for the closing line as well
    *body = static_cast<char*>(CrashAlloc(total));
    *length = 0;
    if (!*body)
        return false;
    char* cursor = *body;
    char* end = *body + total;
    for (int p = 0; p < partCount; ++p) {
        const FormPart& part = parts[p];
        if (part.fileName)
            appendFraming(cursor, end,
                          "--%s\r\nContent-Disposition: form-data; name=\"%s\"; "
                          "filename=\"%s\"\r\n",
                          boundary, part.name, part.fileName);
        else
            appendFraming(cursor, end, "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n",
                          boundary, part.name);
        if (part.contentType)
            appendFraming(cursor, end, "Content-Type: %s\r\n", part.contentType);
        appendFraming(cursor, end, "\r\n");
        // Skipped for an empty part, so its data pointer may be null.
        if (part.count > 0)
            memcpy(cursor, part.data, part.count);
        cursor += part.count;
        appendFraming(cursor, end, "\r\n");
    }
    // The closing delimiter carries two trailing dashes.
    appendFraming(cursor, end, "--%s--\r\n", boundary);
    *length = static_cast<int32_t>(cursor - *body);
    return true;
}

// A length of -1 means body is a NUL-terminated string; other negative lengths become 0. On
// success the caller owns *response and frees it with CrashFree; on error both outputs stay
// untouched.
DWORD PostForm(const void* body, int32_t length, const char* header, char** response,
               int32_t* responseLength, const char* host, uint16_t port) {
    WinInet api{};
    DWORD error = loadWinInet(api);
    if (error)
        return error;
    if (length == -1 && body)
        length = static_cast<int32_t>(strlen(static_cast<const char*>(body)));
    if (length < 0)
        length = 0;
    Response answer{static_cast<char*>(CrashAlloc(1)), 0, 1};
    if (!answer.data)
        return ERROR_OUTOFMEMORY;
    answer.data[0] = 0;

    // Send and receive time out after 300000 ms (five minutes); connecting is retried once.
    HINTERNET internet = api.open("", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    DWORD retries = 1;
    DWORD timeout = 300000;
    api.setOption(internet, INTERNET_OPTION_CONNECT_RETRIES, &retries, 4);
    api.setOption(internet, INTERNET_OPTION_SEND_TIMEOUT, &timeout, 4);
    api.setOption(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, 4);
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    if (!internet)
        error = lastErrorOr(ERROR_INTERNET_INTERNAL_ERROR);
    if (!error) {
        connection =
            api.connect(internet, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection)
            error = lastErrorOr(ERROR_INTERNET_CANNOT_CONNECT);
    }
    if (!error) {
        const char* accept[] = {"*/*", nullptr};
        request = api.openRequest(connection, "POST", "/", nullptr, nullptr, accept,
                                  INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE,
                                  0);
        if (!request)
            error = lastErrorOr(ERROR_INTERNET_CANNOT_CONNECT);
    }
    if (!error)
        error = sendAndReceive(api, request, body, length, header, answer);
    // Handles close from the innermost outwards: request, connection, session.
    if (request)
        api.closeHandle(request);
    if (connection)
        api.closeHandle(connection);
    if (internet)
        api.closeHandle(internet);
    if (error) {
        CrashFree(answer.data);
        return error;
    }
    *response = answer.data;
    *responseLength = static_cast<int32_t>(answer.length);
    return 0;
}

// Only the host pointer is stored, so its string must outlive any later upload.
void SetCrashUploadTarget(const char* host, uint16_t port) {
    uploadHost = host;
    uploadPort = port;
}

// Converts the text including its terminator, saves it, asks the user and uploads; the record's
// text is freed on every path, also when the UTF-8 buffer cannot be had.
void SubmitCrashReport(CrashRecord& record) {
    // Each UTF-16 unit takes at most 3 bytes (a pair 4), so twice the byte length holds the
    // text; the extra bytes keep room for the terminator even when the text is empty.
    size_t capacity = static_cast<size_t>(record.length) * 2 + 4;
    auto* utf8 = static_cast<uint8_t*>(CrashAlloc(capacity));
    if (!utf8) {
        FreeCrashText(record);
        return;
    }
    const wchar_t* source = record.text;
    // length is in bytes, so 10 bytes are 5 units, and the +1 takes in the terminator.
    const wchar_t* sourceEnd = record.text + record.length / 2 + 1;
    uint8_t* dest = utf8;
    ConvertUtf16ToUtf8(source, sourceEnd, dest, utf8 + capacity);
    int32_t utf8Length = static_cast<int32_t>(
        strnlen(reinterpret_cast<char*>(utf8), static_cast<size_t>(dest - utf8)));
    saveReport(record.logPath, utf8, static_cast<DWORD>(utf8Length));
    if (userAgrees(record.faultModule))
        upload(record, utf8, utf8Length);
    CrashFree(utf8);
    FreeCrashText(record);
}
