/*
 * Tests that InstallManager writes the client, host and server configuration files byte for byte
 * into a temporary folder tree used as the server, host and client roots. The fixture points the
 * path settings at that tree and seeds the installation set with Server.xml and Client.xml
 * templates. It swaps the exit hook so a fatal report records its exit code instead of ending the
 * test process, and records every message box shown. Each test builds an InstallManager from an
 * optional entity table and a client copy mode, calls one or more Create*Configuration methods,
 * then checks the files, failed(), the boxes and the exit codes.
 */
#include "framework/install/InstallManager.h"
#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/FolderPermissionsHold.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

class InstallManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Path roots are reset before the settings are set, and again in TearDown, so each test
        // starts from only the roots this fixture gives.
        ResetPathRoots();
        // The roots are given in system (backslash) form; dir.path() / "server" names the same
        // folder in native form, which is how the tests read and write files.
        root = dir.systemPath();
        server = root + L"\\server";
        host = root + L"\\host";
        client = root + L"\\client";
        SetSetting(Setting::ServerRoot, server);
        SetSetting(Setting::HostRoot, host);
        SetSetting(Setting::ClientRoot, client);
        // The installation folder lies inside the server root, so anything written beside it (the
        // host DTD) lands in the server root.
        SetSetting(Setting::InstallFolder, server + L"\\Bin");
        SetSetting(Setting::Branding, L"ZNX");
        test::WriteFile(dir.path() / "server" / "Bin" / "Install.ZNX_en_US" / "Server.xml", "<S/>");
        test::WriteFile(dir.path() / "server" / "Bin" / "Install.ZNX_en_US" / "Client.xml", "<C/>");
        // The old hook is kept so TearDown can restore it; the lambda captures this, so the hook
        // must not outlive the fixture.
        previousHook = SetExitHook([this](int code) { exitCodes.push_back(code); });
    }
    void TearDown() override
    {
        SetExitHook(previousHook);
        ResetPathRoots();
    }
    std::string Read(const std::string &relative) { return test::ReadFile(dir.path() / relative); }
    std::string U8(const std::wstring &text) { return ToUtf8(text); }

    test::TempDir dir;
    std::wstring root, server, host, client;
    MessageBoxRecorder boxes;
    std::vector<int> exitCodes;
    ExitHook previousHook;
};

TEST_F(InstallManagerTest, ClientAndHostDtdBytes)
{
    // No entity table; CopyClientFromInstallSet makes the client's Configuration.xml a copy of the
    // installation set's Client.xml.
    InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateClientConfiguration();
    manager.CreateHostConfiguration();
    // Both the client and the host DTD end with this block, which pulls in the server root's
    // configuration.dtd by a path written with a forward slash after the root.
    const std::string serverReference =
        "<!-- server -->\r\n<!ENTITY % server_configuration_dtd SYSTEM \"" + U8(server) +
        "/configuration.dtd\">\r\n%server_configuration_dtd;\r\n";
    // Every line ends in CRLF: the XML declaration, a blank line, the comment naming the part, its
    // qor_local* entity holding the root as set, a blank line, then the server block.
    EXPECT_EQ(Read("client/configuration.dtd"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<!-- client -->\r\n<!ENTITY "
              "qor_localclient \"" +
                  U8(client) + "\" >\r\n\r\n" + serverReference);
    EXPECT_EQ(Read("client/Configuration.xml"), "<C/>");
    // The host DTD lies beside the installation folder.
    EXPECT_EQ(Read("server/configuration.dtd"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<!-- host -->\r\n<!ENTITY "
              "qor_localhost \"" +
                  U8(host) + "\" >\r\n\r\n" + serverReference);
    // Success shows in two places: failed() stays false and no box was shown.
    EXPECT_FALSE(manager.failed());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(InstallManagerTest, ServerDtdBytesWithTheKeptRowsOnly)
{
    // The first row's folder has no entities.dtd: the second moves to the front.
    test::WriteFile(dir.path() / "server" / "QORMediaServer" / "entities.dtd", "");
    fs::create_directories(dir.path() / "server" / "BaseMediaServer");
    // The first row's folder exists but holds no entities.dtd, so the constructor drops that row.
    const std::vector<EntitySetRow> table = {
        {L"Base", L"BaseMediaServer", L"base_media_server", 0},
        {L"QOR", L"QORMediaServer", L"qor_media_server", 0},
    };
    // Server and host root are the same folder written in another case: the host entity is
    // declared by the server DTD too.
    SetSetting(Setting::HostRoot, ToUpper(server));
    InstallManager manager(&table, InstallManager::CopyClientFromInstallSet, 0);
    // The dropping happens at construction, before any Create* call.
    ASSERT_EQ(manager.rows().size(), 1u);
    EXPECT_EQ(manager.rows()[0].folder, L"QORMediaServer");
    EXPECT_EQ(table.size(), 2u); // the caller's table is untouched
    manager.CreateServerConfiguration();

    const std::string s = U8(server);
    // The server DTD holds fixed namespace and schema entities, then the host and server roots,
    // then one block per kept row: a general entity for the folder and a parameter entity for its
    // entities.dtd.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!ENTITY xsi_namespace \"http://www.w3.org/2001/XMLSchema-instance\" >\r\n"
        "<!ENTITY zelm_namespace \"" +
        U8(InstallManager::SchemaNamespace()) +
        "\" >\r\n"
        "<!ENTITY zelm_schema \"" +
        s +
        "/ZELMSchema/zelm.xsd\" >\r\n"
        "<!ENTITY data_schema \"" +
        s +
        "/ZELMSchema/data.xsd\" >\r\n"
        "<!ENTITY resource_schema \"" +
        s +
        "/ZELMSchema/resource.xsd\" >\r\n"
        "<!ENTITY requirements_schema \"" +
        s +
        "/ZELMSchema/requirements.xsd\" >\r\n"
        "<!ENTITY product_schema \"" +
        s +
        "/ZELMSchema/product.xsd\" >\r\n"
        "\r\n"
        "<!-- host -->\r\n<!ENTITY qor_localhost \"" +
        U8(ToUpper(server)) +
        "\" >\r\n\r\n"
        "<!-- server -->\r\n<!ENTITY qor_localserver \"" +
        s +
        "\" >\r\n\r\n"
        "<!-- QORMediaServer -->\r\n\r\n<!ENTITY qor_media_server \"" +
        s +
        "/QORMediaServer\">\r\n"
        "<!ENTITY % qor_media_server_dtd SYSTEM \"" +
        s + "/QORMediaServer/entities.dtd\">\r\n\r\n";
    EXPECT_EQ(Read("server/configuration.dtd"), expected);
    EXPECT_EQ(Read("server/Configuration.xml"), "<S/>");
    EXPECT_EQ(Read("server/Client.xml"), "<C/>");
    // Creating the server configuration also makes the QORReportServer folder in the server root.
    EXPECT_TRUE(fs::is_directory(dir.path() / "server" / "QORReportServer"));
    EXPECT_TRUE(InstallManager::ServerConfigurationExists());
}

TEST_F(InstallManagerTest, ALongServerDtdIsWrittenWhole)
{
    // Many server folders make a DTD far longer than any fixed buffer would hold.
    std::vector<EntitySetRow> table;
    // Each folder name is 93 characters and appears three times in its row's block, so 60 rows
    // give well over 16,000 bytes, past the 10240 checked.
    for (int i = 0; i < 60; ++i) {
        const std::wstring folder = Format(L"Media%02dServer%s", i, std::wstring(80, L'x'));
        test::WriteFile(dir.path() / "server" / ToUtf8(folder) / "entities.dtd", "");
        table.push_back({L"QOR", folder, Format(L"media_%02d", i), 0});
    }
    InstallManager manager(&table, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateServerConfiguration();
    const std::string dtd = Read("server/configuration.dtd");
    EXPECT_GT(dtd.size(), 10240u);
    // The file matches the text's length, so nothing was cut when it was written.
    EXPECT_EQ(dtd.size(), manager.ServerDtdText().size());
    // The last row is present, another sign that the file was not cut short.
    EXPECT_NE(dtd.find("<!ENTITY % media_59_dtd SYSTEM"), std::string::npos);
}

TEST_F(InstallManagerTest, NonAsciiRootsAreWrittenAsUtf8)
{
    // The client root ends in an accented Latin letter and CJK characters.
    SetSetting(Setting::ClientRoot, client + L"\\Jos\u00e9 \u65e5\u672c");
    InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateClientConfiguration();
    const std::string dtd = test::ReadFile(
        fs::path(ToNativePath(client + L"\\Jos\u00e9 \u65e5\u672c")) / "configuration.dtd");
    // The non-ASCII characters appear in the DTD as their UTF-8 bytes, directly before the
    // entity's closing quote.
    EXPECT_NE(dtd.find("Jos\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\" >"), std::string::npos);
}

TEST_F(InstallManagerTest, RootsThatWouldBreakAnEntityAreRefused)
{
    // Each root holds one character that means something inside a DTD entity value: &, %, " or <.
    for (const wchar_t *bad : {L"\\tmp\\a&b", L"\\tmp\\50%", L"\\tmp\\say \"hi\"", L"\\tmp\\a<b"}) {
        boxes.clear();
        SetSetting(Setting::ClientRoot, bad);
        InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
        manager.CreateClientConfiguration();
        EXPECT_TRUE(manager.failed());
        // Each refusal shows exactly one box.
        ASSERT_EQ(boxes.boxes().size(), 1u) << ToUtf8(bad);
        // The person reads the message; the reporting method's name stays in the log.
        EXPECT_FALSE(boxes.boxes()[0].text.empty());
        EXPECT_EQ(boxes.boxes()[0].text.find(L"InstallManager::"), std::wstring::npos);
    }
    // A refused root is never fatal: the exit hook was not called.
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(InstallManagerTest, RepairModeWithoutClientTemplateWritesOnlyTheDtd)
{
    test::WriteFile(dir.path() / "client" / "Configuration.xml", "<Mine/>");
    // CopyClientFromServerRoot takes its template from the server root; with no template there,
    // only the DTD is written and the existing file stays.
    InstallManager manager(nullptr, InstallManager::CopyClientFromServerRoot, 0);
    manager.CreateClientConfiguration();
    EXPECT_TRUE(fs::exists(dir.path() / "client" / "configuration.dtd"));
    EXPECT_EQ(Read("client/Configuration.xml"), "<Mine/>");

    // With the template in the server root, the person's configuration is still kept; only
    // without one is the template copied.
    test::WriteFile(dir.path() / "server" / "Client.xml", "<Template/>");
    InstallManager repair(nullptr, InstallManager::CopyClientFromServerRoot, 0);
    repair.CreateClientConfiguration();
    EXPECT_EQ(Read("client/Configuration.xml"), "<Mine/>");
    // Once the person's file is gone, a new run copies the template.
    fs::remove(dir.path() / "client" / "Configuration.xml");
    InstallManager fresh(nullptr, InstallManager::CopyClientFromServerRoot, 0);
    fresh.CreateClientConfiguration();
    EXPECT_EQ(Read("client/Configuration.xml"), "<Template/>");
}

TEST_F(InstallManagerTest, ExistenceChecksUseTheNameThatIsWritten)
{
    // Checked before anything is written, so it starts false.
    EXPECT_FALSE(InstallManager::ClientConfigurationExists());
    InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateClientConfiguration();
    manager.CreateHostConfiguration();
    EXPECT_TRUE(InstallManager::ClientConfigurationExists());
    // The host DTD went beside the installation folder, the server root here.
    SetSetting(Setting::HostRoot, server);
    EXPECT_TRUE(InstallManager::HostConfigurationExists());
    // Only client and host files were written, so no server configuration exists.
    EXPECT_FALSE(InstallManager::ServerConfigurationExists());
}

TEST_F(InstallManagerTest, AMissingInstallationSetFailsWithoutAReport)
{
    // Removing Bin removes the installation set; both steps then fail without showing a box.
    fs::remove_all(dir.path() / "server" / "Bin");
    InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateServerConfiguration();
    manager.CreateClientConfiguration();
    EXPECT_TRUE(manager.failed());
    EXPECT_FALSE(fs::exists(dir.path() / "server" / "Configuration.xml"));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(InstallManagerTest, AnUnreplaceableFileIsFatal)
{
    fs::create_directories(dir.path() / "client");
    test::WriteFile(dir.path() / "client" / "configuration.dtd", "old");
    // The folder is made read-only so the old DTD cannot be replaced.
    fs::permissions(dir.path() / "client", fs::perms::owner_read | fs::perms::owner_exec);
    {
        test::FolderPermissionsHold hold; // root too is held to the folder's permissions
        InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
        manager.CreateClientConfiguration();
    }
    // Write permission is restored before the checks so the tree can be read and removed later.
    fs::permissions(dir.path() / "client", fs::perms::owner_all);
    // Exactly one fatal exit with code 1, and the old DTD is left as it was.
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_EQ(Read("client/configuration.dtd"), "old");
}

TEST_F(InstallManagerTest, AFolderWhereTheFileMustGoIsFatalEvenForRoot)
{
    // Root may write anywhere, but no one can put a file where a folder is: the fatal report
    // comes whoever runs the test.
    struct Case
    {
        const char *folder;
        void (*create)(InstallManager &);
    };
    // Each case puts a non-empty folder where a file must go; the host DTD goes in the server
    // root, beside the installation folder.
    const Case cases[] = {
        {"client/configuration.dtd", [](InstallManager &m) { m.CreateClientConfiguration(); }},
        {"client/Configuration.xml", [](InstallManager &m) { m.CreateClientConfiguration(); }},
        {"server/configuration.dtd", [](InstallManager &m) { m.CreateHostConfiguration(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        exitCodes.clear();
        boxes.clear();
        // The client tree is cleared so each case starts without files from the last one.
        fs::remove_all(dir.path() / "client");
        fs::create_directories(dir.path() / c.folder / "inside");
        InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
        c.create(manager);
        EXPECT_EQ(exitCodes, std::vector<int>{1});
        ASSERT_FALSE(boxes.boxes().empty());
        // The fatal box names the file that could not be overwritten.
        EXPECT_NE(boxes.boxes()[0].text.find(L"Unable to overwrite file:"), std::wstring::npos);
        EXPECT_TRUE(manager.failed());
        // The folder that blocked the file is left as it was.
        EXPECT_TRUE(fs::is_directory(dir.path() / c.folder / "inside"));
        // Removed so a later case, or the server-side case, starts clean.
        fs::remove_all(dir.path() / c.folder);
    }
}

TEST_F(InstallManagerTest, TheStartUpRepairKeepsThePersonsConfiguration)
{
    // Only the client DTD is missing: it is recreated, the person's settings stay.
    test::WriteFile(dir.path() / "server" / "Client.xml", "<ClientResourceList/>");
    test::WriteFile(dir.path() / "client" / "Configuration.xml", "<Mine setting=\"kept\"/>");
    InstallManager manager(nullptr, InstallManager::CopyClientFromServerRoot, 0);
    manager.CreateClientConfiguration();
    EXPECT_TRUE(fs::exists(dir.path() / "client" / "configuration.dtd"));
    EXPECT_EQ(Read("client/Configuration.xml"), "<Mine setting=\"kept\"/>");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(InstallManagerTest, TheStartUpRepairCopiesOnlyATemplateThatParses)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        bool copied;
    };
    // Only the well-formed template is copied; a truncated, non-XML or empty one is not.
    const Case cases[] = {
        {"good", "<ClientResourceList><Application appName=\"default\"/></ClientResourceList>",
         true},
        {"cut", "<ClientResourceList><Application", false},
        {"not xml", "just words", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        fs::remove_all(dir.path() / "client");
        test::WriteFile(dir.path() / "server" / "Client.xml", c.bytes);
        InstallManager manager(nullptr, InstallManager::CopyClientFromServerRoot, 0);
        manager.CreateClientConfiguration();
        EXPECT_TRUE(fs::exists(dir.path() / "client" / "configuration.dtd"));
        // The DTD is written in every case; Configuration.xml exists only when the template was
        // copied.
        EXPECT_EQ(fs::exists(dir.path() / "client" / "Configuration.xml"), c.copied);
        if (c.copied)
            EXPECT_EQ(Read("client/Configuration.xml"), c.bytes);
        // The run counts as failed exactly when the template was refused.
        EXPECT_EQ(manager.failed(), !c.copied);
        EXPECT_TRUE(exitCodes.empty()); // a broken template never ends the program
    }
}

} // namespace
