#include "crash/guarded_call.h"

#include <cstdint>

namespace {

// One guarded call. It lives on the caller's stack; qvGuardedCall keeps its address in its own
// frame, where the frame handler finds it again from the establisher frame.
struct GuardFrame {
    GuardFaultFilter filter;
    bool spent; // the filter has run: a fault inside it belongs to the next guard out
};

// Where qvGuardedCall keeps the GuardFrame pointer, from its stack pointer after the prologue
// (just above the callee's 32-byte home area).
constexpr uintptr_t GUARD_FRAME_SLOT = 32;

} // namespace

extern "C" {
int qvGuardedCall(void (*routine)(void*), void* argument, GuardFrame* frame);
void qvGuardedCallAbandon();
EXCEPTION_DISPOSITION qvGuardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                     CONTEXT* context, DISPATCHER_CONTEXT* dispatch);
}

// qvGuardedCall(routine, argument, frame): saves the non-volatile registers (rbx, rbp, rdi,
// rsi, r12-r15, xmm6-xmm15), keeps frame in its stack, calls routine(argument) and returns 1.
// Its unwind data names qvGuardHandler as its exception handler, so the system's dispatcher
// offers it only what every frame below it declined. The handler unwinds to
// qvGuardedCallAbandon, which restores the saved registers and returns 0.
asm(R"(
    .text
    .p2align 4
    .globl qvGuardedCall
    .def qvGuardedCall; .scl 2; .type 32; .endef
    .seh_proc qvGuardedCall
qvGuardedCall:
    .seh_handler qvGuardHandler, @except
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
    movq %r8, 32(%rsp)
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

} // namespace

// Offered a fault only when no frame inside the guarded routine handled it. Runs the filter
// while the fault's context is intact, then unwinds the routine's frames (their cleanup runs)
// and resumes at qvGuardedCallAbandon on qvGuardedCall's own frame.
EXCEPTION_DISPOSITION qvGuardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                     CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* frame = *reinterpret_cast<GuardFrame**>(reinterpret_cast<uintptr_t>(establisherFrame) +
                                                  GUARD_FRAME_SLOT);
    if (frame->spent || !isGuardedFault(record->ExceptionCode))
        return ExceptionContinueSearch;
    // Spent before the filter runs, so that a fault inside the filter cannot come back here.
    frame->spent = true;
    if (frame->filter) {
        EXCEPTION_POINTERS pointers{record, context};
        frame->filter(&pointers);
    }
    RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(&qvGuardedCallAbandon), record, nullptr,
                dispatch->ContextRecord, dispatch->HistoryTable);
    return ExceptionContinueSearch; // not reached: the unwind resumes at the target
}

bool RunGuarded(void (*routine)(void*), void* argument, GuardFaultFilter filter) {
    GuardFrame frame{filter, false};
    return qvGuardedCall(routine, argument, &frame) != 0;
}

void StoreZeroAtNull(void*) {
    qvStoreZeroAtNull();
}

bool ReadMemorySafely(const void* address, void* out, size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, out, size, &read) && read == size;
}
