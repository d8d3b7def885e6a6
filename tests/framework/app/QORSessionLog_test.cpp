// The session log document: its name, its application and system information.

#include "framework/xml/ElementTypes.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace zenolo;

namespace {

std::wstring Value(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element->GetAttribute(static_cast<int>(id));
    return attribute ? attribute->GetValue() : L"<none>";
}

// Each test starts from a fresh set of framework element types and a fixed COMPUTERNAME, so names
// built from the computer name are predictable.
class SessionLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing before registering means every test sees the same set of types, whatever an
        // earlier test registered.
        ClearElementTypes();
        RegisterFrameworkElementTypes();
        // The overwrite flag 1 replaces whatever COMPUTERNAME the environment already held.
        setenv("COMPUTERNAME", "STUDIO-7", 1);
    }
    void TearDown() override
    {
        // Drops the current session log so no later test finds one left over from this test.
        DeleteSessionLog();
        unsetenv("COMPUTERNAME");
        ClearElementTypes();
    }
};

} // namespace

TEST_F(SessionLogTest, UniqueName)
{
    // Reads the COMPUTERNAME value that SetUp wrote.
    EXPECT_EQ(GetComputerName(), L"STUDIO-7");
    // The same clock as the name: time() reads a coarser clock that can lag a second behind.
    const auto secondsNow = [] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    };
    // The seconds in the name must lie between these two readings: with before 1700000000 and
    // after 1700000001, either second passes.
    const long before = secondsNow();
    const std::wstring name = MakeUniqueName();
    const long after = secondsNow();
    // rfind from position 0 can only match at the start, so it returns 0 exactly when the name
    // begins with "STUDIO-7-".
    ASSERT_EQ(name.rfind(L"STUDIO-7-", 0), 0u);
    // 9 is the length of "STUDIO-7-", so the rest of the name is the seconds count.
    const long seconds = std::stol(name.substr(9));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    // A 400-character name comes back cut to 255 characters rather than refused.
    setenv("COMPUTERNAME", std::string(400, 'c').c_str(), 1);
    EXPECT_EQ(GetComputerName().size(), 255u);
    unsetenv("COMPUTERNAME");
    EXPECT_FALSE(GetComputerName().empty()); // the host name
}

TEST_F(SessionLogTest, CreatedWithApplicationAndSystemInfo)
{
    // The log takes its folder from the server root and its attributes from the app name and
    // version text.
    SetSetting(Setting::ServerRoot, L"/srv/zenolo");
    SetSetting(Setting::AppName, L"ZenoloStudio");
    SetSetting(Setting::VersionText, L"V2.18");
    CreateSessionLog();
    QORSessionLog *log = CurrentSessionLog();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(log->GetRoot(), nullptr);
    EXPECT_EQ(log->GetRoot()->GetName(), L"SessionLog");
    EXPECT_EQ(Value(log->GetRoot(), tok::appName), L"ZenoloStudio");
    EXPECT_EQ(Value(log->GetRoot(), tok::appVersion), L"V2.18");
    // A new log has no status attribute; the report tests show it gaining one only after an error
    // is logged.
    EXPECT_EQ(log->GetRoot()->GetAttribute(static_cast<int>(tok::status)), nullptr);
    const std::wstring path = log->GetPath();
    // The last occurrence of the report folder followed by "STUDIO-7-" equals the first occurrence
    // of the folder only when the file sits directly in that folder with the computer-name prefix.
    EXPECT_EQ(path.rfind(L"\\QORReportServer\\STUDIO-7-"), path.find(L"\\QORReportServer\\"));
    EXPECT_NE(path.find(L"zenolo"), std::wstring::npos);
    EXPECT_EQ(path.substr(path.size() - 4), L".xml");

    // The first call adds the system info element to the root; the checks below show that a second
    // call returns the same element and adds no second child.
    XmlElement *info = log->GetSystemInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetTypeId(), 80);
    // With nothing merged yet, both name and id take the computer name.
    EXPECT_EQ(Value(info, tok::name), L"STUDIO-7");
    EXPECT_EQ(Value(info, tok::id), L"STUDIO-7");
    EXPECT_EQ(log->GetSystemInfo(), info); // made once
    EXPECT_EQ(log->GetRoot()->GetChildren().size(), 1u);

    // TearDown deletes again later, when no log exists; the settings are cleared because they
    // outlive the test.
    DeleteSessionLog();
    EXPECT_EQ(CurrentSessionLog(), nullptr);
    SetSetting(Setting::ServerRoot, L"");
    SetSetting(Setting::AppName, L"");
}

TEST_F(SessionLogTest, MergeSystemInfo)
{
    CreateSessionLog();
    QORSessionLog *log = CurrentSessionLog();
    ASSERT_NE(log, nullptr);

    // A stand-alone configuration with two SystemInfo children and an unrelated element between
    // them.
    XmlElement config(L"ServerConfiguration");
    XmlElement *first = config.AddChild(L"SystemInfo");
    first->AddAttribute(static_cast<int>(tok::id), L"render-farm-2");
    first->AddAttributeByName(L"cpuCount", L"8");
    first->AddAttributeByName(L"ramSize", L"32");
    XmlElement *other = config.AddChild(L"ServerResourceList");
    other->AddAttribute(static_cast<int>(tok::name), L"not system info");
    XmlElement *second = config.AddChild(L"SystemInfo");
    second->AddAttributeByName(L"cpuCount", L"16");

    // Each SystemInfo child is merged in order, and a later value replaces an earlier one:
    // cpuCount goes 8 then 16, ramSize 32 comes only from the first, id replaces the computer
    // name, and the unrelated element's name is ignored.
    log->MergeSystemInfo(&config);
    const XmlElement *info = log->GetSystemInfo();
    EXPECT_EQ(Value(info, tok::name), L"STUDIO-7");
    EXPECT_EQ(Value(info, tok::id), L"render-farm-2");
    // Attributes outside the vocabulary keep apart from each other.
    const XmlAttribute *cpu = const_cast<XmlElement *>(info)->GetAttributeByName(L"cpuCount");
    // GetAttributeByName is reached through const_cast because the element is held as const here.
    const XmlAttribute *ram = const_cast<XmlElement *>(info)->GetAttributeByName(L"ramSize");
    ASSERT_NE(cpu, nullptr);
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(cpu->GetValue(), L"16");
    EXPECT_EQ(ram->GetValue(), L"32");
    // The four are name, id, cpuCount and ramSize.
    EXPECT_EQ(info->GetAttributes().size(), 4u);
}

TEST_F(SessionLogTest, RunsInTheSameSecondKeepTheirOwnLogs)
{
    test::TempDir dir;
    const std::wstring path = dir.systemPath() + L"\\STUDIO-7-1700000000.xml";
    // Three runs whose names came out the same (the same second): each log keeps its own file.
    std::vector<std::unique_ptr<QORSessionLog>> logs;
    // All three logs ask for the same path; a file already on disk makes the next log take the
    // next suffix, -2 then -3, before ".xml".
    for (int run = 0; run < 3; ++run) {
        auto log = std::make_unique<QORSessionLog>();
        log->CreateRoot(L"SessionLog", path);
        log->AddAppInfo();
        // LogError writes the file at once and returns false if it could not.
        ASSERT_TRUE(log->LogError(L"Run", 3, L"run " + std::to_wstring(run)));
        logs.push_back(std::move(log));
    }
    EXPECT_EQ(logs[0]->GetPath(), path);
    EXPECT_EQ(logs[1]->GetPath(), dir.systemPath() + L"\\STUDIO-7-1700000000-2.xml");
    EXPECT_EQ(logs[2]->GetPath(), dir.systemPath() + L"\\STUDIO-7-1700000000-3.xml");
    for (int run = 0; run < 3; ++run) {
        // GetPath holds backslashes; ToNativePath gives a path the filesystem can open.
        const std::string text = test::ReadFile(ToNativePath(logs[run]->GetPath()));
        EXPECT_NE(text.find("run " + std::to_string(run)), std::string::npos) << run;
    }
    // A later report of the first run rewrites its own file, not a new one.
    ASSERT_TRUE(logs[0]->LogError(L"Run", 3, L"again"));
    EXPECT_EQ(logs[0]->GetPath(), path);
    EXPECT_NE(test::ReadFile(ToNativePath(path)).find("again"), std::string::npos);
}
