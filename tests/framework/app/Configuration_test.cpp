/*
 * Checks how QORApp reads the client configuration, the application configuration and the command
 * line into process-wide settings, when it deletes the work folder, how it reads a file version,
 * and how InitInstance and ExitInstance set up and tear down the path roots. The settings are
 * global, so each fixture points the roots into a temporary folder and puts them back afterwards.
 * A MessageBoxRecorder captures the boxes that would be shown. ConfigurationTest swaps the process
 * exit for a hook, so a fatal error only adds an exit code to a list and the test keeps running.
 */
#include "framework/app/CommandLine.h"
#include "framework/app/Kestrada.h"
#include "framework/app/QORApp.h"
#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "framework/app/VersionResource.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/LockFile.h"
#include "platform/base/Text.h"
#include "platform/base/SpecialFolders.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// Builds a client configuration document: rootAttributes are placed inside the root tag and
// children between its tags. With no attributes the tag reads "<ClientResourceList >", which is
// still well-formed XML.
std::string ClientConfiguration(const std::string &children, const std::string &rootAttributes = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClientResourceList " + rootAttributes +
           ">\n" + children + "</ClientResourceList>\n";
}

class ConfigurationTest : public ::testing::Test
{
protected:
    // Settings outlive a test, so each test starts by resetting the path roots and placing the
    // client root in dir\client and the server and host roots in dir\server. Installing the exit
    // hook here means a missing configuration records its code rather than ending the test
    // program.
    void SetUp() override
    {
        ResetPathRoots();
        SetSetting(Setting::ClientRoot, dir.systemPath() + L"\\client");
        SetSetting(Setting::ServerRoot, dir.systemPath() + L"\\server");
        SetSetting(Setting::HostRoot, dir.systemPath() + L"\\server");
        SetSetting(Setting::InstallFolder, dir.systemPath() + L"\\server\\Bin");
        SetSetting(Setting::AppName, L"ZenoloStudio");
        SetSetting(Setting::VersionText, kDefaultVersionText);
        // The hook captures this fixture, so it must be taken out again before the fixture is
        // destroyed.
        previousHook = SetExitHook([this](int code) { exitCodes.push_back(code); });
    }
    void TearDown() override
    {
        // The hook is restored first, so no later exit can reach a lambda that refers to a
        // destroyed fixture. The report user access, roots, version text and command line are then
        // put back so the next test does not inherit them.
        SetExitHook(previousHook);
        SetReportUserAccess(1);
        ResetPathRoots();
        SetSetting(Setting::VersionText, kDefaultVersionText);
        SetCommandLineText(L"");
    }
    void WriteClient(const std::string &text)
    {
        // The file lands under the client root that SetUp set, so LoadClientConfiguration finds it
        // there.
        test::WriteFile(dir.path() / "client" / "Configuration.xml", text);
    }

    test::TempDir dir;
    // Collects the message boxes the code under test shows. Tests that expect an empty list use it
    // to prove that loading reported nothing.
    MessageBoxRecorder boxes;
    // Filled by the exit hook, one entry for each exit the code asks for.
    std::vector<int> exitCodes;
    ExitHook previousHook;
};

// The element whose appName matches the application's name is used, not the "default" element or
// the root's userAccess. Its cacheIn and cacheOut values are expanded against the client root, so
// "//qor_localclient/Samples" becomes dir\client\Samples.
TEST_F(ConfigurationTest, TheApplicationsOwnElementWins)
{
    WriteClient(ClientConfiguration(
        "<AppResource appName=\"default\" userAccess=\"TEST\" appDomain=\"Default\"/>\n"
        "<AppResource appName=\"ZenoloStudio\" userAccess=\"DEMO, TEST\" "
        "appArchitecture=\"CLIENT\"\n"
        "  appVersion=\"V3.01\" appNotification=\"20240131\" appDomain=\"Zenolo\" "
        "appCategory=\"Studio\"\n"
        "  cacheIn=\"//qor_localclient/Samples\" cacheOut=\"//qor_localclient/Out\"/>\n",
        "userAccess=\"ADMINISTRATOR\""));
    QORApp app;
    app.LoadClientConfiguration();
    // "DEMO, TEST" yields 20, and the same value is passed on to the report context.
    EXPECT_EQ(app.userAccess, 20);
    EXPECT_EQ(GetReportUserAccess(), 20);
    EXPECT_EQ(app.appArchitecture, 2);
    EXPECT_EQ(GetVersionText(), L"V3.01");
    EXPECT_EQ(GetLastUpdateCheck(), L"20240131");
    EXPECT_EQ(GetDomainWord(), L"Zenolo");
    EXPECT_EQ(GetCategoryWord(), L"Studio");
    EXPECT_EQ(GetSampleMediaFolder(), dir.systemPath() + L"\\client\\Samples");
    EXPECT_EQ(GetJobsFolder(), dir.systemPath() + L"\\client\\Out");
    EXPECT_TRUE(boxes.boxes().empty());
}

// The network limits come from the application's element; values outside a second to an hour,
// and absent ones, keep the defaults of tens of seconds.
TEST_F(ConfigurationTest, NetworkLimitsAreSettings)
{
    struct Case
    {
        const char *attributes;
        std::uint32_t connectMs, transferMs;
    } cases[] = {
        {"connectTimeout=\"5000\" transferTimeout=\"12000\"", 5'000, 12'000},
        {"", kDefaultConnectTimeoutMs, kDefaultTransferTimeoutMs},
        {"connectTimeout=\"5\" transferTimeout=\"5000000\"", kDefaultConnectTimeoutMs,
         kDefaultTransferTimeoutMs},
    };
    // The timeouts are global. The second case expects the defaults right after the first case set
    // 5000 and 12000, which shows that a load with no attributes resets them rather than keeping
    // the old values.
    for (const Case &c : cases) {
        WriteClient(ClientConfiguration(std::string("<AppResource appName=\"ZenoloStudio\" ") +
                                             c.attributes + "/>\n",
                                         "userAccess=\"ADMINISTRATOR\""));
        QORApp app;
        app.LoadClientConfiguration();
        EXPECT_EQ(GetTransferTimeouts().connectMs, c.connectMs) << c.attributes;
        EXPECT_EQ(GetTransferTimeouts().transferMs, c.transferMs) << c.attributes;
        EXPECT_TRUE(boxes.boxes().empty()) << c.attributes;
    }
    // Puts the process-wide timeouts back, so later tests do not start with this test's values.
    SetTransferTimeouts(0, 0);
}

// Lookup order: first the application's own element, then an element named "default" in any case,
// then the root's attributes. In the first document "OtherProgram" is ignored and "DEFAULT" gives
// TEST, which is 16. The second document has no default element, so the root gives ADMINISTRATOR,
// which is 2, and appArchitecture SERVER, which is 4.
TEST_F(ConfigurationTest, DefaultElementThenTheRoot)
{
    WriteClient(
        ClientConfiguration("<AppResource appName=\"OtherProgram\" userAccess=\"DEVELOPMENT\"/>\n"
                            "<AppResource appName=\"DEFAULT\" userAccess=\"TEST\"/>\n",
                            "userAccess=\"ADMINISTRATOR\""));
    {
        QORApp app;
        app.LoadClientConfiguration();
        EXPECT_EQ(app.userAccess, 16); // "default" matched without regard to case
    }
    WriteClient(ClientConfiguration("<AppResource appName=\"OtherProgram\" userAccess=\"TEST\"/>\n",
                                    "userAccess=\"ADMINISTRATOR\" appArchitecture=\"SERVER\""));
    QORApp app;
    app.LoadClientConfiguration();
    EXPECT_EQ(app.userAccess, 2);
    EXPECT_EQ(app.appArchitecture, 4);
}

// The element's branding and locale are applied only while the current value is still the default.
// The second load keeps "ACME" but overwrites "en_US".
TEST_F(ConfigurationTest, BrandingAndLocaleOnlyReplaceTheirDefaults)
{
    WriteClient(ClientConfiguration(
        "<AppResource appName=\"ZenoloStudio\" appBranding=\"ZNX\" appLocale=\"de_DE\"/>\n"));
    {
        QORApp app;
        app.LoadClientConfiguration();
        EXPECT_EQ(GetBranding(), L"ZNX");
        EXPECT_EQ(GetLocale(), L"de_DE");
    }
    // A branding chosen before (not the default "QOR") is kept; the locale still at its default
    // is replaced.
    SetSetting(Setting::Branding, L"ACME");
    SetSetting(Setting::Locale, L"en_US");
    QORApp app;
    app.LoadClientConfiguration();
    EXPECT_EQ(GetBranding(), L"ACME");
    EXPECT_EQ(GetLocale(), L"de_DE");
}

// Of three elements with the same id, only the second one, whose replacement is "C:\My Pictures",
// is rewritten to the user's picture folder. The first one ("D:\Photos") and the later "My
// Pictures" entry keep their text.
TEST_F(ConfigurationTest, TheFirstPictureElementNamingMyPicturesGetsTheUsersFolder)
{
    WriteClient(ClientConfiguration(
        "<FileServerResource id=\"QORClientPictures\" envReplacement=\"D:\\Photos\"/>\n"
        "<FileServerResource id=\"QORClientPictures\" envReplacement=\"C:\\My Pictures\"/>\n"
        "<FileServerResource id=\"QORClientPictures\" envReplacement=\"E:\\My Pictures\"/>\n"));
    const std::wstring pictures = GetSpecialFolder(SpecialFolder::MyPictures);
    // An empty folder name would make the comparison below say nothing, so the test stops here
    // instead.
    ASSERT_FALSE(pictures.empty());
    QORApp app;
    app.LoadClientConfiguration();
    ASSERT_TRUE(app.clientConfiguration && app.clientConfiguration->GetRoot());
    std::vector<std::wstring> values;
    // Reads back the in-memory document that LoadClientConfiguration rewrote, not the file on
    // disk.
    for (const auto &child : app.clientConfiguration->GetRoot()->GetChildren())
        values.push_back(child->GetAttribute(static_cast<int>(tok::envReplacement))->GetValue());
    const std::vector<std::wstring> expected = {L"D:\\Photos", pictures, L"E:\\My Pictures"};
    EXPECT_EQ(values, expected);
}

// No file is written, so the load shows one "Error" box naming the expected path. Its wording uses
// the temporary folder's own form followed by "/client/Configuration.xml". It then exits with code
// 1, which the hook records.
TEST_F(ConfigurationTest, AMissingConfigurationIsFatal)
{
    QORApp app;
    app.LoadClientConfiguration();
    ASSERT_EQ(exitCodes, std::vector<int>{1});
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, L"Error");
    EXPECT_EQ(boxes.boxes()[0].text,
              L"Could not find the needed configuration file " +
                  FromUtf8(dir.path().string()) + L"/client/Configuration.xml.");
}

// The branding and locale from the command line pick the folder Resource.ZNX_de_DE under the
// install folder, whose Configuration.xml is loaded. Both "+branding ZNX" and "+locale=de_DE"
// forms are read, and "+cacheIn" is expanded against the client root.
TEST_F(ConfigurationTest, CommandLineChoosesTheApplicationConfiguration)
{
    test::WriteFile(
        dir.path() / "server" / "Bin" / "Resource.ZNX_de_DE" / "Configuration.xml",
        "<?xml version=\"1.0\"?>\n<AppResourceList><StringResourceList/></AppResourceList>\n");
    // A stale subfolder with a file in it must be gone after loading, while the Temp folder itself
    // remains.
    fs::create_directories(dir.path() / "client" / "Temp" / "old");
    test::WriteFile(dir.path() / "client" / "Temp" / "old" / "a.jpg", "x");
    ExpandPathRoots();
    SetCommandLineText(L"+branding ZNX +locale=de_DE +cacheIn //qor_localclient/In +sku QOR-1");

    QORApp app;
    app.LoadAppConfiguration();
    ASSERT_TRUE(app.appConfiguration);
    ASSERT_NE(app.appConfiguration->GetRoot(), nullptr);
    EXPECT_EQ(app.appConfiguration->GetRoot()->GetName(), L"AppResourceList");
    EXPECT_EQ(GetBranding(), L"ZNX");
    EXPECT_EQ(GetLocale(), L"de_DE");
    EXPECT_EQ(GetSampleMediaFolder(), dir.systemPath() + L"\\client\\In");
    // The work folder starts empty.
    EXPECT_TRUE(fs::is_directory(dir.path() / "client" / "Temp"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "client" / "Temp"));
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(ConfigurationTest, TheWorkFolderIsOnlyDeletedInsideTheClientRoot)
{
    // An unexpanded or empty client root: refused.
    ResetPathRoots();
    EXPECT_FALSE(QORApp::DeleteWorkFolder());
    SetSetting(Setting::WorkFolder, L"\\Temp"); // what "//qor_localclient/Temp" expands to then
    EXPECT_FALSE(QORApp::DeleteWorkFolder());

    // A work folder outside the client root: refused.
    SetSetting(Setting::ClientRoot, dir.systemPath() + L"\\client");
    fs::create_directories(dir.path() / "elsewhere");
    SetSetting(Setting::WorkFolder, dir.systemPath() + L"\\client\\..\\elsewhere");
    EXPECT_FALSE(QORApp::DeleteWorkFolder());
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere"));

    // Inside: deleted, but a link in it is removed, never followed.
    test::WriteFile(dir.path() / "keep" / "precious.jpg", "photo");
    fs::create_directories(dir.path() / "client" / "Temp" / "QOR-10-0001");
    fs::create_directory_symlink(dir.path() / "keep",
                                 dir.path() / "client" / "Temp" / "QOR-10-0001" / "link");
    SetSetting(Setting::WorkFolder, dir.systemPath() + L"\\client\\Temp");
    EXPECT_TRUE(QORApp::DeleteWorkFolder());
    EXPECT_FALSE(fs::exists(dir.path() / "client" / "Temp"));
    EXPECT_TRUE(fs::exists(dir.path() / "keep" / "precious.jpg"));
    EXPECT_TRUE(fs::exists(dir.path() / "client"));
}

// ReadFileVersion looks up FileVersion under the resource's translation and turns each comma into
// a period while keeping the spaces, so "1, 5, 0, 12" becomes "1. 5. 0. 12".
TEST(FileVersionTest, CommasBecomePeriods)
{
    const std::uint32_t translations[] = {0x040904b0};
    const VersionString strings[] = {{L"\\StringFileInfo\\040904b0\\FileVersion", L"1, 5, 0, 12"}};
    // The fields are the translation array, its count, the string array and its count.
    const VersionResource resource = {translations, 1, strings, 1};
    std::wstring version;
    ASSERT_TRUE(ReadFileVersion(&resource, version));
    EXPECT_EQ(version, L"1. 5. 0. 12");

    // Another translation has no value: nothing is read.
    const std::uint32_t other[] = {0x040704b0};
    const VersionResource german = {other, 1, strings, 1};
    // The only string belongs to another translation, so a resource whose one translation differs
    // yields false, just as a null resource does.
    EXPECT_FALSE(ReadFileVersion(&german, version));
    EXPECT_FALSE(ReadFileVersion(nullptr, version));

    // A test program has no version resource: the text stays "V2.18".
    SetSetting(Setting::VersionText, kDefaultVersionText);
    Kestrada app;
    // Without a version resource, GetFileVersion leaves the version text at its default.
    app.GetFileVersion();
    EXPECT_EQ(GetVersionText(), L"V2.18");
}

} // namespace

namespace {

class StartUpTest : public ::testing::Test
{
protected:
    // The environment variables redirect the user data, runtime, common data and program folders
    // into the temporary folder. The runtime folder gets owner-only permissions, as that folder is
    // expected to have.
    void SetUp() override
    {
        ResetPathRoots();
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        setenv("ZENOLO_COMMON_DATA", (dir.path() / "common").c_str(), 1);
        setenv("ZENOLO_PROGRAM_FILES", (dir.path() / "programs").c_str(), 1);
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all);
    }
    void TearDown() override
    {
        ResetPathRoots();
        SetSetting(Setting::VersionText, kDefaultVersionText);
    }
    test::TempDir dir;
    MessageBoxRecorder boxes;
};

// Here the install folder's parent holds BaseMediaServer, Bin and the server files, and that
// parent becomes both the server and the host root. The module name "ZenoloStudioD" sets debugFlag
// and yields the application name "ZenoloStudio". On this first start, the dtd and Client.xml are
// copied into the user's client root as its Configuration.xml.
TEST_F(StartUpTest, AnInstallationBesideItsServerIsItsOwnServerAndHost)
{
    const fs::path set = dir.path() / "set";
    fs::create_directories(set / "BaseMediaServer");
    fs::create_directories(set / "Bin");
    test::WriteFile(set / "configuration.dtd", "");
    test::WriteFile(set / "Configuration.xml", "<ServerResourceList/>");
    test::WriteFile(set / "Client.xml", "<ClientResourceList/>");
    SetSetting(Setting::InstallFolder, dir.systemPath() + L"\\set\\Bin");

    QORApp app;
    app.setModuleName(L"ZenoloStudioD");
    ASSERT_EQ(app.InitInstance(), TRUE);
    EXPECT_EQ(GetAppName(), L"ZenoloStudio");
    EXPECT_TRUE(app.debugFlag);
    EXPECT_EQ(GetServerRoot(), dir.systemPath() + L"\\set");
    EXPECT_EQ(GetHostRoot(), dir.systemPath() + L"\\set");
    EXPECT_EQ(GetClientRoot(), dir.systemPath() + L"\\data\\Zenolo");
    // A first start on a configured machine made the user's client configuration.
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "Zenolo" / "configuration.dtd"));
    EXPECT_EQ(test::ReadFile(dir.path() / "data" / "Zenolo" / "Configuration.xml"),
              "<ClientResourceList/>");
    // ExitInstance returns 0 after a good start and clears the roots.
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(GetClientRoot(), L""); // the framework's end resets the roots
    EXPECT_TRUE(boxes.boxes().empty());
}

// With no server folder beside the install folder, the server root comes from ZENOLO_COMMON_DATA
// and the host root from ZENOLO_PROGRAM_FILES. A module name without the trailing D leaves
// debugFlag false.
TEST_F(StartUpTest, OtherwiseTheMachinesFoldersAreUsed)
{
    fs::create_directories(dir.path() / "lonely" / "Bin");
    SetSetting(Setting::InstallFolder, dir.systemPath() + L"\\lonely\\Bin");
    QORApp app;
    app.setModuleName(L"ZenoloStudio");
    ASSERT_EQ(app.InitInstance(), TRUE);
    EXPECT_FALSE(app.debugFlag);
    EXPECT_EQ(GetServerRoot(), dir.systemPath() + L"\\common\\Zenolo");
    EXPECT_EQ(GetHostRoot(), dir.systemPath() + L"\\programs\\Zenolo");
    // Without a server configuration nothing is repaired.
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "Zenolo" / "configuration.dtd"));
    app.ExitInstance();
}

TEST_F(StartUpTest, TheGuardOfTheProgramsNameRefusesASecondRun)
{
    // Another lock holder takes the user lock named after the module, so InitInstance waits
    // instanceWaitMs, here 50 ms, then refuses with one box.
    LockFile other;
    ASSERT_TRUE(other.TryLockUser(L"ZenoloInstall"));
    QORApp app;
    app.setModuleName(L"ZenoloInstall");
    app.instanceWaitMs = 50;
    EXPECT_EQ(app.InitInstance(), FALSE);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              L"Only one instance of 'ZenoloInstall' allowed.");
    EXPECT_EQ(app.ExitInstance(), 1); // a refused start is no success
}

} // namespace
