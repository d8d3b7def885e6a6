// bench_soak: a long session in one program. Round after round on a fresh copy of the demo
// installation, the person's road through the real program with real input events: 40 photos
// added and prepared, removed, 40 others added and prepared, the movie previewed for a while,
// on through the customise and shipping pages to the book's and the poster's previews, and back
// to the add-photos page. After each round it prints what the process holds (resident memory,
// heap in use, threads, descriptors) and the round's seconds; at the end the growth of the
// resident memory from the second round on. Run
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bin/bench_soak [--rounds N] [--preview S]
// (20 rounds of 30 s of preview by default; --rounds 4 --preview 5 for a quick look).

#include "model/CProject.h"
#include "platform/base/System.h"
#include "tests/e2e/RoadSteps.h"
#include "wizard/CDeviceTree.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

int g_rounds = 20;
int g_previewSeconds = 30;

// A line of /proc/self/status in kB; -1 when there is none.
long StatusKb(const char *key)
{
    long value = -1;
    if (FILE *in = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(key);
        while (std::fgets(line, sizeof line, in))
            if (std::strncmp(line, key, length) == 0 && line[length] == ':')
                value = std::atol(line + length + 1);
        std::fclose(in);
    }
    return value;
}

int CountEntries(const char *folder)
{
    int n = 0;
    if (DIR *dir = opendir(folder)) {
        while (const dirent *e = readdir(dir))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0); // this listing's own
}

struct RoundFigures
{
    double residentMiB = 0, heapMiB = 0, seconds = 0, load = 0;
    int threads = 0, descriptors = 0;
};

RoundFigures Measure(double seconds)
{
    RoundFigures f;
    f.residentMiB = double(StatusKb("VmRSS")) / 1024.0;
    const struct mallinfo2 heap = mallinfo2();
    f.heapMiB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    f.threads = CountEntries("/proc/self/task");
    f.descriptors = CountEntries("/proc/self/fd");
    f.seconds = seconds;
    double load[1] = {0};
    f.load = getloadavg(load, 1) == 1 ? load[0] : -1;
    return f;
}

} // namespace

class SoakRoad : public RoadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RoadTest::SetUp());
        // The other 40: a folder of their own beside the first ones.
        fs::remove_all(OthersFolder());
        MakePhotos(OthersFolder(), kPhotoCount);
    }
    static fs::path OthersFolder() { return PicturesFolder() / "Lake"; }

    int AssignedPhotos()
    {
        int have = 0, need = 0;
        PhotosPage().requirementsWnd().CountAssignedPhotos(have, need);
        return have;
    }

    // The folder picked in the tree, and its photos listed.
    void ShowFolder(const fs::path &folder)
    {
        DlgAddPhotos &page = PhotosPage();
        CDeviceTree &tree = page.tree();
        auto shown = [&] {
            const XmlElement *e = tree.ElementOf(tree.GetSelectedItem());
            const XmlAttribute *src = e ? e->GetAttribute(int(tok::src)) : nullptr;
            return src && fs::path(ToNativePath(src->GetValue())) == folder;
        };
        if (!shown()) {
            HTREEITEM item = 0;
            ASSERT_TRUE(hand.WaitUntil([&] {
                item = tree.FindItemByPath(tree.GetRootItem(), FromUtf8(folder.string()));
                if (!item)
                    item = tree.FindItemByPath(tree.GetRootItem(), SystemPathOf(folder));
                return item != 0;
            })) << "the tree has no item for " << folder;
            tree.SelectItem(item);
        }
        ASSERT_TRUE(hand.WaitUntil([&] {
            return shown() && !page.mediaList().IsLoading() &&
                   page.mediaList().items().size() >= size_t(kPhotoCount);
        })) << "the media list shows " << page.mediaList().items().size() << " items of " << folder;
    }
    static std::wstring SystemPathOf(const fs::path &folder)
    {
        std::wstring text = FromUtf8(folder.string());
        std::replace(text.begin(), text.end(), L'/', L'\\');
        return text;
    }

    // Add all, and every photo prepared by a run that began after the click.
    void AddAllAndPrepare()
    {
        DlgAddPhotos &page = PhotosPage();
        const int before = page.requirementsWnd().completedRuns();
        hand.Click(page.addAllButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return AssignedPhotos() == kPhotoCount; }))
            << AssignedPhotos() << " photos placed";
        ASSERT_TRUE(hand.WaitUntil([&] {
            return !page.requirementsWnd().IsPreparing() &&
                   page.requirementsWnd().completedRuns() > before &&
                   PreparedPhotos() == kPhotoCount;
        })) << PreparedPhotos() << " photos prepared";
    }

    void RemoveAll()
    {
        DlgAddPhotos &page = PhotosPage();
        ASSERT_TRUE(hand.WaitUntil([&] { return page.removeAllButton().IsWindowEnabled(); }));
        hand.Click(page.removeAllButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return AssignedPhotos() == 0; }))
            << AssignedPhotos() << " photos left";
    }

    // The movie preview played for the given seconds, then closed.
    void PreviewTheMovie(int seconds)
    {
        Step("PreviewTheMovie");
        DlgAddPhotos &page = PhotosPage();
        ASSERT_TRUE(hand.WaitUntil([&] {
            return page.previewButton().IsWindowVisible() &&
                   page.previewButton().IsWindowEnabled() && page.moviePlayer() &&
                   page.moviePlayer()->IsLoaded();
        })) << "the movie preview cannot be opened";
        int painted = -1;
        bool closed = false;
        QElapsedTimer playing;
        hand.Expect({"the movie preview player",
                     [](ShadowPopup &p) { return dynamic_cast<DlgDvdPlayer *>(&p) != nullptr; },
                     [&](ShadowPopup &p) {
                         auto *player = dynamic_cast<DlgDvdPlayer *>(&p);
                         const WindowHandle h = player->handle();
                         playing.start();
                         auto look = std::make_shared<std::function<void()>>();
                         *look = [&, player, h, again = std::weak_ptr(look)] {
                             if (!IsWindow(h))
                                 return;
                             painted = player->previewControl().paintedFrames();
                             if (painted <= 10 || playing.elapsed() < seconds * 1000LL) {
                                 QTimer::singleShot(200, [next = again.lock()] { (*next)(); });
                                 return;
                             }
                             hand.Click(player->closeButton());
                             closed = true;
                         };
                         QTimer::singleShot(200, [look] { (*look)(); });
                     }});
        hand.Click(page.previewButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return closed && Hand::VisiblePopups().empty(); }))
            << "the preview did not play and close; frames painted: " << painted;
    }

    // The page's Next button (each page has its own), clicked once it takes clicks.
    void NextUntil(Window &next, int pageId)
    {
        ASSERT_TRUE(hand.WaitUntil([&] { return next.IsWindowVisible() && next.IsWindowEnabled(); }));
        hand.Click(next);
        ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == pageId; }))
            << "Next did not lead to page " << std::hex << pageId << " (on " << run->pageId() << ")";
    }

    void BackUntil(int pageId)
    {
        while (run->pageId() != pageId) {
            const int from = run->pageId();
            Window *back = Hand::Child(*run->page(), DlgAddPhotos::kBackId);
            ASSERT_NE(back, nullptr) << "no Back on page " << std::hex << from;
            ASSERT_TRUE(hand.WaitUntil([&] { return back->IsWindowEnabled(); }));
            hand.Click(*back);
            ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() != from; }))
                << "Back did not leave page " << std::hex << from;
        }
    }

    // One round, from and back to the add-photos page showing the first folder, its zones empty.
    void Round(int round)
    {
        Step("AddRemoveAndAddOthers");
        ASSERT_NO_FATAL_FAILURE(AddAllAndPrepare());
        ASSERT_NO_FATAL_FAILURE(RemoveAll());
        ASSERT_NO_FATAL_FAILURE(ShowFolder(OthersFolder()));
        ASSERT_NO_FATAL_FAILURE(AddAllAndPrepare());
        ASSERT_NO_FATAL_FAILURE(PreviewTheMovie(g_previewSeconds));
        if (round == 1) {
            // The title, the songs and the address, once: later rounds find them kept.
            ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
            ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
        } else {
            Step("OnToTheCrossSellPage");
            Window *next = Hand::Child(PhotosPage(), DlgAddPhotos::kNextId);
            ASSERT_NE(next, nullptr);
            ASSERT_NO_FATAL_FAILURE(NextUntil(*next, kPageCustomize));
            auto *customise = dynamic_cast<DlgCustomize *>(run->page());
            ASSERT_NE(customise, nullptr);
            // The cover again: the first photo of the others, once the strip shows them (it
            // still shows the last round's photos until its reload has run).
            ASSERT_TRUE(hand.WaitUntil([&] { return StripShowsThePhotos(*customise); }));
            const Rect cover = DlgCustomize::kCoverArea;
            hand.Drag(customise->photoStrip(), 0, *customise,
                      {(cover.left + cover.right) / 2, (cover.top + cover.bottom) / 2});
            ASSERT_TRUE(hand.WaitUntil([&] { return customise->coverElement() != nullptr; }));
            ASSERT_NO_FATAL_FAILURE(NextUntil(customise->nextButton(), kPageShipping));
            auto *shipping = dynamic_cast<DlgEnterShippingPC *>(run->page());
            ASSERT_NE(shipping, nullptr);
            // The address was checked in the first round: Next leads on at once.
            ASSERT_NO_FATAL_FAILURE(NextUntil(shipping->nextButton(), kPageCrossSell));
        }
        auto *crossSell = dynamic_cast<DlgXSell *>(run->page());
        ASSERT_NE(crossSell, nullptr);
        ASSERT_NO_FATAL_FAILURE(LookAtTheBookAndThePoster(*crossSell));
        Step("BackToTheAddPhotosPage");
        ASSERT_NO_FATAL_FAILURE(BackUntil(kPageAddPhotos));
        ASSERT_NO_FATAL_FAILURE(RemoveAll());
        ASSERT_NO_FATAL_FAILURE(ShowFolder(PicturesFolder()));
        // The round's work done: its saves written, the window idle a moment.
        ASSERT_TRUE(hand.WaitUntil([&] {
            return !CProject::IsSaving() && !PhotosPage().requirementsWnd().IsPreparing();
        }));
        hand.Idle(1000);
    }
};

TEST_F(SoakRoad, RoundsInOneProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(ShowFolder(PicturesFolder()));
    std::vector<RoundFigures> rounds;
    std::printf("%5s %12s %10s %8s %12s %8s %6s\n", "round", "resident MiB", "heap MiB",
                "threads", "descriptors", "seconds", "load");
    for (int round = 1; round <= g_rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        ASSERT_NO_FATAL_FAILURE(Round(round)) << "round " << round;
        const RoundFigures f = Measure(clock.elapsed() / 1000.0);
        rounds.push_back(f);
        std::printf("%5d %12.1f %10.1f %8d %12d %8.1f %6.2f\n", round, f.residentMiB, f.heapMiB,
                    f.threads, f.descriptors, f.seconds, f.load);
        std::fflush(stdout);
    }
    if (rounds.size() >= 3) {
        const RoundFigures &second = rounds[1], &last = rounds.back();
        double highest = second.residentMiB;
        for (size_t i = 1; i < rounds.size(); ++i)
            highest = std::max(highest, rounds[i].residentMiB);
        std::printf("resident memory from round 2 to round %zu: %.1f -> %.1f MiB, %+.1f %% "
                    "(highest %+.1f %%); heap in use %.1f -> %.1f MiB; threads %d -> %d; "
                    "descriptors %d -> %d\n",
                    rounds.size(), second.residentMiB, last.residentMiB,
                    100.0 * (last.residentMiB - second.residentMiB) / second.residentMiB,
                    100.0 * (highest - second.residentMiB) / second.residentMiB, second.heapMiB,
                    last.heapMiB, second.threads, last.threads, second.descriptors,
                    last.descriptors);
    }
    // What giving the free memory back costs the thread that does it, on the session's heap.
    std::printf("giving the free memory back after the rounds took %.1f ms\n",
                1000.0 * GiveBackFreeMemory());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

int main(int argc, char **argv)
{
    // As the program's own main does, before any thread.
    zenolo::SetUpMemoryAllocator();
    // Our settings are taken out; the rest is Qt's and GoogleTest's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--rounds" || arg == "--preview") && i + 1 < argc) {
            (arg == "--rounds" ? g_rounds : g_previewSeconds) = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--help") {
            std::printf("bench_soak [--rounds N (20)] [--preview SECONDS (30)] [gtest options]\n"
                        "Rounds of the person's road in one program; per round the resident "
                        "memory, the heap in use, threads, descriptors and seconds.\n");
            return 0;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    // The environment CTest gives the roads, where it is not given.
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
    setenv("ZENOLO_BIN_DIR", bin.c_str(), 0);
    setenv("ZENOLO_TEST_MODULE_DIR", bin.c_str(), 0);
    setenv("ZENOLO_SOURCE_DIR", ZENOLO_SOURCE_ROOT, 0);
    setenv("no_proxy", "127.0.0.1,localhost", 0);
    setenv("NO_PROXY", "127.0.0.1,localhost", 0);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static zenolo::test::TempDir home;
    zenolo::e2e::PrepareHome(home.path());
    // The browser's sandbox cannot run as root: only then is it turned off.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    zenolo::Application application(argc, argv, true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
