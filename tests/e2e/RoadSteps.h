#pragma once
// The steps of the road, each as a person takes it, shared by the road and its fault roads.

#include "tests/e2e/Road.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/popup/DlgOpenProject.h"
#include "ordering/DlgEnterShippingPC.h"
#include "ordering/DlgTransmitOrder.h"
#include "ordering/DlgXSell.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/services/DlgAddressVerify.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "platform/ui/Application.h"
#include "platform/ui/GridCtrl.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessagePump.h"
#include "render/preview/CPreviewEngine.h"
#include "tests/support/DecimalComma.h"
#include "toolkit/CDataField.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CExplorer.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/UiGlobals.h"
#include "wizard/CRequirementsWnd.h"
#include "wizard/CSelectedMusic.h"
#include "wizard/DlgAddPhotos.h"
#include "wizard/DlgCustomize.h"
#include "wizard/DlgMusicSelection.h"
#include "wizard/DlgPreviewPlayer.h"
#include "wizard/DlgSelectStyle.h"
#include "wizard/DlgSingleStyle.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace zenolo::e2e {

// What the person types and picks.
inline constexpr wchar_t kTitle[] = L"Our Summer by the Lake";
inline constexpr char kCardNumber[] = "378282246310005";
inline constexpr char kCardCode[] = "7193";
inline constexpr int kPhotoCount = 40;

inline std::string Slurp(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(services.Listen());
        std::string error;
        ASSERT_TRUE(copy.Make(dir.path(), services.port(), error, ServicesHost())) << error;
        ASSERT_TRUE(services.Load(copy.root(), DropUploads(), error)) << error;
        fs::remove_all(PicturesFolder());
        MakePhotos(PicturesFolder(), kPhotoCount);
        // Nothing of the song samples may sound on the machine running the tests.
        hand.Tolerate([](ShadowPopup &p) { return dynamic_cast<DlgDownloading *>(&p) != nullptr; });
    }
    void TearDown() override
    {
        run.reset();
        services.Stop();
    }
    // Order uploads the services drop before they take one.
    virtual int DropUploads() const { return 0; }
    // How the copy's server records spell the services' host (this machine).
    virtual std::string ServicesHost() const { return "127.0.0.1"; }

    // A step that waits on another engineer's fix: noted, reported at the end.
    void Waiting(const std::string &step, const std::string &reason)
    {
        waiting.push_back(step + ": " + reason);
        std::fprintf(stderr, "[ WAITING  ] %s: %s\n", step.c_str(), reason.c_str());
    }
    void ReportWaitingSteps()
    {
        if (waiting.empty() || HasFailure())
            return;
        std::string all;
        for (const std::string &w : waiting)
            all += "\n  " + w;
        GTEST_SKIP() << "the road passed, but these steps wait on fixes:" << all;
    }

    // Each step says when it starts (the road's log in CI), and the longest time the window's
    // thread did not answer during the step before (a figure to read, not a check: timing goals
    // are the benchmarks').
    void Step(const char *what)
    {
        if (!gapProbe.isActive()) {
            QObject::connect(&gapProbe, &QTimer::timeout, [this] {
                const qint64 now = clock.elapsed();
                longestGap = std::max(longestGap, now - lastTick);
                lastTick = now;
            });
            gapProbe.start(10);
        } else {
            std::fprintf(stderr, "[ STEP     ]          longest UI gap of %s: %lld ms\n",
                         stepName.c_str(), static_cast<long long>(longestGap));
        }
        lastTick = clock.elapsed();
        longestGap = 0;
        stepName = what;
        std::fprintf(stderr, "[ STEP     ] %5.1f s  %s\n", clock.elapsed() / 1000.0, what);
    }
    QTimer gapProbe;
    qint64 lastTick = 0, longestGap = 0;
    std::string stepName;

    // With ZENOLO_SHOT_DIR set, a small picture of the main window as it shows now (the README's
    // walk-through is made from these, under Xvfb); with ZENOLO_SHOT_FULL=1 too, at full size;
    // with ZENOLO_SHOT_SCREEN=1, of the whole screen.
    void Shot(const char *name)
    {
        const char *folder = std::getenv("ZENOLO_SHOT_DIR");
        if (!folder || !run || !run->main())
            return;
        hand.Idle(400);
        // A window shown scaled (a small screen) is taken from the screen as the person sees
        // it, with the windows over it (the document viewer) and the browsers on it.
        // ZENOLO_SHOT_SCREEN=1 takes it from the screen at any scale (a high-density screen,
        // QT_SCALE_FACTOR), in the screen's own pixels.
        QImage image;
        const char *screen = std::getenv("ZENOLO_SHOT_SCREEN");
        if ((MainWindowScale() < 1.0 || (screen && *screen == '1')) &&
            QGuiApplication::primaryScreen() &&
            QGuiApplication::platformName() == QLatin1String("xcb"))
            image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (image.isNull()) {
            Bitmap picture = run->main()->Snapshot();
            ASSERT_FALSE(picture.IsNull());
            image = picture.image();
        }
        // ZENOLO_SHOT_FULL=1 keeps the window's own size, to look at a page at 100%.
        const char *full = std::getenv("ZENOLO_SHOT_FULL");
        const QImage small = full && *full == '1'
                                 ? image
                                 : image.scaledToWidth(600, Qt::SmoothTransformation);
        EXPECT_TRUE(small.save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
    }

    // ---- the steps

    void StartProgram()
    {
        Step("StartProgram");
        run = std::make_unique<ProgramRun>();
        ASSERT_TRUE(run->Start(copy.root()));
        ASSERT_NE(run->main(), nullptr);
        workFolder = fs::path(ToNativePath(ExpandPath(GetWorkFolder())));
        clientRoot = fs::path(ToNativePath(ExpandPath(GetClientRoot())));
        EXPECT_TRUE(fs::is_directory(workFolder)) << workFolder;
    }

    void ChooseTheDemoStyle()
    {
        Step("ChooseTheDemoStyle");
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }))
            << "the style step did not show";
        CProductionSession *session = run->main()->session();
        // With the style the services offer besides the installed one, the step is the list of
        // styles; the installed demo style is the one shown first.
        CPushButtonCtrl *start = nullptr;
        if (auto *single = dynamic_cast<DlgSingleStyle *>(run->page()))
            start = &single->start;
        else if (auto *list = dynamic_cast<DlgSelectStyle *>(run->page()))
            start = &list->start;
        ASSERT_NE(start, nullptr) << "the style step is no style page";
        ASSERT_NE(session->mainProduct, nullptr);
        sku = session->mainProduct->GetAttribute(int(tok::sku))->GetValue();
        EXPECT_EQ(sku, L"QOR-10-0001");
        Shot("1-style");
        hand.Click(*start);
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageAddPhotos; }))
            << "Start did not lead to the add-photos page";
    }

    DlgAddPhotos &PhotosPage() { return *dynamic_cast<DlgAddPhotos *>(run->main()->FindPage(kPageAddPhotos)); }

    fs::path ProductFolder() const { return workFolder / ToNativePath(sku); }
    int PreparedPhotos() const
    {
        int n = 0;
        for (int i = 1; i <= kPhotoCount; ++i)
            n += fs::exists(ProductFolder() / FormatNarrow("%03d.jpg", i)) ? 1 : 0;
        return n;
    }

    // Help opens the help in the program's own document viewer, on the screen and showing its
    // page (also over a main window shown scaled down); closing it leaves the page as it was.
    void LookAtTheHelp(QORDialogWnd &page, const char *shot)
    {
        Step("LookAtTheHelp");
        hand.Click(page.helpButton());
        EXPECT_TRUE(hand.WaitUntil([&] { return page.documentViewer() != nullptr; }));
        Window *viewer = page.documentViewer();
        ASSERT_NE(viewer, nullptr) << "Help opened no viewer";
        auto *document = dynamic_cast<CDocumentViewer *>(viewer);
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->embed(), nullptr);
        WebView &help = document->embed()->explorer();
        EXPECT_TRUE(hand.WaitUntil([&] { return help.LoadsFinished() > 0; }))
            << "the help did not load";
        EXPECT_TRUE(help.LastLoadSucceeded());
        EXPECT_FALSE(help.GetTitle().empty());
        EXPECT_TRUE(viewer->IsWindowVisible());
        EXPECT_TRUE(IsShownOnScreen(help)) << "the help is not on the screen";
        Shot(shot);
        SendMessage(viewer->handle(), WM_CLOSE, 0, 0);
        PumpPendingMessages();
    }

    // Whether a browser's page is shown: its view (wherever the window layer put it) is visible
    // on the screen and has a size.
    static bool IsShownOnScreen(WebView &browser)
    {
        QWidget *view = browser.pageView();
        return view && view->isVisible() && !view->size().isEmpty() && view->window()->isVisible();
    }

    // The keyboard on the page as the person has it (the window on the screen, scaled or not):
    // Tab after Tab reaches "Add all", which then shows the focus with its dotted frame.
    void TabToAddAll(DlgAddPhotos &page)
    {
        Step("TabToAddAll");
        QWidget *top = run->main()->widget()->window();
        if (QWidget *shown = QApplication::activeWindow())
            top = shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QGraphicsView"))
                top = w;
        ASSERT_NE(top->windowHandle(), nullptr);
        const Bitmap before = page.addAllButton().Snapshot();
        page.SetFocus();
        PumpPendingMessages();
        for (int presses = 0; presses < 12 && Window::GetFocus() != page.addAllButton().handle();
             ++presses) {
            QTest::keyClick(top->windowHandle(), Qt::Key_Tab);
            PumpPendingMessages();
            const Window *focus = Window::FromHandle(Window::GetFocus());
            ASSERT_NE(focus, nullptr)
                << "Tab lost the focus to "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                : "nothing")
                << " after " << presses << " presses";
            EXPECT_TRUE(focus->IsWindowEnabled() && focus->IsWindowVisible());
        }
        ASSERT_EQ(Window::GetFocus(), page.addAllButton().handle()) << "Tab never reached Add all";
        const Bitmap after = page.addAllButton().Snapshot();
        int dark = 0, light = 0;
        for (int x = 2; x < after.width() - 2; ++x) {
            dark += after.pixel(x, 2) == 0xFF101010u && before.pixel(x, 2) != 0xFF101010u ? 1 : 0;
            light += after.pixel(x, 2) == 0xFFFFFFFFu ? 1 : 0;
        }
        EXPECT_GT(dark, 10) << "Add all shows no focus";
        EXPECT_GT(light, 10) << "Add all shows no focus";
        Shot("2f-add-photos-focus");
    }

    void AddThePhotos()
    {
        Step("AddThePhotos");
        DlgAddPhotos &page = PhotosPage();
        // The tree fills on its timer and selects the Pictures folder; the list shows its photos.
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                return page.tree().GetSelectedItem() != 0 && !page.mediaList().IsLoading() &&
                       page.mediaList().items().size() == size_t(kPhotoCount);
            }))
            << "the media list shows " << page.mediaList().items().size() << " photos";
        const XmlElement *folder = page.tree().ElementOf(page.tree().GetSelectedItem());
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(fs::path(ToNativePath(folder->GetAttribute(int(tok::src))->GetValue())),
                  PicturesFolder());
        ASSERT_NO_FATAL_FAILURE(LookAtTheHelp(page, "2h-help"));
        ASSERT_NO_FATAL_FAILURE(TabToAddAll(page));
        hand.Click(page.addAllButton());
        int have = 0, need = 0;
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                page.requirementsWnd().CountAssignedPhotos(have, need);
                return have == kPhotoCount;
            }))
            << have << " of " << need << " zones have a photo";
    }

    // The zones whose prepared photo ("%03d.jpg") is not in the work folder, with what their
    // requirements name.
    std::string ZonesWithoutAPreparedPhoto(DlgAddPhotos &page) const
    {
        std::string text;
        int number = 0;
        for (const auto &zone : page.requirementsWnd().zones()) {
            ++number;
            if (fs::exists(ProductFolder() / FormatNarrow("%03d.jpg", number)))
                continue;
            const XmlAttribute *value = zone->requirement->GetAttribute(int(tok::value));
            text += FormatNarrow("  zone %d: %s, value %s\n", number,
                                 zone->photo ? "a photo" : "no photo",
                                 value ? ToNativePath(ExpandPath(value->GetValue())).c_str()
                                       : "none");
        }
        return text;
    }

    void WaitForThePreparation()
    {
        Step("WaitForThePreparation");
        DlgAddPhotos &page = PhotosPage();
        ASSERT_TRUE(hand.WaitUntil(
            [&] { return !page.requirementsWnd().IsPreparing() && PreparedPhotos() == kPhotoCount; }))
            << PreparedPhotos() << " photos prepared"
            << (page.requirementsWnd().IsPreparing() ? ", the preparation still running" : "")
            << "; the zones without one:\n" << ZonesWithoutAPreparedPhoto(page);
        Shot("2-add-photos");
    }

    static constexpr int kOpeningMs = 250;

    // The opening taken from the paused preview (with ZENOLO_SHOT_DIR, its picture). The page
    // keeps its player: the hand sees it gone, so that it answers it when it shows again.
    void LookAtTheOpening(const char *shot, const std::shared_ptr<const GfxFrame> &opening)
    {
        hand.Idle(200);
        ASSERT_TRUE(opening) << "no frame of the paused opening";
        if (const char *folder = std::getenv("ZENOLO_SHOT_DIR")) {
            const QImage image(reinterpret_cast<const uchar *>(opening->pixels.data()),
                               opening->width, opening->height, QImage::Format_ARGB32);
            image.save(QString::fromStdString(std::string(folder) + "/" + shot + "-opening.png"));
        }
    }

    // The movie preview, played; then its opening once more on a desktop of the other kind (one
    // that writes a decimal comma when this run's locale is C, else the C locale), which must
    // look the same: the numbers of the style's effect files are read as written in every
    // locale.
    void PlayTheMoviePreview()
    {
        Step("PlayTheMoviePreview");
        std::shared_ptr<const GfxFrame> mine, other;
        ASSERT_NO_FATAL_FAILURE(PlayThePreviewAndTakeItsOpening("3-movie-preview", mine));
        ASSERT_NO_FATAL_FAILURE(LookAtTheOpening("3-movie-preview", mine));
        const bool comma = test::ProcessLocaleHasDecimalComma();
        Step(comma ? "ThePreviewOpensAlikeInTheCLocale" : "ThePreviewOpensAlikeWithADecimalComma");
        {
            std::optional<test::DecimalCommaDesktop> commaDesktop;
            std::optional<test::CLocaleDesktop> cDesktop;
            if (comma) {
                cDesktop.emplace();
            } else {
                commaDesktop.emplace();
                ASSERT_TRUE(commaDesktop->ok());
            }
            const char *shot = comma ? "3-movie-preview-c" : "3-movie-preview-decimal-comma";
            ASSERT_NO_FATAL_FAILURE(PlayThePreviewAndTakeItsOpening(shot, other));
            ASSERT_NO_FATAL_FAILURE(LookAtTheOpening(shot, other));
        }
        const GfxFrame &c = comma ? *other : *mine;
        const GfxFrame &decimalComma = comma ? *mine : *other;
        ASSERT_EQ(c.width, decimalComma.width);
        ASSERT_EQ(c.height, decimalComma.height);
        // The opening shows its picture, not one colour.
        std::set<uint32_t> colours;
        for (uint32_t pixel : c.pixels)
            if (colours.size() < 1000)
                colours.insert(pixel);
        EXPECT_GE(colours.size(), 16u) << "the opening in the C locale is (almost) one colour";
        size_t differing = 0;
        for (size_t i = 0; i < c.pixels.size(); ++i)
            for (int shift : {0, 8, 16, 24})
                if (std::abs(int((c.pixels[i] >> shift) & 0xFF) -
                             int((decimalComma.pixels[i] >> shift) & 0xFF)) > 3) {
                    ++differing;
                    break;
                }
        EXPECT_LE(differing, c.pixels.size() / 1000)
            << differing << " of " << c.pixels.size()
            << " pixels of the opening differ between the C locale and a decimal comma";
    }

    // The movie preview, opened by its button, plays; its Pause button stops it, and the frame at
    // kOpeningMs (the stock background under the style's blur, before any title shows) is taken
    // from the paused preview; then Close.
    void PlayThePreviewAndTakeItsOpening(const char *shot, std::shared_ptr<const GfxFrame> &opening)
    {
        DlgAddPhotos &page = PhotosPage();
        ASSERT_TRUE(hand.WaitUntil([&] { return page.previewButton().IsWindowVisible(); }))
            << "the preview button did not show";
        ASSERT_TRUE(hand.WaitUntil([&] { return page.moviePlayer() && page.moviePlayer()->IsLoaded(); }))
            << "the movie player did not load";
        int painted = -1, paintedBefore = -1;
        int stage = 0;
        uint64_t deliveredAtSeek = 0;
        bool closed = false;
        hand.Expect({"the movie preview player",
                     [](ShadowPopup &p) { return dynamic_cast<DlgDvdPlayer *>(&p) != nullptr; },
                     [&](ShadowPopup &p) {
                         auto *player = dynamic_cast<DlgDvdPlayer *>(&p);
                         const WindowHandle h = player->handle();
                         // The popup runs its own loop: it is looked at from a timer until it
                         // has painted a few frames of the playing movie, paused and seeked to
                         // the opening, then closed.
                         auto look = std::make_shared<std::function<void()>>();
                         *look = [&, player, h, again = std::weak_ptr(look)] {
                             if (!IsWindow(h))
                                 return;
                             const auto later = [&again] {
                                 QTimer::singleShot(100, [next = again.lock()] { (*next)(); });
                             };
                             CPreviewEngine *engine = player->engine();
                             // The page keeps its player, whose control counts on from the last
                             // time it was open.
                             if (paintedBefore < 0)
                                 paintedBefore = player->previewControl().paintedFrames();
                             painted = player->previewControl().paintedFrames() - paintedBefore;
                             if (stage == 0) {
                                 if (painted <= 10)
                                     return later();
                                 Shot(shot);
                                 hand.Click(player->pauseButton());
                                 stage = 1;
                                 return later();
                             }
                             if (stage == 1) {
                                 if (!engine || (engine->GetState() & 0xFF) != 1) // paused
                                     return later();
                                 engine->Seek(engine->GetStart(0) + kOpeningMs);
                                 deliveredAtSeek = engine->GetDeliveredFrames();
                                 stage = 2;
                                 return later();
                             }
                             // Frames drawn after the seek: the paused preview shows the opening.
                             if (engine->GetDeliveredFrames() < deliveredAtSeek + 3)
                                 return later();
                             opening = engine->GetPresentedFrame();
                             hand.Click(player->closeButton());
                             closed = true;
                         };
                         QTimer::singleShot(100, [look] { (*look)(); });
                     }});
        hand.Click(page.previewButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return closed && Hand::VisiblePopups().empty(); }))
            << "the preview did not play and close; frames painted: " << painted;
        EXPECT_GT(painted, 10);
    }

    // Whether the customise page's photo strip shows the production's photos as they are now,
    // every one of them: its reload after the photos changed (the page's timer) has run and is
    // done. Until then a press on the strip may fall on a photo that is about to go.
    static bool StripShowsThePhotos(DlgCustomize &page)
    {
        QORBuildRequirements *production = page.Production();
        return production && !production->GetAttribute(int(tok::modifyDate)) &&
               !page.photoStrip().IsLoading() &&
               page.photoStrip().items().size() >= size_t(kPhotoCount);
    }

    // beforeNext runs once everything is chosen, just before Next leaves the page.
    void CustomiseTitleAndSongs(const std::function<void()> &beforeNext = {})
    {
        Step("CustomiseTitleAndSongs");
        hand.Click(*Hand::Child(PhotosPage(), DlgAddPhotos::kNextId));
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCustomize; }))
            << "Next did not lead to the customise page";
        auto *page = dynamic_cast<DlgCustomize *>(run->page());
        ASSERT_NE(page, nullptr);
        ASSERT_FALSE(page->inputFields().empty());
        // The cover: the first photo of the strip dragged onto the cover area.
        ASSERT_TRUE(hand.WaitUntil([&] { return StripShowsThePhotos(*page); }))
            << "the photo strip shows " << page->photoStrip().items().size() << " photos";
        const Rect cover = DlgCustomize::kCoverArea;
        hand.Drag(page->photoStrip(), 0, *page,
                  {(cover.left + cover.right) / 2, (cover.top + cover.bottom) / 2});
        ASSERT_TRUE(hand.WaitUntil([&] { return page->coverElement() != nullptr; }))
            << "the cover photo did not take";
        DlgCustomize::InputField &title = *page->inputFields().front();
        hand.Type(title.edit, kTitle);
        EXPECT_EQ(title.edit.GetText(), kTitle);

        // The music library: two songs into the two slots, then Done fetches them.
        bool done = false;
        hand.Expect({"the music library",
                     [](ShadowPopup &p) { return dynamic_cast<DlgMusicSelection *>(&p) != nullptr; },
                     [&](ShadowPopup &p) {
                         auto &music = dynamic_cast<DlgMusicSelection &>(p);
                         CGridCtrl &catalogue = music.catalogueGrid();
                         ASSERT_GE(catalogue.GetRowCount(), 3);
                         songs = {catalogue.GetItemText(2, DlgMusicSelection::SkuColumn),
                                  catalogue.GetItemText(3 < catalogue.GetRowCount() ? 3 : 1,
                                                        DlgMusicSelection::SkuColumn)};
                         music.selectedMusic().grid().ClickCell(1, CSelectedMusic::NameColumn);
                         catalogue.ClickCell(2, DlgMusicSelection::NameColumn);
                         hand.Click(music.addButton());
                         const WindowHandle h = music.handle();
                         PostToUiThread([&music, h, rows = catalogue.GetRowCount()] {
                             if (IsWindow(h))
                                 music.catalogueGrid().ClickCell(3 < rows ? 3 : 1,
                                                                 DlgMusicSelection::NameColumn);
                         });
                         hand.Click(music.addButton());
                         Shot("5-music-library");
                         hand.Click(music.doneButton());
                         PostToUiThread([&done] { done = true; });
                     }});
        hand.Click(page->changeMusicButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return done && Hand::VisiblePopups().empty(); }))
            << "the music library did not close";
        ASSERT_EQ(songs.size(), 2u);
        EXPECT_NE(songs[0], songs[1]);
        XmlElement *music = page->Production()->FindChild(L"PRODUCTION_MUSIC", int(tok::id));
        ASSERT_NE(music, nullptr);
        for (int slot = 1; slot <= 2; ++slot) {
            XmlElement *e = CSelectedMusic::FindSlot(music, slot);
            ASSERT_NE(e, nullptr) << "slot " << slot;
            const XmlAttribute *value = e->GetAttribute(int(tok::value));
            EXPECT_EQ(value ? value->GetValue() : L"", songs[size_t(slot - 1)]) << "slot " << slot;
            EXPECT_TRUE(fs::exists(fs::path(ToNativePath(
                DlgMusicSelection::SongFilePath(songs[size_t(slot - 1)], L"src.mp3")))))
                << "song " << slot << " was not fetched";
        }
        Shot("4-customise");
        if (beforeNext)
            beforeNext();
        hand.Click(page->nextButton());
    }

    void EnterTheShippingAddress()
    {
        Step("EnterTheShippingAddress");
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }))
            << "Next did not lead to the shipping page (on " << std::hex << run->pageId() << ")";
        auto *page = dynamic_cast<DlgEnterShippingPC *>(run->page());
        ASSERT_NE(page, nullptr);
        const std::pair<int, const wchar_t *> fields[] = {
            {kShippingFirstName, L"Ann"},       {kShippingLastName, L"Lindqvist"},
            {kShippingAddress1, L"12 n temple st"}, {kShippingCity, L"salt lake city"},
            {kShippingState, L"UT"},            {kShippingZip, L"84101"},
            {kShippingEmail, L"ann@example.com"}, {kShippingEmailConfirm, L"ann@example.com"},
            {kShippingPhoneArea, L"801"}};
        for (const auto &[id, text] : fields)
            hand.Type(*page->FieldById(id), text);
        // The phone's groups typed on with Enter after each, as a person moves on: the full group
        // moved the focus already, and the Enter lands where the person expects, not a field on.
        for (const char *group : {"555", "0100"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            PumpPendingMessages();
            QTest::keyClicks(QApplication::focusWidget(), group);
            PumpPendingMessages();
        }
        EXPECT_EQ(page->FieldById(kShippingPhoneExchange)->GetText(), L"555");
        EXPECT_EQ(page->FieldById(kShippingPhoneNumber)->GetText(), L"0100");
        // The postal check offers its match: taken.
        hand.Expect({"the address choice",
                     [](ShadowPopup &p) { return dynamic_cast<DlgAddressVerify *>(&p) != nullptr; },
                     [this](ShadowPopup &p) {
                         auto &choice = dynamic_cast<DlgAddressVerify &>(p);
                         Shot("7-address-check");
                         hand.Click(choice.matchRadio(0));
                         hand.Click(choice.okButton());
                     }});
        Shot("6-shipping");
        // From here to the cross-sell page on its own: the log's longest UI gap of this step is
        // what the person waits for that page (with the address check's popup).
        Step("OnToTheCrossSellPage");
        hand.Click(page->nextButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }))
            << "the shipping page did not lead on";
        EXPECT_EQ(hand.Pending(), 0u) << "the address choice was not offered";
        EXPECT_FALSE(page->GetShipAddressId().empty());
        EXPECT_EQ(page->FieldById(kShippingAddress1)->GetText(), L"12 N TEMPLE ST");
    }

    // The road from the start to the payment page: the demo style, the photos prepared, a title
    // and songs, a checked address and an extra copy.
    void WalkUpToThePayment()
    {
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
        ASSERT_NO_FATAL_FAILURE(AddThePhotos());
        ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
        ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
        ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
        ASSERT_NO_FATAL_FAILURE(TakeAnExtraCopy());
    }

    // The saved project is offered at the start and taken.
    void ReloadTheSavedProject()
    {
        hand.Expect({"the saved project's offer",
                     [](ShadowPopup &p) { return dynamic_cast<DlgOpenProject *>(&p) != nullptr; },
                     [this](ShadowPopup &p) {
                         hand.Click(dynamic_cast<DlgOpenProject &>(p).reloadButton());
                     }});
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
        EXPECT_EQ(hand.Pending(), 0u) << "the saved project was not offered";
    }

    // Every zone of the reloaded project holds its photo again, and the photos are prepared.
    void WaitForTheReloadedPhotos()
    {
        DlgAddPhotos &page = PhotosPage();
        int have = 0, need = 0;
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                page.requirementsWnd().CountAssignedPhotos(have, need);
                return have == kPhotoCount;
            }))
            << have << " of " << need << " photos came back; the zones without one:\n"
            << ZonesWithoutAPhoto(page);
        ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    }

    // The zones that show no photo (or one whose preparation failed), each with what its
    // requirement names: what a failure needs to be told apart.
    static std::string ZonesWithoutAPhoto(DlgAddPhotos &page)
    {
        std::string text;
        int number = 0;
        for (const auto &zone : page.requirementsWnd().zones()) {
            ++number;
            const bool failed = zone->Flags() & reqflag::GatherFailed;
            if (zone->photo && !failed)
                continue;
            auto named = [&](int id) {
                const XmlAttribute *a = zone->requirement->GetAttribute(id);
                if (!a)
                    return std::string("none");
                const std::string path = ToNativePath(ExpandPath(a->GetValue()));
                return path + (fs::exists(path) ? "" : " (no file)");
            };
            text += FormatNarrow("  zone %d%s: value %s, own %s\n", number,
                                 failed ? " (failed)" : "", named(int(tok::value)).c_str(),
                                 named(int(tok::defaultValue)).c_str());
        }
        return text;
    }

    void TakeAnExtraCopy()
    {
        Step("TakeAnExtraCopy");
        auto *page = dynamic_cast<DlgXSell *>(run->page());
        ASSERT_NE(page, nullptr);
        // The list counts the movie's copies: one more than the first.
        ASSERT_EQ(page->dvdCopies().GetLBText(page->dvdCopies().GetCurSel()), L"1");
        ASSERT_TRUE(hand.Pick(page->dvdCopies(), L"2"));
        // The maker's sales page beside the offers, from the demo services (also on a main
        // window shown scaled down on a small screen).
        {
            WebView &sales = page->browser().explorer();
            EXPECT_TRUE(hand.WaitUntil([&] { return sales.LoadsFinished() > 0; }))
                << "the sales page did not load";
            EXPECT_TRUE(sales.LastLoadSucceeded());
            EXPECT_EQ(sales.GetTitle(), L"More from your photos");
            EXPECT_TRUE(sales.widget() && IsShownOnScreen(sales))
                << "the sales page is not on the screen";
        }
        PumpPendingMessages();
        Shot("8-cross-sell");
        ASSERT_NO_FATAL_FAILURE(LookAtTheBookAndThePoster(*page));
        hand.Click(*Hand::Child(*page, DlgXSell::kOrderId));
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }))
            << "the cross-sell page did not lead on";
    }

    // On the cross-sell page: the copies of the movie, the book and the poster picked from their
    // lists, then Order.
    void ChooseCopiesAndOrder(const wchar_t *dvd, const wchar_t *book, const wchar_t *poster)
    {
        Step("ChooseCopiesAndOrder");
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }));
        auto *page = dynamic_cast<DlgXSell *>(run->page());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(hand.Pick(page->dvdCopies(), dvd));
        ASSERT_TRUE(hand.Pick(page->bookCopies(), book));
        ASSERT_TRUE(hand.Pick(page->posterCopies(), poster));
        hand.Click(*Hand::Child(*page, DlgXSell::kOrderId));
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }))
            << "the cross-sell page did not lead on";
    }

    // What a rendered page or poster shows: how much of it is lit at all (a page that failed to
    // render is black; the style's darkest page, its back, is dark blue), how much of it is
    // colour (the road's photos are saturated; the demo style's own ground is grey and dark
    // blue), and how far its brightness spreads (a flat page has none).
    struct Looks
    {
        double lit = 0, colourful = 0, spread = 0;
    };
    static Looks LookAt(const QImage &image)
    {
        Looks looks;
        if (image.isNull())
            return looks;
        double sum = 0, sum2 = 0;
        size_t n = 0, lit = 0, colourful = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                const double v = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
                sum += v;
                sum2 += v * v;
                ++n;
                lit += v > 12 ? 1 : 0;
                colourful += c.hsvSaturation() > 100 && c.value() > 80 ? 1 : 0;
            }
        }
        const double mean = sum / double(n);
        looks.lit = double(lit) / double(n);
        looks.colourful = double(colourful) / double(n);
        looks.spread = std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean));
        return looks;
    }
    static std::string Describe(const Looks &looks)
    {
        return FormatNarrow("lit %.2f, colourful %.2f, spread %.1f", looks.lit, looks.colourful,
                            looks.spread);
    }

    // The book and the poster made from the person's photos: every page rendered, the book's
    // viewer showing a spread, the poster on its popup's face.
    void LookAtTheBookAndThePoster(DlgXSell &page)
    {
        Step("LookAtTheBookAndThePoster");
        // The players' popups stay until their close buttons are clicked.
        hand.Tolerate([](ShadowPopup &p) {
            return dynamic_cast<DlgBookPlayer *>(&p) || dynamic_cast<DlgPosterPlayer *>(&p);
        });
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                return page.bookPreviewButton().IsWindowVisible() &&
                       page.posterPreviewButton().IsWindowVisible() &&
                       page.bookPreviewButton().IsWindowEnabled() &&
                       page.posterPreviewButton().IsWindowEnabled() && page.bookPlayer() &&
                       page.posterPlayer();
            }))
            << "the preview buttons did not show or take clicks";
        DlgBookPlayer &book = *page.bookPlayer();
        const int pages = book.pageCount();
        ASSERT_GT(pages, 0);
        // The page's count, made beside the window from the storyboard's documents alone, is
        // the book's.
        EXPECT_EQ(page.bookPageCount(), pages);
        const fs::path pageFolder = workFolder / ToNativePath(GetBranding()) / "Preview";
        const std::string placeholder =
            Slurp(fs::path(ToNativePath(ExpandPath(L"//qor_localserver/QORMediaServer"))) /
                  ToNativePath(DlgBookPlayer::Prefix()) / "Preview" / "Rendering.jpg");
        auto pageFile = [&](int n) { return pageFolder / FormatNarrow("pg%02d.jpg", n); };
        // Every page replaced its placeholder.
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                for (int n = 1; n <= pages; ++n) {
                    const std::string bytes = Slurp(pageFile(n));
                    if (bytes.empty() || bytes == placeholder)
                        return false;
                }
                return true;
            }))
            << "not every one of the " << pages << " book pages was rendered";
        int photoPages = 0;
        for (int n = 1; n <= pages; ++n) {
            const Looks looks = LookAt(QImage(QString::fromStdString(pageFile(n).string())));
            EXPECT_GT(looks.lit, 0.5) << "page " << n << " is black: " << Describe(looks);
            EXPECT_GT(looks.spread, 4.0) << "page " << n << " is flat: " << Describe(looks);
            photoPages += looks.colourful > 0.05 ? 1 : 0;
        }
        // Besides the cover and the title pages, the pages hold the photos.
        EXPECT_GE(photoPages, pages / 2) << "pages showing photos";

        // The poster, opened by its Preview button, on its popup's face.
        DlgPosterPlayer &poster = *page.posterPlayer();
        const Looks posterLooks =
            LookAt(QImage(QString::fromStdString((workFolder / "Render" / "Poster.jpg").string())));
        EXPECT_GT(posterLooks.lit, 0.5) << "the poster is black: " << Describe(posterLooks);
        EXPECT_GT(posterLooks.spread, 8.0) << "the poster is flat: " << Describe(posterLooks);
        // The cover photo chosen on the customise page, large.
        EXPECT_GT(posterLooks.colourful, 0.2)
            << "the poster shows no photo: " << Describe(posterLooks);
        hand.Click(page.posterPreviewButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return poster.IsWindowVisible(); }))
            << "the poster preview did not open";
        hand.Idle(500);
        Shot("poster-preview");
        hand.Click(*Hand::Child(poster.face(), 8272));
        ASSERT_TRUE(hand.WaitUntil([&] { return !poster.IsWindowVisible(); }))
            << "the poster preview did not close";

        // The book's viewer, opened by its Preview button, shows the first spread.
        hand.Click(page.bookPreviewButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return book.IsWindowVisible() && book.browser(); }))
            << "the book's viewer did not open";
        CExplorer &viewer = book.browser()->explorer();
        const std::wstring spread = Format(L"Pages 1-2 of %d", pages);
        std::wstring where;
        EXPECT_TRUE(hand.WaitUntil(
            [&] {
                where = viewer.RunScript(L"document.getElementById('where').textContent", 2000);
                return where == spread;
            }))
            << ToUtf8(where);
        // The viewer shows the next spread: the first photos.
        viewer.RunScript(L"document.getElementById('next').click()", 2000);
        EXPECT_TRUE(hand.WaitUntil(
            [&] {
                where = viewer.RunScript(L"document.getElementById('where').textContent", 2000);
                return where == Format(L"Pages 3-4 of %d", pages);
            }))
            << ToUtf8(where);
        hand.Idle(1500);
        Shot("book-preview");
        hand.Click(*Hand::Child(book.face(), 8272));
        ASSERT_TRUE(hand.WaitUntil([&] { return !book.IsWindowVisible(); }))
            << "the book's viewer did not close";
    }

    void PayWithATestCard()
    {
        Step("PayWithATestCard");
        auto *page = dynamic_cast<DlgXSellPayment *>(run->page());
        ASSERT_NE(page, nullptr);
        // The billing address is the shipping address: the box is ticked already.
        if (!page->sameAsShipping().GetCheck())
            hand.Click(page->sameAsShipping());
        PumpPendingMessages();
        EXPECT_EQ(page->billingField(0).GetText(), L"Ann");
        bool picked = false;
        for (int i = 0; i < page->cardType().GetCount(); ++i) {
            if (page->cardType().GetLBText(i).find(L"American") != std::wstring::npos) {
                page->cardType().PickItem(i);
                picked = true;
            }
        }
        ASSERT_TRUE(picked) << "no American Express in the card types";
        hand.Type(page->cardNumber(), FromUtf8(kCardNumber));
        hand.Type(page->nameOnCard(), L"Ann Lindqvist");
        page->expiryMonth().PickItem(page->expiryMonth().GetCount() - 1);
        page->expiryYear().PickItem(1);
        hand.Type(page->cardCode(), FromUtf8(kCardCode));
        PumpPendingMessages();
        Shot("9-payment");
        shownTotal = ToUtf8(page->SummaryLabel(L"PRODUCT_SUBTOTAL")->GetText());
        if (shownTotal.starts_with('$'))
            shownTotal.erase(0, 1);
        EXPECT_FALSE(shownTotal.empty()) << "no total shown";
        hand.Click(page->continueButton());
    }

    void WaitForTheConfirmation()
    {
        Step("WaitForTheConfirmation");
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageConfirmation; }))
            << "no confirmation (on page " << std::hex << run->pageId() << ")";
        EXPECT_TRUE(run->main()->orderSent);
        Shot("10-confirmation");
        // The photos went into the order: no preview still reads them and warns of them.
        hand.Idle(2000);
        for (ShadowPopup *popup : Hand::VisiblePopups())
            ADD_FAILURE() << "a popup after the confirmation: " << PopupText(*popup);
    }

    void CloseTheProgram()
    {
        Step("CloseTheProgram");
        EXPECT_EQ(run->Close(), 0);
        run.reset();
        EXPECT_EQ(hand.Pending(), 0u) << "a popup expected on the road did not show";
    }

    // The page's Close button clicked with the mouse, through the window system, on the window
    // as a 1280 x 720 laptop (a 680-pixel work area) shows it: scaled down as a whole. The
    // program ends by itself, normally.
    void CloseWithTheCloseButton(int closeId)
    {
        Step("CloseWithTheCloseButton");
        QORDialogWnd *page = run->page();
        ASSERT_NE(page, nullptr);
        Window *close = Hand::Child(*page, closeId);
        ASSERT_NE(close, nullptr) << "the page has no Close button";
        ASSERT_TRUE(hand.WaitUntil([&] { return close->IsWindowVisible() && close->IsWindowEnabled(); }))
            << "Close never took clicks";
        QORAppControl &main = *run->main();
        if (main.scaleOnScreen() >= 1.0) {
            ScreenFacts laptop;
            laptop.workArea = Rect{0, 0, 1280, 680};
            const double scale = WindowScaleForScreen(laptop, 1000, 698);
            ASSERT_LT(scale, 1.0);
            ASSERT_TRUE(main.ShowScaled(scale));
            PumpPendingMessages();
        }
        QGraphicsProxyWidget *proxy = main.widget()->graphicsProxyWidget();
        ASSERT_NE(proxy, nullptr) << "the window is not shown scaled";
        ASSERT_NE(proxy->scene(), nullptr);
        ASSERT_FALSE(proxy->scene()->views().isEmpty());
        QGraphicsView *view = proxy->scene()->views().first();
        ASSERT_NE(view->windowHandle(), nullptr);
        QWidget *button = close->widget();
        const QPoint inWindow = button->mapTo(main.widget(), button->rect().center());
        const QPoint onScreen = view->mapFromScene(proxy->mapToScene(QPointF(inWindow)));
        // The click reaches the view's viewport as the window hands it on, with no loop turning
        // after it: the Close ends the program's loop, and what the window held must be gone
        // by then, not left to the program's end after what it drew with.
        QPointer<QWidget> shown(main.widget());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->viewport()->mapFrom(view, onScreen));
        EXPECT_TRUE(shown.isNull()) << "the window outlives the Close that ended the program";
        EXPECT_EQ(run->RunToTheEnd(), 0);
        run.reset();
        EXPECT_EQ(hand.Pending(), 0u) << "a popup expected on the road did not show";
    }

    // One order cabinet for the one paid work order, its manifest naming the prepared photos,
    // both songs and the title, with the digest the upload carried.
    void CheckTheOrderTheServicesReceived(size_t uploads)
    {
        Step("CheckTheOrderTheServicesReceived");
        EXPECT_EQ(services.Count("POST /order"), uploads);
        const fs::path orders = copy.root() / "DemoServices" / "Orders";
        std::vector<fs::path> jobs;
        for (const auto &e : fs::directory_iterator(orders))
            if (e.is_directory())
                jobs.push_back(e.path());
        ASSERT_EQ(jobs.size(), 1u) << "order folders in " << orders;
        fs::path cabinet;
        for (const auto &e : fs::directory_iterator(jobs[0]))
            if (e.path().extension() == ".cab")
                cabinet = e.path();
        ASSERT_FALSE(cabinet.empty());
        const std::string receipt = Slurp(jobs[0] / "Order.xml");
        std::string digest;
        ASSERT_TRUE(Md5::OfFile(cabinet, digest));
        EXPECT_NE(receipt.find("md5=\"" + digest + "\""), std::string::npos) << receipt;

        // Unpacked with the cabinet tool of the installation.
        const fs::path unpacked = dir.path() / "unpacked";
        fs::create_directories(unpacked);
        ProcessOptions options;
        options.program = FromNativePath((copy.root() / "Bin" / "cabarc").string());
        options.arguments = {L"-p", L"-o", L"x", FromUtf8(cabinet.string()),
                             FromUtf8(unpacked.string()) + L"/"};
        ASSERT_EQ(RunProcess(options), 0);
        fs::path manifest;
        std::set<std::string> photos;
        for (const auto &e : fs::recursive_directory_iterator(unpacked)) {
            if (e.path().filename() == "BuildManifest.xml")
                manifest = e.path();
            if (e.path().extension() == ".jpg" &&
                std::regex_match(e.path().filename().string(), std::regex("[0-9]{3}\\.jpg")))
                photos.insert(e.path().filename().string());
        }
        ASSERT_FALSE(manifest.empty()) << "no BuildManifest.xml in the order";
        EXPECT_GE(photos.size(), size_t(kPhotoCount)) << "prepared photos in the order";
        const std::string text = Slurp(manifest);
        for (int i = 1; i <= kPhotoCount; ++i) {
            const std::string name = FormatNarrow("%03d.jpg", i);
            EXPECT_NE(text.find(name), std::string::npos) << name << " is not in the manifest";
            EXPECT_TRUE(photos.count(name)) << name << " is not in the order";
        }
        for (const std::wstring &song : songs)
            EXPECT_NE(text.find(ToUtf8(song)), std::string::npos) << ToUtf8(song);
        EXPECT_NE(text.find(ToUtf8(kTitle)), std::string::npos) << "the title";
        // The movie with the extra copy taken on the cross-sell page.
        std::smatch copies;
        ASSERT_TRUE(std::regex_search(text, copies, std::regex("copies\\s*=\\s*\"([0-9]+)\"")))
            << text.substr(0, 2000);
        EXPECT_EQ(std::stoi(copies[1]), 2);
        // The order carries the total the payment page showed, not the zeros it starts with.
        std::smatch total;
        ASSERT_TRUE(std::regex_search(text, total,
                                      std::regex("<SalesInfo[^>]*totalPrice\\s*=\\s*\"([^\"]*)\"")))
            << text.substr(0, 2000);
        // Where this run paid on its own page, the very total shown; where it was paid by a run
        // that ended before (killed), at least a total that is not the zeros.
        if (!shownTotal.empty())
            EXPECT_EQ(total[1].str(), shownTotal);
        else
            EXPECT_GT(std::stod(total[1].str()), 0.0) << total[1].str();
        EXPECT_EQ(FilesHolding(unpacked, {kCardNumber}).size(), 0u) << "the card in the order";
    }

    void CheckNothingSecretOrTemporaryIsLeft()
    {
        Step("CheckNothingSecretOrTemporaryIsLeft");
        EXPECT_FALSE(fs::exists(workFolder)) << "the work folder is left: " << workFolder;
        const std::vector<std::string> secrets = {kCardNumber, "3782 822463 10005",
                                                  std::string("\"") + kCardCode + "\"",
                                                  std::string("=") + kCardCode};
        for (const fs::path &place : {copy.root(), HomeFolder() / "data", HomeFolder() / "run"})
            for (const fs::path &file : FilesHolding(place, secrets))
                ADD_FAILURE() << "card data in " << file;
    }

    QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    test::TempDir dir;
    InProcessServices services;
    InstallationCopy copy;
    Hand hand;
    std::unique_ptr<ProgramRun> run;
    std::wstring sku;
    fs::path workFolder;
    fs::path clientRoot;
    std::vector<std::wstring> songs;
    // The total the payment page showed as the card was charged ("78.94", no dollar sign).
    std::string shownTotal;
    std::vector<std::string> waiting;
};

} // namespace zenolo::e2e

// The program's home: its own data, runtime and Pictures folders.
#define ROAD_TEST_MAIN() ROAD_TEST_MAIN_ON_SCREEN(0, 0)
// The same on an offscreen screen of that size (when there is no display).
#define ROAD_TEST_MAIN_ON_SCREEN(width, height)                                                    \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        static zenolo::test::TempDir home;                                                         \
        zenolo::e2e::PrepareHome(home.path());                                                     \
        if ((width) > 0)                                                                           \
            zenolo::e2e::UseOffscreenScreenOf((width), (height));                                  \
        /* The browser's sandbox cannot run as root: only then is it turned off. */                \
        if (geteuid() == 0)                                                                        \
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);                                         \
        zenolo::Application application(argc, argv, true);                                         \
        testing::InitGoogleTest(&argc, argv);                                                      \
        return RUN_ALL_TESTS();                                                                    \
    }
