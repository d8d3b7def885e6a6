// The sample and song downloads of the music library through the system's own server records
// against the loopback stand-in: present files are not fetched again, a song comes with its song
// document, Retry tries again, and a 404, a cut connection or no server leave nothing under the
// final name.

#include "tests/wizard/MusicFixture.h"

#include "framework/net/QORMediaServer.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "wizard/DlgMusicSelection.h"

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

using SongDownloadsTest = MusicServiceFixture;

} // namespace

TEST_F(SongDownloadsTest, ASampleIsFetchedOnlyWhenItIsMissing)
{
    ServeSongs();
    SetServedCatalogue();
    Serve("QOR-20-0001", "sample.mp3", DemoSound("QOR-20-0001"));
    DlgMusicSelection popup;
    EXPECT_TRUE(popup.EnsureSample(L"QOR-20-0001"));
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0001", "sample.mp3")), DemoSound("QOR-20-0001"));
    EXPECT_EQ(RequestsTo("/songs/QOR-20-0001/sample.mp3"), 1u);

    EXPECT_TRUE(popup.EnsureSample(L"QOR-20-0001"));
    EXPECT_EQ(RequestsTo("/songs/QOR-20-0001/sample.mp3"), 1u); // present: no download

    // An unknown sku fetches nothing.
    EXPECT_FALSE(popup.EnsureSample(L"QOR-20-0099"));
    EXPECT_FALSE(popup.EnsureSample(L".."));
    EXPECT_EQ(standIn.RequestCount(), 1u);
    EXPECT_EQ(retries, 0);
}

TEST_F(SongDownloadsTest, ASongComesWithItsSongDocument)
{
    ServeSongs();
    SetServedCatalogue();
    Serve("QOR-20-0002", "src.mp3", DemoSound("QOR-20-0002", "src.mp3"));
    Serve("QOR-20-0002", "xlink.xml", "<Audio sku=\"QOR-20-0002\" src=\"src.mp3\"/>");
    DlgMusicSelection popup;
    EXPECT_TRUE(popup.EnsureSong(L"QOR-20-0002"));
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0002", "src.mp3")), DemoSound("QOR-20-0002", "src.mp3"));
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0002", "xlink.xml")),
              "<Audio sku=\"QOR-20-0002\" src=\"src.mp3\"/>");
    EXPECT_TRUE(popup.EnsureSong(L"QOR-20-0002"));
    EXPECT_EQ(RequestsTo("/songs/QOR-20-0002/src.mp3"), 1u);
}

TEST_F(SongDownloadsTest, ASongAddressWithoutBackslashGetsNoSongDocument)
{
    // The address is a key of its own that names the whole file.
    AddRecord(L"HttpServerResource", L"OneSong", L"url_one_song", "/songs/QOR-20-0003/src.mp3");
    SetCatalogue({{L"QOR-20-0003", L"C", L"", L"", L"url_one_song", L"", true}});
    Serve("QOR-20-0003", "src.mp3", DemoSound("QOR-20-0003"));
    DlgMusicSelection popup;
    EXPECT_TRUE(popup.EnsureSong(L"QOR-20-0003"));
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0003", "src.mp3")), DemoSound("QOR-20-0003"));
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0003", "xlink.xml")));
    EXPECT_EQ(standIn.RequestCount(), 1u);
}

TEST_F(SongDownloadsTest, AMissingOrCutDownloadLeavesNothingUnderTheFinalName)
{
    ServeSongs();
    SetServedCatalogue();
    DlgMusicSelection popup;
    // 404: the stand-in has no such file.
    EXPECT_FALSE(popup.EnsureSong(L"QOR-20-0001"));
    ExpectNothing("QOR-20-0001", "src.mp3");
    ExpectNothing("QOR-20-0001", "xlink.xml");
    EXPECT_EQ(retries, 1); // the failure offered Retry, which was declined

    // The connection is cut after half the announced body.
    ScriptedReply cut{200, std::string(40000, 'C'), "audio/mpeg"};
    cut.truncateAfter = 20000;
    standIn.SetReply("GET", "/songs/QOR-20-0002/sample.mp3", cut);
    EXPECT_FALSE(popup.EnsureSample(L"QOR-20-0002"));
    ExpectNothing("QOR-20-0002", "sample.mp3");
    EXPECT_EQ(retries, 2);

    // No server at all.
    standIn.Stop();
    EXPECT_FALSE(popup.EnsureSample(L"QOR-20-0003"));
    ExpectNothing("QOR-20-0003", "sample.mp3");
    EXPECT_EQ(retries, 3);
}

TEST_F(SongDownloadsTest, RetryTriesTheDownloadAgain)
{
    ServeSongs();
    SetServedCatalogue();
    standIn.QueueReply("GET", "/songs/QOR-20-0001/sample.mp3", {503, "busy", "text/plain"});
    Serve("QOR-20-0001", "sample.mp3", DemoSound("QOR-20-0002"));
    DlgMusicSelection::SetRetryQuestion([this](WindowHandle, std::wstring_view) {
        return ++retries == 1;
    });
    DlgMusicSelection popup;
    EXPECT_TRUE(popup.EnsureSample(L"QOR-20-0001"));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0001", "sample.mp3")), DemoSound("QOR-20-0002"));
}

ZENOLO_TOOLKIT_TEST_MAIN()
