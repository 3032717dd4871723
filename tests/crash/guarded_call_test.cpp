/*
 * Checks RunGuarded, which runs a routine and reports false when it faults, calling an optional
 * filter with the fault records. Also checks ReadMemorySafely, which copies memory and reports
 * whether the source was readable. Globals record what the filter saw, and each test resets them
 * before inspecting.
 */
#include "crash/guarded_call.h"

#include <gtest/gtest.h>

namespace {

int filterCalls = 0;
DWORD lastCode = 0;
bool contextAtFault = false;
void countingFilter(EXCEPTION_POINTERS* pointers) {
    ++filterCalls;
    lastCode = pointers->ExceptionRecord->ExceptionCode;
    // The saved context should point at the faulting instruction, so Rip must equal the exception
    // address.
    contextAtFault = pointers->ContextRecord->Rip ==
                     reinterpret_cast<DWORD64>(pointers->ExceptionRecord->ExceptionAddress);
}

void addOne(void* value) {
    ++*static_cast<int*>(value);
}

// A fault inside a guarded routine that itself runs guarded: only the inner guard takes it.
void faultGuarded(void* result) {
    *static_cast<bool*>(result) = RunGuarded(StoreZeroAtNull, nullptr, countingFilter);
}

// The system catches the access violation of this probe itself.
void probeBadAddress(void* result) {
    *static_cast<BOOL*>(result) = IsBadReadPtr(reinterpret_cast<const void*>(0x10), 4);
}

void throwCpp(void*) {
    try {
        // Thrown and caught inside the routine, so the guard must let it pass without calling the
        // filter.
        throw 7;
    } catch (int) {
    }
}

TEST(Guard, FaultIsCaughtFilteredAndAbandoned) {
    filterCalls = 0;
    EXPECT_FALSE(RunGuarded(StoreZeroAtNull, nullptr, countingFilter));
    EXPECT_EQ(filterCalls, 1);
    EXPECT_EQ(lastCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_TRUE(contextAtFault);
    // A null filter is allowed; the fault is still caught and reported as false.
    EXPECT_FALSE(RunGuarded(StoreZeroAtNull, nullptr, nullptr));
}

TEST(Guard, RoutinesThatReturnAndHandledExceptionsPassThrough) {
    filterCalls = 0;
    int value = 1;
    EXPECT_TRUE(RunGuarded(addOne, &value, countingFilter));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(RunGuarded(throwCpp, nullptr, countingFilter));
    BOOL bad = FALSE;
    EXPECT_TRUE(RunGuarded(probeBadAddress, &bad, countingFilter));
    EXPECT_TRUE(bad);
    EXPECT_EQ(filterCalls, 0);
}

TEST(Guard, NestedGuardsTakeTheirOwnFaults) {
    filterCalls = 0;
    bool inner = true;
    // The outer call succeeds because the inner guard took the fault, and the filter ran once,
    // from the inner guard.
    EXPECT_TRUE(RunGuarded(faultGuarded, &inner, countingFilter));
    EXPECT_FALSE(inner);
    EXPECT_EQ(filterCalls, 1);
}

TEST(Guard, SafeReadsReportUnreadableMemory) {
    int source = 42;
    int copy = 0;
    EXPECT_TRUE(ReadMemorySafely(&source, &copy, sizeof copy));
    EXPECT_EQ(copy, 42);
    EXPECT_FALSE(ReadMemorySafely(reinterpret_cast<const void*>(0x10), &copy, sizeof copy));
}

} // namespace
