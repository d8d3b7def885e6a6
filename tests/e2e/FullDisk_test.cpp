// The road with a full disk under it: the program's data folder (work folder, projects, logs) is
// a small file system of its own, filled up just before the payment. A payment that could not be
// recorded on this computer is never sent (a charge without a record is what a crash would turn
// into a second charge): the person is told the disk is full and where, nothing is charged,
// nothing of theirs is lost, and the program closes as it should afterwards.

#include "tests/e2e/RoadSteps.h"

#include "model/CProject.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

// Set by main: empty when the data folder could be mounted as a small file system, else why not.
std::string g_noSmallDisk;

fs::path DataFolder()
{
    return HomeFolder() / "data";
}

// Fills the file system under folder until nothing more fits.
void FillUp(const fs::path &folder)
{
    const fs::path filler = folder / "filler.bin";
    FILE *file = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    std::vector<char> block(64 * 1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    std::fclose(file);
    // Whatever a smaller write could still take.
    file = std::fopen((folder / "filler2.bin").c_str(), "wb");
    if (file) {
        while (std::fwrite(block.data(), 1, 512, file) == 512) {
        }
        std::fclose(file);
    }
}

// Fills the file system under folder, then gives back room for that many bytes: small files
// (a payment's mark, a service's answer) still fit, a saved project does not.
void LeaveRoom(const fs::path &folder, std::uintmax_t bytes)
{
    ASSERT_NO_FATAL_FAILURE(FillUp(folder));
    fs::remove(folder / "filler2.bin");
    const fs::path filler = folder / "filler.bin";
    const std::uintmax_t size = fs::file_size(filler);
    fs::resize_file(filler, size > bytes ? size - bytes : 0);
}

void MakeRoom(const fs::path &folder)
{
    fs::remove(folder / "filler.bin");
    fs::remove(folder / "filler2.bin");
}

class FullDiskTest : public RoadTest
{
protected:
    // The popups read so far. The fixture's own: the program may still show one as it is closed
    // after the test's body has ended.
    std::vector<std::string> shown;
    std::set<std::pair<WindowHandle, std::string>> read;
};

} // namespace

TEST_F(FullDiskTest, OrderTellsTheDiskIsFullAndWhereAndTheProgramCloses)
{
    if (!g_noSmallDisk.empty())
        GTEST_SKIP() << "no small file system for the data folder: " << g_noSmallDisk;
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());

    // The prepared photos as they are before the order.
    std::map<fs::path, std::string> prepared;
    for (const auto &e : fs::recursive_directory_iterator(workFolder))
        if (e.is_regular_file() && e.path().extension() == ".jpg")
            prepared[e.path()] = Slurp(e.path());
    ASSERT_GE(prepared.size(), size_t(kPhotoCount));

    // The disk fills once the page change's save is written: its scratch folder, removed as it
    // ends, would make room again.
    CProject::WaitForSaves();
    ASSERT_NO_FATAL_FAILURE(FillUp(DataFolder()));
    // Every popup of the failed order is read and closed as a person does.
    hand.Tolerate([&](ShadowPopup &p) {
        const std::string text = PopupText(p);
        if (read.insert({p.handle(), text}).second) {
            std::fprintf(stderr, "[ POPUP    ] %s\n", text.c_str());
            shown.push_back(text);
            PostMessage(p.handle(), WM_KEYUP, VK_ESCAPE, 0);
        }
        return true;
    });
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_TRUE(hand.WaitUntil(
        [&] {
            for (const std::string &text : shown)
                if (text.find("disk is full") != std::string::npos)
                    return Hand::VisiblePopups().empty();
            return false;
        }))
        << "the person was not told";
    EXPECT_EQ(run->pageId(), kPagePayment);
    EXPECT_FALSE(run->main()->orderSent);
    EXPECT_EQ(services.Count("POST /payment"), 0u) << "the card data was sent";
    EXPECT_EQ(services.services()->Charges(), 0u);
    EXPECT_EQ(services.Count("POST /order"), 0u);

    // The person was told that the disk is full, and which folder needs room.
    bool told = false;
    for (const std::string &text : shown)
        told |= text.find("disk is full") != std::string::npos &&
                text.find(DataFolder().string()) != std::string::npos;
    std::string all;
    for (const std::string &text : shown)
        all += "\n  [" + text + "]";
    EXPECT_TRUE(told) << "popups shown:" << all;

    // Nothing of the person's is lost: every prepared photo is still there as it was.
    for (const auto &[path, bytes] : prepared) {
        ASSERT_TRUE(fs::exists(path)) << path << " was lost";
        EXPECT_EQ(Slurp(path), bytes) << path;
    }

    // The program closes, the disk still full: Close returns only once the message loop ended.
    const size_t shownBeforeClose = shown.size();
    Step("CloseTheProgram");
    EXPECT_EQ(run->Close(), 0);
    run.reset();
    // The project could not be saved either, and that was said the same way.
    bool toldAtClose = false;
    for (size_t i = shownBeforeClose; i < shown.size(); ++i)
        toldAtClose |= shown[i].find("disk is full") != std::string::npos;
    all.clear();
    for (const std::string &text : shown)
        all += "\n  [" + text + "]";
    EXPECT_TRUE(toldAtClose) << "popups shown:" << all;
}

// The data folder nearly full as the customise page is left: the page's save of the new title
// fails (told once, in words the person can act on, with no scratch path), and so do the saves of
// the pages after it. The payment, whose own mark would still fit, is not made: the order would
// be paid for as it stands while the saved project, which a paid order that could not be packed
// is sent from at the next start, still holds the old title. Nothing is charged and the person
// is told why. Once there is room, Continue pays, and the order holds the new title.
TEST_F(FullDiskTest, AnOrderWhoseSaveFailedIsNotChargedUntilItIsSaved)
{
    if (!g_noSmallDisk.empty())
        GTEST_SKIP() << "no small file system for the data folder: " << g_noSmallDisk;
    // What an earlier road of this program left is no part of this one.
    MakeRoom(DataFolder());
    fs::remove_all(DataFolder() / "Zenolo" / "Projects");
    fs::remove_all(DataFolder() / "Zenolo" / "PaidOrders");

    // Every message popup is read and closed as a person does; the others are the road's.
    hand.Tolerate([&](ShadowPopup &p) {
        if (!dynamic_cast<DlgMessage *>(&p))
            return false;
        const std::string text = PopupText(p);
        if (read.insert({p.handle(), text}).second) {
            std::fprintf(stderr, "[ POPUP    ] %s\n", text.c_str());
            shown.push_back(text);
            Shot(FormatNarrow("full-disk-popup-%zu", shown.size()).c_str());
            PostMessage(p.handle(), WM_KEYUP, VK_ESCAPE, 0);
        }
        return true;
    });
    auto count = [&](const char *needle) -> long {
        return std::count_if(shown.begin(), shown.end(), [needle](const std::string &text) {
            return text.find(needle) != std::string::npos;
        });
    };

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs([&] {
        // The project saved so far has the photos and the style's own title.
        CProject::WaitForSaves();
        const fs::path saved = DataFolder() / "Zenolo" / "Projects" / "Project.pname.cab";
        ASSERT_TRUE(fs::exists(saved));
        // Room for small files, not for the next saved project: that needs at least a cabinet
        // as large as this one (its prepared photos are linked into it, not written again).
        ASSERT_NO_FATAL_FAILURE(
            LeaveRoom(DataFolder(), std::min<std::uintmax_t>(512 * 1024, fs::file_size(saved) / 2)));
    }));
    ASSERT_TRUE(hand.WaitUntil([&] { return count("could not be saved") > 0; }))
        << "the failed save was not told";
    ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
    ASSERT_NO_FATAL_FAILURE(ChooseCopiesAndOrder(L"2", L"0", L"0"));
    CProject::WaitForSaves();
    // One failure, one popup: the saves of the pages after it failed alike and told nothing new.
    EXPECT_EQ(count("could not be saved"), 1L);

    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    // The prices came although the disk could not take their copy; the payment is what the full
    // disk stops, at the first Continue.
    ASSERT_TRUE(hand.WaitUntil([&] {
        return count("Nothing was charged") > 0 && Hand::VisiblePopups().empty();
    })) << "the person was not told";
    EXPECT_EQ(count("sales service"), 0L) << "the prices were not shown";
    EXPECT_EQ(run->pageId(), kPagePayment);
    EXPECT_EQ(services.Count("POST /payment"), 0u) << "the card data was sent";
    EXPECT_EQ(services.services()->Charges(), 0u);
    EXPECT_FALSE(fs::exists(DataFolder() / "Zenolo" / "PaidOrders" / "Payment.txt"));
    // Told in the person's words: what was not saved, where to make room; never a scratch path
    // or the archiver's words.
    bool toldWhere = false;
    std::string all;
    for (const std::string &text : shown) {
        all += "\n  [" + text + "]";
        toldWhere |= text.find("Nothing was charged") != std::string::npos &&
                     text.find("disk is full") != std::string::npos &&
                     text.find(DataFolder().string()) != std::string::npos;
        for (const char *internal : {"Saving", ".cab", "ERROR", "Can't create"})
            EXPECT_EQ(text.find(internal), std::string::npos) << internal << " in " << text;
    }
    EXPECT_TRUE(toldWhere) << "popups shown:" << all;

    // Room again: Continue pays once, and the order is the one chosen, with its new title.
    MakeRoom(DataFolder());
    auto *payment = dynamic_cast<DlgXSellPayment *>(run->page());
    ASSERT_NE(payment, nullptr);
    hand.Click(payment->continueButton());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    EXPECT_EQ(services.services()->Charges(), 1u);
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
}

// The disk fills right after the payment service booked the charge: the paid order cannot be
// made ready to send. The person gets one popup, the paid order's (the payment went through, the
// disk has no room, make room and press Retry), never a save's of its own beside it. Room made,
// Retry sends the order once: the service's books hold one charge and one order for the work
// order, and nothing of the paid order is left on this computer.
TEST_F(FullDiskTest, ThePaidOrderOfADiskFullAfterTheChargeIsToldOnceAndRetrySendsItOnce)
{
    if (!g_noSmallDisk.empty())
        GTEST_SKIP() << "no small file system for the data folder: " << g_noSmallDisk;
    // What an earlier road of this program left is no part of this one.
    MakeRoom(DataFolder());
    fs::remove_all(DataFolder() / "Zenolo" / "Projects");
    fs::remove_all(DataFolder() / "Zenolo" / "PaidOrders");
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    CProject::WaitForSaves();

    // The charge is booked, then the disk is full before its answer leaves.
    std::atomic<bool> filled{false};
    services.host().SetReplyFilter(
        [&filled](const services::ServiceRequest &request, services::ServiceReply &reply) {
            if (request.path == services::kPaymentPath && reply.status == 200 &&
                !filled.exchange(true))
                FillUp(DataFolder());
        });
    // Every popup is read; the question with Retry is answered once there is room again.
    int questions = 0;
    hand.Tolerate([&](ShadowPopup &p) {
        const std::string text = PopupText(p);
        if (read.insert({p.handle(), text}).second) {
            std::fprintf(stderr, "[ POPUP    ] %s\n", text.c_str());
            shown.push_back(text);
            const bool question = dynamic_cast<DlgNoInternet *>(&p) != nullptr;
            if (question && ++questions == 1) {
                Shot("full-disk-after-charge");
                MakeRoom(DataFolder());
            }
            PostMessage(p.handle(), WM_KEYUP, question ? VK_RETURN : VK_ESCAPE, 0);
        }
        return true;
    });
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    services.host().SetReplyFilter(nullptr);
    ASSERT_TRUE(filled.load()) << "the disk was never filled";
    std::string all;
    for (const std::string &text : shown)
        all += "\n  [" + text + "]";
    // One popup, with the true reason and what to do.
    ASSERT_EQ(shown.size(), 1u) << "popups shown:" << all;
    EXPECT_NE(shown[0].find("went through"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("room"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("press Retry"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].find("could not be saved"), std::string::npos) << shown[0];
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());

    // The service's books: one charge, one order, under the one work order.
    std::vector<std::string> charges, orders;
    std::istringstream lines(Slurp(copy.root() / "DemoServices" / "WorkOrders.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, id;
        words >> kind >> id;
        if (kind == "W")
            charges.push_back(id);
        if (kind == "O")
            orders.push_back(id);
    }
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(orders, charges) << "orders booked for the work order";
    EXPECT_EQ(services.Count("POST /payment"), 1u);
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    // Nothing of the paid order is left: no record, no order its payment froze.
    const fs::path records = DataFolder() / "Zenolo" / "PaidOrders";
    if (fs::exists(records))
        for (const auto &e : fs::recursive_directory_iterator(records))
            ADD_FAILURE() << "left: " << e.path();
}

// The data folder becomes a small file system of this process's own (a mount namespace of its
// own, made before any thread starts): nothing outside the test sees it.
int main(int argc, char **argv)
{
    static zenolo::test::TempDir home;
    zenolo::e2e::PrepareHome(home.path());
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    if (::unshare(CLONE_NEWNS) != 0)
        g_noSmallDisk = std::string("unshare: ") + std::strerror(errno);
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_noSmallDisk = std::string("private mounts: ") + std::strerror(errno);
    else if (::mount("zenolo-full", data.c_str(), "tmpfs", 0, "size=48m,mode=0700") != 0)
        g_noSmallDisk = std::string("tmpfs: ") + std::strerror(errno);
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    zenolo::Application application(argc, argv, true);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (g_noSmallDisk.empty())
        ::umount2(data.c_str(), MNT_DETACH);
    return result;
}
