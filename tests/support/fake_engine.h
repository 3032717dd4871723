// An engine for the tests of whatever runs on it: it keeps every record it is started with and
// answers a stop as a test sets it, at once, without a worker or a device.
#pragma once
#include <functional>
#include <vector>

#include "engine/engine.h"

class FakeEngine : public RunEngine {
  public:
    enum Command : uint32_t { START = 1, STOP = 2, QUIT = 3 };
    std::vector<uint32_t> commands;
    std::vector<RunRecord> started;
    // Counted by the run under way (cleared at each start), handed back with its summary.
    uint32_t errors = 0;
    // What a map or a capacity check hands back with its summary at the next stop.
    RunSummary pass{};
    // False: the worker is stuck inside a transfer and takes a stop without ever answering it.
    bool answersStop = true;
    bool lost = false;
    uint32_t slowest = 0;
    // What the worker does as it takes a start (posting samples, say).
    std::function<void(const RunRecord&)> onStart;
    // What a test adds to the summary of the run under way as the worker hands it back.
    std::function<void(const RunRecord&, RunSummary&)> summarise;

    void start(const RunRecord& record) override {
        commands.push_back(START);
        started.push_back(record);
        errors = 0;
        if (onStart)
            onStart(record);
    }
    bool stop(RunSummary* summary, DWORD) override {
        commands.push_back(STOP);
        if (!answersStop) {
            lost = true;
            return false;
        }
        if (summary) {
            *summary = RunSummary{};
            summary->errors = errors;
            summary->blockSize = started.empty() ? 0 : started.back().blockSize;
            summary->map = pass.map;
            summary->capacity = pass.capacity;
            summary->passComplete = pass.passComplete;
            summary->targetSize = pass.targetSize;
            if (summarise && !started.empty())
                summarise(started.back(), *summary);
        }
        return true;
    }
    using RunEngine::stop;
    void quit() override {
        if (!lost)
            commands.push_back(QUIT);
    }
    bool abandoned() const override { return lost; }
    uint32_t slowestTransferMs() const override { return slowest; }
};
