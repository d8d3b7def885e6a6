// Server records, the registry of records, path resolution, the dispatchers and the local
// operations and file helpers.

#include "framework/net/QORMediaServer.h"

#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/Text.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/support/NetFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The tests hand paths over in the system's "\\" form.
constexpr auto Sys = &SystemPath;

// Builds a blank BGRA image of the given size and writes it as a PNG, creating the file's folders
// first. The ASSERTs end only this helper, so a caller sees a failure but keeps running unless it
// checks for one.
void WritePng(const std::filesystem::path &file, int width, int height)
{
    auto image = Image::Create(width, height, PixelFormat::Bgra32);
    ASSERT_TRUE(image);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(EncodeImageFile(*image, file, kMimePng, -1), ImageStatus::Ok);
}

// Each test gets its own temporary folder holding client/Temp, with the ClientRoot setting pointed
// at client. The record list starts empty and the records are shut down after the test.
class MediaServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.path() / "client" / "Temp");
        SetSetting(Setting::ClientRoot, Sys(dir.path() / "client"));
        // Starts from an empty list, so records left by an earlier test cannot shift the indices
        // the tests compare against MediaServerList.
        MediaServerList.clear();
    }
    void TearDown() override
    {
        ShutdownMediaServers();
        // Resets ClientRoot to empty after the shutdown, so no later test inherits this test's
        // folder, which is about to be deleted.
        SetSetting(Setting::ClientRoot, L"");
    }

    TempDir dir;
};

} // namespace

// One element with every attribute set. The 200-character label comes back cut to 127 characters.
// The two names in type combine into the bits 1|2. An absent password stays empty and an absent
// cacheOut stays unset. A FileServerResource gets the folder operations, which have no
// downloadFile.
TEST_F(MediaServerTest, RecordFromElement)
{
    std::filesystem::create_directories(dir.path() / "media");
    auto element = Resource(L"FileServerResource", {{L"id", L"Media"},
                                                    {L"label", std::wstring(200, L'L')},
                                                    {L"type", L"AUDIO_SERVER,PRINT_SERVER"},
                                                    {L"xmlToken", L"media_key"},
                                                    {L"envReplacement", Sys(dir.path() / "media")},
                                                    {L"userName", L"anna"},
                                                    {L"cacheIn", Sys(dir.path() / "cache")}});
    QORMediaServer record(element.get());
    EXPECT_EQ(record.name, L"FileServerResource");
    EXPECT_EQ(record.id, L"Media");
    EXPECT_EQ(record.label.size(), 127u);
    EXPECT_EQ(record.type, 1u | 2u);
    EXPECT_EQ(record.xmlToken, L"media_key");
    EXPECT_EQ(record.envReplacement, Sys(dir.path() / "media"));
    EXPECT_EQ(record.branding, GetBranding());
    EXPECT_EQ(record.userName, L"anna");
    EXPECT_TRUE(record.userPassword.empty());
    ASSERT_TRUE(record.cacheIn);
    EXPECT_EQ(*record.cacheIn, Sys(dir.path() / "cache"));
    EXPECT_FALSE(record.cacheOut);
    EXPECT_EQ(record.operations, &FolderOperations());
    EXPECT_FALSE(record.operations->downloadFile);

    // Without envReplacement the location is the token; without type, 0xFFFF.
    auto bare = Resource(L"FileServerResource", {{L"xmlToken", L"k"}});
    // Only a token, so the location falls back to the token "k", and the type is kServerTypeNone.
    QORMediaServer plain(bare.get());
    EXPECT_EQ(plain.envReplacement, L"k");
    EXPECT_EQ(plain.type, kServerTypeNone);

    auto http =
        Resource(L"HttpServerResource",
                 {{L"xmlToken", L"url_x"}, {L"envReplacement", L"https://example.invalid/a"}});
    // An HTTP record splits its envReplacement URL into scheme and host and already holds a
    // connection once constructed.
    QORMediaServer web(http.get());
    EXPECT_EQ(web.operations, &HttpOperations());
    EXPECT_EQ(web.scheme, L"https");
    EXPECT_EQ(web.host, L"example.invalid");
    EXPECT_TRUE(web.httpConnection);

    // A root record takes its branding from the token.
    QORMediaServer root(L"//qor_localclient", L"/tmp");
    // The branding "//QOR" comes from the token "//qor_localclient", not from GetBranding as in
    // the element-built record above.
    EXPECT_EQ(root.branding, L"//QOR");
    // MatchesName matches "//q" against the start of the token. With a length of 3 only "//q" of
    // "//qxyz" is compared, so it matches. Without a length, the extra "xyz" makes it fail.
    EXPECT_TRUE(root.MatchesName(L"//q"));
    EXPECT_TRUE(root.MatchesName(L"//qxyz", 3));
    EXPECT_FALSE(root.MatchesName(L"//qxyz"));
}

TEST_F(MediaServerTest, CreateMediaServersKeepsUsableResources)
{
    std::filesystem::create_directories(dir.path() / "files");
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"FileServerResource",
                              {{L"id", L"A"}, {L"envReplacement", Sys(dir.path() / "files")}}));
    list.AppendChild(
        Resource(L"FileServerResource",
                 {{L"id", L"Missing"}, {L"envReplacement", Sys(dir.path() / "none")}}));
    list.AppendChild(Resource(L"FileServerResource", {{L"id", L"NoLocation"}}));
    list.AppendChild(Resource(L"FtpServerResource",
                              {{L"id", L"F"}, {L"envReplacement", L"FTP://files.invalid/in"}}));
    list.AppendChild(Resource(L"FtpServerResource",
                              {{L"id", L"NotFtp"}, {L"envReplacement", L"http://x.invalid/"}}));
    list.AppendChild(Resource(L"HttpServerResource", {{L"envReplacement", L"http://x.invalid/"}}));
    list.AppendChild(Resource(L"PrintServerResource",
                              {{L"id", L"P"}, {L"envReplacement", Sys(dir.path() / "files")}}));
    CreateMediaServers(&list);
    ASSERT_EQ(MediaServerList.size(), 3u);
    EXPECT_EQ(MediaServerList[0]->id, L"A");
    EXPECT_EQ(MediaServerList[1]->id, L"F");
    EXPECT_EQ(MediaServerList[1]->operations, &FtpOperations());
    EXPECT_EQ(MediaServerList[2]->id, L""); // kept with an empty id
}

// Both records carry the id SalesServer. The search ends at the first id match, the FTP record, so
// asking for the HTTP type of that id finds nothing. Ids and types are compared without case, and
// an empty type accepts any record.
TEST_F(MediaServerTest, FindMediaServerStopsAtTheFirstId)
{
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"FtpServerResource",
                              {{L"id", L"SalesServer"}, {L"envReplacement", L"ftp://a.invalid/"}}));
    list.AppendChild(Resource(L"HttpServerResource", {{L"id", L"SalesServer"},
                                                      {L"envReplacement", L"http://b.invalid/"}}));
    CreateMediaServers(&list);
    EXPECT_EQ(FindMediaServer(L"HttpServerResource", L"SalesServer"), nullptr);
    EXPECT_EQ(FindMediaServer(L"", L"salesserver"), MediaServerList[0].get());
    EXPECT_EQ(FindMediaServer(L"ftpserverresource", L"SalesServer"), MediaServerList[0].get());
    EXPECT_EQ(FindMediaServer(L"", L"Nobody"), nullptr);
}

// Each case shows which record claims a path and what the path becomes. A token prefix is replaced
// by that record's location. A location prefix is kept as it is. The records are tried in list
// order.
TEST_F(MediaServerTest, ResolveServerPath)
{
    std::filesystem::create_directories(dir.path() / "one");
    std::filesystem::create_directories(dir.path() / "two");
    const std::wstring one = Sys(dir.path() / "one");
    const std::wstring two = Sys(dir.path() / "two");
    XmlElement list(L"ServerResourceList");
    list.AppendChild(
        Resource(L"FileServerResource", {{L"xmlToken", L"key_one"}, {L"envReplacement", one}}));
    list.AppendChild(
        Resource(L"FileServerResource", {{L"xmlToken", L"key_two"}, {L"envReplacement", two}}));
    list.AppendChild(
        Resource(L"HttpServerResource", {{L"xmlToken", L"url_sales_server"},
                                         {L"envReplacement", L"http://sales.invalid/calc.php"}}));
    CreateMediaServers(&list);

    struct Case
    {
        std::wstring path;
        // With -1 no record claims the path, and out is the path unchanged.
        int record; // index in the list, -1 none
        std::wstring out;
    } cases[] = {
        {L"key_one\\a.xml", 0, one + L"\\a.xml"},
        {one + L"\\b.xml", 0, one + L"\\b.xml"},
        // The earlier record's location wins over a later record's key.
        {one + L"\\key_two\\c.xml", 0, one + L"\\key_two\\c.xml"},
        {L"key_two/d.xml", 1, two + L"\\d.xml"},
        // The main test is case-sensitive.
        {L"KEY_ONE\\a.xml", -1, L"KEY_ONE\\a.xml"},
        {L"url_sales_server", 2, L"http://sales.invalid\\calc.php"},
        {L"nobody\\x", -1, L"nobody\\x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.path.begin(), c.path.end()));
        std::wstring out;
        // Returns the claiming record and writes the resolved path into out, even when no record
        // claims it.
        QORMediaServer *record = ResolveServerPath(c.path, out);
        EXPECT_EQ(record, c.record < 0 ? nullptr : MediaServerList[size_t(c.record)].get());
        EXPECT_EQ(out, c.out);
    }

    // Starting behind a record; a record not in the list resolves nothing.
    std::wstring out = L"key_one\\a.xml";
    // An empty path is passed with the path preset in out. Starting behind record 0, no later
    // record claims key_one. A start record that is not in the list finds nothing, even for
    // key_two, which record 1 claims from the start.
    EXPECT_EQ(ResolveServerPath({}, out, MediaServerList[0].get()), nullptr);
    QORMediaServer stranger(L"x", L"y");
    out = L"key_two\\a.xml";
    EXPECT_EQ(ResolveServerPath({}, out, &stranger), nullptr);
}

// With cacheIn set, a file already in the cache is served from there, and the call returns no
// record. The token is matched there without case, unlike the case-sensitive main match shown in
// ResolveServerPath.
TEST_F(MediaServerTest, CachedCopyIsUsedCaseInsensitively)
{
    const std::wstring cache = Sys(dir.path() / "cache");
    XmlElement list(L"ServerResourceList");
    list.AppendChild(
        Resource(L"HttpServerResource", {{L"xmlToken", L"url_media"},
                                         {L"envReplacement", L"http://media.invalid/m"},
                                         {L"cacheIn", cache}}));
    CreateMediaServers(&list);
    std::wstring out;
    // No cached copy: the server serves it.
    EXPECT_EQ(ResolveServerPath(L"url_media\\pic.jpg", out), MediaServerList[0].get());
    // With no cached copy the server's URL is built as in ResolveServerPath: the location, a
    // backslash, then the rest.
    EXPECT_EQ(out, L"http://media.invalid\\m\\pic.jpg");
    WriteFile(dir.path() / "cache" / "pic.jpg", "x");
    // "URL_MEDIA" in capitals still finds the cached pic.jpg, and out names the cached copy.
    EXPECT_EQ(ResolveServerPath(L"URL_MEDIA\\pic.jpg", out), nullptr);
    EXPECT_EQ(out, cache + L"\\pic.jpg");
}

// SplitPath returns the position of the last separator. It yields the folder part only when the
// last segment holds a period, and the whole path otherwise. In "\\a\\b.c\\file" the last
// backslash is at index 6 and "file" has no period, so out is the whole path. "name.txt" has no
// separator, so npos.
TEST_F(MediaServerTest, SplitAndCreatePath)
{
    struct Case
    {
        std::wstring path;
        std::wstring out;
        size_t position;
    } cases[] = {
        {L"\\a\\b.c\\file", L"\\a\\b.c\\file", 6},
        {L"\\a\\b.c\\file.txt", L"\\a\\b.c", 6},
        {L"\\a\\b\\c", L"\\a\\b\\c", 4},
        {L"name.txt", L"name.txt", std::wstring::npos},
    };
    for (const Case &c : cases) {
        std::wstring out;
        EXPECT_EQ(QORMediaServer::SplitPath(c.path, out), c.position);
        EXPECT_EQ(out, c.out);
    }

    const std::wstring base = Sys(dir.path());
    // CreatePath creates every folder but a last segment with a period, which is taken as the
    // file. So y.folder becomes a folder and file.txt is never created.
    EXPECT_TRUE(QORMediaServer::CreatePath(base + L"\\x\\y.folder\\z\\file.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "x" / "y.folder" / "z"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x" / "y.folder" / "z" / "file.txt"));
    // Forward slashes are accepted, and q, having no period, is created as a folder. FileExists is
    // true for a folder too.
    EXPECT_TRUE(QORMediaServer::CreatePath(base + L"/p/q"));
    EXPECT_TRUE(QORMediaServer::IsDirectory(base + L"\\p\\q"));
    EXPECT_TRUE(QORMediaServer::FileExists(base + L"\\p"));
}

// With a pattern, DeleteFolder removes the matching entries, including a folder (sub.jpg) and a
// link (link.jpg). It keeps a non-matching file and a dot-file even though its name matches.
TEST_F(MediaServerTest, DeleteFolderWithAndWithoutPattern)
{
    const auto root = dir.path() / "work";
    WriteFile(root / "a.jpg", "1");
    WriteFile(root / "b.txt", "2");
    WriteFile(root / "sub.jpg" / "inner.txt", "3");
    WriteFile(root / ".keep.jpg", "4");
    WriteFile(dir.path() / "outside" / "precious.txt", "5");
    std::filesystem::create_directory_symlink(dir.path() / "outside", root / "link.jpg");

    EXPECT_TRUE(QORMediaServer::DeleteFolder(Sys(root), L"*.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root / "a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root / "sub.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root / "link.jpg"));
    EXPECT_TRUE(std::filesystem::exists(root / "b.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / ".keep.jpg"));
    // A link is removed, never followed.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "precious.txt"));

    WriteFile(root / "c" / "d.txt", "6");
    // The dot-file is removed by hand before the whole folder is deleted.
    std::filesystem::remove(root / ".keep.jpg");
    // Without a pattern the whole tree, the root included, is removed. A folder that does not
    // exist gives false.
    EXPECT_TRUE(QORMediaServer::DeleteFolder(Sys(root)));
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(QORMediaServer::DeleteFolder(Sys(dir.path() / "nothing")));
}

// LocalGetFile with cacheIn copies a file from under the location into the cache at the same
// relative path (songs/a.mp3). A missing source gives false.
TEST_F(MediaServerTest, LocalOperations)
{
    const auto server = dir.path() / "server";
    const auto cache = dir.path() / "mirror";
    WriteFile(server / "songs" / "a.mp3", "tune");
    auto element = Resource(
        L"FileServerResource",
        {{L"xmlToken", L"songs_key"}, {L"envReplacement", Sys(server)}, {L"cacheIn", Sys(cache)}});
    QORMediaServer record(element.get());
    std::wstring local;
    EXPECT_FALSE(LocalGetFile(record, Sys(server / "songs" / "none.mp3"), local));
    ASSERT_TRUE(LocalGetFile(record, Sys(server / "songs" / "a.mp3"), local));
    EXPECT_EQ(local, Sys(cache / "songs" / "a.mp3"));
    EXPECT_EQ(ReadFile(cache / "songs" / "a.mp3"), "tune");

    QORMediaServer plain(L"", L"");
    // Without a location or cache, the local file is the path itself, and nothing is copied.
    ASSERT_TRUE(LocalGetFile(plain, Sys(server / "songs" / "a.mp3"), local));
    EXPECT_EQ(local, Sys(server / "songs" / "a.mp3"));

    // LocalCopyFile creates the missing folders c and d of the destination and answers S_OK, or
    // E_FAIL for a missing source.
    EXPECT_EQ(LocalCopyFile(plain, Sys(server / "songs" / "a.mp3"),
                            Sys(dir.path() / "c" / "d" / "b.mp3")),
              S_OK);
    EXPECT_EQ(ReadFile(dir.path() / "c" / "d" / "b.mp3"), "tune");
    EXPECT_EQ(LocalCopyFile(plain, Sys(server / "none.mp3"), Sys(dir.path() / "e.mp3")), E_FAIL);
    // A file name without a period is still the file, never a folder to create.
    EXPECT_EQ(LocalCopyFile(plain, Sys(server / "songs" / "a.mp3"),
                            Sys(dir.path() / "f.d" / "README")),
              S_OK);
    EXPECT_EQ(ReadFile(dir.path() / "f.d" / "README"), "tune");
    // The static CopyFile reports success as 0, not S_OK, and also creates the destination's
    // folder.
    EXPECT_EQ(QORMediaServer::CopyFile(Sys(server / "songs" / "a.mp3"),
                                       Sys(dir.path() / "g" / "LICENSE")),
              0);
    EXPECT_EQ(ReadFile(dir.path() / "g" / "LICENSE"), "tune");

    // Documents: a missing file gives none.
    WriteFile(dir.path() / "doc.xml", "<Root a=\"1\"><Child/></Root>");
    // LoadDocument parses the file into a document whose root is the first element. A missing file
    // gives a null result.
    auto document = QORMediaServer::LoadDocument(Sys(dir.path() / "doc.xml"));
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->GetRoot());
    EXPECT_EQ(document->GetRoot()->GetName(), L"Root");
    EXPECT_FALSE(QORMediaServer::LoadDocument(Sys(dir.path() / "missing.xml")));
}

// Both records claim the token "pics". The first location lacks pic.png, so the second record's
// copy is loaded. A file neither record has gives null.
TEST_F(MediaServerTest, LoadBitmapTriesEveryClaimingRecord)
{
    const auto first = dir.path() / "first";
    const auto second = dir.path() / "second";
    std::filesystem::create_directories(first);
    WritePng(second / "pic.png", 3, 2);
    XmlElement list(L"ServerResourceList");
    list.AppendChild(
        Resource(L"FileServerResource", {{L"xmlToken", L"pics"}, {L"envReplacement", Sys(first)}}));
    list.AppendChild(Resource(L"FileServerResource",
                              {{L"xmlToken", L"pics"}, {L"envReplacement", Sys(second)}}));
    CreateMediaServers(&list);

    auto image = QORMediaServer::LoadBitmap(L"pics\\pic.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 3);
    EXPECT_FALSE(QORMediaServer::LoadBitmap(L"pics\\none.png"));
    // No record claims it: the temporary local record loads it.
    ASSERT_TRUE(QORMediaServer::LoadBitmap(Sys(second / "pic.png")));
}

TEST_F(MediaServerTest, FormValueEncoding)
{
    // Letters and ~-_. stay as they are. A space becomes %20, not "+". "é" becomes its two UTF-8
    // bytes, %C3%A9.
    EXPECT_EQ(UrlEncodeFormValue(L"a b&c=d~-_.\u00e9"), L"a%20b%26c%3Dd~-_.%C3%A9");
    // Only the last segment after either kind of separator is kept. An empty name, a name made of
    // dots, a trailing separator or a control character yields an empty name.
    EXPECT_EQ(SanitizeDownloadName(L"../../evil.cab"), L"evil.cab");
    EXPECT_EQ(SanitizeDownloadName(L"C:\\x\\a.cab"), L"a.cab");
    for (const wchar_t *bad : {L"", L".", L"..", L"dir/", L"a\nb.cab", L"a\x01.cab"})
        EXPECT_EQ(SanitizeDownloadName(bad), L"") << std::string(bad, bad + wcslen(bad));
    // The file name is read from filename=, quoted or up to the next ";". A header without one
    // gives empty.
    EXPECT_EQ(DispositionFileName("attachment; filename=\"a.cab\""), L"a.cab");
    EXPECT_EQ(DispositionFileName("attachment; filename=b.cab; size=3"), L"b.cab");
    EXPECT_EQ(DispositionFileName("inline"), L"");
}

// A record claims its folder or its token only when the path ends there or goes on with a
// separator of either kind. So the siblings media2 and media.old, and the token media_keys, are
// not claimed.
TEST_F(MediaServerTest, ARecordClaimsItsFolderOnlyAtASeparator)
{
    std::filesystem::create_directories(dir.path() / "media");
    const std::wstring media = Sys(dir.path() / "media");
    const std::wstring cache = Sys(dir.path() / "cache");
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"FileServerResource",
                              {{L"xmlToken", L"media_key"}, {L"envReplacement", media}}));
    CreateMediaServers(&list);
    struct Case
    {
        std::wstring path;
        bool claimed;
    } cases[] = {
        {media + L"\\a.jpg", true},
        {media, true},
        {media + L"/a.jpg", true},
        {media + L"2\\a.jpg", false},
        {media + L".old\\a.jpg", false},
        {L"media_key\\a.jpg", true},
        {L"media_keys\\a.jpg", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        std::wstring out;
        EXPECT_EQ(ResolveServerPath(c.path, out) != nullptr, c.claimed);
    }

    // The cache mirror follows the same rule: a sibling folder is not mirrored.
    auto element = Resource(L"FileServerResource",
                            {{L"envReplacement", media}, {L"cacheIn", cache}});
    QORMediaServer record(element.get());
    WriteFile(dir.path() / "media2" / "b.mp3", "tune");
    std::wstring local;
    // A file in the sibling media2 is returned where it lies, and the cache folder is never
    // created.
    ASSERT_TRUE(LocalGetFile(record, Sys(dir.path() / "media2" / "b.mp3"), local));
    EXPECT_EQ(local, Sys(dir.path() / "media2" / "b.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cache"));
}

// No record claims any of the keys, so every upload and every bitmap save to a key fails. The
// working folder is changed to an empty one, so any file written relative to it would show at the
// check below.
TEST_F(MediaServerTest, NoUploadOrBitmapFallsBackToALocalCopy)
{
    // Run from a folder of the test's own, so any write relative to it would be seen.
    const auto work = dir.path() / "cwd";
    std::filesystem::create_directories(work);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    WriteFile(dir.path() / "order.cab", "cabinet");
    auto image = Image::Create(4, 4, PixelFormat::Bgra32);
    ASSERT_TRUE(image);

    QORMediaServer caller(L"", L"");
    for (const std::wstring key : {L"upload_key\\order.cab", L"http://orders.invalid/up/o.cab",
                                   L"ftp://orders.invalid/in/o.cab", L"QOR\\order.cab"}) {
        SCOPED_TRACE(ToUtf8(key));
        // Cleared first, so the text looked for comes from this upload alone.
        SetLastHttpReply(L"");
        EXPECT_EQ(caller.UploadFile(Sys(dir.path() / "order.cab"), key), E_FAIL);
        EXPECT_NE(LastHttpReply().find(L"no server is configured"), std::wstring::npos);
        EXPECT_EQ(QORMediaServer::SaveBitmap(image.get(), key + L".png"), E_FAIL);
    }
    // A relative file name is refused, not written into the working folder.
    EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), L"relative.png"), E_FAIL);
    // The previous working folder is restored before the check, so later tests run where they
    // started.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(work));

    // An absolute local path is still saved.
    EXPECT_EQ(QORMediaServer::SaveBitmap(image.get(), Sys(dir.path() / "p" / "i.png")), S_OK);
    // The folder p did not exist; saving to an absolute path created it.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "p" / "i.png"));
}
