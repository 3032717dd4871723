#include "engine/worker.h"

#include "engine/target.h"
#include "engine/transfer_loop.h"

namespace {

// What the worker is doing between commands.
enum class WorkerState { IDLE, RUNNING, FINISHED };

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
            RunRecord record{};
            if (command == CMD_START)
                record = pendingRun;
            if ((command == CMD_STOP || command == CMD_QUIT) && pendingSummary)
                *pendingSummary = runOpen ? runSummary(run) : RunSummary{};
            pendingCommand = CMD_NONE;
            SetEvent(ackEvent);
            if (command == CMD_START) {
                startTestRun(run, record);
                runOpen = true;
                state = WorkerState::RUNNING; // its first slot runs below, at once
            }
        } else if (wait == WAIT_FAILED && state != WorkerState::RUNNING) {
            return 0; // no command can ever arrive
        }
        switch (command) {
        case CMD_QUIT:
            closeTarget(run);
            return 0;
        case CMD_STOP:
            closeTarget(run);
            runOpen = false;
            state = WorkerState::IDLE;
            continue;
        default:
            break;
        }
        if (state == WorkerState::RUNNING && !runSlot(run) && pendingCommand.load() == CMD_NONE) {
            state = WorkerState::FINISHED;
            reportRunFinished();
        }
    }
}
