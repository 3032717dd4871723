#include "crash_test_support.h"

#include <winsock2.h>

namespace {

// Context for EnumWindows: the process to match and, once matched, its window.
struct Window {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM context) {
    auto* wanted = reinterpret_cast<Window*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t caption[16] = {};
    // Only 15 characters plus the terminator are read, which is enough to compare the caption with
    // Error exactly.
    GetWindowTextW(window, caption, 16);
    if (owner == wanted->processId && wcscmp(caption, L"Error") == 0 && IsWindowVisible(window)) {
        wanted->found = window;
        // FALSE stops EnumWindows at the first match.
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK longestStatic(HWND child, LPARAM context) {
    auto* longest = reinterpret_cast<std::wstring*>(context);
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    // Class names compare without regard to case; the longest static text seen so far wins, and
    // returning TRUE visits every child.
    if (_wcsicmp(className, L"Static") == 0 && wcslen(text) > longest->size())
        *longest = text;
    return TRUE;
}

bool readRequest(SOCKET client, ReceivedRequest& request) {
    std::string data;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    for (;;) {
        // The read is done once the header end is known and the data covers the headers, their
        // four-byte blank line and the body: headers ending at 100 with Content-Length 20 need 124
        // bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
            break;
        int n = recv(client, chunk, sizeof chunk, 0);
        // Zero, an error or the receive timeout set in handle all end the read with no request.
        if (n <= 0)
            return false;
        data.append(chunk, n);
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string headers = data.substr(0, headerEnd);
                // Header names are lowercased in a copy so Content-Length is found in any case; 15
                // is the length of content-length:, and strtoul skips the spaces after it. Without
                // the header, the body is empty.
                for (auto& c : headers)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                size_t at = headers.find("content-length:");
                if (at != std::string::npos)
                    contentLength = strtoul(headers.c_str() + at + 15, nullptr, 10);
            }
        }
    }
    request.head = data.substr(0, headerEnd);
    // Bytes past the declared length are dropped.
    request.body = data.substr(headerEnd + 4, contentLength);
    return true;
}

} // namespace

LoopbackServer::LoopbackServer(int status, std::string responseBody)
    : status(status), answer(std::move(responseBody)) {
    start();
}

LoopbackServer::LoopbackServer(RawReply reply) : answer(std::move(reply.bytes)), raw(true) {
    start();
}

void LoopbackServer::start() {
    InitializeCriticalSection(&lock);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports.
    address.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(s, 8);
    int size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    listenPort = ntohs(address.sin_port);
    listener = s;
    // The thread starts last, once listener holds the bound socket that serve reads.
    thread = CreateThread(nullptr, 0, serve, this, 0, nullptr);
}

LoopbackServer::~LoopbackServer() {
    // Closing the listener makes a blocked accept return INVALID_SOCKET, which ends serve; the
    // wait is capped at STOP_WAIT_MS, and the lock is deleted only after it.
    closesocket(static_cast<SOCKET>(listener));
    WaitForSingleObject(thread, STOP_WAIT_MS);
    CloseHandle(thread);
    DeleteCriticalSection(&lock);
    WSACleanup();
}

DWORD WINAPI LoopbackServer::serve(void* self) {
    auto* server = static_cast<LoopbackServer*>(self);
    // Connections are served in turn on this one thread, up to MAX_CONNECTIONS of them.
    for (int served = 0; served < MAX_CONNECTIONS; ++served) {
        SOCKET client = accept(static_cast<SOCKET>(server->listener), nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return 0;
        server->handle(client);
    }
    return 0;
}

void LoopbackServer::handle(uintptr_t socketValue) {
    SOCKET client = static_cast<SOCKET>(socketValue);
    DWORD idleLimit = IDLE_LIMIT_MS;
    // SO_RCVTIMEO makes recv fail after IDLE_LIMIT_MS of silence, so a quiet client cannot hold
    // the only serving thread for good.
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&idleLimit),
               sizeof idleLimit);
    ReceivedRequest request;
    while (readRequest(client, request)) {
        EnterCriticalSection(&lock);
        received.push_back(request);
        LeaveCriticalSection(&lock);
        // A raw reply goes out as given; otherwise status 200 reads OK and any other status reads
        // Error, with a Content-Length that matches answer.
        std::string reply = raw ? answer
                                : "HTTP/1.1 " + std::to_string(status) +
                                      (status == 200 ? " OK" : " Error") +
                                      "\r\nContent-Length: " + std::to_string(answer.size()) +
                                      "\r\nConnection: close\r\n\r\n" + answer;
        send(client, reply.data(), static_cast<int>(reply.size()), 0);
        // Only one request is read per connection, in line with the Connection: close header sent.
        break;
    }
    // Shutting down the send side before closing lets the client see the end of the reply.
    shutdown(client, SD_SEND);
    closesocket(client);
}

std::vector<std::string> LoopbackServer::bodies(DWORD timeoutMs) {
    std::vector<std::string> result;
    for (const ReceivedRequest& request : requests(timeoutMs))
        result.push_back(request.body);
    return result;
}

std::vector<ReceivedRequest> LoopbackServer::requests(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        EnterCriticalSection(&lock);
        std::vector<ReceivedRequest> copy = received;
        LeaveCriticalSection(&lock);
        // A timeout of 0 returns after one look; unsigned subtraction keeps the elapsed time right
        // even when GetTickCount wraps.
        if (!copy.empty() || GetTickCount() - start >= timeoutMs)
            return copy;
        Sleep(20);
    }
}

void LoopbackServer::clear() {
    EnterCriticalSection(&lock);
    received.clear();
    LeaveCriticalSection(&lock);
}

HWND FindCrashQuestion(DWORD processId, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        Window wanted{processId, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&wanted));
        if (wanted.found || GetTickCount() - start >= timeoutMs)
            return wanted.found;
        Sleep(50);
    }
}

bool AnswerCrashQuestion(DWORD processId, bool yes, DWORD timeoutMs) {
    HWND box = FindCrashQuestion(processId, timeoutMs);
    if (!box)
        return false;
    HWND button = GetDlgItem(box, yes ? IDYES : IDNO);
    if (!button)
        return false;
    // The click is posted as WM_COMMAND with BN_CLICKED from the button, as a real press would
    // send it; PostMessageW does not wait, so true means the click was sent, not that it was
    // handled.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(yes ? IDYES : IDNO, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return true;
}

std::string BoundaryOf(const std::string& body) {
    size_t end = body.find("\r\n");
    // The first line must start with -- and end in CR LF: for --abc followed by CR LF the boundary
    // is abc, and anything else gives an empty string.
    if (body.compare(0, 2, "--") != 0 || end == std::string::npos)
        return {};
    return body.substr(2, end - 2);
}

std::vector<ReceivedPart> SplitMultipart(const std::string& body, const std::string& boundary) {
    std::vector<ReceivedPart> parts;
    const std::string marker = "--" + boundary;
    size_t at = 0;
    // Each pass expects a marker at position at; a -- right after it closes the body, and a
    // missing marker, header end or next marker ends the loop with the parts found so far.
    for (;;) {
        if (body.compare(at, marker.size(), marker) != 0)
            break;
        at += marker.size();
        if (body.compare(at, 2, "--") == 0)
            break;
        at += 2; // CR LF
        size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            break;
        std::string headers = body.substr(at, headersEnd - at);
        ReceivedPart part;
        size_t name = headers.find("name=\"");
        // The name runs from the first name=" in the part's headers up to the next quote.
        if (name != std::string::npos)
            part.name = headers.substr(name + 6, headers.find('"', name + 6) - name - 6);
        size_t dataStart = headersEnd + 4;
        // A part's data ends before the CR LF that precedes the next marker, and at then skips
        // that CR LF to land on the marker.
        size_t next = body.find("\r\n" + marker, dataStart);
        if (next == std::string::npos)
            break;
        part.data = body.substr(dataStart, next - dataStart);
        parts.push_back(part);
        at = next + 2;
    }
    return parts;
}

std::wstring ReadCrashQuestion(HWND box) {
    std::wstring longest;
    // A null box gives an empty string.
    if (box)
        EnumChildWindows(box, longestStatic, reinterpret_cast<LPARAM>(&longest));
    return longest;
}
