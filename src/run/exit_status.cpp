#include "run/exit_status.h"

namespace {

// What a capacity check's verdict alone asks for: a check that ran to its end without a
// verdict could not finish.
ExitStatus statusOfVerdict(const RunOutcome& outcome) {
    if (!outcome.capacityChecked)
        return EXIT_RAN_CLEAN;
    switch (outcome.verdict) {
    case CapacityVerdict::FAKE:
        return EXIT_FAKE_CAPACITY;
    case CapacityVerdict::DAMAGED:
        return EXIT_ERRORS;
    case CapacityVerdict::NONE:
        return outcome.early ? EXIT_RAN_CLEAN : EXIT_ERRORS;
    default:
        return EXIT_RAN_CLEAN;
    }
}

} // namespace

ExitStatus ExitStatusOf(const RunOutcome& outcome) {
    if (outcome.early)
        return EXIT_STOPPED_EARLY;
    const ExitStatus ran = outcome.errors || outcome.logLost || outcome.reportLost ||
                                   outcome.workerLost
                               ? EXIT_ERRORS
                               : EXIT_RAN_CLEAN;
    const ExitStatus verdict = statusOfVerdict(outcome);
    return verdict > ran ? verdict : ran;
}
