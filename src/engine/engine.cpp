#include "engine/engine.h"

#include "common/device_platform.h"
#include "engine/stream_buffers.h"
#include "engine/worker.h"

Engine::Engine() : shared_(new EngineShared{}) {}

Engine::~Engine() {
    quit();
    EngineShared& shared = *shared_;
    // An abandoned worker may still come back from its transfer, into its buffers, to the
    // handshake's events and to the summary record: those stay until the process ends. So
    // does all of it while a worker that took its quit has not yet ended.
    if (shared.abandoned)
        return;
    if (shared.workerThread) {
        if (WaitForSingleObject(shared.workerThread, WORKER_WAIT_MIN_MS) != WAIT_OBJECT_0)
            return;
        CloseHandle(shared.workerThread);
    }
    if (shared.commandEvent)
        CloseHandle(shared.commandEvent);
    if (shared.ackEvent)
        CloseHandle(shared.ackEvent);
    releaseStreamResources(shared, streamCount_);
    delete shared_;
}

bool Engine::launch(EngineReporter& reporter, uint32_t streamCount, uint32_t patternSeed,
                    bool writeZeros) {
    EngineShared& shared = *shared_;
    launched_ = true;
    streamCount_ = streamCount;
    shared.commandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    shared.ackEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shared.commandEvent || !shared.ackEvent)
        return false;
    shared.reporter = &reporter;
    // Never joined while the engine goes on: the worker ends itself on a quit. Its handle stays
    // open until then, so that a call it is stuck in can be cancelled.
    shared.workerThread = CreateThread(nullptr, 0, WorkerThreadProc, &shared, 0, nullptr);
    if (!shared.workerThread)
        return false;
    SetThreadPriority(shared.workerThread, THREAD_PRIORITY_TIME_CRITICAL);
    return createStreamResources(shared, streamCount, patternSeed, writeZeros);
}

bool Engine::answers() const {
    return launched_ && shared_->workerThread && !shared_->abandoned && !quit_;
}

// Asks the system to end the worker's transfers: those in flight on the run's handles, and the
// call the worker itself is waiting in. A transfer that ends so fails, and the worker goes on
// to the command; a device or a system that ignores the request leaves it where it is.
void Engine::cancelWorkerTransfers() {
    DevicePlatform& platform = devicePlatform();
    for (const StreamSlot& slot : shared_->slots)
        if (slot.handle != INVALID_HANDLE_VALUE && slot.handle != nullptr)
            platform.cancelTransfers(slot.handle);
    if (shared_->workerThread)
        platform.cancelThreadCall(shared_->workerThread);
}

bool Engine::send(uint32_t command, DWORD limitMs) {
    EngineShared& shared = *shared_;
    shared.pendingCommand = command;
    SetEvent(shared.commandEvent);
    if (limitMs == INFINITE)
        return WaitForSingleObject(shared.ackEvent, INFINITE) == WAIT_OBJECT_0;
    if (WaitForSingleObject(shared.ackEvent, limitMs / 2) == WAIT_OBJECT_0)
        return true;
    cancelWorkerTransfers();
    if (WaitForSingleObject(shared.ackEvent, limitMs - limitMs / 2) == WAIT_OBJECT_0)
        return true;
    shared.abandoned = true;
    return false;
}

void Engine::start(const RunRecord& record) {
    if (!answers())
        return;
    shared_->pendingRun = record;
    shared_->slowestTransferMs = 0;
    send(CMD_START, INFINITE);
}

bool Engine::stop(RunSummary* summary, DWORD limitMs) {
    if (!answers())
        return false;
    EngineShared& shared = *shared_;
    shared.pendingSummary = &shared.handedBack;
    if (!send(CMD_STOP, limitMs))
        return false;
    if (summary)
        *summary = shared.handedBack;
    shared.handedBack = RunSummary{};
    shared.pendingSummary = nullptr;
    return true;
}

void Engine::quit() {
    if (answers())
        quit_ = send(CMD_QUIT, waitLimitMs());
}

bool Engine::abandoned() const {
    return shared_->abandoned;
}

uint32_t Engine::slowestTransferMs() const {
    return shared_->slowestTransferMs.load();
}
