// A loopback HTTP server and a clicker for the crash question, shared by the crash tests.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

// An answer sent byte for byte as given: status line, headers and body.
struct RawReply {
    std::string bytes;
};

// One request as the server read it: the request line and headers (without the empty line
// that ends them), and the body.
struct ReceivedRequest {
    std::string head;
    std::string body;
};

// Answers every POST on 127.0.0.1 with a fixed status and body, keeping the requests.
// It serves at most MAX_CONNECTIONS connections, and a client that stays silent for
// IDLE_LIMIT_MS is dropped.
class LoopbackServer {
  public:
    static constexpr int MAX_CONNECTIONS = 8;
    static constexpr DWORD IDLE_LIMIT_MS = 10000;
    static constexpr DWORD STOP_WAIT_MS = 5000; // how long the destructor waits for its thread
    LoopbackServer(int status, std::string responseBody);
    explicit LoopbackServer(RawReply reply);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    uint16_t port() const { return listenPort; }
    // The bodies received so far (waits up to timeoutMs for at least one).
    std::vector<std::string> bodies(DWORD timeoutMs = 0);
    // The whole requests received so far, in the same way.
    std::vector<ReceivedRequest> requests(DWORD timeoutMs = 0);
    void clear(); // forgets the requests received so far

  private:
    static DWORD WINAPI serve(void* self);
    void handle(uintptr_t client);
    void start();
    int status = 0;
    std::string answer;
    bool raw = false;
    uintptr_t listener;
    uint16_t listenPort = 0;
    HANDLE thread = nullptr;
    CRITICAL_SECTION lock;
    std::vector<ReceivedRequest> received;
};

// Finds the "Error" message box of the given process and clicks Yes or No. False when none
// appeared within timeoutMs.
bool AnswerCrashQuestion(DWORD processId, bool yes, DWORD timeoutMs);
// Whether such a box shows within timeoutMs (it is left open).
HWND FindCrashQuestion(DWORD processId, DWORD timeoutMs);

// The longest static text of a window: the question of a message box.
std::wstring ReadCrashQuestion(HWND box);

// One form-data part of a body: name and raw data.
struct ReceivedPart {
    std::string name;
    std::string data;
};
std::vector<ReceivedPart> SplitMultipart(const std::string& body, const std::string& boundary);
std::string BoundaryOf(const std::string& body); // from the first line
