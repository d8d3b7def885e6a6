#include "framework/app/CommandLine.h"
#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "framework/app/QORApp.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "installer/InstallServer.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// The folder of the built programs (the tests' own folder sits beside it when CTest does not
// say where it is).
fs::path ProgramDir()
{
    if (fs::exists(test::BinDir() / "ZenoloInstall"))
        return test::BinDir();
    return fs::current_path().parent_path() / "bin";
}

// The per-user folder the installer writes the person's configuration into.
fs::path ClientRoot()
{
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Zenolo";
}

const wchar_t kUsage[] =
    L"[ZNX Install] \n usage:\n\t+path <server-path>\n\t+setting silent\n\t/s ";

class ParseCommandLineTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetCommandLineText(L"");
        SetReportUserAccess(1);
        ResetPathRoots();
    }
    bool Parse(InstallServer &app, const wchar_t *commandLine)
    {
        SetCommandLineText(commandLine);
        return app.ParseCommandLine();
    }
    MessageBoxRecorder boxes;
};

TEST_F(ParseCommandLineTest, OptionsAndTheSilentSetting)
{
    InstallServer app;
    EXPECT_TRUE(Parse(app, L""));
    EXPECT_TRUE(app.completionMessage);

    EXPECT_TRUE(Parse(app, L"+branding ACME +setting silent +path \"/srv/zenolo media\""));
    EXPECT_EQ(app.branding, L"ACME");
    EXPECT_EQ(GetBranding(), L"ACME");
    EXPECT_EQ(app.settings, 1);
    EXPECT_EQ(app.serverPath, L"/srv/zenolo media");
    EXPECT_FALSE(app.completionMessage);
    EXPECT_EQ(app.userAccess, 32);
    EXPECT_EQ(GetReportUserAccess(), 32);
    EXPECT_TRUE(boxes.boxes().empty());

    for (const wchar_t *word : {L"/s", L"-s"}) {
        InstallServer quiet;
        EXPECT_TRUE(Parse(quiet, word));
        EXPECT_FALSE(quiet.completionMessage);
        EXPECT_EQ(quiet.settings, 1);
    }
}

TEST_F(ParseCommandLineTest, AnythingElseShowsTheUsage)
{
    for (const wchar_t *line : {L"+locale de_DE", L"install", L"/S", L"/s +locale", L"bogus /s"}) {
        boxes.clear();
        InstallServer app;
        EXPECT_FALSE(Parse(app, line)) << ToUtf8(line);
        // The box is shown whatever the access mode.
        ASSERT_EQ(boxes.boxes().size(), 1u) << ToUtf8(line);
        EXPECT_EQ(boxes.boxes()[0].caption, L"Information");
        EXPECT_EQ(boxes.boxes()[0].text, kUsage);
        SetReportUserAccess(1);
    }
}

TEST_F(ParseCommandLineTest, AnUnknownSettingWordIsReportedAndTheRunGoesOn)
{
    InstallServer app;
    EXPECT_TRUE(Parse(app, L"+setting loud"));
    EXPECT_EQ(app.settings, 0);
    EXPECT_TRUE(app.completionMessage);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, L"Warning");
    EXPECT_NE(boxes.boxes()[0].text.find(L"'loud'"), std::wstring::npos);
}

// ---- the real program on a small installation set

struct RunResult
{
    int exitCode = -1;
    std::string err;
};

class InstallerRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set = dir.path() / "set";
        // The program must sit in the set's Bin folder: that is how it finds the set.
        fs::create_directories(set / "Bin");
        fs::copy_file(ProgramDir() / "ZenoloInstall", set / "Bin" / "ZenoloInstall");
        test::WriteFile(set / "Bin" / "Install.ZNX_en_US" / "Server.xml",
                        "<ServerResourceList/>\n");
        test::WriteFile(set / "Bin" / "Install.ZNX_en_US" / "Client.xml",
                        "<ClientResourceList/>\n");
        test::WriteFile(set / "ZELMSchema" / "zelm.xsd", "");
        test::WriteFile(set / "BaseMediaServer" / "entities.dtd", "");
        test::WriteFile(set / "QORAudioServer" / "entities.dtd", "");
        test::WriteFile(
            set / "QORAudioServer" / "QOR-20-0001" / "xlink.xml",
            "<Audio title=\"Tune\" sku=\"QOR-20-0001\" genre=\"Pop\" artist=\"Us\"/>\n");
    }

    RunResult Run(std::vector<std::wstring> arguments)
    {
        ProcessOptions options;
        options.program = FromNativePath((set / "Bin" / "ZenoloInstall").string());
        options.arguments = std::move(arguments);
        options.stderrFile = FromNativePath((dir.path() / "err.txt").string());
        options.stdoutFile = FromNativePath((dir.path() / "out.txt").string());
        RunResult result;
        result.exitCode = RunProcess(options);
        result.err = test::ReadFile(dir.path() / "err.txt");
        return result;
    }

    test::TempDir dir;
    fs::path set;
};

TEST_F(InstallerRunTest, SilentRunConfiguresEverything)
{
    const RunResult result = Run({L"/s"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err; // no box at all
    EXPECT_TRUE(fs::exists(set / "configuration.dtd"));
    EXPECT_EQ(test::ReadFile(set / "Configuration.xml"), "<ServerResourceList/>\n");
    EXPECT_TRUE(fs::exists(set / "Client.xml"));
    EXPECT_TRUE(fs::exists(set / "QORAudioServer" / "AUD-en_US.xml"));
    EXPECT_NE(test::ReadFile(set / "QORAudioServer" / "AUD-en_US.txt").find("'Tune' by Us."),
              std::string::npos);
    const fs::path client = fs::path(std::getenv("XDG_DATA_HOME")) / "Zenolo";
    EXPECT_TRUE(fs::exists(client / "configuration.dtd"));
    EXPECT_EQ(test::ReadFile(client / "Configuration.xml"), "<ClientResourceList/>\n");
    // The server DTD declares the host entity: server root and host root are the set's root.
    EXPECT_NE(test::ReadFile(set / "configuration.dtd").find("<!ENTITY qor_localhost"),
              std::string::npos);
}

TEST_F(InstallerRunTest, ASilentWarningIsLoggedAndEndsTheRun)
{
    // The unknown setting word is warned about after "/s": logged, no box, and the unattended
    // run ends with a failure instead of going on with a configuration nobody asked for.
    const RunResult result = Run({L"/s", L"+setting", L"loud"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("severity 3"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("loud"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(set / "Configuration.xml"));
    bool logged = false;
    for (const auto &entry : fs::directory_iterator(set / "QORReportServer"))
        logged |= test::ReadFile(entry.path()).find("loud") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(InstallerRunTest, PathOptionConfiguresAnotherServer)
{
    const fs::path other = dir.path() / "other server";
    test::WriteFile(other / "QORAudioServer" / "entities.dtd", "");
    const RunResult result =
        Run({L"+setting", L"silent", L"+path", FromNativePath(other.string())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::exists(other / "configuration.dtd"));
    EXPECT_TRUE(fs::exists(other / "Configuration.xml"));
    EXPECT_TRUE(fs::exists(other / "QORAudioServer" / "AUD-en_US.xml"));
    EXPECT_FALSE(fs::exists(set / "Configuration.xml"));
}

TEST_F(InstallerRunTest, ARefusedCommandLineWritesNothing)
{
    const RunResult result = Run({L"+locale", L"de_DE"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(set / "configuration.dtd"));
    EXPECT_FALSE(fs::exists(set / "Configuration.xml"));
}

TEST_F(InstallerRunTest, EveryWordItDoesNotTakeIsRefused)
{
    // Words the scan of other programs stops at or takes as empty values: each shows the usage
    // text, writes nothing and exits 2.
    const std::vector<std::vector<std::wstring>> lines = {
        {L"<x"},
        {L"+branding", L"ZNX", L"<bogus"},
        {L"/s", L"<x"},
        {L"+path"},
        {L"+locale"},
        {L"+path", L"+setting", L"silent"},
        {L"+branding"},
    };
    for (const auto &line : lines) {
        SCOPED_TRACE(ToUtf8(line[0]) + (line.size() > 1 ? " " + ToUtf8(line[1]) : ""));
        const RunResult result = Run(line);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(set / "configuration.dtd"));
        EXPECT_FALSE(fs::exists(set / "Configuration.xml"));
    }
}

TEST_F(InstallerRunTest, AFailedSilentRunExitsNonZeroAndLogs)
{
    fs::remove_all(set / "Bin" / "Install.ZNX_en_US");
    const RunResult result = Run({L"+setting", L"silent"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("incomplete"), std::string::npos) << result.err;
    bool logged = false;
    for (const auto &entry : fs::directory_iterator(set / "QORReportServer"))
        logged |= test::ReadFile(entry.path()).find("fail") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Every way a run can fail ends with a non-zero exit code, whether the run is silent or shows its
// boxes (offscreen they go to standard error): an installation set that is missing or lacks a
// template, a folder where a file must be written (on the server or in the person's own
// folder), a server path that is a file or that cannot stand in a DTD, a refused command line.
// A run that wrote everything ends with 0 either way.
TEST_F(InstallerRunTest, EveryFailedRunExitsNonZeroSilentOrNot)
{
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &set, const fs::path &other)> spoil;
        std::vector<std::wstring> arguments; // after the mode's own
        int exitCode;
    };
    const Case cases[] = {
        {"everything written", [](const fs::path &, const fs::path &) {}, {}, 0},
        {"no installation set",
         [](const fs::path &set, const fs::path &) {
             fs::remove_all(set / "Bin" / "Install.ZNX_en_US");
         },
         {}, 1},
        {"no server template",
         [](const fs::path &set, const fs::path &) {
             fs::remove(set / "Bin" / "Install.ZNX_en_US" / "Server.xml");
         },
         {}, 1},
        {"no client template",
         [](const fs::path &set, const fs::path &) {
             fs::remove(set / "Bin" / "Install.ZNX_en_US" / "Client.xml");
         },
         {}, 1},
        {"a folder where the server's DTD goes",
         [](const fs::path &set, const fs::path &) {
             fs::create_directories(set / "configuration.dtd");
         },
         {}, 1},
        {"a folder where the server's configuration goes",
         [](const fs::path &set, const fs::path &) {
             fs::create_directories(set / "Configuration.xml" / "x");
         },
         {}, 1},
        {"a folder where the person's configuration goes",
         [](const fs::path &, const fs::path &) {
             fs::create_directories(ClientRoot() / "Configuration.xml" / "x");
         },
         {}, 1},
        {"a server path that is a file",
         [](const fs::path &, const fs::path &other) { test::WriteFile(other, "a file"); },
         {L"+path", L"<other>"}, 1},
        {"a server path a DTD cannot hold",
         [](const fs::path &, const fs::path &other) {
             fs::create_directories(other.string() + "&co");
         },
         {L"+path", L"<other>&co"}, 1},
        {"a refused command line", [](const fs::path &, const fs::path &) {}, {L"+locale", L"de"},
         2},
    };
    const std::vector<std::pair<const char *, std::vector<std::wstring>>> modes = {
        {"silent", {L"/s"}}, {"silent setting", {L"+setting", L"silent"}}, {"not silent", {}}};
    for (const Case &c : cases) {
        for (const auto &[mode, words] : modes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode);
            // A fresh set for each run.
            fs::remove_all(set);
            SetUp();
            const fs::path other = dir.path() / "other";
            fs::remove_all(other);
            fs::remove_all(other.string() + "&co");
            fs::remove_all(ClientRoot() / "Configuration.xml");
            c.spoil(set, other);
            std::vector<std::wstring> arguments = words;
            for (std::wstring word : c.arguments) {
                if (const size_t at = word.find(L"<other>"); at != std::wstring::npos)
                    word.replace(at, 7, FromNativePath(other.string()));
                arguments.push_back(word);
            }
            const RunResult result = Run(arguments);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        }
    }
}

// A later run over a used installation keeps what the person set. The first run installs the
// demo installation's client template; then the program notes the date of an update offer and
// the person chooses their own pictures folder; the maker's next template changes a value the
// person never touched and brings a new element. After the second run the person's settings are
// there beside the maker's news, the program reads them so, the file as it was lies beside it,
// and the run says what it did.
TEST_F(InstallerRunTest, ASecondRunKeepsThePersonsSettings)
{
    const fs::path demoTemplate = test::SourceDir() / "demo" / "Bin" / "Install.ZNX_en_US" /
                                  "Client.xml";
    const fs::path setTemplate = set / "Bin" / "Install.ZNX_en_US" / "Client.xml";
    fs::copy_file(demoTemplate, setTemplate, fs::copy_options::overwrite_existing);
    fs::copy(test::SourceDir() / "demo" / "ZELMSchema", set / "ZELMSchema",
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    const fs::path configuration = ClientRoot() / "Configuration.xml";
    const fs::path previous = ClientRoot() / "Configuration.previous.xml";
    fs::remove(configuration);
    fs::remove(previous);
    auto replace = [](std::string &text, const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };

    const RunResult first = Run({L"/s"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string installed = test::ReadFile(configuration);
    EXPECT_EQ(installed, test::ReadFile(demoTemplate));
    EXPECT_TRUE(first.err.empty()) << first.err;

    // The person's settings.
    const fs::path photos = dir.path() / "Fotos von uns";
    std::string person = installed;
    replace(person, "appName = \"ZenoloStudio\"",
            "appName = \"ZenoloStudio\"\n\t\tappNotification = \"20261204\"");
    replace(person, "envReplacement = \"My Pictures\"",
            "envReplacement = \"" + photos.string() + "\"");
    test::WriteFile(configuration, person);
    // The maker's next template.
    std::string next = test::ReadFile(demoTemplate);
    replace(next, "appCategory = \"Studio\"", "appCategory = \"Studio 3\"");
    replace(next, "</ClientResourceList>",
            "\t<FileServerResource\n\t\tid = \"QORClientVideos\"\n\t\tlabel = \"My Videos\"\n\t\t"
            "xmlToken = \"//qor_client_videos\"\n\t\tenvReplacement = \"My Videos\"/>\n"
            "</ClientResourceList>");
    test::WriteFile(setTemplate, next);

    const RunResult second = Run({L"/s"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // It says what it did: which settings it carried, and where the old file is.
    EXPECT_NE(second.err.find("were kept: 2 carried into the new configuration"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("AppResource ZenoloStudio: appNotification"), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("FileServerResource QORClientPictures: envReplacement"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("Configuration.previous.xml"), std::string::npos) << second.err;
    EXPECT_EQ(test::ReadFile(previous), person);

    // The program reads the configuration as it starts: validated against the installation's
    // DTDs and schemas.
    MessageBoxRecorder boxes;
    std::vector<int> exits;
    const ExitHook previousExit = SetExitHook([&](int code) { exits.push_back(code); });
    ResetPathRoots();
    SetSetting(Setting::ClientRoot, FromNativePath(ClientRoot().string()));
    SetSetting(Setting::ServerRoot, FromNativePath(set.string()));
    SetSetting(Setting::HostRoot, FromNativePath(set.string()));
    SetSetting(Setting::InstallFolder, FromNativePath((set / "Bin").string()));
    SetSetting(Setting::AppName, L"ZenoloStudio");
    {
        QORApp app;
        app.LoadClientConfiguration();
        EXPECT_EQ(GetLastUpdateCheck(), L"20261204");
        EXPECT_EQ(GetCategoryWord(), L"Studio 3");
        ASSERT_TRUE(app.clientConfiguration && app.clientConfiguration->GetRoot());
        XmlElement *root = app.clientConfiguration->GetRoot();
        XmlElement *pictures = root->FindChild(L"QORClientPictures", int(tok::id));
        ASSERT_NE(pictures, nullptr);
        EXPECT_EQ(pictures->GetAttributeByName(L"envReplacement")->GetValue(),
                  FromUtf8(photos.string()));
        XmlElement *videos = root->FindChild(L"QORClientVideos", int(tok::id));
        ASSERT_NE(videos, nullptr);
        EXPECT_EQ(videos->GetAttributeByName(L"label")->GetValue(), L"My Videos");
    }
    EXPECT_TRUE(boxes.boxes().empty()) << ToUtf8(boxes.boxes()[0].text);
    EXPECT_TRUE(exits.empty());
    SetExitHook(previousExit);
    ResetPathRoots();

    // A third run with nothing new of the maker's or the person's keeps the same settings.
    const RunResult third = Run({L"/s"});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_NE(test::ReadFile(configuration).find("appNotification = \"20261204\""),
              std::string::npos);
}

} // namespace

int main(int argc, char **argv)
{
    // The programs this test starts keep their per-user files in a folder of the test's own.
    static test::TempDir home;
    const std::string data = (home.path() / "data").string();
    const std::string runtime = (home.path() / "run").string();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("ZENOLO_COMMON_DATA", (home.path() / "common").c_str(), 1);
    setenv("ZENOLO_PROGRAM_FILES", (home.path() / "programs").c_str(), 1);
    zenolo::Application application(argc, argv, true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
