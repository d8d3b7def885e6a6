/*
 * Tests how InstallManager builds the catalogue files of each server folder named in an entity
 * table: the audio text and XML lists, the build catalogues BLD, BLDR and BLDA, the merge a base
 * server takes from its Styles folder, and the item-removal helpers. The fixture points both the
 * server and host root settings at a "server" folder inside a fresh temporary directory. Each test
 * writes the XML files it needs there, runs one Create call and reads the catalogue back as text.
 * Checks match exact substrings, so they depend on the writer's "name = \"value\"" spacing and its
 * CRLF line ends.
 */
#include "framework/install/InstallManager.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// Searching again from at + 1 counts overlapping matches, so "aa" occurs twice in "aaa". An empty
// what matches at every position, giving text.size() + 1.
size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class CataloguesTest : public ::testing::Test
{
protected:
    // Path roots are reset here and again in TearDown, so no test starts or ends with roots left
    // over from another. Both settings name one folder, so server and host paths resolve to the
    // same files.
    void SetUp() override
    {
        ResetPathRoots();
        server = dir.systemPath() + L"\\server";
        SetSetting(Setting::ServerRoot, server);
        SetSetting(Setting::HostRoot, server);
    }
    void TearDown() override { ResetPathRoots(); }
    // The relative path is taken under dir.path()/"server", which is the same folder that SetUp
    // gave the settings through systemPath().
    void Write(const std::string &relative, const std::string &text)
    {
        test::WriteFile(dir.path() / "server" / relative, text);
    }
    std::string Read(const std::string &relative)
    {
        return test::ReadFile(dir.path() / "server" / relative);
    }

    test::TempDir dir;
    std::wstring server;
    MessageBoxRecorder boxes;
};

// Four songs are catalogued: song1, song2, Song3 and song4. The lower-case audio element and the
// Soundtrack element, whose label is used as the title, are both read. The extra files in song4
// add no track. "jazz" and "Jazz" fall into one genre group, and the groups come out Blues and
// then Jazz. Song3 has no genre, so it goes under "No Genre", and with no artist it reads "<no
// artist>".
TEST_F(CataloguesTest, AudioCatalogueAndTrackList)
{
    Write("QORAudioServer/entities.dtd", "");
    Write("QORAudioServer/song1/xlink.xml",
          "<Audio title=\"Blue\" sku=\"S1\" artist=\"Ann\" genre=\"jazz\" type=\"Instrumental\" "
          "sample=\"sample.mp3\"/>");
    Write("QORAudioServer/song2/xlink.xml",
          "<Soundtrack label=\"Red\" sku=\"S2\" genre=\"Jazz\" artist=\"Bob\"/>");
    Write("QORAudioServer/Song3/xlink.xml", "<Audio title=\"Green\" sku=\"S3\"/>");
    Write("QORAudioServer/song4/xlink.xml",
          "<audio title=\"Amber\" sku=\"S4\" genre=\"Blues\" artist=\"Cy\"/>");
    Write("QORAudioServer/song4/notes.txt", "not a song");
    Write("QORAudioServer/song4/cover.xml", "<Image src=\"cover.jpg\"/>");
    // Not catalogued: a song directly in the audio folder, and one behind a linked folder.
    Write("QORAudioServer/loose.xml", "<Audio title=\"Loose\" sku=\"S9\"/>");
    test::WriteFile(dir.path() / "elsewhere" / "song" / "xlink.xml",
                    "<Audio title=\"Far\" sku=\"S8\"/>");
    fs::create_directory_symlink(dir.path() / "elsewhere",
                                 dir.path() / "server" / "QORAudioServer" / "linked");

    const std::vector<EntitySetRow> table = {{L"QOR", L"QORAudioServer", L"qor_audio_server", 0}};
    InstallManager manager(&table, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateAudioConfiguration();
    EXPECT_FALSE(manager.failed()) << ToUtf8(manager.failures());

    const std::string text = Read("QORAudioServer/AUD-en_US.txt");
    const std::string folder = ToUtf8(server) + "\\QORAudioServer";
    EXPECT_EQ(text, "Music Files for QOR\r\n\tLocation: " + folder +
                        "\r\n\tTotal files: 4\r\n"
                        "\r\nGenre #1: Blues"
                        "\r\n\tTrack #1: 'Amber' by Cy."
                        "\r\nGenre #2: Jazz"
                        "\r\n\tTrack #1: 'Red' by Bob."
                        "\r\n\tTrack #2: 'Blue' by Ann."
                        "\r\nNo Genre:"
                        "\r\n\tTrack #1: 'Green' by <no artist>.");

    // The XML copy leaves out the artist. It builds each xlink from the qor_localserver path, not
    // the disk path. The category keeps the song's own spelling, "jazz", and theme is written
    // empty for the three songs that have no type.
    const std::string xml = Read("QORAudioServer/AUD-en_US.xml");
    EXPECT_NE(xml.find("<!DOCTYPE AudioResourceList SYSTEM \"entities.dtd\">"), std::string::npos);
    EXPECT_EQ(Count(xml, "<AudioResource\r\n"), 4u);
    EXPECT_EQ(xml.find("artist"), std::string::npos);
    EXPECT_EQ(xml.find("Loose"), std::string::npos);
    EXPECT_EQ(xml.find("Far"), std::string::npos);
    // Catalogue order is category order; the song element's attributes as read.
    const size_t amber = xml.find("label = \"Amber\"");
    const size_t red = xml.find("label = \"Red\"");
    const size_t blue = xml.find("label = \"Blue\"");
    const size_t green = xml.find("label = \"Green\"");
    ASSERT_NE(green, std::string::npos);
    // XML order matches the text list: genre by genre, with Green last as the only song with no
    // genre.
    EXPECT_TRUE(amber < red && red < blue && blue < green);
    EXPECT_NE(xml.find("xlink = \"//qor_localserver\\QORAudioServer\\song1\\xlink.xml\""),
              std::string::npos);
    EXPECT_NE(xml.find("category = \"jazz\""), std::string::npos);
    EXPECT_NE(xml.find("theme = \"Instrumental\""), std::string::npos);
    EXPECT_EQ(Count(xml, "theme = \"\""), 3u);
}

// The build catalogue reads Sample, Storyboard and BuildRequirements files from the media folder.
// It skips the FlippingBook layout and anything under a hidden folder. Requirements also get their
// own BLDR list, and assemblies from every folder get the BLDA list.
TEST_F(CataloguesTest, BuildCataloguesOfAMediaFolder)
{
    Write("QORMediaServer/entities.dtd", "");
    Write("QORMediaServer/QOR-10-0001/Sample.xml",
          "<Sample tier=\"SAMPLE\" sku=\"QOR-10-0001-SAMPLE\" label=\"Sample\" "
          "thumbnail=\"t.png\"/>");
    Write("QORMediaServer/QOR-10-0001/Storyboard.xml", "<Storyboard label=\"Board\"/>");
    Write("QORMediaServer/QOR-10-0001/Layout.xml", "<FlippingBook label=\"Book\"/>");
    Write("QORMediaServer/QOR-10-0001/BuildRequirements.xml",
          "<BuildRequirements sku=\"QOR-10-0001\" label=\"Needs\" sample=\"QOR-10-0001-SAMPLE\"/>");
    Write("QORMediaServer/QOR-50-0002/BuildAssembly.xml",
          "<BuildAssembly id=\"B\" xmlns=\"urn:x\"><Item use=\"fulfillment\"/><Item "
          "use=\"presentation\"/></BuildAssembly>");
    Write("QORMediaServer/QOR-50-0001/BuildAssembly.xml", "<BuildAssembly id=\"A\"/>");
    Write("QORMediaServer/QOR-50-0001/.hidden/Sample.xml", "<Sample label=\"Hidden\"/>");

    const std::vector<EntitySetRow> table = {{L"QOR", L"QORMediaServer", L"qor_media_server", 0}};
    InstallManager manager(&table, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateBuildConfiguration();
    EXPECT_FALSE(manager.failed()) << ToUtf8(manager.failures());

    const std::string bld = Read("QORMediaServer/BLD-en_US.xml");
    EXPECT_EQ(Count(bld, "<BuildResource\r\n"), 2u);
    EXPECT_EQ(bld.find("Book"), std::string::npos);
    EXPECT_EQ(bld.find("Hidden"), std::string::npos);
    EXPECT_NE(bld.find("sku = \"QOR-10-0001-SAMPLE\""), std::string::npos);
    EXPECT_NE(bld.find("sku = \"QOR-10-0001\""), std::string::npos); // from the folder's name
    EXPECT_NE(
        bld.find("xlink = \"//qor_localserver\\QORMediaServer\\QOR-10-0001\\Storyboard.xml\""),
        std::string::npos);

    // Only the single BuildRequirements.xml feeds this list, and its sample attribute is copied
    // through unchanged.
    const std::string bldr = Read("QORMediaServer/BLDR-en_US.xml");
    EXPECT_EQ(Count(bldr, "<BuildRequirements\r\n"), 1u);
    EXPECT_NE(bldr.find("sample = \"QOR-10-0001-SAMPLE\""), std::string::npos);

    const std::string blda = Read("QORMediaServer/BLDA-en_US.xml");
    const size_t a = blda.find("id = \"A\"");
    const size_t b = blda.find("id = \"B\"");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);                                        // ordered by id
    EXPECT_EQ(blda.find("urn:x"), std::string::npos);       // its own namespace attributes removed
    EXPECT_NE(blda.find("fulfillment"), std::string::npos); // options 0 keep every item

    // A run that finds no assembly any more leaves no assembly catalogue behind.
    fs::remove_all(dir.path() / "server" / "QORMediaServer" / "QOR-50-0001");
    fs::remove_all(dir.path() / "server" / "QORMediaServer" / "QOR-50-0002");
    // A second manager over the same table, run once both assembly folders are gone, shows that a
    // stale BLDA file is deleted while BLD is still written.
    InstallManager again(&table, InstallManager::CopyClientFromInstallSet, 0);
    again.CreateBuildConfiguration();
    EXPECT_FALSE(fs::exists(dir.path() / "server" / "QORMediaServer" / "BLDA-en_US.xml"));
    EXPECT_TRUE(fs::exists(dir.path() / "server" / "QORMediaServer" / "BLD-en_US.xml"));
}

// For a base server the catalogue is merged from the file Styles/BLD-en_US.xml instead of from a
// scan of the XML files in Styles, so the Sample there is never read. Its nested ImageResourceList
// is flattened so that only the ImageResource entries remain. The FileResource and the
// VideoResource are dropped.
TEST_F(CataloguesTest, BaseServersMergeTheStylesOwnCatalogues)
{
    Write("BaseMediaServer/entities.dtd", "");
    Write(
        "BaseMediaServer/Styles/BLD-en_US.xml",
        "<BuildResourceList>"
        "<BuildResource sku=\"BASE-1\"/>"
        "<ImageResourceList><ImageResource id=\"IMG\"/><FileResource id=\"F\"/></ImageResourceList>"
        "<VideoResource id=\"V\"/>"
        "</BuildResourceList>");
    Write("BaseMediaServer/Styles/Sample.xml", "<Sample sku=\"NOT-READ\"/>");
    const std::vector<EntitySetRow> table = {
        {L"Base", L"BaseMediaServer", L"base_media_server", 0}};
    InstallManager manager(&table, InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateBuildConfiguration();
    const std::string bld = Read("BaseMediaServer/BLD-en_US.xml");
    EXPECT_NE(bld.find("sku = \"BASE-1\""), std::string::npos);
    EXPECT_NE(bld.find("<ImageResource\r\n"), std::string::npos);
    EXPECT_EQ(bld.find("FileResource"), std::string::npos);
    EXPECT_EQ(bld.find("VideoResource"), std::string::npos);
    EXPECT_EQ(bld.find("NOT-READ"), std::string::npos);
}

// Removal compares the use value by exact case: both "fulfillment" items go, "presentation" goes
// on the second call, and "Fulfillment" is the one child left.
TEST(CatalogueHelpersTest, ItemsOfAUseAreRemovedExactly)
{
    XmlElement assembly(L"BuildAssembly");
    for (const wchar_t *use : {L"fulfillment", L"presentation", L"Fulfillment", L"fulfillment"})
        assembly.AddChild(L"Item")->AddAttribute(tok::use, use);
    InstallManager::RemoveFulfillmentItems(&assembly);
    ASSERT_EQ(assembly.GetChildren().size(), 2u);
    InstallManager::RemovePresentationItems(&assembly);
    ASSERT_EQ(assembly.GetChildren().size(), 1u);
    EXPECT_EQ(assembly.GetChildren()[0]->GetAttribute(tok::use)->GetValue(), L"Fulfillment");
    InstallManager::FlattenResourceList(&assembly, nullptr); // a missing list is nothing to do
}

} // namespace
