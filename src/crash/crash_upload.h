// Saving a crash report to the crash log, the question to the user, and the upload.
#pragma once
#include "common/utf8.h"
#include <windows.h>
#include <cstdint>

struct CrashRecord;

// The maker's crash-statistics server (plain HTTP, path "/").
constexpr const char* CRASH_STATS_HOST = "crashstats.quorvane.example";
constexpr uint16_t CRASH_STATS_PORT = 80;
constexpr DWORD UPLOAD_BAD_STATUS = 12152; // ERROR_HTTP_INVALID_SERVER_RESPONSE
constexpr size_t BOUNDARY_BYTES = 17;      // 16 letters and a zero

struct FormPart {
    const char* name;
    const void* data;
    int32_t count;
    const char* fileName;    // may be null
    const char* contentType; // may be null
};

struct MappedFile {
    HANDLE file;
    HANDLE mapping;
    int32_t size;
    const uint8_t* base;
    const uint8_t* cursor;
    const uint8_t* end;
};

// capacity: in, the output buffer's size; out, the compressed size, or -1.
void DeflateBuffer(const void* input, int32_t count, void* output, int32_t& capacity);

DWORD MapFileForReading(MappedFile& mapped, const wchar_t* path);
void UnmapFile(MappedFile& mapped);

// The boundary letters come from random() (the run-time library's rand when null). The body is
// a block of the crash heap.
bool BuildMultipartBody(int partCount, const FormPart* parts, char* boundary, char** body,
                        int32_t* length, int (*random)() = nullptr);

// length -1: body is zero-terminated text. The response (crash heap, zero-terminated) is given
// back on success only.
DWORD PostForm(const void* body, int32_t length, const char* header, char** response,
               int32_t* responseLength, const char* host = CRASH_STATS_HOST,
               uint16_t port = CRASH_STATS_PORT);

// Where SubmitCrashReport posts to; the program never changes it, tests point it at a server
// of their own.
void SetCrashUploadTarget(const char* host, uint16_t port);

void SubmitCrashReport(CrashRecord& record);
