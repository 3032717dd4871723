#include "engine/worker.h"

#include "engine/target.h"
#include "engine/transfer_loop.h"

namespace {
constexpr uint32_t ENGINE_IDLE = 0;
constexpr uint32_t ENGINE_RUNNING = 4;
} // namespace

DWORD WINAPI WorkerThreadProc(void*) {
    uint32_t state = ENGINE_IDLE;
    for (;;) {
        const DWORD wait = WaitForSingleObject(commandEvent, state == ENGINE_IDLE ? INFINITE : 0);
        if (wait == WAIT_OBJECT_0) {
            state = pendingCommand;
            SetEvent(ackEvent);
        } else if (wait == WAIT_FAILED && state == ENGINE_IDLE) {
            return 0; // no command can ever arrive
        }
        switch (state) {
        case CMD_QUIT:
            closeTarget();
            return 0;
        case CMD_STOP:
            closeTarget();
            state = ENGINE_IDLE;
            break;
        case CMD_START:
            startTestRun();
            state = ENGINE_RUNNING;
            runSlot();
            break;
        case ENGINE_RUNNING:
            runSlot();
            break;
        default:
            state = ENGINE_IDLE;
            break;
        }
    }
}
