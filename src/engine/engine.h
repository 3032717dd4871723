// The engine: one worker thread that takes commands through two events and, while a run goes
// on, moves data and reports one sample per slot through its reporter. It knows no window.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine_reporter.h"
#include "engine/run_types.h"

// What the window thread and the worker share (engine/worker.h).
struct EngineShared;

// What a run asks of the engine. A start returns once the worker has taken it; a stop once the
// worker has carried it out, the target closed. With a limit, the transfers in flight are
// cancelled halfway through it, and a worker that has still not answered at its end is
// abandoned: the stop says false, and no command reaches it again.
class RunEngine {
  public:
    virtual ~RunEngine() = default;
    virtual void start(const RunRecord& record) = 0;
    // summary (may be null) holds the run's summary when this returns true.
    virtual bool stop(RunSummary* summary, DWORD limitMs) = 0;
    // The worker ends, within the wait limit; nothing is sent to an abandoned one.
    virtual void quit() = 0;
    // The worker did not answer within a limit: it may still be inside a transfer, and may
    // come back at any time or never.
    virtual bool abandoned() const = 0;
    // The slowest transfer the current run has completed, in milliseconds.
    virtual uint32_t slowestTransferMs() const = 0;

    DWORD waitLimitMs() const { return WorkerWaitLimitMs(slowestTransferMs()); }
    bool stop(RunSummary* summary) { return stop(summary, waitLimitMs()); }
};

// Owns everything of its worker: several engines may go side by side in one process.
class Engine final : public RunEngine {
  public:
    Engine();
    // A worker still there is sent a quit first. What an abandoned worker could still touch
    // is never freed.
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The handshake's events, the buffers and events of streamCount streams (the write
    // pattern of patternSeed, or zeros) and the worker thread, which reports through reporter
    // (it must outlive any worker that may come back). False when any of it failed.
    bool launch(EngineReporter& reporter, uint32_t streamCount, uint32_t patternSeed,
                bool writeZeros);
    void start(const RunRecord& record) override;
    bool stop(RunSummary* summary, DWORD limitMs) override;
    using RunEngine::stop;
    void quit() override;
    bool abandoned() const override;
    uint32_t slowestTransferMs() const override;

    // The state the worker works on, for the engine's own tests to look into.
    const EngineShared& shared() const { return *shared_; }

  private:
    // A worker that can still be sent a command: launched, neither abandoned nor ended.
    bool answers() const;
    bool send(uint32_t command, DWORD limitMs);
    void cancelWorkerTransfers();

    EngineShared* shared_;
    bool launched_ = false;
    bool quit_ = false; // the worker took a quit and has ended
    uint32_t streamCount_ = 0;
};
