/*
 * Tests the crash uploader's pieces and its whole path against a local server. It covers multipart
 * bodies whose boundary is redrawn while the data holds it, zlib compression that gives up when
 * nothing is saved, and mapping of empty and missing files. It also checks HTTP posts whose
 * answers are trimmed and bounded. The Submit fixture sends uploads to a LoopbackServer, lets a
 * second thread answer the crash question with Yes, and splits the single request the server kept
 * into its form parts. It restores the default target after each test.
 */
#include "crash/crash_heap.h"
#include "crash/crash_log.h"
#include "crash/crash_upload.h"
#include "crash_test_support.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Letters a, b, c, ... in turn, so boundaries are known in advance.
int nextLetter = 0;
// Stands in for rand so each boundary character is predictable; tests reset nextLetter to 0 first
// so the sequence starts again at a.
int countingRandom() {
    return nextLetter++;
}

// Takes exactly length bytes, so the comparison covers the whole body whether or not it is
// terminated.
std::string bodyText(const char* body, int32_t length) {
    return std::string(body, length);
}

TEST(MultipartBody, ExactBytesForAFixedBoundary) {
    nextLetter = 0;
    FormPart parts[] = {{"cmd", "crashlog", 8, nullptr, nullptr},
                        {"file", "xy", 2, "a.bin", "application/octet-stream"}};
    char boundary[BOUNDARY_BYTES];
    char* body = nullptr;
    int32_t length = 0;
    // The first sixteen draws, 0 through 15, become the letters a to p, and BOUNDARY_BYTES leaves
    // room for the terminator after them.
    ASSERT_TRUE(BuildMultipartBody(2, parts, boundary, &body, &length, countingRandom));
    EXPECT_STREQ(boundary, "abcdefghijklmnop");
    // A plain part carries only a name; a part with a file name also gets a Content-Type line, and
    // the closing delimiter adds two dashes.
    EXPECT_EQ(bodyText(body, length),
              "--abcdefghijklmnop\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\n"
              "crashlog\r\n"
              "--abcdefghijklmnop\r\nContent-Disposition: form-data; name=\"file\"; "
              "filename=\"a.bin\"\r\nContent-Type: application/octet-stream\r\n\r\nxy\r\n"
              "--abcdefghijklmnop--\r\n");
    CrashFree(body);
}

TEST(MultipartBody, DataHoldingTheBoundaryForcesANewOne) {
    nextLetter = 0;
    // The data holds the first boundary, a to p, so the builder must reject it and draw sixteen
    // more.
    const char data[] = "..abcdefghijklmnop..";
    FormPart part{"crashlog", data, static_cast<int32_t>(strlen(data)), nullptr, nullptr};
    char boundary[BOUNDARY_BYTES];
    char* body = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(BuildMultipartBody(1, &part, boundary, &body, &length, countingRandom));
    // Draws 16 to 31 give q to z and then, past 25, a to f again, so the letters are taken modulo
    // 26.
    EXPECT_STREQ(boundary, "qrstuvwxyzabcdef");
    // The closing delimiter is 2 dashes, 16 letters, 2 dashes and CRLF, 22 bytes, so it must sit
    // exactly at the end and carry the new boundary.
    EXPECT_EQ(bodyText(body, length).rfind("--qrstuvwxyzabcdef--\r\n"),
              static_cast<size_t>(length) - 22);
    CrashFree(body);
}

TEST(Deflate, CompressesWithZlibHeaderAndFailsWhenItDoesNotShrink) {
    std::string text(2000, 'a');
    std::vector<uint8_t> out(text.size());
    int32_t capacity = static_cast<int32_t>(out.size());
    // capacity goes in as the size of out and comes back as the compressed length, or -1 on
    // failure.
    DeflateBuffer(text.data(), static_cast<int32_t>(text.size()), out.data(), capacity);
    ASSERT_GT(capacity, 0);
    // The output must open with a zlib stream header, which uncompress checks below.
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0xDA);
    std::string back(text.size(), '\0');
    uLongf backLength = static_cast<uLongf>(back.size());
    // A round trip through zlib proves the output is a complete stream and not just a header.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &backLength, out.data(), capacity),
              Z_OK);
    EXPECT_EQ(back, text);

    int32_t small = 4;
    // Four bytes cannot shrink into four, so the call reports -1 instead of a length.
    DeflateBuffer("abcd", 4, out.data(), small);
    EXPECT_EQ(small, -1);
}

TEST(MapFile, ZeroLengthFileMapsToAnEmptyViewAndMissingFileFails) {
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file(L"empty.tmp"), {}));
    MappedFile mapped;
    // Zero means success; an empty file still maps, with base equal to end.
    ASSERT_EQ(MapFileForReading(mapped, dir.file(L"empty.tmp").c_str()), 0u);
    EXPECT_EQ(mapped.size, 0);
    EXPECT_EQ(mapped.base, mapped.end);
    UnmapFile(mapped);
    // A missing file fails and leaves the handle at INVALID_HANDLE_VALUE.
    EXPECT_NE(MapFileForReading(mapped, dir.file(L"none.tmp").c_str()), 0u);
    EXPECT_EQ(mapped.file, INVALID_HANDLE_VALUE);
    EXPECT_NE(MapFileForReading(mapped, L""), 0u);
}

TEST(PostFormLoopback, OkAnswerLosesItsByteOrderMark) {
    // The answer starts with the UTF-8 byte order mark, which PostForm must strip.
    LoopbackServer server(200, "\xEF\xBB\xBFthanks");
    char* response = nullptr;
    int32_t length = 0;
    // A length of -1 makes PostForm take the body's length from its terminator; the server's copy
    // below shows that exactly hello went out.
    DWORD result = PostForm("hello", -1, "Content-Type: text/plain", &response, &length,
                            "127.0.0.1", server.port());
    ASSERT_EQ(result, 0u);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, "thanks");
    // Six bytes: the length counts only what remains after the mark is removed.
    EXPECT_EQ(length, 6);
    CrashFree(response);
    // Waits up to 2000 ms for the server to record what it received.
    auto bodies = server.bodies(2000);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "hello");
}

TEST(PostFormLoopback, ServerErrorGivesNoBody) {
    LoopbackServer server(500, "broken");
    char* response = nullptr;
    int32_t length = 0;
    // A 500 status yields UPLOAD_BAD_STATUS and leaves response null, so there is nothing to free.
    EXPECT_EQ(PostForm("x", 1, nullptr, &response, &length, "127.0.0.1", server.port()),
              UPLOAD_BAD_STATUS);
    EXPECT_EQ(response, nullptr);
}

// Whatever length a server announces for a 20 KB answer, the heap stays intact and the answer
// kept is a prefix of what was sent, at most 16,384 bytes long.
TEST(PostFormLoopback, AnnouncedLengthCannotOverrunTheAnswer) {
    std::string sent(20000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* name;
        const char* header;
    } cases[] = {
        {"absent", ""},
        {"zero", "Content-Length: 0\r\n"},
        {"smaller than the body", "Content-Length: 100\r\n"},
        {"wraps to zero when one is added in 32 bits", "Content-Length: 4294967295\r\n"},
        {"beyond 32 bits", "Content-Length: 4294967296\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RawReply sends the status line and headers as given, so each case can announce a
        // Content-Length the body does not match; 4294967295 plus one is 0 in 32 bits, and
        // 4294967296 needs 33 bits.
        LoopbackServer server(RawReply{std::string("HTTP/1.1 200 OK\r\n") + c.header +
                                       "Connection: close\r\n\r\n" + sent});
        char* response = nullptr;
        // Starts at -1 so a call that never writes length shows up in the checks.
        int32_t length = -1;
        DWORD result = PostForm("x", 1, nullptr, &response, &length, "127.0.0.1", server.port());
        // Checked before anything else, since an overrun of the crash heap would show here even
        // when the call reports success.
        ASSERT_TRUE(HeapValidate(CrashHeap(), 0, nullptr));
        // Refusing the answer is allowed, but it must not leave a pointer behind.
        if (result != 0) {
            EXPECT_EQ(response, nullptr);
            continue;
        }
        ASSERT_NE(response, nullptr);
        EXPECT_LE(length, 16384);
        // The kept answer is terminated exactly at length, with no zero byte inside it.
        EXPECT_EQ(strlen(response), static_cast<size_t>(length));
        EXPECT_EQ(std::string(response, length), sent.substr(0, length));
        CrashFree(response);
    }
}

// SubmitCrashReport in this process: a thread answers the question with Yes.
class Submit : public ::testing::Test {
  protected:
    TempDir dir;
    LoopbackServer server{200, "ok"};
    CrashRecord record{};

    void SetUp() override {
        // SetUp points SubmitCrashReport at the loopback server; TearDown restores the default
        // host and port.
        SetCrashUploadTarget("127.0.0.1", server.port());
        // The log goes into the temporary folder so tests can read the saved file back.
        wcscpy(record.logPath, dir.file(L"log.txt").c_str());
    }
    void TearDown() override { SetCrashUploadTarget(CRASH_STATS_HOST, CRASH_STATS_PORT); }

    // Submits, answering Yes, and gives back the one request the server received.
    ReceivedRequest submit() {
        // SubmitCrashReport waits for the crash question, so a second thread must answer it while
        // this one is blocked.
        HANDLE clicker = CreateThread(nullptr, 0, clickYes, nullptr, 0, nullptr);
        SubmitCrashReport(record);
        // Waits longer than the thread's 20-second answer timeout, so the thread has ended before
        // its handle is closed.
        WaitForSingleObject(clicker, 30000);
        CloseHandle(clicker);
        // Submitting releases the collected text and clears the pointer.
        EXPECT_EQ(record.text, nullptr);
        auto requests = server.requests(5000);
        EXPECT_EQ(requests.size(), 1u);
        // On a wrong count an empty request lets callers fail on content instead of indexing out
        // of range.
        return requests.size() == 1 ? requests[0] : ReceivedRequest{};
    }
    std::vector<ReceivedPart> submitAndReceive() {
        ReceivedRequest request = submit();
        return SplitMultipart(request.body, BoundaryOf(request.body));
    }
    static DWORD WINAPI clickYes(void*) {
        return AnswerCrashQuestion(GetCurrentProcessId(), true, 20000) ? 0 : 1;
    }
};

TEST_F(Submit, ShortTextGoesPlainAndNoDumpMeansTwoParts) {
    AppendCrashText(record, L"ab\r\n");
    auto parts = submitAndReceive();
    // No dump path is set, so only the command part and the log part are sent.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "cmd");
    EXPECT_EQ(parts[0].data, "crashlog");
    EXPECT_EQ(parts[1].name, "crashlog");
    // Short text goes as it is under crashlog, not compressed as crashlogZ.
    EXPECT_EQ(parts[1].data, "ab\r\n");
    auto saved = readFileBytes(dir.file(L"log.txt"));
    // The saved log begins with a UTF-8 byte order mark, followed by the text as single bytes.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "\xEF\xBB\xBF"
                                                       "ab\r\n");
}

// A crash log that cannot be written is given up soon enough for the question to follow: a
// folder in its place is not waited for, another writer only briefly.
TEST_F(Submit, UnwritableLogStillAsksAndUploads) {
    const struct {
        const char* name;
        bool folder;
    } cases[] = {{"a folder in the way", true}, {"held by another writer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own path, so the folder from the first case cannot affect the second.
        std::wstring path = dir.file(c.folder ? L"folder log" : L"held log");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.folder)
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        else
            holder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_TRUE(c.folder || holder != INVALID_HANDLE_VALUE);
        wcscpy(record.logPath, path.c_str());
        AppendCrashText(record, L"ab\r\n");
        auto parts = submitAndReceive();
        ASSERT_EQ(parts.size(), 2u);
        // The upload still carries the text even though saving it failed.
        EXPECT_EQ(parts[1].data, "ab\r\n");
        if (holder != INVALID_HANDLE_VALUE) {
            // The held file stays empty: nothing was written to it through another handle.
            EXPECT_EQ(GetFileSize(holder, nullptr), 0u);
            CloseHandle(holder);
        }
        // Empties the server's record so the next case's submit sees exactly one request.
        server.clear();
    }
}

TEST_F(Submit, ZeroLengthDumpIsSentPlainAndEmpty) {
    for (int i = 0; i < 50; ++i)
        AppendCrashText(record, L"Line %i of a report that compresses well\r\n", i);
    ASSERT_TRUE(writeFileBytes(dir.file(L"dmp0.tmp"), {}));
    wcscpy(record.dumpPath, dir.file(L"dmp0.tmp").c_str());
    auto parts = submitAndReceive();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].name, "crashlogZ");
    EXPECT_EQ(parts[2].name, "crashdmp");
    // An empty dump is still sent, as an empty crashdmp part.
    EXPECT_EQ(parts[2].data, "");
}

// The value of a header of the request head (names compare without case), "" when absent.
std::string headerValue(const std::string& head, const std::string& name) {
    // Only the case changes, so offsets found in lower apply unchanged to head.
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The leading CRLF matches only names at the start of a header line, never the request line or
    // a value.
    std::string wanted = "\r\n" + name + ":";
    for (char& c : wanted)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find(wanted);
    if (at == std::string::npos)
        return {};
    at += wanted.size();
    size_t end = head.find("\r\n", at);
    // Without a following CRLF, the value runs to the end of the head.
    std::string value = head.substr(at, end == std::string::npos ? end : end - at);
    // Strips leading blanks; a value made only of blanks finds npos and is cleared entirely.
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Restarting one past each hit also counts overlapping matches.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The server parses the form with the boundary that the header declares, so every delimiter
// must use that one: also when the first boundary drawn turned up in the data and another was
// drawn in its place. And the form goes to the server's root with POST.
TEST_F(Submit, PostsToTheRootAndEveryDelimiterUsesTheDeclaredBoundary) {
    // The boundary that rand will draw first in this thread goes into the dump, which is too
    // short to be worth compressing and so is sent as it is: the upload must draw again.
    srand(4711);
    std::string first;
    for (int i = 0; i < 16; ++i)
        first += static_cast<char>('a' + rand() % 26);
    // Reseeding makes the upload, in this thread, draw the same sixteen letters that were just
    // computed.
    srand(4711);
    ASSERT_TRUE(
        writeFileBytes(dir.file(L"dmp1.tmp"), std::vector<uint8_t>(first.begin(), first.end())));
    wcscpy(record.dumpPath, dir.file(L"dmp1.tmp").c_str());
    AppendCrashText(record, L"ab\r\n");

    ReceivedRequest request = submit();
    const std::string requestLine = request.head.substr(0, request.head.find("\r\n"));
    // Method and target must be POST and /; the version after the last space only needs to start
    // with HTTP/1.
    EXPECT_EQ(requestLine.substr(0, requestLine.rfind(' ')), "POST /");
    EXPECT_EQ(requestLine.compare(requestLine.rfind(' ') + 1, 7, "HTTP/1."), 0) << requestLine;

    const std::string contentType = headerValue(request.head, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(contentType.compare(0, prefix.size(), prefix), 0) << contentType;
    const std::string boundary = contentType.substr(prefix.size());
    // BOUNDARY_BYTES counts the terminator, so the declared boundary is one shorter.
    ASSERT_EQ(boundary.size(), BOUNDARY_BYTES - 1) << boundary;
    EXPECT_NE(boundary, first) << "the boundary that the data holds was kept";

    const std::string& body = request.body;
    const std::string delimiter = "--" + boundary;
    // The body opens directly with the first delimiter.
    EXPECT_EQ(body.compare(0, delimiter.size() + 2, delimiter + "\r\n"), 0);
    const std::string closing = "\r\n" + delimiter + "--\r\n";
    ASSERT_GE(body.size(), closing.size());
    EXPECT_EQ(body.compare(body.size() - closing.size(), closing.size(), closing), 0);
    // The opening delimiter, one between each two parts and the closing one.
    EXPECT_EQ(occurrences(body, delimiter), 4u);
    auto parts = SplitMultipart(body, boundary);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "cmd");
    EXPECT_EQ(parts[1].name, "crashlog");
    EXPECT_EQ(parts[1].data, "ab\r\n");
    EXPECT_EQ(parts[2].name, "crashdmp");
    // The dump arrives byte for byte, still holding the boundary that was rejected.
    EXPECT_EQ(parts[2].data, first);
}

} // namespace
