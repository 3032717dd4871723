#include "engine/engine.h"

#include "engine/stream_buffers.h"
#include "engine/test_state.h"
#include "engine/worker.h"

Engine::Engine() = default;

Engine::~Engine() {
    // An abandoned worker may still come back from its transfer, into its buffers and to the
    // handshake's events: those stay until the process ends.
    if (!launched_ || workerAbandoned)
        return;
    CloseHandle(commandEvent);
    CloseHandle(ackEvent);
    commandEvent = ackEvent = nullptr;
    releaseStreamResources(streamCount_);
}

bool Engine::launch(EngineReporter& reporter, uint32_t streamCount, uint32_t patternSeed,
                    bool writeZeros) {
    launched_ = true;
    streamCount_ = streamCount;
    commandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ackEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!commandEvent || !ackEvent)
        return false;
    setEngineReporter(&reporter);
    // Never joined: the worker ends itself on a quit. Its handle stays open for the life of
    // the process, so that a call it is stuck in can be cancelled.
    workerThread = CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, nullptr);
    if (!workerThread)
        return false;
    SetThreadPriority(workerThread, THREAD_PRIORITY_TIME_CRITICAL);
    return createStreamResources(streamCount, patternSeed, writeZeros);
}

void Engine::start(const RunRecord& record) {
    StartEngineRun(record);
}

bool Engine::stop(RunSummary* summary, DWORD limitMs) {
    return StopEngineRun(summary, limitMs);
}

void Engine::quit() {
    if (launched_ && workerThread && !workerAbandoned)
        SendEngineCommand(CMD_QUIT, waitLimitMs());
}

bool Engine::abandoned() const {
    return workerAbandoned;
}

uint32_t Engine::slowestTransferMs() const {
    return ::slowestTransferMs.load();
}
