#pragma once
// An X server of the test's own (Xvfb), on a display number it picks itself (-displayfd), for a
// test that needs a real screen (a GLX context, a window shown at a size of its own). It ends
// with the object.
#include "tests/support/Wait.h"

#include <chrono>
#include <csignal>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zenolo::test {

class OwnXServer
{
public:
    OwnXServer() = default;
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;
    ~OwnXServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts it with one screen ("800x600x24") and waits until it accepts connections: its
    // display (":N"), or empty with why() telling the reason.
    std::string Start(const std::string &screen)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            m_why = "no pipe";
            return {};
        }
        const std::string fd = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                              "-screen", "0",          screen.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned =
            posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            m_pid = 0;
            m_why = "Xvfb could not be started (scripts/install-deps installs it)";
            return {};
        }
        // The server writes its display number once it accepts connections; a busy machine
        // starts it late, so the wait is bounded in minutes.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + kGiveUp;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd wait{fds[0], POLLIN, 0};
            char c = 0;
            if (left.count() <= 0 || poll(&wait, 1, int(left.count())) != 1 ||
                read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            m_why = "Xvfb named no display";
            return {};
        }
        return ":" + number;
    }
    const std::string &why() const { return m_why; }

private:
    pid_t m_pid = 0;
    std::string m_why;
};

} // namespace zenolo::test
