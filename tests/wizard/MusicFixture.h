#pragma once
// Set-up of the music tests: the demo skin loaded (as the toolkit's tests load it), then the
// server root moved to the test's own folder so that song folders and catalogues are written
// there, a small audio catalogue, and productions with music slots and collateral texts.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "wizard/DlgMusicSelection.h"

#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zenolo::test {

// The sound of one of the demo's songs ("sample.mp3" or "src.mp3"): what a song service sends
// (a song is kept only when it decodes as sound).
inline std::string DemoSound(const std::string &sku, const std::string &file = "sample.mp3")
{
    std::ifstream in(ModelSourceDir() / "demo" / "QORAudioServer" / sku / file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct CatalogueSong
{
    std::wstring sku, label, artist, category, src, sample;
    bool xlink = true;
    std::wstring title; // the songs' own documents name a song by `title`, not `label`
};

class MusicFixture : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitFixture::SetUp());
        serverRoot = dir.systemPath() + L"\\Server";
        std::filesystem::create_directories(dir.path() / "Server" / "QORAudioServer");
        SetSetting(Setting::ServerRoot, serverRoot);
    }

    // Replaces the database's audio catalogue.
    void SetCatalogue(const std::vector<CatalogueSong> &songs)
    {
        std::scoped_lock lock(QORDatabase::Mutex());
        auto list = std::make_unique<XmlElement>(L"AudioResourceList");
        for (const CatalogueSong &song : songs) {
            XmlElement *entry = list->AddChild(L"AudioResource");
            entry->AddAttribute(int(tok::sku), song.sku);
            if (!song.label.empty())
                entry->AddAttribute(int(tok::label), song.label);
            if (!song.title.empty())
                entry->AddAttribute(int(tok::title), song.title);
            entry->AddAttribute(int(tok::artist), song.artist);
            entry->AddAttribute(int(tok::category), song.category);
            if (!song.src.empty())
                entry->AddAttribute(int(tok::src), song.src);
            if (!song.sample.empty())
                entry->AddAttribute(int(tok::sample), song.sample);
            if (song.xlink)
                entry->AddAttribute(int(tok::xlink), L"url_download_audio\\" + song.sku +
                                                         L"\\xlink.xml");
        }
        db().AudioResourceList = std::move(list);
    }

    // Three songs whose files the song service (key "url_download_audio") serves.
    void SetServedCatalogue()
    {
        std::vector<CatalogueSong> songs;
        for (const wchar_t *sku : {L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0003"}) {
            const std::wstring base = L"url_download_audio\\" + std::wstring(sku) + L"\\";
            songs.push_back({sku, std::wstring(L"Song ") + sku, L"Band", L"Pop", base + L"src.mp3",
                             base + L"sample.mp3"});
        }
        SetCatalogue(songs);
    }

    // A production with n music slots (values as given, defaults the first catalogue skus) and
    // the collateral texts.
    std::unique_ptr<XmlElement> MakeProduction(const std::vector<std::wstring> &values,
                                               const std::vector<std::wstring> &defaults = {})
    {
        auto production = std::make_unique<XmlElement>(L"BuildRequirements");
        XmlElement *music = production->AddChild(L"AudioRequirements");
        music->AddAttribute(int(tok::id), L"PRODUCTION_MUSIC");
        for (size_t i = 0; i < values.size(); ++i) {
            XmlElement *slot = music->AddChild(L"AudioRequirements");
            slot->AddAttribute(int(tok::outputRefId), Format(L"DVD_USER_AUDIO%d", int(i + 1)));
            if (!values[i].empty()) // an empty text stands for a slot without `value`
                slot->AddAttribute(int(tok::value), values[i]);
            if (i < defaults.size())
                slot->AddAttribute(int(tok::defaultValue), defaults[i]);
        }
        return production;
    }

    std::filesystem::path SongFile(const std::string &sku, const std::string &file) const
    {
        return dir.path() / "Server" / "QORAudioServer" / sku / file;
    }

    std::wstring serverRoot;
};

inline constexpr char kCatalogue[] = "<?xml version=\"1.0\"?>\n<AudioResourceList>\n"
                              "<AudioResource sku=\"QOR-20-0009\" label=\"New\"/>\n"
                              "</AudioResourceList>\n";

// The music fixture with the song and catalogue services of a loopback stand-in.
class MusicServiceFixture : public MusicFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MusicFixture::SetUp());
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        MediaServerList.clear();
        ASSERT_TRUE(standIn.Start());
        retries = 0;
        DlgMusicSelection::SetRetryQuestion([this](WindowHandle, std::wstring_view id) {
            ++retries;
            EXPECT_EQ(id, L"MSG_STORYBOARD_CAB_FAILURE");
            return false;
        });
    }
    void TearDown() override
    {
        DlgMusicSelection::SetRetryQuestion(nullptr);
        standIn.Stop();
        MusicFixture::TearDown();
    }

    void AddRecord(const std::wstring &kind, const std::wstring &id, const std::wstring &token,
                   const std::string &path)
    {
        XmlElement list(L"ServerResourceList");
        list.AppendChild(Resource(kind.c_str(), {{L"id", id},
                                                 {L"xmlToken", token},
                                                 {L"envReplacement", Wide(standIn.BaseUrl() + path)},
                                                 {L"userName", L"demo"},
                                                 {L"userPassword", L"pa ss&word"}}));
        CreateMediaServers(&list);
    }
    void ServeSongs() { AddRecord(L"HttpServerResource", L"AudioDownloadServer",
                                  L"url_download_audio", "/songs"); }
    void Serve(const std::string &sku, const std::string &file, const std::string &body)
    {
        standIn.SetReply("GET", "/songs/" + sku + "/" + file, {200, body, "audio/mpeg"});
    }
    size_t RequestsTo(const std::string &path) const
    {
        size_t count = 0;
        for (const auto &request : standIn.Requests())
            count += request.path == path;
        return count;
    }
    // Nothing of an unfinished download under the song folder.
    void ExpectNothing(const std::string &sku, const std::string &file)
    {
        EXPECT_FALSE(std::filesystem::exists(SongFile(sku, file))) << file;
        EXPECT_FALSE(std::filesystem::exists(SongFile(sku, file + ".part"))) << file;
    }

    ServiceStandIn standIn;
    int retries = 0;
};

} // namespace zenolo::test
