// Build requests made from requirements, and the order package.

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "model/QORSceneData.h"
#include "model/QORTextData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <cstdio>

using namespace zenolo;
using namespace zenolo::test;

class BuildRequestTest : public MediaFixture
{
protected:
    std::unique_ptr<QORBuildRequirements> Requirements(const std::string &attributes,
                                                       const std::string &body)
    {
        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements " + attributes + ">" + body
                                + "</BuildRequirements>");
        EXPECT_NE(xml, nullptr);
        return std::make_unique<QORBuildRequirements>(*xml);
    }
    static std::wstring Attr(const XmlElement *e, int id)
    {
        const XmlAttribute *a = e->GetAttribute(id);
        return a ? a->GetValue() : L"<none>";
    }
    // The names stored in a cabinet, in order, as Debian's cabextract lists them.
    static std::vector<std::string> CabinetNames(const std::filesystem::path &cabinet)
    {
        std::vector<std::string> names;
        std::string command = "cabextract -q -l '" + cabinet.string() + "' 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe)
            return names;
        char line[1024];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            size_t bar = text.rfind(" | ");
            if (bar == std::string::npos)
                continue;
            std::string name = text.substr(bar + 3);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            if (name != "Name") // the header line
                names.push_back(name);
        }
        pclose(pipe);
        return names;
    }
};

TEST_F(BuildRequestTest, ItemsFollowTheRequirementsTree)
{
    auto req = Requirements(
        "sku=\"QOR-10-0001\" copies=\"2\" jobNumber=\"J7\" burnFormat=\"DVD-NTSC\" label=\"x\"",
        "<ContactInfo firstName=\"Ann\"/>"
        "<TextRequirements outputRefId=\"dvd_title\" value=\"Our Trip\"/>"
        "<TextRequirements outputRefId=\"EMPTY\"/>"
        "<ImageRequirements outputRefId=\"DVD_USER_PHOTO1\" value=\"/x/cover.jpg\" startX=\"90\""
        " defaultValue=\"/x/cover-high.jpg\"/>"
        "<AudioRequirements outputRefId=\"DVD_USER_AUDIO1\" value=\"QOR-20-0001\"/>"
        "<SceneRequirements outputRefId=\"SCENE1\">"
        "<TextRequirements outputRefId=\"CAPTION\" defaultValue=\"Hi\"/></SceneRequirements>");
    std::unique_ptr<QORBuildRequest> request = req->CreateBuildRequest(0);

    EXPECT_EQ(Attr(request.get(), tok::refSku), L"QOR-10-0001");
    EXPECT_EQ(Attr(request.get(), tok::copies), L"2");
    EXPECT_EQ(Attr(request.get(), tok::jobNumber), L"J7");
    EXPECT_EQ(Attr(request.get(), tok::burnFormat), L"DVD-NTSC");
    EXPECT_EQ(request->GetAttribute(tok::sku), nullptr);
    EXPECT_EQ(request->GetAttribute(tok::label), nullptr);

    const auto &items = request->GetChildren();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0]->GetName(), L"ContactInfo");
    EXPECT_EQ(Attr(items[0].get(), tok::firstName), L"Ann");
    EXPECT_EQ(Attr(items[1].get(), tok::caption), L"Our Trip");
    EXPECT_EQ(Attr(items[2].get(), tok::caption), L"Our Trip");
    EXPECT_EQ(Attr(items[2].get(), tok::refId), L"PRESENTATION_TITLE");
    ASSERT_NE(dynamic_cast<QORImageData *>(items[3].get()), nullptr);
    EXPECT_EQ(Attr(items[3].get(), tok::src), L"/x/cover.jpg");
    EXPECT_EQ(Attr(items[3].get(), tok::highRes), L"/x/cover-high.jpg");
    ASSERT_EQ(items[3]->GetChildren().size(), 1u);
    EXPECT_EQ(items[3]->GetChildren()[0]->GetName(), L"RotateEffect");
    EXPECT_EQ(Attr(items[3]->GetChildren()[0].get(), tok::startX), L"90");
    ASSERT_NE(dynamic_cast<QORAudioData *>(items[4].get()), nullptr);
    EXPECT_EQ(Attr(items[4].get(), tok::refSku), L"QOR-20-0001");
    EXPECT_EQ(Attr(items[4].get(), tok::refId), L"DVD_USER_AUDIO1");
    ASSERT_NE(dynamic_cast<QORSceneData *>(items[5].get()), nullptr);
    EXPECT_EQ(Attr(items[5].get(), tok::refId), L"SCENE1");
    ASSERT_EQ(items[5]->GetChildren().size(), 1u);
    EXPECT_EQ(Attr(items[5]->GetChildren()[0].get(), tok::caption), L"Hi");
}

TEST_F(BuildRequestTest, RemoteNamesAndTheStopFlag)
{
    auto req = Requirements("sku=\"QOR-10-0001\"",
                            "<ImageRequirements value=\"/x/a.jpg\"/>"
                            "<ImageRequirements refId=\"12\" value=\"/x/b.jpg\"/>");
    auto request = req->CreateBuildRequest(gather::RemoteName);
    ASSERT_EQ(request->GetChildren().size(), 2u);
    EXPECT_EQ(Attr(request->GetChildren()[0].get(), tok::src), L"//qor_remoteclient/001.jpg");
    EXPECT_EQ(Attr(request->GetChildren()[1].get(), tok::src), L"//qor_remoteclient/012.jpg");
    EXPECT_FALSE(FileExists(Work()));

    req->SetStop(true);
    auto stopped = req->CreateBuildRequest(0);
    EXPECT_TRUE(stopped->GetChildren().empty());
    EXPECT_EQ(Attr(stopped.get(), tok::refSku), L"QOR-10-0001");
}

TEST_F(BuildRequestTest, OrderPackageHoldsTheManifestAndThePreparedMedia)
{
    const std::wstring folder = Work() + L"\\QOR-10-0001";
    WriteFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"), "photo one");
    WriteFile(dir.file("Client/Temp/QOR-10-0001/Input/Images/002.jpg"), "photo two");
    WriteFile(dir.file("Client/Temp/QOR-10-0001/Input/Audio/song.mp3"), "song");

    QORBuildManifest manifest;
    for (const wchar_t *sku : {L"QOR-10-0001", L"QOR-11-0001", L"QOR-13-0001"}) {
        auto request = std::make_unique<QORBuildRequest>();
        request->AddAttribute(tok::refSku, sku);
        manifest.AppendChild(std::move(request));
    }
    manifest.AppendChild(std::make_unique<QORTextData>()); // not a request: left out
    manifest.AddAttribute(tok::jobNumber, L"J9");

    ASSERT_TRUE(WriteOrderPackage(&manifest, Work(), L"QOR-10-0001"));
    std::filesystem::path cabinet = dir.file("Client/Temp/QOR-10-0001.cab");
    EXPECT_EQ(CabinetNames(cabinet),
              (std::vector<std::string>{"BuildManifest.xml", "001.jpg", "Input/Images/002.jpg",
                                        "Input/Audio/song.mp3"}));
    EXPECT_FALSE(FileExists(folder));

    // Read the manifest back out of the cabinet.
    std::wstring out = dir.systemPath() + L"\\out";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(W(cabinet.string()), out, false));
    auto root = ParseXml(dir, "out/BuildManifest.xml", ReadFile(dir.file("out/BuildManifest.xml")));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Attr(root.get(), tok::jobNumber), L"J9");
    EXPECT_EQ(Attr(root.get(), tok::appVersion), GetVersionText());
    ASSERT_EQ(root->GetChildren().size(), 3u);
    EXPECT_EQ(Attr(root->GetChildren()[0].get(), tok::refSku), L"QOR-10-0001");
    EXPECT_EQ(Attr(root->GetChildren()[1].get(), tok::refSku), L"QOR-11-0001");
    EXPECT_EQ(Attr(root->GetChildren()[2].get(), tok::refSku), L"QOR-13-0001");
}

TEST_F(BuildRequestTest, FailedPackingKeepsThePreparedPhotos)
{
    WriteFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"), "photo one");
    SetCabinetToolFolder(dir.systemPath() + L"\\no-tool-here");
    QORBuildManifest manifest;
    EXPECT_FALSE(WriteOrderPackage(&manifest, Work(), L"QOR-10-0001"));
    EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
    EXPECT_FALSE(WriteOrderPackage(&manifest, Work(), L"..\\escape"));
}
