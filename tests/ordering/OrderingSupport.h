#pragma once
// What the ordering tests share: the page host that records the steps a page asks for, the
// reading of an attribute, products made from XML text, and a fixture with the demo skin and configuration (as the toolkit's
// tests load them), a main window, and the demo services' own handlers mounted on the loopback
// stand-in, to which the system's server records are pointed.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlElement.h"
#include "model/QORBuildRequirements.h"
#include "ordering/services/OrderUpload.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TestPaths.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/ShadowPopup.h"
#include "tools/demo-services/DemoServices.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::test {

inline const std::wstring kDemoAccount = L"demo";
inline const std::wstring kDemoSecret = L"zenolo-demo";

// The page host: records the steps the page asks for; accept is what ShowStep answers.
struct StepHost : QORPageHost
{
    WindowHandle window = 0;
    bool accept = true;
    std::vector<int> steps;
    WindowHandle GetHostWindow() const override { return window; }
    unsigned GetModeByte() const override { return 0x1A; }
    bool ShowStep(int id, bool) override
    {
        steps.push_back(id);
        return accept;
    }
};

// An attribute's value; "<none>" when the element or the attribute is missing.
inline std::wstring Attr(const XmlElement *element, int id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : L"<none>";
}

// A product's requirements from XML text (written to the folder and read as a document).
inline std::unique_ptr<QORBuildRequirements> ProductFromXml(const TempDir &dir,
                                                            const std::string &xml)
{
    auto element = ParseXml(dir, "product.xml", xml);
    EXPECT_NE(element, nullptr);
    return element ? std::make_unique<QORBuildRequirements>(*element) : nullptr;
}

// The service's answer to an upload that took the order: status 200 and the job number.
inline OrderUploadResult TakenAnswer(const std::wstring &jobNumber)
{
    OrderUploadResult taken;
    taken.result = S_OK;
    taken.status = 200;
    taken.reply = jobNumber;
    return taken;
}

// The demo skin and configuration, a main window and the loopback stand-in, with records of the
// demo account pointed at it.
class StandInFixture : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        MediaServerList.clear();
        ASSERT_TRUE(standIn.Start());
    }
    void TearDown() override
    {
        standIn.Stop();
        ShutdownMediaServers();
        ToolkitFixture::TearDown();
    }

    // A record whose key resolves to that route of the stand-in.
    QORMediaServer *Record(const std::wstring &id, const std::wstring &token,
                           const std::string &path, const std::wstring &secret = kDemoSecret)
    {
        return RecordAt(id, token, standIn.BaseUrl() + path, secret);
    }
    // A record whose server refuses connections (no one listens on its port).
    QORMediaServer *OfflineRecord(const std::wstring &id, const std::wstring &token)
    {
        return RecordAt(id, token,
                        "http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/x");
    }
    QORMediaServer *RecordAt(const std::wstring &id, const std::wstring &token,
                             const std::string &url, const std::wstring &secret = kDemoSecret)
    {
        XmlElement list(L"ServerResourceList");
        list.AppendChild(Resource(L"HttpServerResource", {{L"id", id},
                                                          {L"xmlToken", token},
                                                          {L"envReplacement", Wide(url)},
                                                          {L"userName", kDemoAccount},
                                                          {L"userPassword", secret}}));
        CreateMediaServers(&list);
        return FindMediaServer(L"HttpServerResource", id);
    }

    ServiceStandIn standIn;
};

// The stand-in answering with the demo services' own handlers, and a page host.
class DemoServicesFixture : public StandInFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInFixture::SetUp());
        SetSetting(Setting::AppName, L"ZenoloStudio");
        settings.serverRoot = SourceDir() / "demo";
        settings.dataFolder = dir.path() / "services";
        settings.cabinetTool = ProgramFolder() / "cabarc";
        services = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(services->Load(error)) << error;
        services->Mount(standIn.Host());
        host.window = MainWindow().handle();
    }

    // The popup shown over the main window, when one is.
    ShadowPopup *FindPopup()
    {
        for (Window *child : main.GetChildren())
            if (auto *popup = dynamic_cast<ShadowPopup *>(child); popup && popup->IsWindowVisible())
                return popup;
        return nullptr;
    }

    services::DemoServicesSettings settings;
    std::unique_ptr<services::DemoServices> services;
    StepHost host;
};

} // namespace zenolo::test
