// The download services of the demo installation through the system's own server records: the
// audio catalogue whose addresses resolve to the song service, song files fetched as the music
// popup fetches them, and style cabinets packed from the demo's style folders.

#include "tests/tools/DemoServicesFixture.h"

#include "framework/app/Settings.h"
#include "platform/base/Process.h"
#include "tools/demo-services/MediaService.h"

#include <algorithm>

using namespace zenolo;
using namespace zenolo::test;
using services::Attribute;
using services::ChildElements;
using services::ParseXml;

namespace fs = std::filesystem;

namespace {

class MediaServiceTest : public DemoServicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesTest::SetUp());
        // The Temp folder has to exist before any download, because a style fetched with no
        // destination is expected to land in client/Temp.
        fs::create_directories(dir.path() / "client" / "Temp");
        // The client root is a shared setting, so TearDown clears it again and a later test does
        // not inherit this test's folder.
        SetSetting(Setting::ClientRoot, SystemPath(dir.path() / "client"));
        catalogue =
            Record(L"AudioResourceServer", L"url_audio_resources", services::kAudioCataloguePath);
        songs = Record(L"AudioDownloadServer", L"url_download_audio", "/songs");
        styles = Record(L"StyleDownloadServer", L"url_download_storyboard", services::kStylePath);
        // Record returns whatever FindMediaServer finds, which may be null, so all three records
        // are checked before any test uses them.
        ASSERT_TRUE(catalogue && songs && styles);
    }
    void TearDown() override
    {
        DemoServicesTest::TearDown();
        SetSetting(Setting::ClientRoot, L"");
    }

    // Downloads through a short-lived record, as the download popup does.
    std::uint64_t Download(const std::wstring &path, const std::wstring &destination = {})
    {
        // The caller record is built on the stack from a bare "WebParameters" resource and lives
        // only for this one call. The size cap is 64 × 1024 × 1024 = 67,108,864 bytes, and the
        // tests treat a returned count of zero as a failed download.
        auto element = Resource(L"WebParameters", {{L"id", L"WebSite"}});
        QORMediaServer caller(element.get());
        return caller.DownloadFile(path, nullptr, 64u * 1024 * 1024, destination);
    }

    // Each subfolder here is one song, named by its sku and holding its xlink.xml and audio files.
    fs::path Songs() const { return SourceDir() / "demo" / "QORAudioServer"; }

    QORMediaServer *catalogue = nullptr;
    QORMediaServer *songs = nullptr;
    QORMediaServer *styles = nullptr;
};

} // namespace

TEST_F(MediaServiceTest, TheCatalogueListsEverySongWithAddressesOfTheSongService)
{
    std::string answer;
    auto fields = Account();
    fields.emplace_back(L"locale", L"en_US");
    ASSERT_EQ(Post(catalogue, fields, answer), S_OK) << answer;
    auto root = ParseXml(answer);
    ASSERT_TRUE(root) << answer;
    EXPECT_EQ(services::ElementName(*root), "AudioResourceList");
    const auto entries = ChildElements(*root, "AudioResource");
    // Only directories are counted, so loose files in the song folder do not add to the expected
    // number of entries.
    size_t folders = 0;
    for (const auto &entry : fs::directory_iterator(Songs()))
        folders += entry.is_directory();
    ASSERT_EQ(entries.size(), folders);
    // Requiring at least one entry keeps the test from passing on an empty folder, where both
    // counts would be 0.
    ASSERT_GE(entries.size(), 1u);

    std::vector<std::string> categories;
    for (const auto *entry : entries) {
        const std::string sku = Attribute(*entry, "sku");
        // Each entry's sku names its song folder, and that folder's xlink.xml supplies the title,
        // artist and genre the entry must repeat.
        auto song = services::ParseXmlFile((Songs() / sku / "xlink.xml").string());
        ASSERT_TRUE(song) << sku;
        EXPECT_EQ(Attribute(*entry, "label"), Attribute(*song, "title"));
        EXPECT_EQ(Attribute(*entry, "artist"), Attribute(*song, "artist"));
        EXPECT_EQ(Attribute(*entry, "category"), Attribute(*song, "genre"));
        // For example, the sku QOR-20-0001 must give the address
        // url_download_audio\QOR-20-0001\src.mp3, with backslashes, which the song record
        // resolves.
        EXPECT_EQ(Attribute(*entry, "src"), "url_download_audio\\" + sku + "\\src.mp3");
        EXPECT_EQ(Attribute(*entry, "sample"), "url_download_audio\\" + sku + "\\sample.mp3");
        categories.push_back(Attribute(*entry, "category"));
    }
    // The categories must come back in sorted order; equal neighbours pass, since is_sorted is not
    // strict.
    EXPECT_TRUE(std::is_sorted(categories.begin(), categories.end()));
}

TEST_F(MediaServiceTest, SongFilesDownloadAsTheMusicPopupFetchesThem)
{
    for (const char *file : {"src.mp3", "sample.mp3", "xlink.xml"}) {
        const fs::path target = dir.path() / "song" / file;
        const std::wstring address = L"url_download_audio\\QOR-20-0002\\" + FromUtf8(file);
        EXPECT_GT(Download(address, SystemPath(target)), 0u) << file;
        // Each downloaded copy must match the demo's own file byte for byte.
        EXPECT_EQ(ReadFile(target), ReadFile(Songs() / "QOR-20-0002" / file)) << file;
    }
    // Nothing but the three files of a song folder is served.
    for (const wchar_t *path :
         {L"/songs/QOR-20-0001/other.mp3", L"/songs/QOR-20-0001",
          L"/songs/QOR-20-0001/../../DemoServices/Services.xml",
          L"/songs/..%2FDemoServices/Services.xml", L"/songs/QOR-99-0009/src.mp3"}) {
        std::string answer;
        EXPECT_EQ(Send(songs, "GET", path, {}, "", answer), 404) << ToUtf8(path);
        // A 404 status alone is not enough: the body must not contain "Account" either, so a file
        // served under the wrong status still fails.
        EXPECT_EQ(answer.find("Account"), std::string::npos);
    }
}

TEST_F(MediaServiceTest, AStyleDownloadsAsACabinetOfItsFolders)
{
    // The cabinet tool is needed twice here: by the services to pack the style, and by this test
    // to list what was packed.
    ASSERT_TRUE(fs::exists(settings.cabinetTool)) << settings.cabinetTool;
    // The answer names the file; it lands in the work folder as the style download expects.
    const std::uint64_t bytes = Download(L"url_download_storyboard?sku=QOR-50-0001");
    ASSERT_GT(bytes, 0u);
    const fs::path cabinet = dir.path() / "client" / "Temp" / "QOR-50-0001.cab";
    ASSERT_TRUE(fs::exists(cabinet));
    // "MSCF" is the signature that opens a cabinet file.
    EXPECT_EQ(ReadFile(cabinet).substr(0, 4), "MSCF");

    ProcessOptions list;
    list.program = FromUtf8(settings.cabinetTool.string());
    // The "L" command lists the cabinet's entries, and the listing is written to list.txt for the
    // checks below.
    list.arguments = {L"L", FromUtf8(cabinet.string())};
    list.stdoutFile = FromUtf8((dir.path() / "list.txt").string());
    ASSERT_EQ(RunProcess(list), 0);
    const std::string names = ReadFile(dir.path() / "list.txt");
    // The style's own folder and the folder of the product it uses, QOR-10-0001, are both packed
    // under QORMediaServer.
    for (const char *name : {"QORMediaServer\\QOR-50-0001\\BuildRequirements.xml",
                             "QORMediaServer\\QOR-50-0001\\BuildAssembly.xml",
                             "QORMediaServer\\QOR-10-0001\\Storyboard.xml",
                             "QORMediaServer\\QOR-10-0001\\Media\\Background.png"})
        EXPECT_NE(names.find(name), std::string::npos) << name << "\n" << names;

    std::string answer;
    // An unknown sku is answered 404 with this exact text; a sku holding an encoded "../" and a
    // request with no sku are both 400.
    EXPECT_EQ(Send(styles, "GET", L"/style?sku=QOR-50-9999", {}, "", answer), 404);
    EXPECT_EQ(answer, "There is no style QOR-50-9999.");
    EXPECT_EQ(Send(styles, "GET", L"/style?sku=..%2FBin", {}, "", answer), 400);
    EXPECT_EQ(Send(styles, "GET", L"/style", {}, "", answer), 400);
}

TEST_F(MediaServiceTest, AStyleOfferedForDownloadOnlyComesWithItsOwnProducts)
{
    ASSERT_TRUE(fs::exists(settings.cabinetTool)) << settings.cabinetTool;
    // Not installed: the services take it from their own folder of offered styles.
    ASSERT_FALSE(fs::exists(settings.serverRoot / "QORMediaServer" / "QOR-50-0002"));
    // This download is given a destination, so the cabinet's name comes from the test rather than
    // from the answer.
    const fs::path cabinet = dir.path() / "QOR-50-0002.cab";
    ASSERT_GT(Download(L"url_download_storyboard?sku=QOR-50-0002", SystemPath(cabinet)), 0u);

    ProcessOptions list;
    list.program = FromUtf8(settings.cabinetTool.string());
    list.arguments = {L"L", FromUtf8(cabinet.string())};
    list.stdoutFile = FromUtf8((dir.path() / "list.txt").string());
    ASSERT_EQ(RunProcess(list), 0);
    const std::string names = ReadFile(dir.path() / "list.txt");
    for (const char *name : {"QORMediaServer\\QOR-50-0002\\BuildRequirements.xml",
                             "QORMediaServer\\QOR-50-0002\\BuildAssembly.xml",
                             "QORMediaServer\\QOR-10-0002\\BuildRequirements.xml",
                             "QORMediaServer\\QOR-10-0002\\Storyboard.xml",
                             "QORMediaServer\\QOR-10-0002\\Media\\Background.png"})
        EXPECT_NE(names.find(name), std::string::npos) << name << "\n" << names;
    // The installed products it assembles stay out: the installation has them.
    EXPECT_EQ(names.find("QOR-11-0001"), std::string::npos) << names;
    // This is the reverse of the installed style above, whose cabinet does carry QOR-10-0001.
    EXPECT_EQ(names.find("QOR-10-0001"), std::string::npos) << names;
}
