// The music library popup over a page: the catalogue grid, selecting and double-clicking songs
// (a present sample starts no download, a missing one is fetched), "BTN_ADD_MUSIC" putting the
// song into the production's slots, "BTN_DONE" fetching every chosen song with its document and
// pointing the catalogue at it, and a cancel that keeps the chosen songs.

#include "tests/wizard/MusicFixture.h"

#include "platform/ui/MessagePump.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "toolkit/CWMPlayer.h"
#include "ordering/downloads/DlgDownloading.h"
#include "wizard/DlgMusicSelection.h"

#include <QImage>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

// The page the popup lies over; its destructor destroys the window itself, so the window never
// outlives the object.
struct Page : Window
{
    ~Page() override { DestroyWindow(); }
};

// Each test starts with a local song service, one download server pointed at it, a visible page
// inside the main window, a production with two slots, and a popup filled from that production.
// TearDown undoes these steps in the reverse order.
class MusicPopupTest : public MusicFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MusicFixture::SetUp());
        // Sends requests for the local service's address directly, so a proxy set in the
        // environment is not used for them.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // Cleared so the list holds only what CreateMediaServers builds from the resource below.
        MediaServerList.clear();
        ASSERT_TRUE(standIn.Start());
        // The envReplacement maps the token url_download_audio to the service's /songs base. A
        // source such as url_download_audio\QOR-20-0003\sample.mp3 is therefore requested at
        // /songs/QOR-20-0003/sample.mp3, as the download tests check.
        XmlElement list(L"ServerResourceList");
        list.AppendChild(Resource(L"HttpServerResource",
                                  {{L"id", L"AudioDownloadServer"},
                                   {L"xmlToken", L"url_download_audio"},
                                   {L"envReplacement", Wide(standIn.BaseUrl() + "/songs")}}));
        CreateMediaServers(&list);
        SetServedCatalogue();
        // The retry question answers no, so a failed download ends at once and no dialog waits for
        // an answer. Tests that count the questions put in their own answer.
        DlgMusicSelection::SetRetryQuestion([](WindowHandle, std::wstring_view) { return false; });
        page.SetBackgroundColour(0xFF336699);
        // A visible child of the main window with a fixed 1000 by 698 area, for the popup to
        // cover.
        ASSERT_TRUE(page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE,
                                  Rect{0, 0, 1000, 698}, MainWindow().handle(), 0x2c00));
        // The selected-music grid later shows these two slots in rows 1 and 2, below its header.
        production = MakeProduction({L"", L""}, {L"QOR-20-0001", L"QOR-20-0002"});
        popup = std::make_unique<DlgMusicSelection>();
        ASSERT_TRUE(popup->Layout(main.handle(), page.handle()));
        popup->Fill(production.get());
    }
    void TearDown() override
    {
        // The popup goes before the page it covers. The retry question is reset so that no later
        // test keeps a lambda whose captured locals belong to a test that has finished.
        popup.reset();
        page.DestroyWindow();
        CSelectedMusic::ShutdownSongPlayer();
        DlgMusicSelection::SetRetryQuestion(nullptr);
        standIn.Stop();
        MusicFixture::TearDown();
    }

    void Serve(const std::string &sku, const std::string &file, const std::string &body)
    {
        // Replies only to this exact path, so a request for any other file of the sku gets no
        // served reply.
        standIn.SetReply("GET", "/songs/" + sku + "/" + file, {200, body, "audio/mpeg"});
    }
    void ServeAll(const std::string &sku)
    {
        Serve(sku, "sample.mp3", DemoSound(sku));
        Serve(sku, "src.mp3", DemoSound(sku, "src.mp3"));
        // The document names src.mp3 as its source, so fetching a song by its document leads on to
        // src.mp3.
        Serve(sku, "xlink.xml", "<Audio sku=\"" + sku + "\" src=\"src.mp3\"/>");
    }
    void Command(int id)
    {
        // Acts like a button click: the id goes in the low word, BN_CLICKED in the high word, and
        // no control handle is passed.
        SendMessage(popup->handle(), WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0);
    }
    std::wstring SlotValue(int n)
    {
        XmlElement *music = production->FindChild(L"PRODUCTION_MUSIC", int(tok::id));
        const XmlAttribute *value = CSelectedMusic::FindSlot(music, n)->GetAttribute(int(tok::value));
        return value ? value->GetValue() : L"<none>";
    }
    size_t RequestsTo(const std::string &path) const
    {
        size_t count = 0;
        // Each request whose path matches adds one, because the bool converts to 0 or 1.
        for (const auto &request : standIn.Requests())
            count += request.path == path;
        return count;
    }
    // The catalogue row of a sku.
    int RowOf(const std::wstring &sku)
    {
        // Starts at row 1 to skip the header row. Returns -1 when no row holds the sku.
        CGridCtrl &grid = popup->catalogueGrid();
        for (int row = 1; row < grid.GetRowCount(); ++row)
            if (grid.GetItemText(row, DlgMusicSelection::SkuColumn) == sku)
                return row;
        return -1;
    }

    // Members are destroyed in reverse order, so the popup goes before the production it was
    // filled from, the page, and the service.
    ServiceStandIn standIn;
    Page page;
    std::unique_ptr<XmlElement> production;
    std::unique_ptr<DlgMusicSelection> popup;
};

} // namespace

TEST_F(MusicPopupTest, TheGridShowsTheCatalogueBesideTheProductionsSongs)
{
    CGridCtrl &grid = popup->catalogueGrid();
    // A header row plus one row for each of the three catalogue songs.
    ASSERT_EQ(grid.GetRowCount(), 4);
    EXPECT_EQ(grid.GetItemText(0, DlgMusicSelection::NameColumn), L"Name");
    EXPECT_EQ(grid.GetItemText(0, DlgMusicSelection::GenreColumn), L"Genre");
    EXPECT_EQ(grid.GetItemText(2, DlgMusicSelection::SkuColumn), L"QOR-20-0002");
    EXPECT_EQ(grid.GetItemText(2, DlgMusicSelection::NameColumn), L"Song QOR-20-0002");
    EXPECT_EQ(grid.GetItemText(2, DlgMusicSelection::ArtistColumn), L"Band");
    EXPECT_EQ(grid.GetItemText(2, DlgMusicSelection::GenreColumn), L"Pop");
    // The sku column has zero width, so it is hidden, yet RowOf can still read it.
    EXPECT_EQ(grid.GetColumnWidth(DlgMusicSelection::SkuColumn), 0);
    // The artist's column is as wide as the name's: "Zenolo Studio Band" shows whole.
    EXPECT_EQ(grid.GetColumnWidth(DlgMusicSelection::NameColumn), 170);
    EXPECT_EQ(grid.GetColumnWidth(DlgMusicSelection::ArtistColumn), 166);
    EXPECT_EQ(grid.GetColumnWidth(DlgMusicSelection::GenreColumn), 90);
    // No song row has the focus yet: nothing to add.
    EXPECT_FALSE(popup->addButton().IsWindowEnabled());
    EXPECT_EQ(popup->selectedMusic().grid().GetRowCount(), 3);
    // Fill alone does not put a visible popup over a visible page.
    EXPECT_FALSE(page.IsWindowVisible() && popup->IsWindowVisible());
}

TEST_F(MusicPopupTest, SelectingASongFetchesItsSampleOnlyWhenMissing)
{
    // The sample is already on disk, so the click sends no request.
    WriteFile(SongFile("QOR-20-0002", "sample.mp3"), "here already");
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0002"), 1);
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_EQ(popup->selectedMusic().currentSong(), L"QOR-20-0002");
    EXPECT_TRUE(popup->addButton().IsWindowEnabled());

    ServeAll("QOR-20-0003");
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0003"), 1);
    // Only the sample is requested; neither src.mp3 nor the document is fetched on a click.
    EXPECT_EQ(standIn.RequestCount(), 1u);
    EXPECT_EQ(ReadFile(SongFile("QOR-20-0003", "sample.mp3")), DemoSound("QOR-20-0003"));
    EXPECT_EQ(popup->selectedMusic().currentSong(), L"QOR-20-0003");

    // A sample that cannot be had leaves the current song as it was.
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0001"), 1);
    EXPECT_EQ(popup->selectedMusic().currentSong(), L"QOR-20-0003");
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0001", "sample.mp3")));
}

TEST_F(MusicPopupTest, AMissingSampleArrivesThroughTheDownloadPopup)
{
    ScriptedReply sample{200, DemoSound("QOR-20-0003"), "audio/mpeg"};
    // The 8 KiB chunks make the reply arrive in pieces, so the progress handler runs during the
    // download and can dispatch the posted check.
    sample.chunkSize = 8 * 1024;
    standIn.SetReply("GET", "/songs/QOR-20-0003/sample.mp3", sample);
    popup->ShowOverOwner();
    // Looked at while the download runs: the progress handler dispatches this.
    bool seenDuring = false, downloadShown = false, libraryHidden = false;
    PostToUiThread([&] {
        seenDuring = popup->downloadPopup() != nullptr;
        if (seenDuring) {
            downloadShown = popup->downloadPopup()->IsWindowVisible();
            libraryHidden = !popup->IsWindowVisible();
        }
    });
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0003"), 1);

    EXPECT_EQ(ReadFile(SongFile("QOR-20-0003", "sample.mp3")), DemoSound("QOR-20-0003"));
    // No partial file is left once the download completes.
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0003", "sample.mp3.part")));
    EXPECT_EQ(popup->selectedMusic().currentSong(), L"QOR-20-0003");
    ASSERT_TRUE(seenDuring);
    EXPECT_TRUE(downloadShown);
    EXPECT_TRUE(libraryHidden);

    // The popup named the file, its destination and the song service; it ended at 100 % and is
    // gone from view, the library is back.
    DlgDownloading *download = popup->downloadPopup();
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->source(), L"url_download_audio\\QOR-20-0003\\sample.mp3");
    // The file lands under serverRoot in the QORAudioServer folder, with one folder per sku.
    EXPECT_EQ(download->destination(), serverRoot + L"\\QORAudioServer\\QOR-20-0003\\sample.mp3");
    EXPECT_EQ(download->key(), L"url_download_audio");
    EXPECT_EQ(download->result(), 0);
    EXPECT_EQ(download->bar().GetPosition(), 100);
    EXPECT_EQ(download->percentText().GetText(), L"100%");
    EXPECT_FALSE(download->IsWindowVisible());
    EXPECT_TRUE(popup->IsWindowVisible());
    EXPECT_EQ(RequestsTo("/songs/QOR-20-0003/sample.mp3"), 1u);
}

TEST_F(MusicPopupTest, CancelInTheDownloadPopupEndsTheAttemptWithoutRetry)
{
    int asked = 0;
    DlgMusicSelection::SetRetryQuestion([&](WindowHandle, std::wstring_view) {
        ++asked;
        return true;
    });
    ScriptedReply slow;
    // 4 MiB in 16 KiB chunks lasts long enough for the cancel to arrive before the download ends.
    slow.generatedSize = 4 * 1024 * 1024;
    slow.chunkSize = 16 * 1024;
    slow.contentType = "audio/mpeg";
    standIn.SetReply("GET", "/songs/QOR-20-0003/sample.mp3", slow);
    popup->ShowOverOwner();
    // The click arrives while the download runs: once the service has the request (the
    // download runs beside the window, which serves its timers meanwhile).
    bool clicked = false;
    QTimer watch;
    // Polls every millisecond and clicks Cancel only once: after the download popup exists and the
    // service has seen the request. The clicked flag stops a second click.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        DlgDownloading *download = popup->downloadPopup();
        if (clicked || !download || RequestsTo("/songs/QOR-20-0003/sample.mp3") == 0)
            return;
        clicked = true;
        QTest::mouseClick(download->cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    watch.start(1);
    // EnsureSample returns false when the download is cancelled.
    EXPECT_FALSE(popup->EnsureSample(L"QOR-20-0003"));
    watch.stop();
    EXPECT_TRUE(clicked);
    ASSERT_NE(popup->downloadPopup(), nullptr);
    EXPECT_TRUE(popup->downloadPopup()->cancelled());
    EXPECT_EQ(asked, 0); // a cancel is no failure to try again
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0003", "sample.mp3")));
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0003", "sample.mp3.part")));
    EXPECT_TRUE(popup->IsWindowVisible());
    // Had the cancel counted as a failure, the yes answer would have sent a second request.
    EXPECT_EQ(RequestsTo("/songs/QOR-20-0003/sample.mp3"), 1u);
}

TEST_F(MusicPopupTest, ADestinationTheDownloadPopupWouldCutIsNotFetched)
{
    ServeAll("QOR-20-0001");
    // The folder name alone is 260 characters, so the destination is longer than the classic
    // Windows MAX_PATH of 260. DownloadAudioFile must refuse it before any request is sent.
    const std::wstring longer = serverRoot + L"\\" + std::wstring(260, L'x') + L"\\sample.mp3";
    EXPECT_NE(popup->DownloadAudioFile(L"url_download_audio\\QOR-20-0001\\sample.mp3", longer,
                                       true),
              S_OK);
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(MusicPopupTest, ASongWithoutALabelIsListedByItsTitle)
{
    // The label field is empty and the title comes last, so both grids fall back to "Morning
    // Light". Fill is called again to rebuild the grids from this catalogue.
    SetCatalogue({{L"QOR-20-0001", L"", L"Band", L"Pop", L"", L"", true, L"Morning Light"}});
    popup->Fill(production.get());
    EXPECT_EQ(popup->catalogueGrid().GetItemText(1, DlgMusicSelection::NameColumn),
              L"Morning Light");
    EXPECT_EQ(popup->selectedMusic().grid().GetItemText(1, CSelectedMusic::NameColumn),
              L"Morning Light");
}

TEST_F(MusicPopupTest, WithoutASongRowNothingIsAddedOrPlayed)
{
    // Row 0 is the header, so it gives no current song; Add then has nothing to put into a slot.
    popup->catalogueGrid().DoubleClickCell(0, 1); // the header row
    Command(kCommandAddMusic);
    EXPECT_EQ(SlotValue(1), L"<none>");
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_FALSE(popup->addButton().IsWindowEnabled());
}

TEST_F(MusicPopupTest, AddMusicPutsTheSongIntoTheFocusedSlot)
{
    WriteFile(SongFile("QOR-20-0003", "sample.mp3"), "s");
    // Choosing slot 2 first makes Add write into it rather than the default slot 1. The sample
    // already exists, so the click fetches nothing.
    popup->selectedMusic().grid().SetFocusCell(2, 0);
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0003"), 1);
    Command(kCommandAddMusic);
    EXPECT_EQ(SlotValue(2), L"QOR-20-0003");
    EXPECT_EQ(popup->selectedMusic().grid().GetItemText(2, CSelectedMusic::NameColumn),
              L"Song QOR-20-0003");
}

TEST_F(MusicPopupTest, DoneFetchesEveryChosenSongAndPointsTheCatalogueAtIt)
{
    ServeAll("QOR-20-0001");
    ServeAll("QOR-20-0003");
    popup->selectedMusic().grid().SetFocusCell(2, 0);
    WriteFile(SongFile("QOR-20-0003", "sample.mp3"), "s");
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0003"), 1);
    Command(kCommandAddMusic);
    Command(kCommandDone);

    // Done ends with S_OK and closes the popup once every fetch has succeeded.
    EXPECT_EQ(popup->result(), S_OK);
    EXPECT_TRUE(popup->IsClosed());
    for (const char *sku : {"QOR-20-0001", "QOR-20-0003"}) {
        EXPECT_EQ(ReadFile(SongFile(sku, "src.mp3")), DemoSound(sku, "src.mp3"));
        EXPECT_TRUE(fs::exists(SongFile(sku, "xlink.xml"))) << sku;
        EXPECT_TRUE(fs::exists(SongFile(sku, "sample.mp3"))) << sku;
    }
    // The song no slot holds is not fetched.
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0002", "src.mp3")));
    // The catalogue entry now points its xlink at the downloaded document on disk.
    XmlElement *entry = db().AudioResourceList->Find(L"QOR-20-0003", int(tok::sku));
    EXPECT_EQ(entry->GetAttribute(int(tok::xlink))->GetValue(),
              serverRoot + L"\\QORAudioServer\\QOR-20-0003\\xlink.xml");
    EXPECT_NE(CSelectedMusic::SongPlayer()->GetState(), 2);
}

TEST_F(MusicPopupTest, CancelKeepsTheChosenSongsWithoutTheirFiles)
{
    WriteFile(SongFile("QOR-20-0003", "sample.mp3"), "s");
    popup->catalogueGrid().ClickCell(RowOf(L"QOR-20-0003"), 1);
    Command(kCommandAddMusic);
    // Escape on key-up closes the popup as a cancel with E_FAIL. The slot keeps the added sku, but
    // Done's fetch never runs.
    SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
    EXPECT_EQ(popup->result(), E_FAIL);
    EXPECT_TRUE(popup->IsClosed());
    EXPECT_EQ(SlotValue(1), L"QOR-20-0003");
    EXPECT_FALSE(fs::exists(SongFile("QOR-20-0003", "src.mp3")));
}

// The keyboard in the library: Done has it as the popup shows (its dotted frame is drawn), and
// a real Esc closes the popup as Cancel, whether the keyboard is on Done or in the catalogue grid;
// the keyboard then goes back to the page's control that had it.
TEST_F(MusicPopupTest, EscClosesTheLibraryWhereverItsKeyboardIs)
{
    // A tab-stop control on the page that holds the keyboard before the popup shows, so the test
    // can check the keyboard returns to it.
    Window field;
    ASSERT_TRUE(field.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 60, 30},
                               page.handle(), 0x2c01));
    // The main window is made active so that the Escape key event reaches it.
    QApplication::setActiveWindow(main.widget());
    QWindow *window = main.widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    for (bool inGrid : {false, true}) {
        SCOPED_TRACE(inGrid ? "keyboard in the grid" : "keyboard on Done");
        field.SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), field.handle());
        bool doneFocused = false, doneFramed = false, closedByEsc = false, gridFocused = !inGrid;
        // Runs while FillGrid shows the popup; the expectations after FillGrid read what it
        // recorded.
        PostToUiThread([&] {
            doneFocused = Window::GetFocus() == popup->doneButton().handle();
            const Bitmap shot = popup->doneButton().Snapshot();
            int dark = 0;
            // Counts pixels of one given colour along row 2 of the button, inside a two-pixel
            // margin. More than ten of them is taken as the dotted frame.
            for (int x = 2; x < shot.width() - 2; ++x)
                dark += shot.pixel(x, 2) == 0xFF101010u ? 1 : 0;
            doneFramed = dark > 10;
            // The screenshot is taken only when the variable is set, and only on the pass with the
            // keyboard on Done.
            if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR"); folder && !inGrid) {
                QTest::qWait(500); // the screen catches up (only for the picture)
                QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) +
                                                                     "/music-focus.png");
            }
            if (inGrid) {
                popup->catalogueGrid().SetFocus();
                PumpPendingMessages();
                gridFocused = Window::GetFocus() == popup->catalogueGrid().handle();
            }
            QTest::keyClick(window, Qt::Key_Escape);
            PumpPendingMessages();
            closedByEsc = popup->IsClosed();
            if (!closedByEsc) // the key did nothing: the test goes on without it
                popup->Close(true);
        });
        // The check posted above runs during this call, and the test reads the outcome after it
        // returns.
        popup->FillGrid(production.get());
        EXPECT_TRUE(doneFocused);
        EXPECT_TRUE(doneFramed);
        EXPECT_TRUE(gridFocused);
        EXPECT_TRUE(closedByEsc);
        EXPECT_EQ(popup->result(), E_FAIL);
        EXPECT_FALSE(popup->IsWindowVisible());
        EXPECT_TRUE(page.IsWindowVisible());
        // On both passes, closing the popup gives the keyboard back to the page's field.
        EXPECT_EQ(Window::GetFocus(), field.handle());
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
