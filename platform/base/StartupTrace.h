#pragma once
// Marks of the program's start, for measuring it from outside. With ZENOLO_STARTUP_TRACE set in
// the environment each mark is written to the standard error stream as one line
//     zenolo-startup <name> <nanoseconds of CLOCK_MONOTONIC>
// so that whoever started the program can set the marks against the moment it started it. With
// the value "quit" the program also ends once its first step is shown (StartupTraceQuits).
// Without the variable a mark costs one test of a flag.

namespace zenolo {

void StartupMark(const char *name);
bool StartupTraceEnabled();
bool StartupTraceQuits();

} // namespace zenolo
