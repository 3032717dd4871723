// Catches unhandled faults and run-time library error reports, writes a crash report and
// offers to upload it.
#pragma once

void InstallCrashReporter();
void RemoveCrashReporter();
void ArmCrashReporter();
void DisarmCrashReporter();
