/*
 * Tests QORDatabase's static lookups and loaders against the fixture's database. Resource lists
 * are filled by merging parsed XML, and the lookups then match keys without regard to case and
 * report misses only when asked. Further checks cover the search order for build resources,
 * BuildRequirements stubs that are replaced on first use, the output suffix tables, loading lists
 * from the registered media servers and style folders, and installing a style. Merge targets a
 * list member through a pointer to member, and AddServer registers a server record whose
 * envReplacement is a real folder.
 */
#include "tests/model/ModelFixture.h"

#include "framework/app/ReportContext.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

using namespace zenolo;
using namespace zenolo::test;

class DatabaseTest : public ModelFixture
{
protected:
    // The pointer to member lets one helper fill any of the database's lists. The ASSERT inside
    // this void helper returns only from the helper.
    void Merge(std::unique_ptr<XmlElement> QORDatabase::*list, const std::string &xml)
    {
        auto source = ParseXml(dir, "list.xml", xml);
        ASSERT_NE(source, nullptr);
        QORDatabase::MergeResourceList((db().*list).get(), source.get(), true);
    }
    // A local media or audio server record for the folder, named by branding.
    void AddServer(const std::string &type, const std::string &branding, const std::string &folder)
    {
        // The folder is created first so the record's envReplacement names a folder that exists.
        std::filesystem::create_directories(dir.file(folder));
        auto xml = ParseXml(dir, "server.xml",
                            "<FileServerResource id=\"" + branding + folder + "\" type=\"" + type
                                + "\" branding=\"" + branding + "\" envReplacement=\""
                                + dir.file(folder).string() + "\"/>");
        ASSERT_NE(xml, nullptr);
        // A record appended to MediaServerList is one of the servers that LoadServerLists
        // searches.
        MediaServerList.push_back(std::make_unique<QORMediaServer>(xml.get()));
    }
};

TEST_F(DatabaseTest, LookupsCompareKeysWithoutRegardToCase)
{
    Merge(&QORDatabase::ButtonResourceList,
          "<ButtonResourceList><ButtonResource id=\"BTN_NEXT\" label=\"Next\"/>"
          "</ButtonResourceList>");
    Merge(&QORDatabase::StringResourceList,
          "<StringResourceList><StringResource id=\"MSG_HELLO\" label=\"Hello\"/>"
          "<StringResource id=\"NO_LABEL\"/></StringResourceList>");
    Merge(&QORDatabase::FileResourceList,
          "<FileResourceList><FileResource id=\"FILE_HELP\" src=\"/tmp/help.html\"/>"
          "</FileResourceList>");
    Merge(&QORDatabase::PaletteResourceList,
          "<PaletteResourceList><PaletteResource id=\"FIELD_SMALL\"/></PaletteResourceList>");
    Merge(&QORDatabase::AudioResourceList,
          "<AudioResourceList><AudioResource sku=\"QOR-20-0001\"/></AudioResourceList>");

    // Each lookup uses a key in a different case from the stored one.
    EXPECT_NE(QORDatabase::FindButtonResource(L"btn_next"), nullptr);
    EXPECT_NE(QORDatabase::FindPaletteResource(L"Field_Small"), nullptr);
    EXPECT_NE(QORDatabase::FindAudioResource(L"qor-20-0001"), nullptr);
    ASSERT_NE(QORDatabase::FindStringResource(L"msg_hello"), nullptr);
    EXPECT_STREQ(QORDatabase::FindStringResource(L"MSG_HELLO"), L"Hello");
    ASSERT_NE(QORDatabase::FindFileResource(L"file_help"), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());

    // Misses: reported only when asked; an entry without the returned attribute is a miss.
    XmlElement *out = reinterpret_cast<XmlElement *>(0x1);
    // When no report is asked for, a miss writes null to out and raises no box. An entry that
    // lacks a label counts as a miss.
    EXPECT_EQ(QORDatabase::FindStringResource(L"NO_LABEL", &out, false), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
    out = reinterpret_cast<XmlElement *>(0x1);
    // When a report is asked for, a miss leaves out as it was and raises one box.
    EXPECT_EQ(QORDatabase::FindStringResource(L"NO_LABEL", &out, true), nullptr);
    EXPECT_EQ(out, reinterpret_cast<XmlElement *>(0x1)); // left unwritten
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The message is 55 characters long, so finding it at size() - 55 shows that it ends the box
    // text.
    EXPECT_EQ(boxes.boxes()[0].text.find(L"Could not find the specified string resource: NO_LABEL."),
              boxes.boxes()[0].text.size() - 55);
    EXPECT_EQ(QORDatabase::FindButtonResource(L"BTN_NONE", nullptr, true), nullptr);
    EXPECT_TRUE(Reported(L"Could not find the specified button resource: BTN_NONE."));
}

TEST_F(DatabaseTest, NestedListsAreFlattenedAndTheSourceKept)
{
    auto source = ParseXml(dir, "nested.xml",
                           "<ImageResourceList><ImageResource id=\"A\"/>"
                           "<ImageResourceList><ImageResource id=\"B\"/>"
                           "<ServerResourceList><ImageResource id=\"C\"/></ServerResourceList>"
                           "</ImageResourceList><Other id=\"D\"/></ImageResourceList>");
    ASSERT_NE(source, nullptr);
    XmlElement *list = db().ImageResourceList.get();
    QORDatabase::MergeResourceList(list, source.get(), true);
    // The nested ImageResourceList and ServerResourceList are flattened, so A, B and C are
    // appended in order and "Other" is dropped.
    ASSERT_EQ(list->GetChildren().size(), 3u);
    EXPECT_EQ(list->GetChildren()[2]->GetAttribute(tok::id)->GetValue(), L"C");
    // Merging leaves the source's own three children in place.
    EXPECT_EQ(source->GetChildren().size(), 3u);

    XmlElement whole(L"BuildResourceList");
    QORDatabase::MergeResourceList(&whole, source.get(), false);
    EXPECT_EQ(whole.GetChildren().size(), 2u); // the resource and the nested list, whole
    // A null list or a null source is ignored.
    QORDatabase::MergeResourceList(nullptr, source.get(), true);
    QORDatabase::MergeResourceList(list, nullptr, true);
}

TEST_F(DatabaseTest, BuildResourceSearchPassesOverSamplesFirst)
{
    // Both records for QOR-10-0001 use the same sku, and the sample record comes first.
    Merge(&QORDatabase::BuildResourceList,
          "<BuildResourceList><BuildResource sku=\"QOR-10-0001\" tier=\"sample\" label=\"s\"/>"
          "<BuildResource sku=\"QOR-10-0001\" label=\"story\"/>"
          "<BuildResource sku=\"QOR-11-0001\" tier=\"SAMPLE\" label=\"only\"/>"
          "</BuildResourceList>");
    // The first pass skips records whose tier is sample, so "story" is found ahead of the earlier
    // sample.
    XmlElement *found = QORDatabase::FindBuildResource(L"qor-10-0001", nullptr, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute(tok::label)->GetValue(), L"story");
    // Only a sample: the first search misses, the later searches take it.
    found = QORDatabase::FindBuildResource(L"QOR-11-0001", nullptr, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute(tok::label)->GetValue(), L"only");
}

TEST_F(DatabaseTest, AMissingBuildResourceFailsTheStyleNotTheProgram)
{
    // Named by style data from outside: reported as a warning, the lookup fails, the program
    // goes on.
    EXPECT_EQ(QORDatabase::FindBuildResource(L"QOR-99-0001", nullptr, true), nullptr);
    // No exit was asked for, so the program goes on.
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(Reported(L"Could not find the specified build resource: QOR-99-0001."));
}

TEST_F(DatabaseTest, RequirementStubIsReplacedOnceAndItsFileReadOnce)
{
    WriteFile(dir.file("style/BuildRequirements.xml"),
              "<BuildRequirements sku=\"QOR-10-0001\" label=\"Movie\">"
              "<ImageRequirements id=\"P\"/></BuildRequirements>");
    std::wstring file = dir.systemPath() + L"\\style\\BuildRequirements.xml";
    // Three stubs: A has no link, QOR-10-0001 links to the real file, and BROKEN links to a file
    // that does not exist.
    Merge(&QORDatabase::BuildRequirementsList,
          "<BuildRequirementsList><BuildRequirements sku=\"A\"/>"
          "<BuildRequirements sku=\"QOR-10-0001\" xlink=\"" + ToUtf8(file) + "\"/>"
          "<BuildRequirements sku=\"BROKEN\" xlink=\"/nonexistent/BuildRequirements.xml\"/>"
          "</BuildRequirementsList>");

    XmlElement *out = nullptr;
    QORBuildRequirements *first = QORDatabase::FindBuildRequirements(L"qor-10-0001", &out);
    ASSERT_NE(first, nullptr);
    // The lookup also writes the found element to out.
    EXPECT_EQ(out, first);
    EXPECT_EQ(first->GetChildren().size(), 1u);
    // The stub is replaced in place, so the list still holds three entries.
    EXPECT_EQ(db().BuildRequirementsList->GetChildren().size(), 3u);

    // The file is gone: a second lookup must not need it.
    DeleteFile(file);
    // The second lookup returns the same object without reading the deleted file again.
    EXPECT_EQ(QORDatabase::FindBuildRequirements(L"QOR-10-0001"), first);

    // A stub whose file cannot be read stays a stub, and the lookup misses.
    EXPECT_EQ(QORDatabase::FindBuildRequirements(L"BROKEN", nullptr, false), nullptr);
    EXPECT_NE(db().BuildRequirementsList->FindChild(L"BROKEN", tok::sku), nullptr);
}

TEST_F(DatabaseTest, OutputSuffixTables)
{
    const std::pair<std::uint32_t, const wchar_t *> video[] = {
        {0x801, L".wmv"},         {0x400, L"-dvd-ntsc.mpg"}, {0x8, L".mpeg"},
        {0x10, L".mpeg"},         {0x2, L".mp4"},            {0x4, L".mp4"},
        {0x100, L"-web.mpg"},     {0x2000, L"-pc.mpg"},      {0x10000, L"-ntsc.wmv"},
        {0x20000, L"-web.wmv"},   {0x800, L"-dvd-pal.mpg"},  {0, L"-dvd-ntsc.mpg"},
    };
    // Each flag value maps to a fixed suffix; 0 gives the same suffix as 0x400.
    for (const auto &[flags, suffix] : video)
        EXPECT_EQ(QORDatabase::GetVideoOutputSuffix(flags), suffix) << flags;
    // With 0x400 the second argument shows up in the suffix ("-3"); in the other cases shown it
    // does not.
    EXPECT_EQ(QORDatabase::GetAudioOutputSuffix(0x400, 3), L"-3.mpa");
    EXPECT_EQ(QORDatabase::GetAudioOutputSuffix(0x200, 3), L"-web.mpg");
    EXPECT_EQ(QORDatabase::GetAudioOutputSuffix(0x1000, 0), L"-pc.mpg");
    EXPECT_EQ(QORDatabase::GetAudioOutputSuffix(0x1, 0), L".mpa");
    EXPECT_EQ(QORDatabase::GetThumbnailSuffix(), L".jpg");
}

TEST_F(DatabaseTest, ServerListsOfServersWhosePrefixMatches)
{
    AddServer("MEDIA_SERVER", "QOR", "QORMediaServer");
    AddServer("MEDIA_SERVER", "OTHER", "OtherMediaServer");
    AddServer("AUDIO_SERVER", "qor", "QORAudioServer");
    AddServer("MEDIA_SERVER", "BASE", "BaseMediaServer");
    WriteFile(dir.file("QORMediaServer/BLD-en_US.xml"),
              "<BuildResourceList><BuildResource sku=\"QOR-10-0001\"/></BuildResourceList>");
    WriteFile(dir.file("OtherMediaServer/BLD-en_US.xml"),
              "<BuildResourceList><BuildResource sku=\"OTHER\"/></BuildResourceList>");
    WriteFile(dir.file("QORAudioServer/BLD-en_US.xml"), // not a media server: not read
              "<BuildResourceList><BuildResource sku=\"AUDIO\"/></BuildResourceList>");
    WriteFile(dir.file("QORAudioServer/AUD-en_US.xml"),
              "<AudioResourceList><AudioResource sku=\"QOR-20-0001\"/></AudioResourceList>");
    WriteFile(dir.file("BaseMediaServer/BLDA-en_US.xml"),
              "<BuildResourceList><BuildResource id=\"X\"><Y/></BuildResource>"
              "</BuildResourceList>");

    // A sku that matches no branding prefix loads nothing and returns false.
    EXPECT_FALSE(QORDatabase::LoadServerLists(L"-10-0001")); // matches nothing, not everything
    // The QOR media server gives its BLD list. The audio server, branded "qor" in another case,
    // gives only its AUD list. The OTHER server is not read.
    EXPECT_TRUE(QORDatabase::LoadServerLists(L"QOR-10-0001"));
    ASSERT_EQ(db().BuildResourceList->GetChildren().size(), 1u);
    EXPECT_EQ(db().BuildResourceList->GetChildren()[0]->GetAttribute(tok::sku)->GetValue(),
              L"QOR-10-0001");
    EXPECT_EQ(db().AudioResourceList->GetChildren().size(), 1u);
    // The BASE server's BLDA list goes into BuildAssemblyList, and its entry keeps its child.
    EXPECT_TRUE(QORDatabase::LoadServerLists(L"BASE"));
    ASSERT_EQ(db().BuildAssemblyList->GetChildren().size(), 1u);
    EXPECT_EQ(db().BuildAssemblyList->GetChildren()[0]->GetChildren().size(), 1u); // whole
}

TEST_F(DatabaseTest, StyleFolderRootsAreStamped)
{
    WriteFile(dir.file("QORMediaServer/QOR-10-0001/Storyboard.xml"),
              "<Storyboard sku=\"QOR-10-0001-STORYBOARD\"/>");
    WriteFile(dir.file("QORMediaServer/QOR-10-0001/BuildRequirements.xml"),
              "<BuildRequirements><ImageRequirements/></BuildRequirements>");
    // A name containing ".." is refused, and a style folder that does not exist loads nothing.
    EXPECT_FALSE(QORDatabase::LoadStyleFolder(L"..\\QORMediaServer"));
    EXPECT_FALSE(QORDatabase::LoadStyleFolder(L"QOR-10-0002"));
    ASSERT_TRUE(QORDatabase::LoadStyleFolder(L"QOR-10-0001"));
    ASSERT_EQ(db().BuildResourceList->GetChildren().size(), 1u);
    const XmlElement *story = db().BuildResourceList->GetChildren()[0].get();
    // The Storyboard becomes a build resource whose sku is taken from its root and whose xlink
    // points to Storyboard.xml.
    EXPECT_EQ(story->GetAttribute(tok::sku)->GetValue(), L"QOR-10-0001-STORYBOARD");
    EXPECT_TRUE(EndsWithNoCase(story->GetAttribute(tok::xlink)->GetValue(), L"Storyboard.xml"));
    // BuildRequirements.xml has no sku of its own, yet it is found under the folder's sku.
    QORBuildRequirements *req = QORDatabase::FindBuildRequirements(L"QOR-10-0001");
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->GetChildren().size(), 1u);
}

TEST_F(DatabaseTest, InstallStyleOfAStyleAlreadyPresent)
{
    WriteFile(dir.file("QORMediaServer/QOR-10-0001/BuildRequirements.xml"),
              "<BuildRequirements sku=\"QOR-10-0001\"/>");
    std::wstring sku;
    // No such cabinet exists: the installed folder answers without unpacking.
    EXPECT_TRUE(QORDatabase::InstallStyle(dir.systemPath() + L"\\Temp\\QOR-10-0001.cab", sku,
                                          true));
    EXPECT_EQ(sku, L"QOR-10-0001");
    // A folder that is there but not whole is no installed style: it is unpacked again (and
    // here there is no cabinet to unpack).
    std::filesystem::create_directories(dir.file("QORMediaServer/QOR-10-0003"));
    EXPECT_FALSE(
        QORDatabase::InstallStyle(dir.systemPath() + L"\\Temp\\QOR-10-0003.cab", sku, false));
    // The failed install raised boxes; clearing them keeps the later checks apart.
    boxes.clear();
    Merge(&QORDatabase::BuildRequirementsList,
          "<BuildRequirementsList><BuildRequirements sku=\"QOR-10-0002\"/>"
          "</BuildRequirementsList>");
    // A style that BuildRequirementsList already knows counts as installed, whatever folder the
    // cabinet name points to.
    EXPECT_TRUE(QORDatabase::InstallStyle(L"C:\\x\\QOR-10-0002.cab", sku, false));
    EXPECT_EQ(sku, L"QOR-10-0002");
    // The stem of "...cab" is "..", which is not a valid sku, so the install fails.
    EXPECT_FALSE(QORDatabase::InstallStyle(L"C:\\x\\...cab", sku, false));
}
