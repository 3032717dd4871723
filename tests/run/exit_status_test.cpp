// The exit status of every way a run that ran can end, as a script reads it.
#include "run/exit_status.h"

#include <gtest/gtest.h>

namespace {

// An outcome spelt by what went wrong, so that each case reads as its own sentence.
struct Outcome {
    RunOutcome run{};
    Outcome& early() {
        run.early = true;
        return *this;
    }
    Outcome& errors() {
        run.errors = true;
        return *this;
    }
    Outcome& workerLost() {
        run.workerLost = true;
        return *this;
    }
    Outcome& logLost() {
        run.logLost = true;
        return *this;
    }
    Outcome& reportLost() {
        run.reportLost = true;
        return *this;
    }
    Outcome& checked(CapacityVerdict verdict) {
        run.capacityChecked = true;
        run.verdict = verdict;
        return *this;
    }
    // A verdict left in an outcome that was no capacity check.
    Outcome& strayVerdict(CapacityVerdict verdict) {
        run.verdict = verdict;
        return *this;
    }
};

TEST(ExitStatusOf, EveryOutcomeThatMatters) {
    struct Case {
        const char* name;
        Outcome outcome;
        int status; // as the README lists it
    };
    const Case cases[] = {
        {"clean", Outcome(), 0},
        {"errors", Outcome().errors(), 1},
        {"log lost", Outcome().logLost(), 1},
        {"report lost", Outcome().reportLost(), 1},
        {"worker lost", Outcome().workerLost(), 1},
        {"everything lost", Outcome().errors().logLost().reportLost().workerLost(), 1},
        // Stopped: whatever else went wrong, the script learns it was stopped.
        {"early", Outcome().early(), 3},
        {"early with errors", Outcome().early().errors(), 3},
        {"early, its drive silent", Outcome().early().workerLost(), 3},
        {"early, log and report lost", Outcome().early().logLost().reportLost(), 3},
        {"early capacity check", Outcome().early().checked(CapacityVerdict::NONE), 3},
        {"early beats fake", Outcome().early().checked(CapacityVerdict::FAKE), 3},
        // A capacity check that ran to its end.
        {"fake", Outcome().checked(CapacityVerdict::FAKE), 4},
        {"fake with errors", Outcome().checked(CapacityVerdict::FAKE).errors(), 4},
        {"fake, report lost", Outcome().checked(CapacityVerdict::FAKE).reportLost(), 4},
        {"damaged", Outcome().checked(CapacityVerdict::DAMAGED), 1},
        {"damaged with errors", Outcome().checked(CapacityVerdict::DAMAGED).errors(), 1},
        {"no verdict at its end", Outcome().checked(CapacityVerdict::NONE), 1},
        {"genuine", Outcome().checked(CapacityVerdict::GENUINE), 0},
        {"likely genuine", Outcome().checked(CapacityVerdict::LIKELY_GENUINE), 0},
        {"genuine with errors", Outcome().checked(CapacityVerdict::GENUINE).errors(), 1},
        {"likely genuine, log lost", Outcome().checked(CapacityVerdict::LIKELY_GENUINE).logLost(),
         1},
        {"genuine, worker lost", Outcome().checked(CapacityVerdict::GENUINE).workerLost(), 1},
        // A verdict counts only in a capacity check.
        {"stray fake", Outcome().strayVerdict(CapacityVerdict::FAKE), 0},
        {"stray damaged", Outcome().strayVerdict(CapacityVerdict::DAMAGED), 0},
        {"test without a verdict", Outcome().strayVerdict(CapacityVerdict::NONE), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(ExitStatusOf(c.outcome.run)), c.status) << c.name;
}

} // namespace
