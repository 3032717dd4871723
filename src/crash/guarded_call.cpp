#include "crash/guarded_call.h"

#include <cstdint>

namespace {

// Where a guarded routine is abandoned to: the stack pointer that qvGuardedCall had once it
// had saved every register the calling convention asks it to keep.
struct GuardFrame {
    uintptr_t resumeStack;
    GuardFaultFilter filter;
    GuardFrame* outer;
};

// Win32 TLS rather than thread_local: MinGW's emulated TLS may allocate on first use, and a
// report must work when the heap is the thing that broke.
DWORD tlsSlot = TLS_OUT_OF_INDEXES;
volatile LONG handlerInstalled = 0;

} // namespace

extern "C" {
int qvGuardedCall(void (*routine)(void*), void* argument, GuardFrame* frame);
void qvGuardedCallAbandon();
}

// qvGuardedCall(routine, argument, frame): saves the non-volatile registers (rbx, rbp, rdi,
// rsi, r12-r15, xmm6-xmm15), records its stack pointer in frame, calls routine(argument) and
// returns 1. The fault handler resumes a faulted routine at qvGuardedCallAbandon with that
// stack pointer, which restores the saved registers and returns 0.
asm(R"(
    .text
    .p2align 4
    .globl qvGuardedCall
    .def qvGuardedCall; .scl 2; .type 32; .endef
    .seh_proc qvGuardedCall
qvGuardedCall:
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $216, %rsp
    .seh_stackalloc 216
    movdqu %xmm6, 48(%rsp)
    .seh_savexmm %xmm6, 48
    movdqu %xmm7, 64(%rsp)
    .seh_savexmm %xmm7, 64
    movdqu %xmm8, 80(%rsp)
    .seh_savexmm %xmm8, 80
    movdqu %xmm9, 96(%rsp)
    .seh_savexmm %xmm9, 96
    movdqu %xmm10, 112(%rsp)
    .seh_savexmm %xmm10, 112
    movdqu %xmm11, 128(%rsp)
    .seh_savexmm %xmm11, 128
    movdqu %xmm12, 144(%rsp)
    .seh_savexmm %xmm12, 144
    movdqu %xmm13, 160(%rsp)
    .seh_savexmm %xmm13, 160
    movdqu %xmm14, 176(%rsp)
    .seh_savexmm %xmm14, 176
    movdqu %xmm15, 192(%rsp)
    .seh_savexmm %xmm15, 192
    .seh_endprologue
    movq %rsp, (%r8)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    jmp 1f
    .globl qvGuardedCallAbandon
qvGuardedCallAbandon:
    xorl %eax, %eax
1:
    movdqu 48(%rsp), %xmm6
    movdqu 64(%rsp), %xmm7
    movdqu 80(%rsp), %xmm8
    movdqu 96(%rsp), %xmm9
    movdqu 112(%rsp), %xmm10
    movdqu 128(%rsp), %xmm11
    movdqu 144(%rsp), %xmm12
    movdqu 160(%rsp), %xmm13
    movdqu 176(%rsp), %xmm14
    movdqu 192(%rsp), %xmm15
    addq $216, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    retq
    .seh_endproc

    .p2align 4
    .globl qvStoreZeroAtNull
    .def qvStoreZeroAtNull; .scl 2; .type 32; .endef
qvStoreZeroAtNull:
    xorl %eax, %eax
    movl %eax, (%rax)
    retq
)");

extern "C" void qvStoreZeroAtNull();

namespace {

// Faults that a guard takes. Exceptions of lower severity (C++ throws, debug output, breakpoints
// a debugger wants) go their normal way.
bool isGuardedFault(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u;
}

LONG CALLBACK guardHandler(EXCEPTION_POINTERS* pointers) {
    if (tlsSlot == TLS_OUT_OF_INDEXES)
        return EXCEPTION_CONTINUE_SEARCH;
    GuardFrame* frame = static_cast<GuardFrame*>(TlsGetValue(tlsSlot));
    if (!frame || !isGuardedFault(pointers->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    // The guard is spent before its filter runs, so a fault in the filter cannot loop here.
    TlsSetValue(tlsSlot, frame->outer);
    if (frame->filter)
        frame->filter(pointers);
    pointers->ContextRecord->Rsp = frame->resumeStack;
    pointers->ContextRecord->Rip = reinterpret_cast<DWORD64>(&qvGuardedCallAbandon);
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool ensureGuardHandler() {
    if (handlerInstalled == 2)
        return true;
    if (InterlockedCompareExchange(&handlerInstalled, 1, 0) == 0) {
        tlsSlot = TlsAlloc();
        if (tlsSlot == TLS_OUT_OF_INDEXES || !AddVectoredExceptionHandler(1, guardHandler)) {
            handlerInstalled = 0;
            return false;
        }
        handlerInstalled = 2;
        return true;
    }
    while (handlerInstalled == 1)
        Sleep(0);
    return handlerInstalled == 2;
}

} // namespace

bool RunGuarded(void (*routine)(void*), void* argument, GuardFaultFilter filter) {
    if (!ensureGuardHandler())
        return false;
    GuardFrame frame{0, filter, static_cast<GuardFrame*>(TlsGetValue(tlsSlot))};
    TlsSetValue(tlsSlot, &frame);
    int completed = qvGuardedCall(routine, argument, &frame);
    TlsSetValue(tlsSlot, frame.outer);
    return completed != 0;
}

void StoreZeroAtNull(void*) {
    qvStoreZeroAtNull();
}

bool ReadMemorySafely(const void* address, void* out, size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, out, size, &read) && read == size;
}
