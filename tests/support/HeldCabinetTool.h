#pragma once
// A cabinet archiver that stands still until the test lets it go: a script in the archiver's
// place that writes "start" and "end" lines into a log around each run and runs the real
// archiver only once the test has released it. The test sees a save standing inside its
// cabinet, looks at what the program does meanwhile, then releases it; the log tells whether
// two runs overlapped. A run left unreleased goes on by itself after two minutes, so a program
// whose window waited for it still ends (and the test that expected otherwise fails).

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace zenolo::test {

class HeldCabinetTool
{
public:
    // folder: an empty folder of the test's own; realTool: the archiver the script runs.
    HeldCabinetTool(const std::filesystem::path &folder, const std::filesystem::path &realTool)
        : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        const std::filesystem::path script = folder / "cabarc";
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "echo $$ >> '" << (folder / "pids").string() << "'\n"
            << "echo start >> '" << Log().string() << "'\n"
            << "i=0\n"
            << "while [ ! -e '" << Released().string() << "' ] && [ $i -lt 6000 ]; do\n"
            << "  sleep 0.02; i=$((i + 1))\n"
            << "done\n"
            << "'" << realTool.string() << "' \"$@\"\n"
            << "status=$?\n"
            << "echo end >> '" << Log().string() << "'\n"
            << "exit $status\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // The folder to give SetCabinetToolFolder (native form).
    const std::filesystem::path &Folder() const { return m_folder; }

    // Lets every run waiting now, and every later one, go.
    void Release() { std::ofstream(Released()).put('\n'); }
    // Holds the runs that start from now on.
    void Hold() { std::filesystem::remove(Released()); }

    // "start start end end": each run's start and end as they happened.
    std::string Events() const
    {
        std::ifstream in(Log());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string events;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            events += (events.empty() ? "" : " ") + line;
        return events;
    }
    size_t Count(const std::string &event) const
    {
        std::istringstream words(Events());
        size_t count = 0;
        for (std::string word; words >> word;)
            count += word == event ? 1 : 0;
        return count;
    }
    size_t Started() const { return Count("start"); }
    // Ends the runs of the tool in folder that still wait to be released: a program killed while
    // its save stood leaves its run behind, which would otherwise pack that save later.
    static void EndStanding(const std::filesystem::path &folder)
    {
        const std::string script = (folder / "cabarc").string();
        std::ifstream pids(folder / "pids");
        for (long pid; pids >> pid;) {
            // Only a process still running this script (the number may have been given again).
            std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(command)),
                             std::istreambuf_iterator<char>());
            if (pid > 1 && text.find(script) != std::string::npos)
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    size_t Ended() const { return Count("end"); }
    // True while a run has started and not ended.
    bool Standing() const { return Started() > Ended(); }

private:
    std::filesystem::path Log() const { return m_folder / "runs.log"; }
    std::filesystem::path Released() const { return m_folder / "released"; }

    std::filesystem::path m_folder;
};

} // namespace zenolo::test
