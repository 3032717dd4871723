#include "crash/crash_heap.h"
#include "crash/crash_log.h"
#include "crash/crash_reporter.h"
#include "crash/crash_upload.h"
#include "crash/guarded_call.h"
#include "crash_test_support.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// A fault may strike while its thread holds the lock of the process heap or of the run-time
// library's heap, so the report's own code takes every block from the crash heap. What the
// system's libraries allocate for themselves is beyond the program's reach; the calls that the
// program's own code makes all pass through its import table, and that is where they are
// watched here.
namespace {

DWORD watchedThread; // 0: nobody is watched
int crashHeapCalls;  // allocations and frees on the crash heap
int foreignCalls;    // those on any other heap
char firstForeign[64];

void note(HANDLE heap, const char* call) {
    if (watchedThread == 0 || GetCurrentThreadId() != watchedThread)
        return;
    if (heap && heap == CrashHeap()) {
        ++crashHeapCalls;
        return;
    }
    if (foreignCalls++ == 0)
        strncpy(firstForeign, call, sizeof firstForeign - 1);
}

decltype(&HeapAlloc) realHeapAlloc;
decltype(&HeapReAlloc) realHeapReAlloc;
decltype(&HeapFree) realHeapFree;
decltype(&LocalAlloc) realLocalAlloc;
decltype(&LocalReAlloc) realLocalReAlloc;
decltype(&LocalFree) realLocalFree;
decltype(&GlobalAlloc) realGlobalAlloc;
decltype(&GlobalReAlloc) realGlobalReAlloc;
decltype(&GlobalFree) realGlobalFree;
void* (*realMalloc)(size_t);
void* (*realCalloc)(size_t, size_t);
void* (*realRealloc)(void*, size_t);
char* (*realStrdup)(const char*);
wchar_t* (*realWcsdup)(const wchar_t*);
void (*realFree)(void*);

LPVOID WINAPI watchHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    note(heap, "HeapAlloc");
    return realHeapAlloc(heap, flags, bytes);
}
LPVOID WINAPI watchHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    note(heap, "HeapReAlloc");
    return realHeapReAlloc(heap, flags, block, bytes);
}
BOOL WINAPI watchHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    note(heap, "HeapFree");
    return realHeapFree(heap, flags, block);
}
HLOCAL WINAPI watchLocalAlloc(UINT flags, SIZE_T bytes) {
    note(nullptr, "LocalAlloc");
    return realLocalAlloc(flags, bytes);
}
HLOCAL WINAPI watchLocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags) {
    note(nullptr, "LocalReAlloc");
    return realLocalReAlloc(block, bytes, flags);
}
HLOCAL WINAPI watchLocalFree(HLOCAL block) {
    if (block)
        note(nullptr, "LocalFree");
    return realLocalFree(block);
}
HGLOBAL WINAPI watchGlobalAlloc(UINT flags, SIZE_T bytes) {
    note(nullptr, "GlobalAlloc");
    return realGlobalAlloc(flags, bytes);
}
HGLOBAL WINAPI watchGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    note(nullptr, "GlobalReAlloc");
    return realGlobalReAlloc(block, bytes, flags);
}
HGLOBAL WINAPI watchGlobalFree(HGLOBAL block) {
    if (block)
        note(nullptr, "GlobalFree");
    return realGlobalFree(block);
}
// The run-time library's allocator, which operator new and zlib's default allocator use too.
void* watchMalloc(size_t bytes) {
    note(nullptr, "malloc");
    return realMalloc(bytes);
}
void* watchCalloc(size_t count, size_t bytes) {
    note(nullptr, "calloc");
    return realCalloc(count, bytes);
}
void* watchRealloc(void* block, size_t bytes) {
    note(nullptr, "realloc");
    return realRealloc(block, bytes);
}
char* watchStrdup(const char* text) {
    note(nullptr, "_strdup");
    return realStrdup(text);
}
wchar_t* watchWcsdup(const wchar_t* text) {
    note(nullptr, "_wcsdup");
    return realWcsdup(text);
}
void watchFree(void* block) {
    if (block)
        note(nullptr, "free");
    realFree(block);
}

struct Hook {
    const char* name;
    void* replacement;
    void** real;
    void** slot; // where the program's import of it lives, once found
};

// Replaces the program's imports of the allocation calls for as long as it lives.
class ImportWatch {
  public:
    ImportWatch() {
        auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* module =
                 reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             module->Name; ++module) {
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const char* name = reinterpret_cast<const char*>(
                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
                for (Hook& hook : hooks)
                    if (!hook.slot && strcmp(name, hook.name) == 0) {
                        hook.slot = reinterpret_cast<void**>(&slots->u1.Function);
                        *hook.real = *hook.slot;
                        write(hook.slot, hook.replacement);
                    }
            }
        }
    }
    ~ImportWatch() {
        for (Hook& hook : hooks)
            if (hook.slot)
                write(hook.slot, *hook.real);
    }
    ImportWatch(const ImportWatch&) = delete;
    ImportWatch& operator=(const ImportWatch&) = delete;

  private:
    static void write(void** slot, void* value) {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }
    template <typename Fn> static void** real(Fn* fn) { return reinterpret_cast<void**>(fn); }
    // What the program does not import, its code cannot call either.
    Hook hooks[15] = {
        {"HeapAlloc", reinterpret_cast<void*>(&watchHeapAlloc), real(&realHeapAlloc), nullptr},
        {"HeapReAlloc", reinterpret_cast<void*>(&watchHeapReAlloc), real(&realHeapReAlloc),
         nullptr},
        {"HeapFree", reinterpret_cast<void*>(&watchHeapFree), real(&realHeapFree), nullptr},
        {"LocalAlloc", reinterpret_cast<void*>(&watchLocalAlloc), real(&realLocalAlloc), nullptr},
        {"LocalReAlloc", reinterpret_cast<void*>(&watchLocalReAlloc), real(&realLocalReAlloc),
         nullptr},
        {"LocalFree", reinterpret_cast<void*>(&watchLocalFree), real(&realLocalFree), nullptr},
        {"GlobalAlloc", reinterpret_cast<void*>(&watchGlobalAlloc), real(&realGlobalAlloc),
         nullptr},
        {"GlobalReAlloc", reinterpret_cast<void*>(&watchGlobalReAlloc), real(&realGlobalReAlloc),
         nullptr},
        {"GlobalFree", reinterpret_cast<void*>(&watchGlobalFree), real(&realGlobalFree), nullptr},
        {"malloc", reinterpret_cast<void*>(&watchMalloc), real(&realMalloc), nullptr},
        {"calloc", reinterpret_cast<void*>(&watchCalloc), real(&realCalloc), nullptr},
        {"realloc", reinterpret_cast<void*>(&watchRealloc), real(&realRealloc), nullptr},
        {"_strdup", reinterpret_cast<void*>(&watchStrdup), real(&realStrdup), nullptr},
        {"_wcsdup", reinterpret_cast<void*>(&watchWcsdup), real(&realWcsdup), nullptr},
        {"free", reinterpret_cast<void*>(&watchFree), real(&realFree), nullptr},
    };
};

// Counts the calls of this thread while it lives.
struct Watching {
    Watching() {
        crashHeapCalls = foreignCalls = 0;
        firstForeign[0] = 0;
        watchedThread = GetCurrentThreadId();
    }
    ~Watching() { watchedThread = 0; }
};

CrashRecord record;
void buildReport(EXCEPTION_POINTERS* pointers) {
    BuildCrashLog(record, pointers);
    AppendModuleList(record);
    AppendCrashText(record, L"\r\n");
}

DWORD WINAPI clickYes(void*) {
    return AnswerCrashQuestion(GetCurrentProcessId(), true, 20000) ? 0 : 1;
}

void* volatile probeBlock;

// The whole report of a real fault, minidump, module list, saved log and upload included, as
// an armed reporter makes it.
TEST(CrashHeap, TheReportsOwnAllocationsAllComeFromIt) {
    TempDir dir;
    LoopbackServer server(200, "thanks");
    wchar_t oldTmp[MAX_PATH] = {}, oldTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
    const std::wstring folder = dir.path() + L"\\"; // the minidump goes there
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetCrashUploadTarget("127.0.0.1", server.port());
    ArmCrashReporter();
    ASSERT_NE(CrashHeap(), nullptr);

    ImportWatch watch;
    {
        // The watch must see what the program's code asks of the other heaps.
        Watching probe;
        probeBlock = malloc(16);
        free(probeBlock);
        probeBlock = HeapAlloc(GetProcessHeap(), 0, 16);
        HeapFree(GetProcessHeap(), 0, probeBlock);
        ASSERT_EQ(foreignCalls, 4);
    }
    const std::wstring logPath = dir.file(L"log.txt");
    HANDLE clicker = nullptr;
    {
        Watching watching;
        ASSERT_FALSE(RunGuarded(StoreZeroAtNull, nullptr, buildReport));
        ASSERT_NE(record.text, nullptr);
        ASSERT_NE(record.dumpPath[0], 0);
        wcscpy(record.logPath, logPath.c_str());
        clicker = CreateThread(nullptr, 0, clickYes, nullptr, 0, nullptr);
        SubmitCrashReport(record);
        EXPECT_EQ(foreignCalls, 0) << "the first: " << firstForeign;
        EXPECT_GT(crashHeapCalls, 0);
    }
    WaitForSingleObject(clicker, 30000);
    CloseHandle(clicker);
    DisarmCrashReporter();
    SetCrashUploadTarget(CRASH_STATS_HOST, CRASH_STATS_PORT);
    SetEnvironmentVariableW(L"TMP", oldTmp[0] ? oldTmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", oldTemp[0] ? oldTemp : nullptr);

    auto requests = server.requests(5000);
    ASSERT_EQ(requests.size(), 1u);
    auto parts = SplitMultipart(requests[0].body, BoundaryOf(requests[0].body));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].name.rfind("crashdmp", 0), 0u) << parts[2].name;
    EXPECT_TRUE(fileExists(logPath));
}

} // namespace
