// The network operations of the server records against the loopback stand-in of the services:
// form posts, downloads with progress and cancel, GETs, image loads, HTTPS and the FTP put.

#include "framework/app/Messages.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlElement.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The tests hand paths over in the system's "\\" form.
constexpr auto Sys = &SystemPath;

// Records the progress messages a transfer sends to its window.
class ProgressRecorder : public Window
{
public:
    // One progress message as the window received it; the tests read wParam as the transfer's
    // total size and lParam as the bytes done so far.
    struct Entry
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Download and upload progress messages in arrival order; no other message is stored here.
    std::vector<Entry> entries;
    // Runs after each entry is stored, so a test can act in the middle of a transfer, as
    // CancelAfterTheFirstChunk does by cancelling from inside the first report.
    std::function<void(const Entry &)> onProgress;

    // Stores only the two progress messages, then passes every message, recorded or not, to the
    // base window so its normal handling still runs.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_DOWNLOAD_PROGRESS || msg == WM_UPLOAD_PROGRESS) {
            entries.push_back({msg, wParam, lParam});
            // The entry is pushed before the callback runs, so a callback that looks at entries
            // finds the current message already counted.
            if (onProgress)
                onProgress(entries.back());
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

// Builds a body of size bytes where byte i is (i*13+5) mod 256, e.g. bytes 0, 1 and 20 are 5, 18
// and 9. Because 13 is odd the values repeat only every 256 bytes, so a piece stored at the wrong
// offset shows up as a mismatch unless the offset is a multiple of 256.
std::string Pattern(size_t size)
{
    // Zero-filled first so the loop only overwrites; a size of 0 gives an empty string.
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = char((i * 13 + 5) % 256);
    return text;
}

class HttpTest : public StandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        // Temp is the work folder where a download without a destination lands (see
        // ContentDispositionNamesStayInTheWorkFolder), so it must exist before such a download.
        std::filesystem::create_directories(dir.path() / "client" / "Temp");
        // TearDown clears this setting, so a later test does not inherit the temporary folder.
        SetSetting(Setting::ClientRoot, Sys(dir.path() / "client"));
        XmlElement list(L"ServerResourceList");
        // This record holds credentials; FormPostSendsThePartsHeadersAndFields expects its
        // userName, anna, to be posted as the username field.
        list.AppendChild(
            Resource(L"HttpServerResource",
                     {{L"id", L"SalesServer"},
                      {L"xmlToken", L"url_sales_server"},
                      {L"envReplacement", Wide(standIn.BaseUrl()) + L"/sales/calc.php"},
                      {L"userName", L"anna"},
                      {L"userPassword", L"s3cret"}}));
        list.AppendChild(Resource(L"HttpServerResource",
                                  {{L"id", L"Files"},
                                   {L"xmlToken", L"url_files"},
                                   {L"envReplacement", Wide(standIn.BaseUrl()) + L"/files"}}));
        // The tests take index 0 as the sales record and 1 as the files record, the order in which
        // they were appended.
        CreateMediaServers(&list);
        ASSERT_EQ(MediaServerList.size(), 2u);
        sales = MediaServerList[0].get();
        files = MediaServerList[1].get();
        // The recorder needs a live handle before Download lends it as progressWindow.
        ASSERT_TRUE(window.Create());
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the window first, then the base fixture, and the
        // client-root setting last.
        window.DestroyWindow();
        StandInTest::TearDown();
        SetSetting(Setting::ClientRoot, L"");
    }

    std::filesystem::path WorkFolder() const { return dir.path() / "client" / "Temp"; }
    // Downloads through a short-lived caller record that lends the progress window.
    std::uint64_t Download(const std::wstring &path, const std::wstring &destination,
                           void *buffer = nullptr, size_t size = 64u * 1024 * 1024)
    {
        // A WebParameters element makes a caller record of its own, so the window is lent for each
        // call rather than set on the serving files record.
        auto element = Resource(L"WebParameters", {{L"id", L"WebSite"}});
        QORMediaServer caller(element.get());
        caller.progressWindow = window.handle();
        // Returns the number of bytes received, or 0 on failure; with buffer null the body goes to
        // destination, otherwise into buffer, which holds at most size bytes (64 MiB by default).
        const std::uint64_t count = caller.DownloadFile(path, buffer, size, destination);
        // The error is taken from the files record, which serves every url_files path these tests
        // download.
        lastError = files->lastError.load();
        return count;
    }
    // The files below the test's folder (folders a transfer made on its way do not count).
    std::vector<std::filesystem::path> Leftovers() const
    {
        // Used before and after a transfer: a test snapshots the files first and then requires
        // every later file to have been present, so a leftover partial or .part file fails with
        // its path.
        std::vector<std::filesystem::path> found;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (!entry.is_directory())
                found.push_back(entry.path());
        }
        return found;
    }

    ProgressRecorder window;
    QORMediaServer *sales = nullptr;
    QORMediaServer *files = nullptr;
    // Set by each Download; 0 when the serving record stored no error.
    std::uint32_t lastError = 0;
};

} // namespace

TEST_F(HttpTest, FormPostSendsThePartsHeadersAndFields)
{
    ScriptedReply reply;
    reply.body = "total=12.50 \xc3\xa9";
    // SetReply gives the standing answer for a route until it is replaced; QueueReply (below) puts
    // a one-off answer in front of it.
    standIn.SetReply("POST", "/sales/calc.php", reply);

    std::wstring url;
    // The returned pointer must be the sales record, which proves the token reached the right
    // record as well as a URL.
    ASSERT_EQ(ResolveServerPath(L"url_sales_server", url), sales);
    const std::wstring body = L"username=" + UrlEncodeFormValue(sales->userName) + L"&note=" +
                              UrlEncodeFormValue(L"a&b=c \u00e9\u263a");
    std::wstring answer;
    ASSERT_EQ(sales->PostRequest(url, body, &answer), S_OK);
    EXPECT_EQ(sales->lastError, 0u);
    // Bytes widened one to one: the two-byte letter comes back as two characters.
    EXPECT_EQ(answer, L"total=12.50 \u00c3\u00a9");

    const RecordedRequest got = standIn.LastRequest();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/sales/calc.php");
    // Checked by count too, so a duplicated Content-Type header fails even if its first copy is
    // right.
    EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(got.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(got.Header("User-Agent"), "Zenolo ZenoloStudio.QOR.en_US (V2.18)");
    // The length must match the bytes sent, not the wide characters of the body.
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size()));
    EXPECT_EQ(got.form.at("username"), "anna");
    EXPECT_EQ(got.form.at("note"), "a&b=c \xc3\xa9\xe2\x98\xba");

    // An empty body posts a length of 0.
    ASSERT_EQ(sales->PostRequest(url, L"", &answer), S_OK);
    EXPECT_EQ(standIn.LastRequest().Header("Content-Length"), "0");
    EXPECT_TRUE(standIn.LastRequest().body.empty());
}

TEST_F(HttpTest, FormPostResultsAndLastError)
{
    ScriptedReply failure;
    failure.status = 500;
    failure.body = "Internal trouble";
    standIn.SetReply("POST", "/sales/calc.php", ScriptedReply{200, "fine"});
    // The queued 500 answers the first POST; after that the standing 200 reply serves.
    standIn.QueueReply("POST", "/sales/calc.php", failure);

    std::wstring url;
    ResolveServerPath(L"url_sales_server", url);
    std::wstring answer;
    // An error status fails the post but leaves lastError at 0 and still delivers the body:
    // lastError records connection failures, as the closed port below shows.
    EXPECT_EQ(sales->PostRequest(url, L"a=1", &answer), E_FAIL);
    EXPECT_EQ(sales->lastError, 0u);
    EXPECT_EQ(answer, L"Internal trouble");

    EXPECT_EQ(sales->PostRequest(url, L"a=1", &answer), S_OK);
    EXPECT_EQ(sales->lastError, 0u);
    EXPECT_EQ(answer, L"fine");

    // A record built straight from an element whose URL names a port with no listener.
    auto element = Resource(
        L"HttpServerResource",
        {{L"envReplacement",
          L"http://127.0.0.1:" + std::to_wstring(ServiceStandIn::ClosedPort()) + L"/x.php"}});
    QORMediaServer closed(element.get());
    answer = L"untouched";
    // With no connection the call fails, stores the connect error and leaves answer as it was,
    // since no body came back.
    EXPECT_EQ(closed.PostRequest(closed.envReplacement, L"a=1", &answer), E_FAIL);
    EXPECT_EQ(closed.lastError, inet::ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(answer, L"untouched");

    // A record without a connection (a folder) cannot post.
    QORMediaServer folder(L"", L"");
    EXPECT_EQ(folder.PostRequest(L"http://127.0.0.1/", L"", &answer), E_FAIL);
}

TEST_F(HttpTest, DownloadReportsProgressAndLendsTheWindowBack)
{
    const std::string content = Pattern(300'000);
    ScriptedReply reply;
    reply.body = content;
    // 300,000 bytes in 16,384-byte pieces make 19 pieces, 18 full ones and one of 5,088 bytes, so
    // more than one progress report is expected.
    reply.chunkSize = 16'384;
    standIn.SetReply("GET", "/files/big.cab", reply);
    // Cleared so the check after the download shows that the caller's window was not copied onto
    // the serving record.
    files->progressWindow = 0;

    const auto target = dir.path() / "dl" / "big.cab";
    EXPECT_EQ(Download(L"url_files\\big.cab", Sys(target)), content.size());
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    // The serving record does not keep the caller's window.
    EXPECT_EQ(files->progressWindow.load(), 0u);

    // Each report carries the total in wParam and a count in lParam that never goes down, and the
    // last one reaches the full 300,000.
    ASSERT_GE(window.entries.size(), 2u);
    LPARAM previous = 0;
    for (const auto &e : window.entries) {
        EXPECT_EQ(e.msg, WM_DOWNLOAD_PROGRESS);
        EXPECT_EQ(e.wParam, content.size());
        EXPECT_GE(e.lParam, previous);
        previous = e.lParam;
    }
    EXPECT_EQ(window.entries.back().lParam, LPARAM(content.size()));
    EXPECT_EQ(standIn.LastRequest().path, "/files/big.cab");
}

TEST_F(HttpTest, FailedDownloadsLeaveNothing)
{
    ScriptedReply missing;
    missing.status = 404;
    missing.body = "<html>not here</html>";
    standIn.SetReply("GET", "/files/missing.cab", missing);
    ScriptedReply cut;
    cut.body = Pattern(50'000);
    cut.truncateAfter = 10'000;
    standIn.SetReply("GET", "/files/cut.cab", cut);
    const auto before = Leftovers();

    const auto target = dir.path() / "dl" / "x.cab";
    // A 404 returns 0 but stores no connection error; the cut transfer below does store one.
    EXPECT_EQ(Download(L"url_files\\missing.cab", Sys(target)), 0u);
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(Download(L"url_files\\cut.cab", Sys(target)), 0u);
    EXPECT_NE(lastError, 0u);
    // Some text is kept as the last reply after these failures;
    // AFetchedClipIsHeldToTheBoundOfItsKind checks its wording.
    EXPECT_FALSE(LastHttpReply().empty());

    // A GET of an error page stores nothing either.
    std::wstring local = Sys(dir.path() / "dl" / "song.mp3");
    EXPECT_FALSE(FetchAudioFile(L"url_files\\missing.cab", local));
    // A path no record serves over the network: the temporary local record has no download.
    EXPECT_EQ(Download(Sys(dir.path() / "nothing.cab"), Sys(target)), 0u);

    // Only files that were there before may remain: neither the error page, the cut body nor any
    // .part file survives.
    for (const auto &path : Leftovers())
        EXPECT_NE(std::find(before.begin(), before.end(), path), before.end()) << path;

    ScriptedReply ok;
    ok.body = "audio";
    standIn.SetReply("GET", "/files/song.mp3", ok);
    // The same local path succeeds once the route serves a 5-byte body.
    ASSERT_TRUE(FetchAudioFile(L"url_files\\song.mp3", local));
    EXPECT_EQ(ReadFile(dir.path() / "dl" / "song.mp3"), "audio");

    // A destination whose name holds no period is the file, not a folder to create.
    standIn.SetReply("GET", "/files/setup", ok);
    EXPECT_EQ(Download(L"url_files\\setup", Sys(dir.path() / "dl" / "setup")), 5u);
    EXPECT_EQ(ReadFile(dir.path() / "dl" / "setup"), "audio");
}

// A clip fetched from an HTTP record is held to the bound of what it is (a sound's for audio, a
// video's for video): a body past it, announced or not, keeps nothing and says so; without a
// bound nothing is asked for.
TEST_F(HttpTest, AFetchedClipIsHeldToTheBoundOfItsKind)
{
    // The bounds are global state, so they are saved here and restored after the last row.
    const DownloadBounds saved = GetDownloadBounds();
    DownloadBounds bounds;
    bounds.sound = 200'000;
    bounds.video = 300'000;
    struct Case
    {
        const char *name;
        bool (*fetch)(std::wstring_view, std::wstring &);
        std::uint64_t bodySize;
        bool announced;     // the answer says its length
        bool unbounded;     // the kind's bound is 0
        std::uint64_t kept; // bytes of the file kept; 0: nothing kept
        std::wstring words;
    };
    // At the bound the body is kept (200,000 of 200,000), while one byte more (200,001) is
    // refused, so the rows fix the test as "more than the bound".
    const Case cases[] = {
        {"audio within", &FetchAudioFile, 150'000, true, false, 150'000, L""},
        {"audio announced past", &FetchAudioFile, 250'000, true, false, 0,
         DownloadTooLargeText(200'000)},
        {"audio without length past", &FetchAudioFile, 250'000, false, false, 0,
         DownloadTooLargeText(200'000)},
        // Without a length the body comes in pieces: the piece that would pass the bound is
        // refused, not the one after it.
        {"audio without length at the bound", &FetchAudioFile, 200'000, false, false, 200'000, L""},
        {"audio without length a byte past", &FetchAudioFile, 200'001, false, false, 0,
         DownloadTooLargeText(200'000)},
        {"audio without a bound", &FetchAudioFile, 100, true, true, 0, DownloadUnboundedText()},
        {"video within", &FetchVideoFile, 250'000, true, false, 250'000, L""},
        {"video announced past", &FetchVideoFile, 350'000, true, false, 0,
         DownloadTooLargeText(300'000)},
        {"video without length past", &FetchVideoFile, 350'000, false, false, 0,
         DownloadTooLargeText(300'000)},
        {"video without length at the bound", &FetchVideoFile, 300'000, false, false, 300'000, L""},
        {"video without length a byte past", &FetchVideoFile, 300'001, false, false, 0,
         DownloadTooLargeText(300'000)},
        {"video without a bound", &FetchVideoFile, 100, true, true, 0, DownloadUnboundedText()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadBounds set = bounds;
        // Zeroing both bounds in the unbounded rows means neither audio nor video may be fetched.
        if (c.unbounded)
            set.sound = set.video = 0;
        SetDownloadBounds(set);
        ScriptedReply reply;
        reply.body = Pattern(size_t(c.bodySize));
        // With no announced length the limit cannot be judged from a header and must be enforced
        // as the bytes arrive.
        reply.chunked = !c.announced;
        standIn.SetReply("GET", "/files/clip.bin", reply);
        // Counted first, so an unbounded row can show that no request was sent at all.
        const std::size_t before = standIn.RequestCount();
        const auto target = dir.path() / "dl" / "clip.bin";
        std::wstring local = Sys(target);
        // A fetch succeeds exactly when bytes are kept; every refusal returns false.
        EXPECT_EQ(c.fetch(L"url_files\\clip.bin", local), c.kept != 0);
        EXPECT_EQ(standIn.RequestCount() - before, c.unbounded ? 0u : 1u);
        if (c.kept) {
            EXPECT_EQ(ReadFile(target), reply.body);
            std::filesystem::remove(target);
        } else {
            // A refused row leaves its reason here: the too-large text naming the bound, or the
            // unbounded text.
            EXPECT_EQ(LastHttpReply(), c.words);
            EXPECT_FALSE(std::filesystem::exists(target));
            std::filesystem::remove(target); // the next row starts without it
        }
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    }
    SetDownloadBounds(saved);
}

TEST_F(HttpTest, CancelAfterTheFirstChunk)
{
    ScriptedReply reply;
    reply.body = Pattern(400'000);
    reply.chunkSize = 8'192;
    standIn.SetReply("GET", "/files/style.cab", reply);
    // Cancelling from the first progress report: the transfer must stop after that one report and
    // throw away what it had.
    window.onProgress = [](const ProgressRecorder::Entry &) { QORMediaServer::CancelDownload(); };

    const auto target = dir.path() / "dl" / "style.cab";
    EXPECT_EQ(Download(L"url_files\\style.cab", Sys(target)), 0u);
    // A single message shows that no later piece was reported after the cancel.
    EXPECT_EQ(window.entries.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    // The aborted download returns with DownloadCancelEvent still raised.
    EXPECT_TRUE(DownloadCancelEvent.load());

    // The event stays set until the next download's starter clears it.
    window.onProgress = nullptr;
    // All 400,000 bytes arrive even though the event was still set when this call began.
    EXPECT_EQ(Download(L"url_files\\style.cab", Sys(target)), reply.body.size());
    EXPECT_EQ(ReadFile(target), reply.body);
}

TEST_F(HttpTest, ContentDispositionNamesStayInTheWorkFolder)
{
    struct Case
    {
        std::string header;
        const char *landsAs; // nullptr: refused
    } cases[] = {
        {"attachment; filename=\"a.cab\"", "a.cab"},
        {"attachment; filename=\"../../evil.cab\"", "evil.cab"},
        {"attachment; filename=\"sub\\\\x.cab\"", "x.cab"},
        {"attachment; filename=\"..\"", nullptr},
        {"attachment; filename=\"\"", nullptr},
        {"attachment", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        ScriptedReply reply;
        reply.body = "cabinet";
        reply.headers = {{"Content-Disposition", c.header}};
        standIn.SetReply("GET", "/files/get", reply);
        const auto before = Leftovers();
        const std::uint64_t count = Download(L"url_files\\get", L"");
        if (c.landsAs) {
            // 7 is the length of the body "cabinet".
            EXPECT_EQ(count, 7u);
            EXPECT_EQ(ReadFile(WorkFolder() / c.landsAs), "cabinet");
            // Removed so the next row's leftover check starts from the same set of files.
            std::filesystem::remove(WorkFolder() / c.landsAs);
        } else {
            EXPECT_EQ(count, 0u);
        }
        for (const auto &path : Leftovers())
            EXPECT_NE(std::find(before.begin(), before.end(), path), before.end()) << path;
    }
}

TEST_F(HttpTest, MemoryDownloadHonoursTheBufferSize)
{
    ScriptedReply reply;
    reply.body = Pattern(100);
    standIn.SetReply("GET", "/files/small", reply);
    std::vector<char> buffer(200, 'G');
    // 64 bytes of room for a 100-byte body: the call returns 0 and the bytes from offset 64 on
    // stay 'G', so nothing was written past the size given.
    EXPECT_EQ(Download(L"url_files\\small", L"", buffer.data(), 64), 0u);
    EXPECT_EQ(std::string(buffer.begin() + 64, buffer.end()), std::string(136, 'G'));
    // With 200 bytes of room the 100-byte body fits and is stored whole.
    EXPECT_EQ(Download(L"url_files\\small", L"", buffer.data(), buffer.size()), 100u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), reply.body);
}

// Bytes already stored count: a body larger than the buffer that arrives in several chunks (each
// of which would fit on its own) fails without writing past the buffer's end.
TEST_F(HttpTest, AChunkedBodyLargerThanTheBufferNeverOverflowsIt)
{
    ScriptedReply reply;
    reply.body = Pattern(200'000);
    reply.chunkSize = 16'384;
    standIn.SetReply("GET", "/files/large", reply);
    constexpr size_t kRoom = 70'000; // more than one chunk and more than 64 KB
    std::vector<char> buffer(kRoom + 4096, 'G');
    // 200,000 bytes in 16,384-byte chunks against 70,000 of room: four chunks store 65,536 bytes
    // and the fifth would reach 81,920, so the download fails with 0.
    EXPECT_EQ(Download(L"url_files\\large", L"", buffer.data(), kRoom), 0u);
    // Not a byte behind the room the caller gave.
    EXPECT_EQ(std::string(buffer.begin() + kRoom, buffer.end()), std::string(4096, 'G'));
    // A body that fits exactly is received whole, in the same chunks.
    reply.body = Pattern(kRoom);
    // 70,000 bytes arrive as four full chunks and one of 4,464 bytes, ending exactly at the room
    // given.
    standIn.SetReply("GET", "/files/exact", reply);
    std::vector<char> exact(kRoom + 16, 'G');
    EXPECT_EQ(Download(L"url_files\\exact", L"", exact.data(), kRoom), kRoom);
    EXPECT_EQ(std::string(exact.begin(), exact.begin() + kRoom), reply.body);
    // The 16 guard bytes after the room are still 'G'.
    EXPECT_EQ(std::string(exact.begin() + kRoom, exact.end()), std::string(16, 'G'));
}

// An answer shorter than its Content-Length is a failed transfer wherever it arrives: the GET of
// a file keeps no file, the download and the form post fail with the connection's error.
TEST_F(HttpTest, ABodyShorterThanItsLengthFails)
{
    ScriptedReply cut;
    cut.body = Pattern(50'000);
    cut.truncateAfter = 20'000;
    // Only 20,000 of the 50,000 bytes are sent.
    standIn.SetReply("GET", "/files/cut.mp3", cut);
    std::wstring local = Sys(dir.path() / "dl" / "cut.mp3");
    EXPECT_FALSE(FetchAudioFile(L"url_files\\cut.mp3", local));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dl" / "cut.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dl" / "cut.mp3.part"));
    // There is room for all 50,000 bytes, so the failure comes from the short body and not from
    // the buffer.
    std::vector<char> buffer(60'000);
    EXPECT_EQ(Download(L"url_files\\cut.mp3", L"", buffer.data(), buffer.size()), 0u);
    EXPECT_NE(lastError, 0u);

    ScriptedReply cutAnswer;
    cutAnswer.body = "<Answer>" + std::string(5'000, 'x') + "</Answer>";
    // The answer stops after 100 of its 5,017 bytes (8 for the opening tag, 5,000 x and 9 for the
    // closing tag).
    cutAnswer.truncateAfter = 100;
    standIn.SetReply("POST", "/sales/calc.php", cutAnswer);
    std::wstring url, answer;
    ASSERT_EQ(ResolveServerPath(L"url_sales_server", url), sales);
    EXPECT_EQ(sales->PostRequest(url, L"a=1", &answer), E_FAIL);
    EXPECT_NE(sales->lastError.load(), 0u);
    EXPECT_EQ(standIn.RequestCount() > 0, true);
}

TEST_F(HttpTest, UndecodableImageFallsBackToTheNextRecord)
{
    ScriptedReply garbage;
    garbage.body = "this is no picture";
    standIn.SetReply("GET", "/files/pic.png", garbage);
    const auto folder = dir.path() / "pics";
    auto image = Image::Create(4, 3, PixelFormat::Bgr24);
    std::filesystem::create_directories(folder);
    // A real 4x3 PNG in a local folder, served by a file record under the same url_files token.
    ASSERT_EQ(EncodeImageFile(*image, folder / "pic.png", kMimePng, -1), ImageStatus::Ok);
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"FileServerResource",
                              {{L"xmlToken", L"url_files"}, {L"envReplacement", Sys(folder)}}));
    // The folder record is registered under url_files; LoadBitmap below falls back to it when the
    // HTTP record yields no picture.
    CreateMediaServers(&list);

    std::wstring url;
    ResolveServerPath(L"url_files\\pic.png", url);
    // The HTTP body downloads but is not an image, so nothing is loaded from it.
    EXPECT_FALSE(HttpLoadBitmap(*files, url));
    auto loaded = QORMediaServer::LoadBitmap(L"url_files\\pic.png");
    ASSERT_TRUE(loaded);
    // A width of 4 shows that the picture came from the folder's PNG.
    EXPECT_EQ(loaded->width(), 4);
}

TEST_F(HttpTest, APictureNeedsASuccessAndABoundedBody)
{
    // A real picture as the body of each answer: only the status and the size decide.
    const auto png = dir.path() / "p.png";
    auto image = Image::Create(4, 3, PixelFormat::Bgr24);
    ASSERT_EQ(EncodeImageFile(*image, png, kMimePng, -1), ImageStatus::Ok);
    const std::string bytes = ReadFile(png);
    struct Case
    {
        const char *route;
        int status;
        std::uint64_t generated; // > 0: a body of this many bytes instead of the picture
        bool loads;
    } cases[] = {
        {"/files/ok.png", 200, 0, true},
        {"/files/gone.png", 404, 0, false},
        {"/files/error.png", 500, 0, false},
        {"/files/huge.png", 200, 64ull * 1024 * 1024 + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        ScriptedReply reply;
        reply.status = c.status;
        reply.body = bytes;
        reply.contentType = "image/png";
        reply.generatedSize = c.generated;
        standIn.SetReply("GET", c.route, reply);
        std::wstring url;
        // substr(6) drops the leading "/files", so "/files/ok.png" becomes url_files/ok.png.
        ResolveServerPath(L"url_files" + FromUtf8(c.route).substr(6), url);
        EXPECT_EQ(HttpLoadBitmap(*files, url) != nullptr, c.loads);
    }
}

TEST_F(HttpTest, HttpsNeedsATrustedCertificate)
{
    std::filesystem::path certificate, key;
    // The certificate is made for this test and is trusted only once SetInternetCaFile names it.
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path(), certificate, key));
    ServiceStandIn secure(certificate, key);
    ASSERT_TRUE(secure.Start());
    secure.SetReply("POST", "/pay", ScriptedReply{200, "approved"});
    auto element =
        Resource(L"HttpServerResource", {{L"envReplacement", Wide(secure.BaseUrl()) + L"/pay"}});
    QORMediaServer record(element.get());
    std::wstring answer;

    // With no CA file the post fails with the invalid-CA error and the server receives no request.
    SetInternetCaFile("");
    EXPECT_EQ(record.PostRequest(record.envReplacement, L"card=1", &answer), E_FAIL);
    EXPECT_EQ(record.lastError, inet::ERROR_INTERNET_INVALID_CA);
    EXPECT_EQ(secure.RequestCount(), 0u);

    // Naming the test's own certificate as the CA file lets the same post through.
    SetInternetCaFile(certificate.string());
    EXPECT_EQ(record.PostRequest(record.envReplacement, L"card=1", &answer), S_OK);
    EXPECT_EQ(answer, L"approved");
    EXPECT_EQ(secure.LastRequest().form.at("card"), "1");
    // Reset so later tests do not run with this CA file.
    SetInternetCaFile("");
}

TEST_F(HttpTest, FtpPutLandsInItsFolder)
{
    const auto root = dir.path() / "ftp";
    // Only orders exists under the FTP root; the folder none does not, which is why the second put
    // fails.
    std::filesystem::create_directories(root / "orders");
    FtpStandIn ftp(root);
    ASSERT_TRUE(ftp.WaitReady());
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(
        L"FtpServerResource",
        {{L"id", L"Ftp"},
         {L"xmlToken", L"ftp_orders"},
         {L"envReplacement", L"ftp://127.0.0.1:" + std::to_wstring(ftp.Port()) + L"/orders"}}));
    CreateMediaServers(&list);
    const std::string payload = Pattern(250'000);
    WriteFile(dir.path() / "QOR-1.cab", payload);

    QORMediaServer *record = FindMediaServer(L"FtpServerResource", L"Ftp");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->UploadFile(Sys(dir.path() / "QOR-1.cab"), L"ftp_orders\\QOR-1.cab"), S_OK);
    EXPECT_EQ(ReadFile(root / "orders" / "QOR-1.cab"), payload);
    // A destination folder that does not exist fails the put rather than being created.
    EXPECT_EQ(record->UploadFile(Sys(dir.path() / "QOR-1.cab"), L"ftp_orders\\none\\QOR-1.cab"),
              E_FAIL);
    // A local source that does not exist fails the put too.
    EXPECT_EQ(record->UploadFile(Sys(dir.path() / "missing.cab"), L"ftp_orders\\m.cab"), E_FAIL);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The Application is created after gtest has taken its flags and lives through every test,
    // including the fixture's window.Create.
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
