// Build requests made from requirements, and the order package.

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/CProject.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "model/QORSceneData.h"
#include "model/QORTextData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cstdio>

using namespace zenolo;
using namespace zenolo::test;

// Helpers that build requirements from XML text, read attributes and list what a packed cabinet
// holds.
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
        // Guarded with EXPECT because gtest's ASSERT macros can only be used in functions that
        // return void.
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
        // Standard error is dropped, so a missing cabextract or an unreadable cabinet gives an
        // empty list, and the comparison fails instead of the test stopping.
        std::string command = "cabextract -q -l '" + cabinet.string() + "' 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe)
            return names;
        char line[1024];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            // Only listing lines end in " | name"; lines without that separator are skipped, and
            // the name is everything after the last separator, with its line end removed.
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
    // Six requirement elements, and six items are expected, in the same order; the sku comes out
    // as refSku, while sku and label are not copied.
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
    // The text requirement with outputRefId EMPTY and no value takes the title's caption, under
    // refId PRESENTATION_TITLE.
    EXPECT_EQ(Attr(items[2].get(), tok::caption), L"Our Trip");
    EXPECT_EQ(Attr(items[2].get(), tok::refId), L"PRESENTATION_TITLE");
    // The image's value becomes src, its defaultValue becomes highRes, and its startX of 90
    // becomes a RotateEffect child.
    ASSERT_NE(dynamic_cast<QORImageData *>(items[3].get()), nullptr);
    EXPECT_EQ(Attr(items[3].get(), tok::src), L"/x/cover.jpg");
    EXPECT_EQ(Attr(items[3].get(), tok::highRes), L"/x/cover-high.jpg");
    ASSERT_EQ(items[3]->GetChildren().size(), 1u);
    EXPECT_EQ(items[3]->GetChildren()[0]->GetName(), L"RotateEffect");
    EXPECT_EQ(Attr(items[3]->GetChildren()[0].get(), tok::startX), L"90");
    ASSERT_NE(dynamic_cast<QORAudioData *>(items[4].get()), nullptr);
    // An audio requirement's value is a product sku, so it is carried as refSku and not as a file.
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
    // Remote names are built from the refId padded to three digits (12 gives 012); the requirement
    // with no refId is named 001.
    EXPECT_EQ(Attr(request->GetChildren()[0].get(), tok::src), L"//qor_remoteclient/001.jpg");
    EXPECT_EQ(Attr(request->GetChildren()[1].get(), tok::src), L"//qor_remoteclient/012.jpg");
    // Naming for a remote client prepares nothing, so no work folder is made.
    EXPECT_FALSE(FileExists(Work()));

    // A stopped requirement set keeps its request attributes but yields no items.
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
    // Only the three QORBuildRequest children reach the packaged manifest, which is why three are
    // counted after extraction.
    manifest.AppendChild(std::make_unique<QORTextData>()); // not a request: left out
    manifest.AddAttribute(tok::jobNumber, L"J9");

    ASSERT_TRUE(WriteOrderPackage(&manifest, Work(), L"QOR-10-0001"));
    std::filesystem::path cabinet = dir.file("Client/Temp/QOR-10-0001.cab");
    // The manifest comes first, then the prepared files, with subfolders given with '/' as
    // cabextract lists them.
    EXPECT_EQ(CabinetNames(cabinet),
              (std::vector<std::string>{"BuildManifest.xml", "001.jpg", "Input/Images/002.jpg",
                                        "Input/Audio/song.mp3"}));
    // After a successful pack the product's prepared folder is removed.
    EXPECT_FALSE(FileExists(folder));

    // Read the manifest back out of the cabinet.
    std::wstring out = dir.systemPath() + L"\\out";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(W(cabinet.string()), out, false));
    auto root = ParseXml(dir, "out/BuildManifest.xml", ReadFile(dir.file("out/BuildManifest.xml")));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Attr(root.get(), tok::jobNumber), L"J9");
    // Packing stamps the running program's version into the manifest.
    EXPECT_EQ(Attr(root.get(), tok::appVersion), GetVersionText());
    ASSERT_EQ(root->GetChildren().size(), 3u);
    EXPECT_EQ(Attr(root->GetChildren()[0].get(), tok::refSku), L"QOR-10-0001");
    EXPECT_EQ(Attr(root->GetChildren()[1].get(), tok::refSku), L"QOR-11-0001");
    EXPECT_EQ(Attr(root->GetChildren()[2].get(), tok::refSku), L"QOR-13-0001");
}

TEST_F(BuildRequestTest, FailedPackingKeepsThePreparedPhotos)
{
    WriteFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"), "photo one");
    // The cabinet tool is pointed at a folder that does not exist, so packing fails, and the
    // prepared photo must still be there afterwards.
    SetCabinetToolFolder(dir.systemPath() + L"\\no-tool-here");
    QORBuildManifest manifest;
    EXPECT_FALSE(WriteOrderPackage(&manifest, Work(), L"QOR-10-0001"));
    EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
    // A sku that climbs out of the work folder is also refused.
    EXPECT_FALSE(WriteOrderPackage(&manifest, Work(), L"..\\escape"));
}

// A large photo with transparency is prepared as "001.png", on white. Wherever the preparation
// stood when the order or the project was made (the page left before the photo's turn, after its
// first pass, or after both passes), the order package and the saved project carry the photo on
// white, and the name the order gives it says what it is.
TEST_F(BuildRequestTest, APhotoWithTransparencyReachesTheOrderAndTheSavedProject)
{
    enum class Stage { NotPrepared, FirstPass, BothPasses };
    const struct
    {
        const char *name;
        Stage stage;
    } cases[] = {{"left before its turn", Stage::NotPrepared},
                 {"left after its first pass", Stage::FirstPass},
                 {"prepared to the end", Stage::BothPasses}};
    const std::wstring sku = L"QOR-10-0001";
    const std::wstring folder = Work() + L"\\" + sku;
    const std::wstring user = dir.systemPath() + L"\\Client";
    // Transparent on the left, opaque on the right.
    auto photo = Image::Create(1600, 1200, PixelFormat::Bgra32);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            photo->setPixel(x, y, (x < 800 ? 0x40000000u : 0xFF000000u) | (y * 255 / 1200) << 8);
    const std::wstring own = dir.systemPath() + L"\\glass.png";
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(photo.get(), own), 0);
    // What it carries is opaque, its clear part on white (a quarter of the dark photo over white
    // is light grey), its opaque part as it was.
    auto transparent = [](const std::wstring &path) {
        auto image = QORMediaServer::LoadBitmap(path);
        // The prepared picture must be at most 1024 wide; the 1600-wide original fails here. At
        // (10,10) a quarter of near-black over white gives about 0xBF in red and blue, above 0xB0,
        // while the opaque side keeps red near 0.
        if (!image || image->width() > 1024)
            return false;
        const uint32_t clear = image->pixel(10, 10), opaque = image->pixel(1000, 10);
        return clear >> 24 == 0xFF && opaque >> 24 == 0xFF && (clear >> 16 & 0xFF) >= 0xB0 &&
               (clear & 0xFF) >= 0xB0 && (opaque >> 16 & 0xFF) < 0x20;
    };

    // Requirements with the photo in slot 1, prepared as far as the stage says, in a fresh work
    // folder.
    auto requirements = [&](Stage stage) {
        // Each case starts from an empty work folder, so a file left by an earlier case cannot
        // satisfy the checks.
        DeleteFolderTree(Work());
        auto req = Requirements("sku=\"QOR-10-0001\" copies=\"1\"",
                                "<ImageRequirements refId=\"1\" value=\"" + ToUtf8(own) +
                                    "\" defaultValue=\"" + ToUtf8(own) + "\"/>");
        XmlElement *slot = req->GetChildren()[0].get();
        if (stage != Stage::NotPrepared) {
            // The first pass alone already moves the slot's value to the prepared "001.png".
            req->GatherRequirementMedia(slot, sku, gather::Prepare);
            EXPECT_EQ(Attr(slot, tok::value), folder + L"\\001.png");
        }
        if (stage == Stage::BothPasses) {
            EXPECT_TRUE(req->PrepareWorkFolder(sku, gather::Prepare));
            // The prepared PNG is the prepared photo: not made again, nor left beside a copy.
            EXPECT_EQ(Attr(slot, tok::value), folder + L"\\001.png");
            EXPECT_FALSE(FileExists(folder + L"\\001.jpg"));
        }
        return req;
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The saved project.
        DeleteFolderTree(user + L"\\Projects");
        {
            auto req = requirements(c.stage);
            CProject project(*req);
            // Even the NotPrepared case is expected to leave 001.png in the work folder, since the
            // save prepares the photo itself.
            ASSERT_TRUE(project.Save(L"Project.pname", user));
        }
        auto saved = CProject::Load(user + L"\\Projects\\Project.pname.cab");
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(saved->GetChildren().size(), 1u);
        const std::wstring src = Attr(saved->GetChildren()[0].get(), tok::src);
        EXPECT_TRUE(EndsWithNoCase(src, L"\\001.png")) << ToUtf8(src);
        EXPECT_TRUE(transparent(folder + L"\\001.png"));

        if (c.stage == Stage::NotPrepared)
            continue; // an order waits for its photos to be prepared
        // The order: its manifest names the photo as a PNG, and the package holds it.
        auto req = requirements(c.stage);
        QORBuildRequirements copy(*req, true);
        QORBuildManifest manifest;
        // Remote naming makes the manifest's src read //qor_remoteclient/001.png.
        manifest.AppendChild(copy.CreateBuildRequest(gather::RemoteName));
        ASSERT_TRUE(WriteOrderPackage(&manifest, Work(), sku));
        const std::filesystem::path cabinet = dir.file("Client/Temp/QOR-10-0001.cab");
        const std::vector<std::string> names = CabinetNames(cabinet);
        EXPECT_NE(std::find(names.begin(), names.end(), "001.png"), names.end());
        const std::wstring out = dir.systemPath() + L"\\order";
        // Cleared so that the check at the end reads this case's extracted photo and no earlier
        // one.
        DeleteFolderTree(out);
        ASSERT_TRUE(QORMediaServer::ExtractCabFile(W(cabinet.string()), out, false));
        const std::string text = ReadFile(dir.file("order/BuildManifest.xml"));
        auto root = ParseXml(dir, "order/BuildManifest.xml", text);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->GetChildren().size(), 1u);
        ASSERT_EQ(root->GetChildren()[0]->GetChildren().size(), 1u);
        // The search spells the attribute as the manifest file writes it, with spaces around '='.
        EXPECT_NE(text.find("src = \"//qor_remoteclient/001.png\""), std::string::npos) << text;
        EXPECT_TRUE(transparent(out + L"\\001.png"));
    }
}
