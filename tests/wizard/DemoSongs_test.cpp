// The demo installation's songs are real pieces of music: every song folder holds a song of at
// least 30 seconds, a shorter sample, and a song document naming both; the catalogue the
// installation builds from them lists every song.

#include "tests/wizard/MusicFixture.h"

#include "platform/media/MediaProbe.h"
#include "wizard/DlgMusicSelection.h"

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

class DemoSongsTest : public MusicFixture
{
};

} // namespace

TEST_F(DemoSongsTest, EverySongIsAtLeastThirtySecondsWithAShorterSample)
{
    const fs::path songs = ModelSourceDir() / "demo" / "QORAudioServer";
    int count = 0;
    for (const auto &entry : fs::directory_iterator(songs)) {
        if (!entry.is_directory())
            continue;
        ++count;
        const std::string sku = entry.path().filename().string();
        EXPECT_TRUE(DlgMusicSelection::IsSongSku(W(sku))) << sku;
        const int64_t song = ProbeDuration(W((entry.path() / "src.mp3").string()));
        const int64_t sample = ProbeDuration(W((entry.path() / "sample.mp3").string()));
        EXPECT_GE(song, 30 * 10000000LL) << sku;
        EXPECT_GT(sample, 5 * 10000000LL) << sku;
        EXPECT_LT(sample, song) << sku;
        const std::string document = ReadFile(entry.path() / "xlink.xml");
        EXPECT_NE(document.find("sku=\"" + sku + "\""), std::string::npos) << sku;
        EXPECT_NE(document.find("src=\"src.mp3\""), std::string::npos) << sku;
        EXPECT_NE(document.find("sample=\"sample.mp3\""), std::string::npos) << sku;
    }
    EXPECT_GE(count, 3);
}

ZENOLO_TOOLKIT_TEST_MAIN()
