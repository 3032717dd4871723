#include "crash/crash_reporter.h"

// Interception is not wired yet; start-up and shut-down already call these.
void InstallCrashReporter() {}
void RemoveCrashReporter() {}
void ArmCrashReporter() {}
void DisarmCrashReporter() {}
