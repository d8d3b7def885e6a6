// The selected-songs list: one row per music slot with the catalogue song in it, additions that
// fill consecutive slots and reach the production at once, and the song player's play and stop
// with a sample (the buttons follow the player, also when a sample ends by itself).

#include "tests/wizard/MusicFixture.h"

#include "framework/app/Messages.h"
#include "platform/base/Numbers.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/MediaClips.h"
#include "toolkit/CWMPlayer.h"
#include "wizard/CSelectedMusic.h"
#include "tests/support/Wait.h"

#include <QTest>

#include <chrono>
#include <fstream>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

class SelectedMusicTest : public MusicFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MusicFixture::SetUp());
        SetCatalogue({{L"QOR-20-0001", L"Morning Light", L"Band A", L"Acoustic", L"", L""},
                      {L"QOR-20-0002", L"Evening Tide", L"Band B", L"Ambient", L"", L""},
                      {L"QOR-20-0003", L"Bright Day", L"Band C", L"Pop", L"", L""},
                      {L"QOR-20-0004", L"Late Night", L"Band D", L"Jazz", L"", L""}});
        ASSERT_TRUE(list.Create(Rect{20, 20, 470, 170}, MainWindow().handle(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP, 77));
    }
    void TearDown() override
    {
        list.DestroyWindow();
        CSelectedMusic::ShutdownSongPlayer();
        MusicFixture::TearDown();
    }

    std::wstring SlotValue(XmlElement *production, int n)
    {
        XmlElement *music = production->FindChild(L"PRODUCTION_MUSIC", int(tok::id));
        const XmlAttribute *value = CSelectedMusic::FindSlot(music, n)->GetAttribute(int(tok::value));
        return value ? value->GetValue() : L"<none>";
    }
    std::wstring Cell(int row, int column) { return list.grid().GetItemText(row, column); }
    bool PlayShown() { return list.playButton().IsWindowVisible(); }
    bool StopShown() { return list.stopButton().IsWindowVisible(); }

    // A sample of the given length in the song folder.
    void MakeSample(const std::string &sku, double seconds)
    {
        ASSERT_TRUE(MakeClip(SongFile(sku, "sample.mp3"),
                             "-f lavfi -i sine=frequency=440:duration=" + NumberText(seconds) +
                                 " -c:a libmp3lame -b:a 64k"));
    }

    CSelectedMusic list;
};

} // namespace

TEST_F(SelectedMusicTest, EverySlotIsARowWithItsSong)
{
    // Empty values show the style's defaults; a value wins over its default.
    auto production = MakeProduction({L"", L"", L"QOR-20-0004"},
                                     {L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0003"});
    ASSERT_TRUE(list.Load(production.get()));
    CGridCtrl &grid = list.grid();
    ASSERT_EQ(grid.GetRowCount(), 4);
    EXPECT_EQ(grid.GetRowHeight(0), 0);
    const wchar_t *names[] = {L"Morning Light", L"Evening Tide", L"Late Night"};
    const wchar_t *skus[] = {L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0004"};
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(Cell(row, CSelectedMusic::SkuColumn), skus[row - 1]);
        EXPECT_EQ(Cell(row, CSelectedMusic::PlayOrderColumn), Format(L"%03d", row));
        EXPECT_EQ(Cell(row, CSelectedMusic::NameColumn), names[row - 1]);
        EXPECT_EQ(grid.GetItemImage(row, CSelectedMusic::NameColumn), 0);
        EXPECT_EQ(grid.GetRowHeight(row), CSelectedMusic::kRowHeight);
    }
    EXPECT_EQ(Cell(3, CSelectedMusic::ArtistColumn), L"Band D");
    // The hidden columns and the widths; the artist column fills the grid.
    EXPECT_EQ(grid.GetColumnWidth(CSelectedMusic::SkuColumn), 0);
    EXPECT_EQ(grid.GetColumnWidth(CSelectedMusic::PlayOrderColumn), 0);
    EXPECT_EQ(grid.GetColumnWidth(CSelectedMusic::NameColumn), 216);
    EXPECT_GE(grid.GetColumnWidth(CSelectedMusic::ArtistColumn), 100);
    // Row 1 has the focus and is the current song.
    EXPECT_EQ(grid.GetFocusCell().row, 1);
    EXPECT_EQ(grid.GetSelectedRow(), 1);
    EXPECT_EQ(list.currentSong(), L"QOR-20-0001");
    // Loading wrote nothing into the production.
    EXPECT_EQ(SlotValue(production.get(), 1), L"<none>");
    // The list's layout.
    EXPECT_EQ(grid.GetWindowRect().Width(), 450);
    EXPECT_EQ(list.GetWindowText(), L"MusicSelection");
    EXPECT_FALSE(list.moveUpButton().IsWindowVisible());
    EXPECT_FALSE(list.moveDownButton().IsWindowVisible());
    EXPECT_TRUE(PlayShown());
    EXPECT_FALSE(StopShown());
}

TEST_F(SelectedMusicTest, ASongWithoutALabelIsNamedByItsTitle)
{
    // As the catalogue reads when it was made from the songs' own documents.
    SetCatalogue({{L"QOR-20-0001", L"", L"Band A", L"", L"", L"", true, L"Morning Light"},
                  {L"QOR-20-0002", L"Evening Tide", L"Band B", L"", L"", L"", true, L"Old name"},
                  {L"QOR-20-0003", L"", L"Band C", L"", L"", L"", true, L""}});
    auto production = MakeProduction({L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0003"});
    ASSERT_TRUE(list.Load(production.get()));
    ASSERT_EQ(list.grid().GetRowCount(), 4);
    EXPECT_EQ(Cell(1, CSelectedMusic::NameColumn), L"Morning Light");
    EXPECT_EQ(Cell(2, CSelectedMusic::NameColumn), L"Evening Tide"); // a label wins
    EXPECT_EQ(Cell(3, CSelectedMusic::NameColumn), L"");
    EXPECT_EQ(Cell(3, CSelectedMusic::SkuColumn), L"QOR-20-0003");
    EXPECT_EQ(Cell(1, CSelectedMusic::ArtistColumn), L"Band A");
}

TEST_F(SelectedMusicTest, AProductionWithoutMusicIsNotLoaded)
{
    XmlElement production(L"BuildRequirements");
    EXPECT_FALSE(list.Load(&production));
    // Without slots nothing is taken.
    auto none = MakeProduction({});
    EXPECT_TRUE(list.Load(none.get()));
    EXPECT_EQ(list.grid().GetRowCount(), 1);
    list.AddSong(L"QOR-20-0002");
    EXPECT_EQ(list.grid().GetRowCount(), 1);
}

TEST_F(SelectedMusicTest, AddsFillConsecutiveSlotsAndReachTheProductionAtOnce)
{
    auto production = MakeProduction({L"", L"", L""},
                                     {L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0003"});
    ASSERT_TRUE(list.Load(production.get()));
    list.grid().SetFocusCell(2, 0);
    list.AddSong(L"QOR-20-0004");
    EXPECT_EQ(SlotValue(production.get(), 2), L"QOR-20-0004");
    EXPECT_EQ(Cell(2, CSelectedMusic::NameColumn), L"Late Night");
    EXPECT_EQ(Cell(2, CSelectedMusic::PlayOrderColumn), L"002");
    EXPECT_EQ(list.grid().GetFocusCell().row, 3);

    list.AddSong(L"QOR-20-0001");
    EXPECT_EQ(SlotValue(production.get(), 3), L"QOR-20-0001");
    EXPECT_EQ(list.grid().GetFocusCell().row, 3); // the last slot keeps the focus
    // Saving writes every row's song: slot 1 now holds the default it showed.
    EXPECT_EQ(SlotValue(production.get(), 1), L"QOR-20-0001");
    EXPECT_EQ(list.grid().GetRowCount(), 4);

    // Without a focus below row 2 the song goes into slot 1.
    list.grid().SetFocusCell(-1, -1);
    list.AddSong(L"QOR-20-0003");
    EXPECT_EQ(SlotValue(production.get(), 1), L"QOR-20-0003");
    EXPECT_EQ(list.grid().GetFocusCell().row, 2);
}

TEST_F(SelectedMusicTest, SelectingARowMakesItsSongCurrent)
{
    auto production = MakeProduction({L"QOR-20-0001", L"QOR-20-0003"});
    ASSERT_TRUE(list.Load(production.get()));
    list.grid().ClickCell(2, 2);
    EXPECT_EQ(list.currentSong(), L"QOR-20-0003");
}

TEST_F(SelectedMusicTest, PlayWithoutASampleDoesNothing)
{
    auto production = MakeProduction({L"QOR-20-0001"});
    ASSERT_TRUE(list.Load(production.get()));
    ASSERT_NE(CSelectedMusic::SongPlayer(), nullptr);
    SendMessage(list.handle(), WM_COMMAND, MAKEWPARAM(kCommandPlay, BN_CLICKED), 0);
    EXPECT_EQ(CSelectedMusic::SongPlayer()->GetState(), 0);
    EXPECT_TRUE(PlayShown());
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0001", "sample.mp3"))); // play never downloads
}

TEST_F(SelectedMusicTest, PlayAndStopASample)
{
    MakeSample("QOR-20-0002", 20);
    auto production = MakeProduction({L"QOR-20-0001", L"QOR-20-0002"});
    ASSERT_TRUE(list.Load(production.get()));
    list.PlayCurrent(L"QOR-20-0002");
    EXPECT_EQ(list.currentSong(), L"QOR-20-0002");
    EXPECT_EQ(CSelectedMusic::SongPlayer()->GetState(), 2);
    EXPECT_TRUE(StopShown());
    EXPECT_FALSE(PlayShown());

    SendMessage(list.handle(), WM_COMMAND, MAKEWPARAM(kCommandStop, BN_CLICKED), 0);
    EXPECT_NE(CSelectedMusic::SongPlayer()->GetState(), 2);
    EXPECT_TRUE(PlayShown());
    EXPECT_FALSE(StopShown());

    // A double click on a row plays its song.
    list.grid().DoubleClickCell(2, 2);
    EXPECT_EQ(CSelectedMusic::SongPlayer()->GetState(), 2);
    SendMessage(list.handle(), WM_COMMAND, MAKEWPARAM(kCommandStop, BN_CLICKED), 0);
}

TEST_F(SelectedMusicTest, WhenASampleEndsTheListShowsPlayAgain)
{
    MakeSample("QOR-20-0001", 0.4);
    auto production = MakeProduction({L"QOR-20-0001"});
    ASSERT_TRUE(list.Load(production.get()));
    SendMessage(list.handle(), WM_COMMAND, MAKEWPARAM(kCommandPlay, BN_CLICKED), 0);
    EXPECT_TRUE(StopShown());
    // The player tells its owner, the list, when the sample has ended.
    EXPECT_TRUE(test::PumpUntil([&] { return PlayShown(); }));
    EXPECT_FALSE(StopShown());
    // The message alone updates the buttons.
    SendMessage(list.handle(), WM_PLAYER_DONE, 0, 0);
    EXPECT_TRUE(PlayShown());
}

TEST_F(SelectedMusicTest, ThePlayerOfAListThatGoesIsMadeAgain)
{
    ASSERT_NE(CSelectedMusic::SongPlayer(), nullptr);
    {
        CSelectedMusic second;
        ASSERT_TRUE(second.Create(Rect{20, 200, 470, 350}, MainWindow().handle(),
                                  WS_CHILD | WS_VISIBLE, 78));
        EXPECT_EQ(CSelectedMusic::SongPlayer()->GetParent(), list.handle());
    }
    list.DestroyWindow();
    EXPECT_EQ(CSelectedMusic::SongPlayer(), nullptr);
    CSelectedMusic third;
    ASSERT_TRUE(third.Create(Rect{20, 200, 470, 350}, MainWindow().handle(),
                             WS_CHILD | WS_VISIBLE, 79));
    ASSERT_NE(CSelectedMusic::SongPlayer(), nullptr);
    EXPECT_EQ(CSelectedMusic::SongPlayer()->GetParent(), third.handle());
}

ZENOLO_TOOLKIT_TEST_MAIN()

// A sample that is there but holds no sound (a text file named .mp3): Play says so, by the song's
// name, and nothing plays; played from the library's double click the same.
TEST_F(SelectedMusicTest, PlayOfASampleThatIsNoSoundTellsThePerson)
{
    const fs::path sample = SongFile("QOR-20-0002", "sample.mp3");
    fs::create_directories(sample.parent_path());
    {
        std::ofstream text(sample, std::ios::binary);
        text << "This is a note about the song, not the song itself.\n";
    }
    auto production = MakeProduction({L"QOR-20-0001", L"QOR-20-0002"});
    ASSERT_TRUE(list.Load(production.get()));
    list.grid().ClickCell(2, 2);
    ASSERT_EQ(list.currentSong(), L"QOR-20-0002");
    boxes.clear();
    QTest::mouseClick(list.playButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    PumpPendingMessages();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(
        Reports()[0].find(L"The song \"Evening Tide\" cannot be played: its file holds no sound."),
        std::wstring::npos)
        << ToUtf8(Reports()[0]);
    EXPECT_NE(CSelectedMusic::SongPlayer()->GetState(), 2);
    EXPECT_TRUE(PlayShown());

    boxes.clear();
    list.PlayCurrent(L"QOR-20-0002");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find(L"Evening Tide"), std::wstring::npos);
    EXPECT_NE(CSelectedMusic::SongPlayer()->GetState(), 2);
}
