#pragma once
// Roads on which the program is killed with SIGKILL (a crash, a power cut) at a chosen moment and
// started again. The program to be killed runs as a child process: this road program runs itself
// again with the child's part of the road (a test of its own, run on the parent's installation
// copy, home and services), waits for the moment, kills it, and then starts the program again in
// its own process to see what was kept.

#include "tests/e2e/RoadSteps.h"

#include "model/popup/DlgOpenProject.h"
#include "tests/support/Wait.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace zenolo::e2e {

// Set in the child: the parent's installation copy and home.
inline constexpr char kKillRootVariable[] = "ZENOLO_KILL_ROOT";
inline constexpr char kKillHomeVariable[] = "ZENOLO_KILL_HOME";

inline bool IsKillChild()
{
    return std::getenv(kKillRootVariable) != nullptr;
}

class KillRoadTest : public RoadTest
{
protected:
    void SetUp() override
    {
        if (!IsKillChild()) {
            RoadTest::SetUp();
            return;
        }
        // The child: the parent's copy, home, photos and services.
        copy.Use(std::getenv(kKillRootVariable));
        hand.Tolerate([](ShadowPopup &p) { return dynamic_cast<DlgDownloading *>(&p) != nullptr; });
    }
    void TearDown() override
    {
        StopChild();
        RoadTest::TearDown();
    }

    // The child's part of a road is a test of its own; outside the child it does nothing.
    bool SkipUnlessChild() const { return !IsKillChild(); }

    // Child: the moment has come; the parent kills this process meanwhile.
    void WaitToBeKilled()
    {
        // The marker names this process's own temporary folder, which its parent removes: it
        // appears whole (written aside, then renamed), so the parent never reads half a name.
        const fs::path marker = HomeFolder() / "kill-now";
        std::ofstream(marker.string() + ".part") << dir.path().string();
        fs::rename(marker.string() + ".part", marker);
        hand.Idle(600000);
        ADD_FAILURE() << "the child was never killed";
    }
    bool ChildSaysNow() const { return fs::exists(HomeFolder() / "kill-now"); }

    // Parent: runs the child test of this program, waits until ready() holds (the child's
    // progress is served meanwhile: the services run in this process), then kills it with
    // SIGKILL. Fails when the child ended first or the moment never came.
    void RunChildAndKill(const std::string &childTest, const std::function<bool()> &ready)
    {
        Step(("RunChildAndKill " + childTest).c_str());
        fs::remove(HomeFolder() / "kill-now");
        childLog = dir.path() / ("child-" + childTest + ".log");
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=*." + childTest;
        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e)
            environment.emplace_back(*e);
        environment.push_back(std::string(kKillRootVariable) + "=" + copy.root().string());
        environment.push_back(std::string(kKillHomeVariable) + "=" + HomeFolder().string());
        std::vector<char *> envp, argv;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = self;
        argv = {program.data(), const_cast<char *>(filter.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, childLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << "the child could not be started";
        bool ended = false;
        // The child walks a whole road up to its moment: on a busy machine under the
        // sanitizers that takes many minutes.
        const bool came = test::PumpUntil(
            [&] {
                int status = 0;
                if (waitpid(child, &status, WNOHANG) == child) {
                    ended = true;
                    child = 0;
                    return true;
                }
                return ready();
            },
            4 * test::kGiveUp);
        if (ended || !came) {
            StopChild();
            FAIL() << (ended ? "the child ended before its moment" : "the moment never came")
                   << "; its log:\n" << Slurp(childLog).substr(0, 20000);
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        child = 0;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // What the killed child could not clean up: its own temporary folder.
        const fs::path left = Slurp(HomeFolder() / "kill-now");
        if (!left.empty() && left.parent_path() == dir.path().parent_path() && left != dir.path())
            fs::remove_all(left);
    }

    void StopChild()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = 0;
        }
    }

    fs::path DataFolder() const { return HomeFolder() / "data" / "Zenolo"; }
    fs::path SavedProject() const { return DataFolder() / "Projects" / "Project.pname.cab"; }


    // Every zone of the reloaded project holds its photo, whose prepared file is whole.
    void CheckThePhotosAreWhole()
    {
        Step("CheckThePhotosAreWhole");
        ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
        XmlElement *photos =
            run->main()->session()->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
        ASSERT_NE(photos, nullptr);
        for (const auto &zone : photos->GetChildren()) {
            const XmlAttribute *value = zone->GetAttribute(int(tok::value));
            if (!value || value->GetValue().empty())
                continue;
            const fs::path file(ToNativePath(ExpandPath(value->GetValue())));
            const QImage picture(QString::fromStdString(file.string()));
            EXPECT_FALSE(picture.isNull()) << "a broken photo: " << file;
        }
    }

    pid_t child = 0;
    fs::path childLog;
};

} // namespace zenolo::e2e

// As ROAD_TEST_MAIN, but a child program lives in its parent's home.
#define KILL_ROAD_TEST_MAIN()                                                                      \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        /* A child (killed, so nothing of its own would be cleaned up) makes no home. */          \
        const char *parentHome = std::getenv(zenolo::e2e::kKillHomeVariable);                     \
        static std::unique_ptr<zenolo::test::TempDir> home;                                        \
        if (!parentHome)                                                                           \
            home = std::make_unique<zenolo::test::TempDir>();                                      \
        zenolo::e2e::PrepareHome(parentHome ? std::filesystem::path(parentHome) : home->path());   \
        if (geteuid() == 0)                                                                        \
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);                                         \
        zenolo::Application application(argc, argv, true);                                         \
        testing::InitGoogleTest(&argc, argv);                                                      \
        return RUN_ALL_TESTS();                                                                    \
    }
