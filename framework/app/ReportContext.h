#pragma once
// What a report needs to know about the running program, and how it ends the process. The
// application object fills these in at start-up; tests set them directly.

#include "platform/ui/Message.h"

#include <functional>

namespace zenolo {

constexpr int kUserAccessNormal = 1;
constexpr int kUserAccessProduction = 32; // unattended: reports are logged, never shown

// The application's `userAccess` bits (NORMAL until the configuration says otherwise).
void SetReportUserAccess(int access);
int GetReportUserAccess();

// The main window that a report in the PRODUCTION access mode closes (0: none yet).
void SetReportMainWindow(WindowHandle window);
WindowHandle GetReportMainWindow();

// Ends the process with the exit code. The default flushes the standard streams and leaves at
// once, without static destructors, because a report may end the process from a worker thread
// while others still run. Tests install a hook that records the code and returns.
using ExitHook = std::function<void(int exitCode)>;
// Installs a hook (an empty one restores the default) and returns the previous one.
ExitHook SetExitHook(ExitHook hook);
void EndProcess(int exitCode);

} // namespace zenolo
