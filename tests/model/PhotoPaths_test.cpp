// The person's photos under folders and files of any name: listed, placed in a zone, saved with
// the project and read back, their paths come back as they are spelled on disk and the photo is
// found there.

#include "tests/model/ElementFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORDirectory.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <map>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Spelled so that a second decoding, a lost encoding or a parser's normalisation changes them.
const std::vector<std::wstring> &AwkwardNames()
{
    static const std::vector<std::wstring> names = {
        L"Q&amp;A photos",
        L"R&amp;D",
        L"R&D",
        L"a&lt;b",
        L"x&#38;y",
        L"&",
        L"&amp;amp;",
        L"say \"cheese\" 'n'",
        L"<tag> & more >",
        std::wstring(L"Caf\u00E9 \u00D8rsted \u5199\u771F ") + wchar_t(0x1F600),
        L"tab\there",
    };
    return names;
}

} // namespace

class PhotoPathsTest : public ElementFixture
{
protected:
    std::wstring User() const { return dir.systemPath() + L"\\Client"; }

    // A photo "<name>.png" in a folder "<name>" of the person's pictures; its path.
    std::wstring PhotoIn(const std::wstring &name)
    {
        const std::wstring folder = dir.systemPath() + L"\\Pictures\\" + name;
        EXPECT_TRUE(CreateFolders(folder));
        auto image = Image::Create(640, 480, PixelFormat::Bgr24);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                image->setPixel(x, y, 0xFF000000u | ((x * 255 / 640) << 16) | (y * 255 / 480));
        const std::wstring path = folder + L"\\" + name + L".png";
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        return path;
    }
};

TEST_F(PhotoPathsTest, APhotoFromAFolderOfAnyNameIsListedSavedAndFoundAgain)
{
    for (const CProject::Content content : {CProject::Content::Placements,
                                            CProject::Content::Whole}) {
        for (const std::wstring &name : AwkwardNames()) {
            const bool whole = content == CProject::Content::Whole;
            SCOPED_TRACE(ToUtf8(name) + (whole ? " (whole save)" : " (placements save)"));
            const std::wstring photo = PhotoIn(name);
            ASSERT_TRUE(IsFile(photo));

            // The picture source lists the folder's photo under its own path.
            QORDirectory folder(dir.systemPath() + L"\\Pictures\\" + name);
            folder.Expand(true);
            ASSERT_NE(folder.GetFirstChild(), nullptr) << "the folder lists no photos";
            const std::wstring listed = folder.GetFirstChild()->GetSourcePath(true, true);
            EXPECT_EQ(listed, photo);

            // Placed in the cover's zone as a drop records it: the zone's own value and its
            // photo's file.
            auto xml = ParseXml(dir, "req.xml",
                                "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                                "<ImageRequirements refId=\"1\" outputRefId=\"DVD_USER_PHOTO1\"/>"
                                "</BuildRequirements>");
            ASSERT_NE(xml, nullptr);
            XmlElement *zone = xml->GetChildren()[0].get();
            zone->GetAttribute(int(tok::value), true)->SetValue(listed);
            zone->AddAttribute(int(tok::defaultValue), listed);
            EXPECT_EQ(zone->GetAttribute(int(tok::defaultValue))->GetValue(), photo);

            // Saved with the project (its build request written to disk), and read back.
            CProject project(*xml);
            ASSERT_TRUE(project.Save(L"Project.pname", User(), content));
            std::unique_ptr<QORBuildRequest> request =
                CProject::Load(CProject::ProjectsFolder(User()) + L"Project.pname.cab");
            ASSERT_NE(request, nullptr);
            ASSERT_EQ(request->GetChildren().size(), 1u);
            const XmlElement *item = request->GetChildren()[0].get();
            EXPECT_EQ(item->GetName(), L"ImageData");
            const XmlAttribute *own = item->GetAttribute(int(tok::highRes));
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->GetValue(), photo);
            EXPECT_TRUE(IsFile(own->GetValue()));
            // The photo of the zone: prepared into the project by a whole save (and back in
            // the product's work folder after the reload); named as it will be by a quick save,
            // which prepares it again from its own file.
            const XmlAttribute *src = item->GetAttribute(int(tok::src));
            ASSERT_NE(src, nullptr);
            EXPECT_TRUE(EndsWithNoCase(src->GetValue(), L"\\001.jpg")) << ToUtf8(src->GetValue());
            EXPECT_EQ(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"), whole);
            EXPECT_TRUE(IsFile(photo)); // the person's own file is untouched
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// Names that are not UTF-8: each photo keeps its own bytes from the picture source's listing to
// its loading, the project's save and its reload, so two names that differ only in their bytes
// stay two photos (each loads its own picture), and the saved build request stays well-formed.
TEST_F(PhotoPathsTest, ANameThatIsNotUtf8KeepsItsBytesThroughListingSavingAndReloading)
{
    struct Case
    {
        const char *bytes; // the file's name on disk, without ".png"
        int width, height;
    } cases[] = {
        {"Caf\xC3\xA9", 40, 30},        // UTF-8
        {"Caf\xE9", 50, 20},            // the same name in Latin-1
        {"bad\xFF\xFE\x80", 36, 24},    // bytes that are never UTF-8
        {"half\xE2\x82", 28, 44},       // a UTF-8 sequence cut short
        {"\xED\xA0\x80surrogate", 22, 33}, // a surrogate spelled in UTF-8
        {"\xEF\xB7\x98\xEF\xB7\xA9", 30, 26}, // noncharacters, valid UTF-8
    };
    const std::filesystem::path folder = dir.file("Pictures") / "mixed";
    std::filesystem::create_directories(folder);
    for (const Case &c : cases) {
        auto image = Image::Create(c.width, c.height, PixelFormat::Bgr24);
        const std::wstring made = dir.systemPath() + L"\\Pictures\\mixed\\made.png";
        ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), made), 0);
        std::filesystem::rename(folder / "made.png", folder / (std::string(c.bytes) + ".png"));
    }

    // The picture source lists every photo under its own name.
    QORDirectory listing(dir.systemPath() + L"\\Pictures\\mixed");
    listing.Expand(true);
    std::map<std::string, std::wstring> listed; // by the bytes of the name on disk
    for (QORElement *item = listing.GetFirstChild(); item; item = item->GetNextSibling()) {
        const std::wstring path = item->GetSourcePath(true, true);
        const std::string native = ToNativePath(path);
        listed[native.substr(native.rfind('/') + 1)] = path;
    }
    ASSERT_EQ(listed.size(), std::size(cases));

    for (const Case &c : cases) {
        const std::string name = std::string(c.bytes) + ".png";
        SCOPED_TRACE(testing::PrintToString(name));
        ASSERT_EQ(listed.count(name), 1u) << "not listed under its own bytes";
        const std::wstring photo = listed[name];
        std::unique_ptr<Image> loaded = QORMediaServer::LoadBitmap(photo);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->width(), c.width);
        EXPECT_EQ(loaded->height(), c.height);

        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                            "<ImageRequirements refId=\"1\" outputRefId=\"DVD_USER_PHOTO1\"/>"
                            "</BuildRequirements>");
        ASSERT_NE(xml, nullptr);
        XmlElement *zone = xml->GetChildren()[0].get();
        zone->GetAttribute(int(tok::value), true)->SetValue(photo);
        zone->AddAttribute(int(tok::defaultValue), photo);
        CProject project(*xml);
        ASSERT_TRUE(project.Save(L"Project.pname", User(), CProject::Content::Placements));
        std::unique_ptr<QORBuildRequest> request =
            CProject::Load(CProject::ProjectsFolder(User()) + L"Project.pname.cab");
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->GetChildren().size(), 1u);
        const XmlAttribute *own = request->GetChildren()[0]->GetAttribute(int(tok::highRes));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(ToNativePath(own->GetValue()), ToNativePath(photo));
        std::unique_ptr<Image> again = QORMediaServer::LoadBitmap(own->GetValue());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->width(), c.width);
        EXPECT_EQ(again->height(), c.height);

        // The saved build request is valid UTF-8 that a parser reads; it holds the name's
        // characters, the stray bytes spelled out, and gives the same path back.
        const std::string saved = ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml"));
        const std::wstring decoded = FromUtf8(saved);
        EXPECT_EQ(std::count_if(decoded.begin(), decoded.end(), IsEscapedByte), 0)
            << "the file is not valid UTF-8";
        auto reread = ParseXml(dir, "reread.xml", saved);
        ASSERT_NE(reread, nullptr);
        const XmlElement *item = reread->GetChildren().at(0).get();
        ASSERT_NE(item->GetAttribute(int(tok::highRes)), nullptr);
        EXPECT_EQ(ToNativePath(item->GetAttribute(int(tok::highRes))->GetValue()),
                  ToNativePath(photo));
    }
    EXPECT_TRUE(Reports().empty());
}
