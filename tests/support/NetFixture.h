#pragma once
// What the tests of the server records share: server-resource elements built from name/value
// pairs, byte strings widened for URLs, and a fixture that starts the loopback stand-in with an
// empty record list and keeps proxies off the loopback.

#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace zenolo::test {

// A server-resource element with attributes given as name/value pairs.
inline std::unique_ptr<XmlElement>
Resource(const wchar_t *kind,
         std::initializer_list<std::pair<const wchar_t *, std::wstring>> attributes)
{
    auto element = std::make_unique<XmlElement>(kind);
    for (const auto &[name, value] : attributes)
        element->AddAttributeByName(name, value);
    return element;
}

// Bytes as wide characters, one for one (the stand-in's URLs are ASCII).
inline std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// The records shut down and one record made anew: kind ("HttpServerResource",
// "FtpServerResource") with id "Test", key "url_test", location url and the account.
inline QORMediaServer *OnlyRecord(const wchar_t *kind, const std::string &url,
                                  const std::wstring &user, const std::wstring &password)
{
    ShutdownMediaServers();
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(kind, {{L"id", L"Test"},
                                     {L"xmlToken", L"url_test"},
                                     {L"envReplacement", Wide(url)},
                                     {L"userName", user},
                                     {L"userPassword", password}}));
    CreateMediaServers(&list);
    return FindMediaServer(L"", L"Test");
}

// A test folder and a running stand-in; the records are shut down after each test.
class StandInTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A proxy set in the environment must not take the requests to the loopback stand-in.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        SetSetting(Setting::AppName, L"ZenoloStudio");
        MediaServerList.clear();
        ASSERT_TRUE(standIn.Start());
    }
    void TearDown() override
    {
        standIn.Stop();
        ShutdownMediaServers();
    }

    TempDir dir;
    ServiceStandIn standIn;
};

} // namespace zenolo::test
