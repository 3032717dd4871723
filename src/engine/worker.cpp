#include "engine/worker.h"

namespace {
EngineReporter* reporter;
constexpr uint32_t ENGINE_IDLE = 0;
} // namespace

void setEngineReporter(EngineReporter* r) { reporter = r; }

DWORD WINAPI WorkerThreadProc(void*) {
    uint32_t state = ENGINE_IDLE;
    for (;;) {
        if (WaitForSingleObject(commandEvent, INFINITE) == WAIT_OBJECT_0) {
            state = pendingCommand;
            SetEvent(ackEvent);
        }
        switch (state) {
        case CMD_QUIT:
            return 0;
        default:
            state = ENGINE_IDLE;
            break;
        }
    }
}
