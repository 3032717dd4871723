/*
 * Tests for the crash reporter's hold on the unhandled exception filter and for the report header
 * it writes. Arming rewrites the first ENTRY_PATCH_SIZE bytes at FilterEntryAddress into an
 * indirect jump. From then on, calls to SetUnhandledExceptionFilter return nullptr and change
 * nothing, and disarming puts the saved bytes back. Because the redirected entry swallows every
 * probe, tests that need the real registration copy CrashReporter.savedEntryBytes back for a
 * moment, read it, then reinstate the patch. Arm and disarm nest through armCount, Install arms
 * once, and Remove disarms and also ends the crash heap.
 */
#include "crash/crash_heap.h"
#include "crash/crash_reporter.h"
#include "crash/guarded_call.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// A function too short to hold the redirection, with an unwind entry that says so.
asm(R"(
    .text
    .globl qvTinyFunction
    .def qvTinyFunction; .scl 2; .type 32; .endef
    .seh_proc qvTinyFunction
qvTinyFunction:
    .seh_endprologue
    xorl %eax, %eax
    retq
    .seh_endproc
)");
// Declared with C linkage so the test can take the address of the assembly routine above and pass
// it to EntryHasRoomForRedirect.
extern "C" int qvTinyFunction();

namespace {

// A filter with its own address, used to tell a real registration apart from nullptr; it declines
// every exception.
LONG WINAPI otherFilter(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}

// Copies the ENTRY_PATCH_SIZE bytes that arming overwrites, so a test can compare the entry
// before, during and after arming.
std::vector<uint8_t> entryBytes() {
    const uint8_t* entry = FilterEntryAddress();
    return std::vector<uint8_t>(entry, entry + ENTRY_PATCH_SIZE);
}

// Whatever filter is registered, read without changing it for good.
LPTOP_LEVEL_EXCEPTION_FILTER currentFilter() {
    // SetUnhandledExceptionFilter returns the previous filter, so setting otherFilter and at once
    // setting the old one back reads the registration; while armed, both calls are swallowed and
    // this returns nullptr.
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(otherFilter);
    SetUnhandledExceptionFilter(current);
    return current;
}

TEST(ArmAndDisarm, WhileArmedTheFilterCannotBeReplaced) {
    // Taken before arming, this is the unpatched entry that disarming has to reproduce byte for
    // byte.
    const std::vector<uint8_t> original = entryBytes();
    ArmCrashReporter();
    EXPECT_TRUE(CrashReporter.entryRedirected);
    EXPECT_NE(entryBytes(), original);
    // 0xFF 0x25 opens a jmp [rip+disp32], the form the redirection writes at the entry.
    EXPECT_EQ(FilterEntryAddress()[0], 0xFF);
    EXPECT_EQ(FilterEntryAddress()[1], 0x25);
    // With the entry redirected, neither a new filter nor nullptr gets through, and the caller is
    // told there was no previous filter.
    EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
    EXPECT_NE(CrashHeap(), nullptr);
    DisarmCrashReporter();

    EXPECT_EQ(entryBytes(), original);
    EXPECT_FALSE(CrashReporter.entryRedirected);
    // The filter that was registered while armed was still the reporter's; disarming removed it.
    EXPECT_EQ(currentFilter(), nullptr);
    // A report disarms at its start and still allocates: only removal ends the heap.
    EXPECT_NE(CrashHeap(), nullptr);
}

TEST(ArmAndDisarm, TheFilterRegisteredWhileArmedIsTheReporters) {
    ArmCrashReporter();
    // The stub swallows the probe, so read the registration through the restored entry.
    std::vector<uint8_t> patched = entryBytes();
    DWORD protection = 0;
    uint8_t* entry = FilterEntryAddress();
    // The entry lives in code pages, so it is made writable before the saved bytes are copied over
    // it, and the old protection is put back afterwards.
    ASSERT_TRUE(VirtualProtect(entry, ENTRY_PATCH_SIZE, PAGE_EXECUTE_READWRITE, &protection));
    memcpy(entry, CrashReporter.savedEntryBytes, ENTRY_PATCH_SIZE);
    // With the original bytes in place this call reaches the real function, and what it returns is
    // the filter that arming registered.
    LPTOP_LEVEL_EXCEPTION_FILTER registered = currentFilter();
    memcpy(entry, patched.data(), ENTRY_PATCH_SIZE);
    VirtualProtect(entry, ENTRY_PATCH_SIZE, protection, &protection);
    EXPECT_EQ(registered, TopLevelFilter);
    DisarmCrashReporter();
}

using SetFilterFn = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

SetFilterFn exportOf(const wchar_t* module) {
    HMODULE handle = GetModuleHandleW(module);
    // GetModuleHandleW only finds a module that is already loaded and does not load it; a missing
    // module yields nullptr, which the loop below turns into a failure.
    return handle ? reinterpret_cast<SetFilterFn>(
                        GetProcAddress(handle, "SetUnhandledExceptionFilter"))
                  : nullptr;
}

// Other modules reach the filter through exports of their own choosing; the lock holds for
// every way in.
TEST(ArmAndDisarm, TheLockHoldsWhicheverWayTheFilterIsSet) {
    // Three ways to the same function: the import this program links against, and the exports of
    // two system modules looked up at run time.
    const struct {
        const char* name;
        SetFilterFn set;
    } routes[] = {
        {"the program's import", &SetUnhandledExceptionFilter},
        {"kernel32's export", exportOf(L"kernel32")},
        {"kernelbase's export", exportOf(L"kernelbase")},
    };
    ArmCrashReporter();
    ASSERT_TRUE(CrashReporter.entryRedirected);
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_NE(route.set, nullptr);
        // Each route must end at the redirected entry for both calls to come back nullptr.
        EXPECT_EQ(route.set(otherFilter), nullptr);
        EXPECT_EQ(route.set(nullptr), nullptr);
    }
    // Read the registration through the saved bytes, as the stub swallows any probe.
    uint8_t* entry = FilterEntryAddress();
    std::vector<uint8_t> patched = entryBytes();
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(entry, ENTRY_PATCH_SIZE, PAGE_EXECUTE_READWRITE, &protection));
    memcpy(entry, CrashReporter.savedEntryBytes, ENTRY_PATCH_SIZE);
    LPTOP_LEVEL_EXCEPTION_FILTER registered = currentFilter();
    memcpy(entry, patched.data(), ENTRY_PATCH_SIZE);
    VirtualProtect(entry, ENTRY_PATCH_SIZE, protection, &protection);
    DisarmCrashReporter();
    EXPECT_EQ(registered, TopLevelFilter);
    // filterLockOff staying false shows that the lock was in force for this run.
    EXPECT_FALSE(CrashReporter.filterLockOff);
}

// The thunk forms that lead from one module's export to another's code.
TEST(FilterEntry, JumpThunksAreFollowedToTheirEnd) {
    // FinalJumpTarget only reads the page and never runs it, so the page need not be executable;
    // each form below starts at its own offset, and every one must lead to target.
    auto* page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    // target starts with bytes the test calls padding and holds no jump, so following it must stop
    // at its first byte.
    uint8_t* const target = page + 0x800;
    memcpy(target, "\x48\x8D\xA4\x24\0\0\0\0\x48\x89\xC8\xC3", 12); // padding, no jump
    // slot holds target's address, the pointer that every jmp [rip+disp32] below reads.
    uint8_t* const slot = page + 0x700;
    memcpy(slot, &target, sizeof target);
    // A jmp rel32 is five bytes long and its displacement counts from the end of the instruction:
    // at page+0x140 aiming at page+0x100, d is 0x100 - 0x145 = -0x45.
    auto rel32 = [](uint8_t* at, const uint8_t* to) {
        at[0] = 0xE9;
        int32_t d = static_cast<int32_t>(to - (at + 5));
        memcpy(at + 1, &d, 4);
    };
    // The six-byte FF 25 disp32 form; with a REX prefix the pointer first steps past the prefix,
    // so the displacement still counts from the end of the longer instruction.
    auto indirect = [&](uint8_t* at, int rex) {
        if (rex)
            *at++ = 0x48;
        at[0] = 0xFF;
        at[1] = 0x25;
        int32_t d = static_cast<int32_t>(slot - (at + 6));
        memcpy(at + 2, &d, 4);
    };
    uint8_t* const plainRel32 = page;
    rel32(plainRel32, target);
    uint8_t* const shortJump = page + 0x40;
    // EB 10 jumps 0x10 past its own two-byte end, to shortJump + 0x12, where the rel32 hop waits.
    shortJump[0] = 0xEB;
    shortJump[1] = 0x10;
    rel32(shortJump + 0x12, target);
    uint8_t* const throughSlot = page + 0x80;
    indirect(throughSlot, 0);
    uint8_t* const withRex = page + 0xC0;
    indirect(withRex, 1);
    uint8_t* const padded = page + 0x100;
    memcpy(padded, "\x48\x8D\xA4\x24\0\0\0\0\x66\x90", 10);
    // Ten bytes the test calls padding come first, so the indirect jump sits at padded + 10.
    indirect(padded + 10, 0);
    uint8_t* const chained = page + 0x140;
    // Two hops: a rel32 into padded, then through slot to target.
    rel32(chained, padded);

    const struct {
        const char* name;
        uint8_t* start;
    } cases[] = {{"jmp rel32", plainRel32},
                 {"jmp rel8, then rel32", shortJump},
                 {"jmp [rip+disp32]", throughSlot},
                 {"REX jmp [rip+disp32]", withRex},
                 {"padding, then jmp [rip+disp32]", padded},
                 {"a chain of thunks", chained},
                 {"code that starts with padding", target}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FinalJumpTarget(c.start), target);
    }
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST(FilterEntry, RedirectNeedsAKnownFunctionWithRoom) {
    auto* page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(page, nullptr);
    // The real filter entry must have room, while the tiny function's unwind entry shows it is too
    // short.
    EXPECT_TRUE(EntryHasRoomForRedirect(FilterEntryAddress()));
    EXPECT_FALSE(EntryHasRoomForRedirect(reinterpret_cast<const uint8_t*>(&qvTinyFunction)));
    EXPECT_FALSE(EntryHasRoomForRedirect(page)); // no unwind entry: extent unknown
    VirtualFree(page, 0, MEM_RELEASE);
}

// buildHeader receives only EXCEPTION_POINTERS, so the record it fills is kept at namespace scope
// for the test to read after RunGuarded returns.
CrashRecord headerRecord;
void buildHeader(EXCEPTION_POINTERS* pointers) {
    BuildCrashLog(headerRecord, pointers);
}

// Whoever reads a report learns whether the filter was unprotected while the program ran.
TEST(ReportHeader, SaysWhenTheFilterLockWasOff) {
    TempDir dir;
    // TMP and TEMP are saved so they can be restored when the test ends; an empty saved value is
    // restored by deleting the variable.
    wchar_t oldTmp[MAX_PATH] = {}, oldTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
    // Both variables point at the test's own folder, with a trailing backslash, for the duration
    // of the loop.
    const std::wstring folder = dir.path() + L"\\";
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "lock off" : "lock on");
        CrashReporter.filterLockOff = off;
        // StoreZeroAtNull runs under RunGuarded with a null argument, and buildHeader is handed
        // the EXCEPTION_POINTERS from which the report text is built.
        RunGuarded(StoreZeroAtNull, nullptr, buildHeader);
        ASSERT_NE(headerRecord.text, nullptr);
        std::wstring text(headerRecord.text);
        // The text is copied before FreeCrashText releases it, because the record is reused on the
        // next pass.
        FreeCrashText(headerRecord);
        // The FilterLock line appears only when the flag is set, while the ProcessID line is in
        // both headers.
        EXPECT_EQ(text.find(L"\r\nFilterLock: off\r\n") != std::wstring::npos, off);
        EXPECT_NE(text.find(L"\r\nProcessID: "), std::wstring::npos);
    }
    // CrashReporter is process-wide, so the flag is cleared for the tests that follow.
    CrashReporter.filterLockOff = false;
    SetEnvironmentVariableW(L"TMP", oldTmp[0] ? oldTmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", oldTemp[0] ? oldTemp : nullptr);
}

TEST(ArmAndDisarm, CallsNestAndOnlyTheLastDisarmActs) {
    const std::vector<uint8_t> original = entryBytes();
    ArmCrashReporter();
    ArmCrashReporter();
    // One disarm after two arms leaves armCount at 1, so the entry stays patched and the handler
    // and heap stay in place.
    DisarmCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 1);
    EXPECT_TRUE(CrashReporter.entryRedirected);
    EXPECT_TRUE(CrashReporter.invalidParameterHandlerReplaced);
    EXPECT_NE(CrashHeap(), nullptr);
    EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
    // Only the disarm that brings the count to zero undoes the patch and puts the previous invalid
    // parameter handler back.
    DisarmCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    EXPECT_FALSE(CrashReporter.invalidParameterHandlerReplaced);
    EXPECT_EQ(entryBytes(), original);
}

TEST(ArmAndDisarm, InvalidParameterHandlerIsInstalledAndRestored) {
    // Setting a handler returns the one before it, so each read sets nullptr and restores the old
    // value at once.
    InvalidParameterHandlerFn before = SetCrtInvalidParameterHandler(nullptr);
    SetCrtInvalidParameterHandler(before);
    ArmCrashReporter();
    InvalidParameterHandlerFn armed = SetCrtInvalidParameterHandler(nullptr);
    SetCrtInvalidParameterHandler(armed);
    DisarmCrashReporter();
    InvalidParameterHandlerFn after = SetCrtInvalidParameterHandler(nullptr);
    SetCrtInvalidParameterHandler(after);
    EXPECT_EQ(armed, InvalidParameterHandler);
    EXPECT_EQ(after, before);
}

TEST(Remove, WithoutInstallDoesNothing) {
    const std::vector<uint8_t> original = entryBytes();
    // otherFilter is registered first; it must still be there after both removes, showing that
    // neither touched the filter.
    SetUnhandledExceptionFilter(otherFilter);
    RemoveCrashReporter();
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    EXPECT_EQ(currentFilter(), otherFilter);
    EXPECT_EQ(entryBytes(), original);
    // Cleared so later tests start with no filter registered.
    SetUnhandledExceptionFilter(nullptr);
}

TEST(Remove, AfterInstallDisarmsAndASecondRemoveDoesNothing) {
    const std::vector<uint8_t> original = entryBytes();
    // Install arms once, records the program's module handle and fills in
    // CreateToolhelp32Snapshot.
    InstallCrashReporter();
    EXPECT_TRUE(CrashReporter.installed);
    EXPECT_EQ(CrashReporter.armCount, 1);
    EXPECT_EQ(CrashReporter.programInstance, GetModuleHandleW(nullptr));
    EXPECT_NE(CrashReporter.createToolhelp32Snapshot, nullptr);
    EXPECT_NE(CrashHeap(), nullptr);
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    // Unlike a disarm, removal ends the crash heap.
    EXPECT_EQ(CrashHeap(), nullptr);
    EXPECT_EQ(entryBytes(), original);
    // A second remove leaves armCount at 0 rather than taking it below zero.
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
}

} // namespace
