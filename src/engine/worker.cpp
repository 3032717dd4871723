#include "engine/worker.h"

#include "engine/target.h"
#include "engine/transfer_loop.h"

namespace {

// What the worker is doing between commands.
enum class WorkerState { IDLE, RUNNING, FINISHED };

void acknowledge(EngineShared& shared) {
    shared.pendingCommand = CMD_NONE;
    SetEvent(shared.ackEvent);
}

} // namespace

void NoteTransferMs(EngineShared& shared, uint32_t ms) {
    uint32_t slowest = shared.slowestTransferMs.load(std::memory_order_relaxed);
    while (ms > slowest && !shared.slowestTransferMs.compare_exchange_weak(
                               slowest, ms, std::memory_order_relaxed)) {
    }
}

void reportRunFinished(EngineShared& shared) {
    if (shared.reporter)
        shared.reporter->postRunFinished();
}

DWORD WINAPI WorkerThreadProc(void* parameter) {
    EngineShared& shared = *static_cast<EngineShared*>(parameter);
    // Everything of the current run, the worker's own: nobody else touches it.
    EngineRunState run{};
    run.shared = &shared;
    WorkerState state = WorkerState::IDLE;
    bool runOpen = false; // a run's target is held until the stop
    for (;;) {
        // While a run goes on, a command is looked for between slots; a slot that saw one
        // waiting ended early, and the command's event follows its flag at once.
        const bool commandWaiting = shared.pendingCommand.load() != CMD_NONE;
        const DWORD timeout = state == WorkerState::RUNNING && !commandWaiting ? 0 : INFINITE;
        const DWORD wait = WaitForSingleObject(shared.commandEvent, timeout);
        uint32_t command = CMD_NONE;
        if (wait == WAIT_OBJECT_0) {
            command = shared.pendingCommand;
            if (command == CMD_START) {
                const RunRecord record = shared.pendingRun;
                acknowledge(shared);
                startTestRun(run, record);
                runOpen = true;
                state = WorkerState::RUNNING; // its first slot runs below, at once
            } else if (command == CMD_STOP || command == CMD_QUIT) {
                if (shared.pendingSummary)
                    *shared.pendingSummary = runOpen ? runSummary(run) : RunSummary{};
                // Acknowledged once the target is closed: the window may then remove a file
                // the run held, and a quit leaves no transfer behind.
                closeTarget(run);
                runOpen = false;
                state = WorkerState::IDLE;
                acknowledge(shared);
                if (command == CMD_QUIT)
                    return 0;
                continue;
            } else {
                acknowledge(shared);
            }
        } else if (wait == WAIT_FAILED && state != WorkerState::RUNNING) {
            return 0; // no command can ever arrive
        }
        if (state == WorkerState::RUNNING && !runSlot(run) &&
            shared.pendingCommand.load() == CMD_NONE) {
            state = WorkerState::FINISHED;
            reportRunFinished(shared);
        }
    }
}
