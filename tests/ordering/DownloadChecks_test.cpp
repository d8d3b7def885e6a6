// A download is what it says it is, and bounded: songs and styles answered with a web page (an
// error page sent as a success), with something that is no sound, with an endless body, with a
// body larger than their bound, and on a full disk keep nothing, leave the file or style in
// place whole and tell the person why in the words of that failure (never those of an earlier
// transfer's).

#include "tests/ordering/OrderingSupport.h"

#include "framework/app/PathRoots.h"
#include "framework/cab/CabinetTool.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "model/QORDatabase.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/Text.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> Listing(const fs::path &root)
{
    std::map<std::string, std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        found[fs::relative(entry.path(), root).generic_string()] =
            entry.is_regular_file() ? test::ReadFile(entry.path()) : "<folder>";
    return found;
}

const std::string kErrorPage = "<!DOCTYPE html>\n<html><head><title>Service unavailable</title>"
                               "</head><body>Service unavailable</body></html>\n";
// The scaled-down bound of the tests.
constexpr std::uint64_t kBound = 256 * 1024;

struct Answer;

class DownloadChecksTest : public StandInFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInFixture::SetUp());
        saved = DlgDownloading::GetBounds();
        DlgDownloading::SetBounds(Scaled());
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        root = dir.path() / "server";
        fs::create_directories(root);
        for (const char *folder : {"QORMediaServer", "BaseMediaServer", "BaseAudioServer"})
            fs::copy(ModelSourceDir() / "demo" / folder, root / folder,
                     fs::copy_options::recursive);
        fs::create_directories(root / "QORAudioServer" / "QOR-20-0001");
        song = root / "QORAudioServer" / "QOR-20-0001" / "src.mp3";
        oldSong = test::ReadFile(ModelSourceDir() / "demo/QORAudioServer/QOR-20-0001/sample.mp3");
        std::ofstream(song, std::ios::binary) << oldSong;
        SetSetting(Setting::ServerRoot, SystemPath(root));
        fs::create_directories(Work());
        PointRecordsAt(standIn.BaseUrl());
    }
    // The song and style records, and only they, at that server.
    void PointRecordsAt(const std::string &base)
    {
        ShutdownMediaServers();
        RecordAt(L"AudioDownloadServer", L"url_download_audio", base + "/songs");
        RecordAt(L"StyleDownloadServer", L"url_download_storyboard", base + "/style");
    }
    void TearDown() override
    {
        DlgDownloading::SetBounds(saved);
        raw.reset();
        StandInFixture::TearDown();
    }

    fs::path Work() const { return dir.path() / "Client" / "Temp"; }
    static DownloadBounds Scaled()
    {
        DownloadBounds bounds;
        bounds.style = bounds.sound = bounds.document = bounds.other = kBound;
        return bounds;
    }

    std::unique_ptr<DlgDownloading> Popup()
    {
        auto popup = std::make_unique<DlgDownloading>();
        EXPECT_TRUE(popup->Layout(MainWindow().handle(), L"DLG_DOWNLOAD_STYLE", L""));
        popup->ShowOverOwner();
        return popup;
    }
    HRESULT DownloadSong(DlgDownloading &popup)
    {
        popup.SetSource(L"url_download_audio\\QOR-20-0001\\src.mp3");
        popup.SetDestination(SystemPath(song));
        popup.SetKey(L"url_download_audio");
        return popup.DownloadFile();
    }
    // The download against one answer, served on the route: run on a fresh popup on a disk with
    // the answer's room, the bounds put back after it, and checked to have sent nothing where the
    // answer must send nothing. The popup, with what the download returned.
    std::unique_ptr<DlgDownloading> DownloadAgainst(
        const Answer &answer, const std::string &route,
        const std::function<HRESULT(DlgDownloading &)> &download, HRESULT &result);
public:
    void Reply(const std::string &route, ScriptedReply reply)
    {
        standIn.SetReply("GET", route, std::move(reply));
    }
    // A server that answers 200 and then sends without end (no length announced); the song
    // and style records point at it.
    void ServeEndlessly()
    {
        raw = std::make_unique<RawServer>([](int socket, const std::string &) {
            if (!RawServer::SendAll(socket,
                                    "HTTP/1.1 200 OK\r\nContent-Type: "
                                    "application/octet-stream\r\nConnection: close\r\n\r\n"))
                return;
            const std::string piece(64 * 1024, '\x5a');
            // Until the client gives up: a bounded download stops long before this ends.
            for (int i = 0; i < 64 * 1024 && RawServer::SendAll(socket, piece); ++i) {
            }
        });
        ASSERT_TRUE(raw->Start());
        PointRecordsAt("http://127.0.0.1:" + std::to_string(raw->Port()));
    }

protected:

    // What the person was told.
    std::wstring Told() const
    {
        std::wstring all;
        for (const std::wstring &text : Reports())
            all += text + L"\n";
        return all;
    }

    DownloadBounds saved;
    fs::path root;
    fs::path song;
    std::string oldSong;
    std::unique_ptr<RawServer> raw;
};

struct Answer
{
    const char *name;
    std::function<void(DownloadChecksTest &, const std::string &route)> serve;
    const wchar_t *told;
    rlim_t diskRoom = 0; // > 0: the disk takes no file larger than this
    bool sendsNothing = false; // no request may reach the service
};

std::vector<Answer> Answers(const wchar_t *webPageWords)
{
    return {
        {"no bound to hold the download to",
         [](DownloadChecksTest &t, const std::string &route) {
             t.Reply(route, ScriptedReply{200, std::string(1000, 'S'), "audio/mpeg"});
             DlgDownloading::SetBounds({0, 0, 0, 0});
         },
         L"The download was not started: nothing says how large the file may be.", 0, true},
        {"an error page sent as a success",
         [](DownloadChecksTest &t, const std::string &route) {
             t.Reply(route, ScriptedReply{200, kErrorPage, "text/html"});
         },
         webPageWords},
        {"an endless body", [](DownloadChecksTest &t, const std::string &) { t.ServeEndlessly(); },
         L"The server sent more than the 262144 bytes this file may have."},
        {"a body larger than its bound",
         [](DownloadChecksTest &t, const std::string &route) {
             ScriptedReply large;
             large.generatedSize = kBound + 1;
             t.Reply(route, large);
         },
         L"The server sent more than the 262144 bytes this file may have."},
        {"a full disk",
         [](DownloadChecksTest &t, const std::string &route) {
             ScriptedReply whole;
             whole.body = test::ReadFile(ModelSourceDir() / "demo/QORAudioServer/QOR-20-0002/sample.mp3");
             whole.contentType = "audio/mpeg";
             t.Reply(route, whole);
         },
         L"There is no room left on the disk for", 16 * 1024},
    };
}

std::unique_ptr<DlgDownloading> DownloadChecksTest::DownloadAgainst(
    const Answer &answer, const std::string &route,
    const std::function<HRESULT(DlgDownloading &)> &download, HRESULT &result)
{
    answer.serve(*this, route);
    standIn.ClearRequests();
    boxes.clear();
    auto popup = Popup();
    {
        std::optional<FileSizeLimit> full;
        if (answer.diskRoom)
            full.emplace(answer.diskRoom);
        result = download(*popup);
    }
    DlgDownloading::SetBounds(Scaled());
    if (answer.sendsNothing)
        EXPECT_EQ(standIn.RequestCount(), 0u);
    return popup;
}

} // namespace

TEST_F(DownloadChecksTest, ASongIsKeptOnlyWhenItIsSoundWithinItsBound)
{
    std::vector<Answer> answers = Answers(L"The server sent a web page instead of the file.");
    answers.push_back({"bytes that are no sound",
                       [](DownloadChecksTest &t, const std::string &route) {
                           t.Reply(route,
                                   ScriptedReply{200, std::string(5000, 'S'), "audio/mpeg"});
                       },
                       L"What the server sent is no sound."});
    // A sound file whose stream opens (a WAVE header naming 16-bit stereo) but holds no sample.
    answers.push_back({"a sound whose stream yields no frame",
                       [](DownloadChecksTest &t, const std::string &route) {
                           const auto le = [](uint32_t v, int bytes) {
                               std::string out;
                               for (int i = 0; i < bytes; ++i)
                                   out += char((v >> (8 * i)) & 0xFF);
                               return out;
                           };
                           const std::string wave = "RIFF" + le(36, 4) + "WAVEfmt " + le(16, 4) +
                                                    le(1, 2) + le(2, 2) + le(44100, 4) +
                                                    le(44100 * 4, 4) + le(4, 2) + le(16, 2) +
                                                    "data" + le(0, 4);
                           t.Reply(route, ScriptedReply{200, wave, "audio/mpeg"});
                       },
                       L"What the server sent is no sound."});
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.name);
        HRESULT result;
        auto popup = DownloadAgainst(answer, "/songs/QOR-20-0001/src.mp3",
                                     [&](DlgDownloading &p) { return DownloadSong(p); }, result);
        EXPECT_EQ(result, kDownloadFailed);
        // The old file whole, nothing beside it.
        EXPECT_EQ(test::ReadFile(song), oldSong);
        for (const auto &entry : fs::directory_iterator(song.parent_path()))
            EXPECT_EQ(entry.path().filename(), "src.mp3") << entry.path();
        EXPECT_NE(Told().find(L"could not be downloaded"), std::wstring::npos) << ToUtf8(Told());
        EXPECT_NE(Told().find(answer.told), std::wstring::npos) << ToUtf8(Told());
        EXPECT_NE(popup->failureText().find(answer.told), std::wstring::npos);
        raw.reset();
        PointRecordsAt(standIn.BaseUrl());
    }

    // A song's name in capitals is a song all the same: bytes that are no sound are refused.
    {
        const fs::path loud = song.parent_path() / "LOUD.MP3";
        standIn.SetReply("GET", "/songs/QOR-20-0001/LOUD.MP3",
                         ScriptedReply{200, std::string(5000, 'S'), "audio/mpeg"});
        boxes.clear();
        auto popup = Popup();
        popup->SetSource(L"url_download_audio\\QOR-20-0001\\LOUD.MP3");
        popup->SetDestination(SystemPath(loud));
        popup->SetKey(L"url_download_audio");
        EXPECT_EQ(popup->DownloadFile(), kDownloadFailed);
        EXPECT_FALSE(fs::exists(loud));
        EXPECT_NE(popup->failureText().find(L"What the server sent is no sound."),
                  std::wstring::npos)
            << ToUtf8(popup->failureText());
    }

    // A song that is sound arrives, over the old one: at its bound exactly too, the sound's
    // bound (the other files' bounds lie below it).
    const std::string sound =
        test::ReadFile(ModelSourceDir() / "demo/QORAudioServer/QOR-20-0002/sample.mp3");
    standIn.SetReply("GET", "/songs/QOR-20-0001/src.mp3", ScriptedReply{200, sound, "audio/mpeg"});
    DownloadBounds exact = DlgDownloading::GetBounds();
    exact.sound = sound.size();
    exact.other = exact.document = sound.size() - 1;
    DlgDownloading::SetBounds(exact);
    boxes.clear();
    auto popup = Popup();
    EXPECT_EQ(DownloadSong(*popup), S_OK);
    EXPECT_TRUE(test::ReadFile(song) == sound) << "the song is not the bytes the server sent";
    EXPECT_TRUE(popup->failureText().empty());
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Told());
}

TEST_F(DownloadChecksTest, AStyleIsInstalledOnlyFromAWholeCabinetWithinItsBound)
{
    for (const Answer &answer : Answers(L"The server sent a web page instead of the style.")) {
        SCOPED_TRACE(answer.name);
        const auto before = Listing(root);
        HRESULT result;
        auto popup = DownloadAgainst(answer, "/style", [](DlgDownloading &p) {
            p.SetSku(L"QOR-50-0002");
            return p.DownloadStyle();
        }, result);
        EXPECT_NE(result, S_OK);
        EXPECT_EQ(Listing(root), before);
        EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
        EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab.part"));
        EXPECT_NE(Told().find(L"The style QOR-50-0002 could not be downloaded."),
                  std::wstring::npos)
            << ToUtf8(Told());
        EXPECT_NE(Told().find(answer.told), std::wstring::npos) << ToUtf8(Told());
        raw.reset();
        PointRecordsAt(standIn.BaseUrl());
    }
}

// A song's document ("xlink.xml") is held to its own bound as the sound is: each failure keeps
// nothing, leaves the old document whole and is told in its own words.
TEST_F(DownloadChecksTest, ASongDocumentIsKeptOnlyWhenItReadsWithinItsBound)
{
    const fs::path document = song.parent_path() / "xlink.xml";
    const std::string oldDocument =
        test::ReadFile(ModelSourceDir() / "demo/QORAudioServer/QOR-20-0001/xlink.xml");
    std::ofstream(document, std::ios::binary) << oldDocument;
    std::vector<Answer> answers = Answers(L"The server sent a web page instead of the file.");
    answers.push_back({"bytes that are no document",
                       [](DownloadChecksTest &t, const std::string &route) {
                           t.Reply(route, ScriptedReply{200, "<Audio title=\"cut", "text/xml"});
                       },
                       L"What the server sent is no document of the song."});
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.name);
        HRESULT result;
        auto popup = DownloadAgainst(answer, "/songs/QOR-20-0001/xlink.xml",
                                     [&](DlgDownloading &p) {
                                         p.SetSource(L"url_download_audio\\QOR-20-0001\\xlink.xml");
                                         p.SetDestination(SystemPath(document));
                                         p.SetKey(L"url_download_audio");
                                         return p.DownloadFile();
                                     },
                                     result);
        EXPECT_EQ(result, kDownloadFailed);
        EXPECT_EQ(test::ReadFile(document), oldDocument);
        for (const auto &entry : fs::directory_iterator(document.parent_path()))
            EXPECT_TRUE(entry.path().filename() == "src.mp3" ||
                        entry.path().filename() == "xlink.xml")
                << entry.path();
        EXPECT_NE(Told().find(L"could not be downloaded"), std::wstring::npos) << ToUtf8(Told());
        EXPECT_NE(Told().find(answer.told), std::wstring::npos) << ToUtf8(Told());
        raw.reset();
        PointRecordsAt(standIn.BaseUrl());
    }
}

// A small cabinet that unpacks to far more than its size (zeros, packed by the project's own
// archiver at about 1:580) is refused before the unpacking writes its first byte: the server
// root never holds more than what such a cabinet may unpack to, the person is told what the
// cabinet would have unpacked to, and the installation stays as it was. (The bounds are scaled
// down as the download bounds are: 32 MB of zeros stand for the gigabytes.)
TEST_F(DownloadChecksTest, ACabinetThatUnpacksToFarMoreThanItsSizeIsRefusedAfterBoundedBytes)
{
    constexpr std::uint64_t kZeros = 32ull << 20;
    const UnpackBounds savedUnpack = GetUnpackBounds();
    UnpackBounds scaled;
    scaled.floor = 1 << 20;
    SetUnpackBounds(scaled);
    const fs::path offered = ModelSourceDir() / "demo" / "DemoServices" / "OfferedStyles";
    const fs::path source = dir.path() / "source";
    fs::copy(offered, source, fs::copy_options::recursive);
    const fs::path zeros = source / "QORMediaServer/QOR-10-0002/Media/Large.png";
    std::ofstream(zeros, std::ios::binary).close();
    fs::resize_file(zeros, kZeros); // sparse: no disk goes to it here
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"QOR-50-0002.cab", SystemPath(dir.path() / "packed"),
                                              SystemPath(source), {L"*.*", L""}));
    std::uint64_t total = 0;
    for (const auto &entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            total += entry.file_size();
    fs::remove_all(source);
    const std::string cabinet = test::ReadFile(dir.path() / "packed" / "QOR-50-0002.cab");
    ASSERT_LT(cabinet.size(), kBound);
    ASSERT_LT(UnpackAllowance(cabinet.size()), kZeros / 4);
    standIn.SetReply("GET", "/style", ScriptedReply{200, cabinet});

    // The bytes under the server root, looked at all through the installation.
    auto bytesUnder = [](const fs::path &folder) {
        std::uint64_t bytes = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            // A file may go while it is looked at: it counts for nothing then.
            std::error_code sizeError;
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        }
        return bytes;
    };
    const std::uint64_t baseline = bytesUnder(root);
    std::atomic<bool> over{false};
    std::atomic<std::uint64_t> peak{baseline};
    std::thread watcher([&] {
        while (!over) {
            peak = std::max<std::uint64_t>(peak, bytesUnder(root));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto before = Listing(root);
    auto popup = Popup();
    popup->SetSku(L"QOR-50-0002");
    const HRESULT result = popup->DownloadStyle();
    over = true;
    watcher.join();
    SetUnpackBounds(savedUnpack);
    EXPECT_NE(result, S_OK);
    EXPECT_EQ(Listing(root), before);
    EXPECT_LE(peak - baseline, UnpackAllowance(cabinet.size()));
    EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
    EXPECT_NE(Told().find(L"the cabinet unpacks to " + std::to_wstring(total) +
                          L" bytes, more than the " +
                          std::to_wstring(scaled.ratio * cabinet.size()) +
                          L" bytes it may unpack to"),
              std::wstring::npos)
        << ToUtf8(Told());
}

// A disk that fills while the style is unpacked is told as a full disk, not as a damaged
// cabinet, and the installation stays as it was.
TEST_F(DownloadChecksTest, AFullDiskWhileUnpackingIsToldAsAFullDisk)
{
    const fs::path offered = ModelSourceDir() / "demo" / "DemoServices" / "OfferedStyles";
    const fs::path source = dir.path() / "source";
    fs::copy(offered, source, fs::copy_options::recursive);
    // A movie with a large picture that packs small.
    std::ofstream(source / "QORMediaServer/QOR-10-0002/Media/Large.png", std::ios::binary)
        << std::string(2 * 1024 * 1024, '\0');
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"QOR-50-0002.cab", SystemPath(dir.path() / "packed"),
                                              SystemPath(source), {L"*.*", L""}));
    const std::string cabinet = test::ReadFile(dir.path() / "packed" / "QOR-50-0002.cab");
    ASSERT_LT(cabinet.size(), 1024u * 1024);
    standIn.SetReply("GET", "/style", ScriptedReply{200, cabinet});
    const auto before = Listing(root);
    auto popup = Popup();
    popup->SetSku(L"QOR-50-0002");
    HRESULT result;
    {
        FileSizeLimit full(1024 * 1024);
        result = popup->DownloadStyle();
    }
    EXPECT_NE(result, S_OK);
    EXPECT_EQ(Listing(root), before);
    EXPECT_NE(Told().find(L"the disk is full"), std::wstring::npos) << ToUtf8(Told());
    EXPECT_EQ(Told().find(L"damaged"), std::wstring::npos) << ToUtf8(Told());
}

// Each failure is told in its own words: a server's refusal after a full disk says what the
// server answered, never that the disk is full.
TEST_F(DownloadChecksTest, EachFailureIsToldInItsOwnWords)
{
    ScriptedReply whole{200, test::ReadFile(ModelSourceDir() / "demo/QORAudioServer/QOR-20-0002/sample.mp3"),
                        "audio/mpeg"};
    standIn.QueueReply("GET", "/songs/QOR-20-0001/src.mp3", whole);
    {
        auto popup = Popup();
        FileSizeLimit full(16 * 1024);
        EXPECT_EQ(DownloadSong(*popup), kDownloadFailed);
    }
    EXPECT_NE(LastHttpReply().find(L"There is no room left on the disk"), std::wstring::npos);
    boxes.clear();
    standIn.QueueReply("GET", "/songs/QOR-20-0001/src.mp3", ScriptedReply{503, "busy"});
    auto popup = Popup();
    EXPECT_EQ(DownloadSong(*popup), kDownloadFailed);
    EXPECT_EQ(Told().find(L"room"), std::wstring::npos) << ToUtf8(Told());
    EXPECT_NE(Told().find(L"The server answered 503 instead of sending the file."),
              std::wstring::npos)
        << ToUtf8(Told());
    EXPECT_EQ(test::ReadFile(song), oldSong);
}

ZENOLO_TOOLKIT_TEST_MAIN()
