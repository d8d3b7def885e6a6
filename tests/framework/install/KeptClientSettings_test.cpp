// What a later installer run keeps of the person's client configuration: for each thing the
// person's file may hold against the previous and the new template, what the configuration
// holds afterwards, what the run says, and whether the file as it was lies beside it.

#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "framework/install/InstallManager.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "platform/xml/XmlParser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// A client configuration: the program's element, the default one and the pictures folder, with
// attributes to add to each ("" for none) and elements to add at the end.
std::string Client(const std::string &app = "", const std::string &pictures = "",
                   const std::string &more = "", const std::string &category = "Studio")
{
    // app is pasted inside the ZenoloStudio tag, so it must start with a space: Client("
    // appNotification=\"20261204\"") adds that attribute after userAccess. An empty pictures gives
    // "My Pictures", more goes before the closing tag, and category fills appCategory.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE ClientResourceList SYSTEM \"configuration.dtd\">\n"
           "<ClientResourceList xmlns=\"&zelm_namespace;\">\n"
           "\t<AppResource appName=\"ZenoloStudio\" appCategory=\"" +
           category + "\" userAccess=\"NORMAL\"" + app +
           "/>\n"
           "\t<AppResource appName=\"default\" appDomain=\"Zenolo\"/>\n"
           "\t<FileServerResource id=\"QORClientPictures\" envReplacement=\"" +
           (pictures.empty() ? std::string("My Pictures") : pictures) + "\"/>\n" + more +
           "</ClientResourceList>\n";
}

// An extra element keyed by id, passed to Client as its more argument.
const std::string kScans = "\t<FileServerResource id=\"MyScans\" envReplacement=\"/srv/scans\"/>\n";

// One expected value: the attribute of the element found by its key (appName or id); nullopt
// when the attribute (or the element) must be absent.
struct Value
{
    // Matched against the element's appName or id attribute, not against its tag name.
    const char *element;
    const char *attribute;
    std::optional<std::wstring> value;
};

class KeptClientSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Host and server root are the same folder here, and only Server.xml is seeded in the
        // installation set; each case writes its own Client.xml.
        ResetPathRoots();
        const std::wstring root = dir.systemPath();
        SetSetting(Setting::ServerRoot, root + L"\\server");
        SetSetting(Setting::HostRoot, root + L"\\server");
        SetSetting(Setting::ClientRoot, root + L"\\client");
        SetSetting(Setting::InstallFolder, root + L"\\server\\Bin");
        SetSetting(Setting::Branding, L"ZNX");
        test::WriteFile(set / "Server.xml", "<ServerResourceList/>\n");
        // The hook records exit codes so a fatal report fails the checks instead of ending the
        // test.
        previousHook = SetExitHook([this](int code) { exitCodes.push_back(code); });
    }
    void TearDown() override
    {
        SetExitHook(previousHook);
        ResetPathRoots();
    }

    // The attribute's value in the written configuration; nullopt when absent.
    std::optional<std::wstring> ValueOf(const xml::XmlNode &root, const char *element,
                                        const char *attribute)
    {
        // Only direct children of root are searched, and the first child whose appName or id
        // equals the key decides the result, even if a later child has the same key.
        const std::wstring key = FromUtf8(element);
        for (const xml::XmlNode &child : root.children) {
            bool match = false;
            for (const auto &[name, value] : child.attributes)
                match |= (name == L"appName" || name == L"id") && value == key;
            if (!match)
                continue;
            for (const auto &[name, value] : child.attributes)
                if (name == FromUtf8(attribute))
                    return value;
            return std::nullopt;
        }
        return std::nullopt;
    }

    test::TempDir dir;
    // The installation set, the person's configuration, and the file where a run leaves the
    // person's configuration as it was.
    fs::path set = dir.path() / "server" / "Bin" / "Install.ZNX_en_US";
    fs::path configuration = dir.path() / "client" / "Configuration.xml";
    fs::path previous = dir.path() / "client" / "Configuration.previous.xml";
    MessageBoxRecorder boxes;
    std::vector<int> exitCodes;
    ExitHook previousHook;
};

TEST_F(KeptClientSettingsTest, EveryChoiceOfThePersonsIsCarriedAndNothingElse)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> previousTemplate; // the server root's template before the run
        std::string person;
        std::string newTemplate;
        std::vector<Value> values;
        const char *says; // part of what the run says; "" for nothing
        bool keptBeside;
    };
    // As the file holds it, and as the program reads it.
    const std::string photos = "/home/p/Fotos &amp; Filme";
    const std::wstring photosRead = L"/home/p/Fotos & Filme";
    // A value as long as a value may be, and one past it (which is no setting to carry).
    const std::string longest = "/" + std::string(2046, 'p');
    const std::string pastLongest = longest + "q";
    // Each case gives the server root's template before the run (nullopt for none), the person's
    // file, the new template in the installation set, the values to find, a piece of
    // keptSettings() and whether the old file is kept beside.
    const Case cases[] = {
        {"the template as it was installed",
         Client(),
         Client(),
         Client(),
         {{"QORClientPictures", "envReplacement", L"My Pictures"}},
         "",
         false},
        {"a date the program noted and a folder the person chose",
         Client(),
         Client(" appNotification=\"20261204\"", photos),
         Client(),
         {{"ZenoloStudio", "appNotification", L"20261204"},
          {"QORClientPictures", "envReplacement", photosRead}},
         "were kept: 2 carried",
         true},
        {"a value the maker changed and the person never did",
         Client(),
         Client(" appNotification=\"20261204\""),
         Client("", "", "", "Studio 3"),
         {{"ZenoloStudio", "appCategory", L"Studio 3"},
          {"ZenoloStudio", "appNotification", L"20261204"}},
         "were kept: 1 carried",
         true},
        {"a value both changed: the person's wins",
         Client(),
         Client("", "", "", "Mine"),
         Client("", "", "", "Studio 3"),
         {{"ZenoloStudio", "appCategory", L"Mine"}},
         "were kept: 1 carried",
         true},
        {"a value the person set as the new template has it",
         Client(),
         Client("", "", "\t<!-- mine -->\n", "Studio 3"),
         Client("", "", "", "Studio 3"),
         {{"ZenoloStudio", "appCategory", L"Studio 3"}},
         "held no settings of its own",
         true},
        {"an element the person added",
         Client(),
         Client("", "", kScans),
         Client(),
         {{"MyScans", "envReplacement", L"/srv/scans"}},
         "were kept: 1 carried",
         true},
        {"an element the maker dropped and the person never touched",
         Client("", "", kScans),
         Client("", "", kScans),
         Client(),
         {{"MyScans", "envReplacement", std::nullopt}},
         "held no settings of its own",
         true},
        {"an element the maker dropped and the person changed",
         Client("", "", kScans),
         Client("", "", "\t<FileServerResource id=\"MyScans\" envReplacement=\"/mnt/s\"/>\n"),
         Client(),
         {{"MyScans", "envReplacement", L"/mnt/s"}},
         "were kept: 1 carried",
         true},
        {"no previous template: every value of the person's counts",
         std::nullopt,
         Client(" connectTimeout=\"45000\"", "", "", "Old"),
         Client("", "", "", "Studio 3"),
         {{"ZenoloStudio", "appCategory", L"Old"}, {"ZenoloStudio", "connectTimeout", L"45000"}},
         "were kept: 2 carried",
         true},
        {"a folder as long as a value may be",
         Client(),
         Client("", longest),
         Client(),
         {{"QORClientPictures", "envReplacement", FromUtf8(longest)}},
         "were kept: 1 carried",
         true},
        {"a folder longer than a value may be",
         Client(),
         Client("", pastLongest),
         Client(),
         {{"QORClientPictures", "envReplacement", L"My Pictures"}},
         "held no settings of its own",
         true},
        {"a file that is no XML",
         Client(),
         "<ClientResourceList><AppResource",
         Client(),
         {{"QORClientPictures", "envReplacement", L"My Pictures"}},
         "could not be read",
         true},
        {"an empty file",
         Client(),
         "",
         Client(),
         {{"ZenoloStudio", "appCategory", L"Studio"}},
         "could not be read",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each case starts from an empty client folder, so a previous file from the last case
        // cannot count.
        fs::remove_all(dir.path() / "client");
        // With no template left in the server root, a case has a previous template only when it
        // writes one.
        fs::remove(dir.path() / "server" / "Client.xml");
        if (c.previousTemplate)
            test::WriteFile(dir.path() / "server" / "Client.xml", *c.previousTemplate);
        test::WriteFile(configuration, c.person);
        test::WriteFile(set / "Client.xml", c.newTemplate);

        InstallManager manager(nullptr, InstallManager::CopyClientFromInstallSet, 0);
        // The server step runs before the client step; the install test shows that the server step
        // copies the installation set's Client.xml into the server root.
        manager.CreateServerConfiguration();
        manager.CreateClientConfiguration();
        // Even an unreadable person's file is no failure; failures() is printed if one appears.
        EXPECT_FALSE(manager.failed()) << ToUtf8(manager.failures());
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_TRUE(exitCodes.empty());

        const std::string written = test::ReadFile(configuration);
        xml::XmlParseSettings settings;
        // The written file refers to configuration.dtd and uses &zelm_namespace;, so it is parsed
        // without validation and only attribute values are compared.
        settings.validate = false;
        const xml::XmlParseResult parsed = xml::ParseXmlText(written, settings, nullptr);
        ASSERT_TRUE(parsed.root) << written;
        for (const Value &v : c.values)
            EXPECT_EQ(ValueOf(*parsed.root, v.element, v.attribute), v.value)
                << v.element << " " << v.attribute << "\n"
                << written;
        // Nothing of the person's: the new template byte for byte.
        if (!*c.says)
            EXPECT_EQ(written, c.newTemplate);
        // keptSettings() holds the text the run reports about what it kept.
        const std::string says = ToUtf8(manager.keptSettings());
        if (*c.says)
            EXPECT_NE(says.find(c.says), std::string::npos) << says;
        else
            EXPECT_TRUE(says.empty()) << says;
        // The old file exists exactly when the case expects it, and then holds the person's bytes
        // unchanged, including an empty or broken file.
        EXPECT_EQ(fs::exists(previous), c.keptBeside);
        if (c.keptBeside)
            EXPECT_EQ(test::ReadFile(previous), c.person);
    }
}

} // namespace
