// The person's photos under folders and files of any name: listed, placed in a zone, saved with
// the project and read back, their paths come back as they are spelled on disk and the photo is
// found there.

#include "tests/model/ElementFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORDirectory.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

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
