// The session log document: its name, its application and system information.

#include "framework/xml/ElementTypes.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace zenolo;

namespace {

std::wstring Value(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element->GetAttribute(static_cast<int>(id));
    return attribute ? attribute->GetValue() : L"<none>";
}

class SessionLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ClearElementTypes();
        RegisterFrameworkElementTypes();
        setenv("COMPUTERNAME", "STUDIO-7", 1);
    }
    void TearDown() override
    {
        DeleteSessionLog();
        unsetenv("COMPUTERNAME");
        ClearElementTypes();
    }
};

} // namespace

TEST_F(SessionLogTest, UniqueName)
{
    EXPECT_EQ(GetComputerName(), L"STUDIO-7");
    const long before = static_cast<long>(std::time(nullptr));
    const std::wstring name = MakeUniqueName();
    const long after = static_cast<long>(std::time(nullptr));
    ASSERT_EQ(name.rfind(L"STUDIO-7-", 0), 0u);
    const long seconds = std::stol(name.substr(9));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    setenv("COMPUTERNAME", std::string(400, 'c').c_str(), 1);
    EXPECT_EQ(GetComputerName().size(), 255u);
    unsetenv("COMPUTERNAME");
    EXPECT_FALSE(GetComputerName().empty()); // the host name
}

TEST_F(SessionLogTest, CreatedWithApplicationAndSystemInfo)
{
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
    EXPECT_EQ(log->GetRoot()->GetAttribute(static_cast<int>(tok::status)), nullptr);
    const std::wstring path = log->GetPath();
    EXPECT_EQ(path.rfind(L"\\QORReportServer\\STUDIO-7-"), path.find(L"\\QORReportServer\\"));
    EXPECT_NE(path.find(L"zenolo"), std::wstring::npos);
    EXPECT_EQ(path.substr(path.size() - 4), L".xml");

    XmlElement *info = log->GetSystemInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetTypeId(), 80);
    EXPECT_EQ(Value(info, tok::name), L"STUDIO-7");
    EXPECT_EQ(Value(info, tok::id), L"STUDIO-7");
    EXPECT_EQ(log->GetSystemInfo(), info); // made once
    EXPECT_EQ(log->GetRoot()->GetChildren().size(), 1u);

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

    XmlElement config(L"ServerConfiguration");
    XmlElement *first = config.AddChild(L"SystemInfo");
    first->AddAttribute(static_cast<int>(tok::id), L"render-farm-2");
    first->AddAttributeByName(L"cpuCount", L"8");
    first->AddAttributeByName(L"ramSize", L"32");
    XmlElement *other = config.AddChild(L"ServerResourceList");
    other->AddAttribute(static_cast<int>(tok::name), L"not system info");
    XmlElement *second = config.AddChild(L"SystemInfo");
    second->AddAttributeByName(L"cpuCount", L"16");

    log->MergeSystemInfo(&config);
    const XmlElement *info = log->GetSystemInfo();
    EXPECT_EQ(Value(info, tok::name), L"STUDIO-7");
    EXPECT_EQ(Value(info, tok::id), L"render-farm-2");
    // Attributes outside the vocabulary keep apart from each other.
    const XmlAttribute *cpu = const_cast<XmlElement *>(info)->GetAttributeByName(L"cpuCount");
    const XmlAttribute *ram = const_cast<XmlElement *>(info)->GetAttributeByName(L"ramSize");
    ASSERT_NE(cpu, nullptr);
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(cpu->GetValue(), L"16");
    EXPECT_EQ(ram->GetValue(), L"32");
    EXPECT_EQ(info->GetAttributes().size(), 4u);
}
