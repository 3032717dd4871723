#include "crash/crash_reporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

LONG WINAPI otherFilter(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}

std::vector<uint8_t> entryBytes() {
    const uint8_t* entry = FilterEntryAddress();
    return std::vector<uint8_t>(entry, entry + ENTRY_PATCH_SIZE);
}

// Whatever filter is registered, read without changing it for good.
LPTOP_LEVEL_EXCEPTION_FILTER currentFilter() {
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(otherFilter);
    SetUnhandledExceptionFilter(current);
    return current;
}

TEST(ArmAndDisarm, WhileArmedTheFilterCannotBeReplaced) {
    const std::vector<uint8_t> original = entryBytes();
    ArmCrashReporter();
    EXPECT_TRUE(CrashReporter.entryRedirected);
    EXPECT_NE(entryBytes(), original);
    EXPECT_EQ(FilterEntryAddress()[0], 0xFF);
    EXPECT_EQ(FilterEntryAddress()[1], 0x25);
    EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
    EXPECT_NE(CrashReporter.reserveBlock, nullptr);
    DisarmCrashReporter();

    EXPECT_EQ(entryBytes(), original);
    EXPECT_FALSE(CrashReporter.entryRedirected);
    // The filter that was registered while armed was still the reporter's; disarming removed it.
    EXPECT_EQ(currentFilter(), nullptr);
    EXPECT_EQ(CrashReporter.reserveBlock, nullptr);
}

TEST(ArmAndDisarm, TheFilterRegisteredWhileArmedIsTheReporters) {
    ArmCrashReporter();
    // The stub swallows the probe, so read the registration through the restored entry.
    std::vector<uint8_t> patched = entryBytes();
    DWORD protection = 0;
    uint8_t* entry = FilterEntryAddress();
    ASSERT_TRUE(VirtualProtect(entry, ENTRY_PATCH_SIZE, PAGE_EXECUTE_READWRITE, &protection));
    memcpy(entry, CrashReporter.savedEntryBytes, ENTRY_PATCH_SIZE);
    LPTOP_LEVEL_EXCEPTION_FILTER registered = currentFilter();
    memcpy(entry, patched.data(), ENTRY_PATCH_SIZE);
    VirtualProtect(entry, ENTRY_PATCH_SIZE, protection, &protection);
    EXPECT_EQ(registered, TopLevelFilter);
    DisarmCrashReporter();
}

TEST(ArmAndDisarm, CallsNestAndOnlyTheLastDisarmActs) {
    const std::vector<uint8_t> original = entryBytes();
    ArmCrashReporter();
    ArmCrashReporter();
    DisarmCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 1);
    EXPECT_TRUE(CrashReporter.entryRedirected);
    EXPECT_TRUE(CrashReporter.invalidParameterHandlerReplaced);
    EXPECT_NE(CrashReporter.reserveBlock, nullptr);
    EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
    DisarmCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    EXPECT_FALSE(CrashReporter.invalidParameterHandlerReplaced);
    EXPECT_EQ(CrashReporter.reserveBlock, nullptr);
    EXPECT_EQ(entryBytes(), original);
}

TEST(ArmAndDisarm, InvalidParameterHandlerIsInstalledAndRestored) {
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
    SetUnhandledExceptionFilter(otherFilter);
    RemoveCrashReporter();
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    EXPECT_EQ(currentFilter(), otherFilter);
    EXPECT_EQ(entryBytes(), original);
    SetUnhandledExceptionFilter(nullptr);
}

TEST(Remove, AfterInstallDisarmsAndASecondRemoveDoesNothing) {
    const std::vector<uint8_t> original = entryBytes();
    InstallCrashReporter();
    EXPECT_TRUE(CrashReporter.installed);
    EXPECT_EQ(CrashReporter.armCount, 1);
    EXPECT_EQ(CrashReporter.programInstance, GetModuleHandleW(nullptr));
    EXPECT_NE(CrashReporter.createToolhelp32Snapshot, nullptr);
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
    EXPECT_EQ(entryBytes(), original);
    RemoveCrashReporter();
    EXPECT_EQ(CrashReporter.armCount, 0);
}

} // namespace
