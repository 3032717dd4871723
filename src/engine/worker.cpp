#include "engine/worker.h"

#include "engine/target.h"
#include "engine/transfer_loop.h"

namespace {

// What the worker is doing between commands.
enum class WorkerState { IDLE, RUNNING, FINISHED };

void acknowledge() {
    pendingCommand = CMD_NONE;
    SetEvent(ackEvent);
}

} // namespace

DWORD WINAPI WorkerThreadProc(void*) {
    // Everything of the current run, the worker's own: nobody else touches it.
    EngineRunState run{};
    WorkerState state = WorkerState::IDLE;
    bool runOpen = false; // a run's target is held until the stop
    for (;;) {
        // While a run goes on, a command is looked for between slots; a slot that saw one
        // waiting ended early, and the command's event follows its flag at once.
        const bool commandWaiting = pendingCommand.load() != CMD_NONE;
        const DWORD timeout = state == WorkerState::RUNNING && !commandWaiting ? 0 : INFINITE;
        const DWORD wait = WaitForSingleObject(commandEvent, timeout);
        uint32_t command = CMD_NONE;
        if (wait == WAIT_OBJECT_0) {
            command = pendingCommand;
            if (command == CMD_START) {
                const RunRecord record = pendingRun;
                acknowledge();
                startTestRun(run, record);
                runOpen = true;
                state = WorkerState::RUNNING; // its first slot runs below, at once
            } else if (command == CMD_STOP || command == CMD_QUIT) {
                if (pendingSummary)
                    *pendingSummary = runOpen ? runSummary(run) : RunSummary{};
                // Acknowledged once the target is closed: the window may then remove a file
                // the run held, and a quit leaves no transfer behind.
                closeTarget(run);
                runOpen = false;
                state = WorkerState::IDLE;
                acknowledge();
                if (command == CMD_QUIT)
                    return 0;
                continue;
            } else {
                acknowledge();
            }
        } else if (wait == WAIT_FAILED && state != WorkerState::RUNNING) {
            return 0; // no command can ever arrive
        }
        if (state == WorkerState::RUNNING && !runSlot(run) && pendingCommand.load() == CMD_NONE) {
            state = WorkerState::FINISHED;
            reportRunFinished();
        }
    }
}
