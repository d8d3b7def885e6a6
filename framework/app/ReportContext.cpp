/*
 * Keeps the report settings in process-wide atomics that any thread may read or set. The exit hook
 * is the one value guarded by a mutex, because a std::function cannot be swapped atomically.
 */
#include "framework/app/ReportContext.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace zenolo {

namespace {

std::atomic<int> g_userAccess{kUserAccessNormal};
std::atomic<WindowHandle> g_mainWindow{0};

std::mutex g_exitLock;
ExitHook g_exitHook;

void DefaultExit(int exitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::wcout.flush();
    std::wcerr.flush();
    std::fflush(nullptr);
    _exit(exitCode);
}

} // namespace

void SetReportUserAccess(int access)
{
    g_userAccess = access;
}

int GetReportUserAccess()
{
    return g_userAccess;
}

void SetReportMainWindow(WindowHandle window)
{
    g_mainWindow = window;
}

WindowHandle GetReportMainWindow()
{
    return g_mainWindow;
}

ExitHook SetExitHook(ExitHook hook)
{
    std::scoped_lock lock(g_exitLock);
    ExitHook previous = std::move(g_exitHook);
    g_exitHook = std::move(hook);
    return previous;
}

void EndProcess(int exitCode)
{
    ExitHook hook;
    {
        std::scoped_lock lock(g_exitLock);
        // The hook is copied under the lock and called after the lock is released, so a hook that
        // installs another hook does not deadlock on g_exitLock.
        hook = g_exitHook;
    }
    if (hook)
        hook(exitCode);
    else
        DefaultExit(exitCode);
}

} // namespace zenolo
