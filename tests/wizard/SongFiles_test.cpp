// The song files of the music library: which skus may name a song folder, the song folders'
// paths, the catalogue's xlink paths, and the audio catalogue service call against the loopback
// stand-in (its fields; a broken, failed or missing answer leaves the old catalogue).

#include "tests/wizard/MusicFixture.h"

#include "framework/net/QORMediaServer.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/ServiceStandIn.h"
#include "wizard/DlgMusicSelection.h"

#include <optional>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

using SongFilesTest = MusicServiceFixture;

} // namespace

// A sku is accepted only as a single plain path component: not empty, not "." or "..", with no
// forward or back slash, drive colon or embedded NUL, and at most 255 characters, so 255 x's pass
// and 256 fail.
TEST(SongSku, OnlyOnePlainPathComponentNamesASongFolder)
{
    const struct
    {
        std::wstring sku;
        bool ok;
    } cases[] = {
        {L"QOR-20-0001", true}, {L"a b_c.1", true},       {L"", false},
        {L".", false},          {L"..", false},            {L"../x", false},
        {L"a/b", false},        {L"a\\b", false},          {L"C:", false},
        {std::wstring(L"a\0b", 3), false}, {std::wstring(255, L'x'), true},
        {std::wstring(256, L'x'), false},
    };
    // The sku is printed as UTF-8 so that a failing case shows which entry of the table broke.
    for (const auto &c : cases)
        EXPECT_EQ(DlgMusicSelection::IsSongSku(c.sku), c.ok) << ToUtf8(c.sku);
}

// Everything after the last backslash is replaced by xlink.xml; a trailing backslash yields
// "a\xlink.xml", and an address with no backslash at all, such as a plain URL with forward
// slashes, yields an empty string.
TEST(SongSku, TheXlinkAddressReplacesTheLastComponent)
{
    EXPECT_EQ(DlgMusicSelection::XlinkAddress(L"url_download_audio\\QOR-20-0001\\src.mp3"),
              L"url_download_audio\\QOR-20-0001\\xlink.xml");
    EXPECT_EQ(DlgMusicSelection::XlinkAddress(L"a\\"), L"a\\xlink.xml");
    EXPECT_EQ(DlgMusicSelection::XlinkAddress(L"http://host/songs/src.mp3"), L"");
}

// A sku that fails the song-sku check gives an empty path rather than a path outside the audio
// folder; "x\..\.." would climb two levels above the folder.
TEST_F(SongFilesTest, SongFoldersLieInTheAudioFolderOfTheServerRoot)
{
    EXPECT_EQ(DlgMusicSelection::SongFilePath(L"QOR-20-0001", L"src.mp3"),
              serverRoot + L"\\QORAudioServer\\QOR-20-0001\\src.mp3");
    EXPECT_EQ(DlgMusicSelection::SongFilePath(L"..", L"src.mp3"), L"");
    EXPECT_EQ(DlgMusicSelection::SongFilePath(L"x\\..\\..", L"src.mp3"), L"");
}

// Only a song document found on disk turns an entry's xlink into a local path; entries without a
// document keep the download address form.
TEST_F(SongFilesTest, XlinkPathsPointAtTheSongDocumentsPresent)
{
    SetCatalogue({{L"QOR-20-0001", L"A", L"", L"", L"", L"", true},
                  {L"QOR-20-0002", L"B", L"", L"", L"", L"", false},
                  {L"QOR-20-0003", L"C", L"", L"", L"", L"", true},
                  {L"..", L"D", L"", L"", L"", L"", true}});
    WriteFile(SongFile("QOR-20-0001", "xlink.xml"), "<Audio/>");
    WriteFile(SongFile("QOR-20-0002", "xlink.xml"), "<Audio/>");
    // This file sits where ".." would lead; the ".." entry must still keep its download address,
    // so the folder lookup has to reject that sku before checking for the file.
    WriteFile(dir.path() / "Server" / "xlink.xml", "<Audio/>"); // what ".." would name
    DlgMusicSelection::SetXlinkPaths();

    auto xlink = [this](const wchar_t *sku) -> std::wstring {
        XmlElement *entry = db().AudioResourceList->Find(sku, int(tok::sku));
        const XmlAttribute *a = entry ? entry->GetAttribute(int(tok::xlink)) : nullptr;
        return a ? a->GetValue() : L"<none>";
    };
    EXPECT_EQ(xlink(L"QOR-20-0001"), serverRoot + L"\\QORAudioServer\\QOR-20-0001\\xlink.xml");
    EXPECT_EQ(xlink(L"QOR-20-0002"), L"<none>"); // no attribute: left alone
    EXPECT_EQ(xlink(L"QOR-20-0003"), L"url_download_audio\\QOR-20-0003\\xlink.xml");
    EXPECT_EQ(xlink(L".."), L"url_download_audio\\..\\xlink.xml");
}

// The form must hold exactly username, password and locale, and the password's space and ampersand
// must arrive unchanged. The whole old file is replaced and no message box is shown.
TEST_F(SongFilesTest, TheCatalogueCallPostsTheAccountAndReplacesTheCatalogue)
{
    AddRecord(L"HttpServerResource", L"AudioResourceServer", L"url_audio_resources",
              "/catalogue/audio");
    const fs::path catalogue = dir.path() / "Server" / "QORAudioServer" / "AUD-en_US.xml";
    WriteFile(catalogue, "old");
    standIn.SetReply("POST", "/catalogue/audio", {200, kCatalogue, "application/xml"});
    DownloadAudioCatalogue();

    ASSERT_EQ(standIn.RequestCount(), 1u);
    const RecordedRequest request = standIn.LastRequest();
    EXPECT_EQ(request.form.at("username"), "demo");
    EXPECT_EQ(request.form.at("password"), "pa ss&word");
    EXPECT_EQ(request.form.at("locale"), "en_US");
    EXPECT_EQ(request.form.size(), 3u);
    EXPECT_EQ(ReadFile(catalogue), kCatalogue);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(SongFilesTest, ABrokenOrFailedCatalogueAnswerLeavesTheOldCatalogue)
{
    AddRecord(L"HttpServerResource", L"AudioResourceServer", L"url_audio_resources",
              "/catalogue/audio");
    const fs::path catalogue = dir.path() / "Server" / "QORAudioServer" / "AUD-en_US.xml";
    WriteFile(catalogue, kCatalogue);
    // These are a truncated document, a body that is not XML, a 500 status carrying valid XML, and
    // a whole catalogue wrapped in its own DTD.
    const ScriptedReply replies[] = {
        {200, "<AudioResourceList><AudioRes", "application/xml"},
        {200, "Service down for maintenance", "text/plain"},
        {500, "<AudioResourceList/>", "application/xml"},
        // A whole catalogue, but with a DTD of its own, which no service's answer carries.
        {200, WithDtdOfItsOwn(kCatalogue), "application/xml"},
    };
    for (const ScriptedReply &reply : replies) {
        standIn.SetReply("POST", "/catalogue/audio", reply);
        DownloadAudioCatalogue();
        EXPECT_EQ(ReadFile(catalogue), kCatalogue) << reply.body;
    }
    // With the server stopped the connection fails, which is one more failure case, and it runs
    // after the scripted replies.
    standIn.Stop(); // no connection
    DownloadAudioCatalogue();
    EXPECT_EQ(ReadFile(catalogue), kCatalogue);
    // Nothing left beside it either.
    size_t files = 0;
    // Counting regular files in the folder catches any temporary or partial file the failed
    // downloads might leave beside the catalogue.
    for (const auto &entry : fs::directory_iterator(catalogue.parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The catalogue is held to what a service's answer may be, whatever its answer says of its
// size: an answer without a length that runs past the bound, one that announces more, one that
// never ends, a small one whose entities would make gigabytes of it, and a disk that fills as it
// is written each leave the old catalogue whole and nothing beside it (the catalogue call shows
// no message of its own).
TEST_F(SongFilesTest, ACatalogueAnswerIsHeldToItsBoundAndLeavesTheOldOneWhole)
{
    constexpr std::size_t kLimit = 64 * 1024;
    // The bound is set for this test only and put back to 0 at the end, so later tests do not run
    // under it.
    SetServiceAnswerLimit(kLimit);
    const fs::path catalogue = dir.path() / "Server" / "QORAudioServer" / "AUD-en_US.xml";
    WriteFile(catalogue, kCatalogue);
    // This server sends headers with no length and then up to 4 GiB of spaces (65536 pieces of 64
    // KiB), stopping only when a send fails, which happens once the client drops the connection.
    RawServer endless([](int socket, const std::string &) {
        if (!RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                                        "Connection: close\r\n\r\n<AudioResourceList>"))
            return;
        const std::string piece(64 * 1024, ' ');
        for (int i = 0; i < 64 * 1024 && RawServer::SendAll(socket, piece); ++i) {
        }
    });
    ASSERT_TRUE(endless.Start());
    // The body is 19 + 65536 + 20 = 65575 bytes, which is 39 bytes past the bound even though it
    // is well-formed.
    const std::string large = "<AudioResourceList>" + std::string(kLimit, ' ') +
                              "</AudioResourceList>";
    struct Case
    {
        std::string name;
        ScriptedReply reply;
        bool endless = false;
        rlim_t diskRoom = 0; // > 0: the disk takes no file larger than this
    };
    std::vector<Case> cases;
    ScriptedReply noLength{200, large, "application/xml"};
    // A chunked body carries no Content-Length, so the bound has to be enforced while the bytes
    // are read.
    noLength.chunked = true;
    cases.push_back({"no length, past the bound", noLength});
    cases.push_back({"a length past the bound", {200, large, "application/xml"}});
    cases.push_back({"an endless answer", {}, true});
    // Only the documents that carry a DTD are used here; these are the ones whose entities would
    // expand.
    for (const ExpandingDocument &document : ExpandingDocuments(64, 4096, kLimit))
        if (document.hasDtd)
            cases.push_back({"expanding: " + document.name, {200, document.bytes, "application/xml"}});
    // The body is at least 8 KiB, so a disk that takes at most 4 KiB per file fails partway
    // through the write.
    ScriptedReply whole{200, std::string(kCatalogue) + std::string(8 * 1024, ' '),
                        "application/xml"};
    cases.push_back({"a disk that fills", whole, false, 4 * 1024});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier records for this id are removed before each case, so the call finds only the
        // record this case adds.
        std::erase_if(MediaServerList, [](const std::unique_ptr<QORMediaServer> &record) {
            return record->id == L"AudioResourceServer";
        });
        if (c.endless) {
            XmlElement list(L"ServerResourceList");
            list.AppendChild(Resource(L"HttpServerResource",
                                      {{L"id", L"AudioResourceServer"},
                                       {L"xmlToken", L"url_audio_resources"},
                                       {L"envReplacement", Wide(endless.Url("/catalogue/audio"))},
                                       {L"userName", L"demo"},
                                       {L"userPassword", L"pa ss&word"}}));
            CreateMediaServers(&list);
        } else {
            AddRecord(L"HttpServerResource", L"AudioResourceServer", L"url_audio_resources",
                      "/catalogue/audio");
            standIn.SetReply("POST", "/catalogue/audio", c.reply);
        }
        {
            // The file size limit exists only inside this block, so the reads and the directory
            // listing that follow are not constrained by it.
            std::optional<FileSizeLimit> full;
            if (c.diskRoom)
                full.emplace(c.diskRoom);
            DownloadAudioCatalogue();
        }
        EXPECT_EQ(ReadFile(catalogue), kCatalogue);
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(catalogue.parent_path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 1u);
        EXPECT_TRUE(boxes.boxes().empty());
    }
    SetServiceAnswerLimit(0);
}

TEST_F(SongFilesTest, WithoutItsRecordTheCatalogueCallDoesNothing)
{
    DownloadAudioCatalogue();
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

ZENOLO_TOOLKIT_TEST_MAIN()
