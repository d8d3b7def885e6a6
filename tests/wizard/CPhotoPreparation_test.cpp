// The photo preparation of the drop zones: every zone's photo converted into the product's work
// folder on several workers, each named after its zone, and the memory the running imports may
// hold together bounded by the budget (a photo larger than the whole budget still runs, alone);
// the workers as many as the cores allowed, below ordinary threads.

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/support/Wait.h"
#include "wizard/CPhotoPreparation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr wchar_t kProduct[] = L"QOR-10-0001";

// Whether two colours differ by at most tolerance in each channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Imports inside their save at this moment, and the most there ever were.
std::atomic<int> g_saving{0};
std::atomic<int> g_mostSaving{0};
// The workers that found no room in the budget and waited, and how many of them let a save go
// on without company (the other workers of the run, when each of them waits for room).
std::mutex g_waitersLock;
std::set<pid_t> g_waiters;
std::atomic<int> g_roomWaits{0};
std::atomic<int> g_otherWorkers{0};

void CountRoomWait()
{
    std::scoped_lock lock(g_waitersLock);
    g_waiters.insert(gettid());
    g_roomWaits = int(g_waiters.size());
}

// Each save stands until a second import has reached its save beside it (at any time of the
// run), or until every other worker waits for room instead: so imports that the budget wrongly
// lets in together meet here whatever the machine's speed, and imports kept apart do not hold
// each other up. Bounded as every wait of the tests.
int CountSaves(const std::filesystem::path &)
{
    const int now = ++g_saving;
    int most = g_mostSaving.load();
    while (now > most && !g_mostSaving.compare_exchange_weak(most, now)) {
    }
    WaitUntil([] { return g_mostSaving.load() >= 2 || g_roomWaits.load() >= g_otherWorkers.load(); });
    --g_saving;
    return 0;
}

// Counts the saves of a run of photos on workers (one per core allowed) from here on.
void CountSavesOf(int photos, int workers = CPhotoPreparation::WorkerCount())
{
    g_saving = 0;
    g_mostSaving = 0;
    {
        std::scoped_lock lock(g_waitersLock);
        g_waiters.clear();
        g_roomWaits = 0;
    }
    g_otherWorkers = std::min(workers, photos) - 1;
    CPhotoPreparation::SetRoomWaitHook(CountRoomWait);
}

// The lowest nice value among the threads that saved a photo.
std::atomic<int> g_leastNice{100};

int CountSavesAndNice(const std::filesystem::path &path)
{
    const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    int least = g_leastNice.load();
    while (nice < least && !g_leastNice.compare_exchange_weak(least, nice)) {
    }
    return CountSaves(path);
}

class PhotoPreparationTest : public MediaFixture
{
protected:
    void TearDown() override
    {
        SetWriteFailureHook(nullptr);
        CPhotoPreparation::SetRoomWaitHook(nullptr);
        requirements.reset();
        MediaFixture::TearDown();
    }

    // A photo of one colour (PNG), optionally followed by padding bytes that make the file large
    // without making its picture large (a decoder stops at the picture's end).
    std::wstring Photo(const std::string &name, std::uint32_t colour, size_t padding = 0)
    {
        auto image = Image::Create(320, 240, PixelFormat::Bgr24);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                image->setPixel(x, y, colour);
        const std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        if (padding > 0) {
            std::ofstream out(dir.file(name), std::ios::binary | std::ios::app);
            const std::string zeros(padding, '\0');
            out.write(zeros.data(), std::streamsize(zeros.size()));
        }
        return path;
    }

    // Requirements of one photo group; each zone is {refId or empty for none, photo path}.
    QORBuildRequirements &Requirements(const std::vector<std::pair<std::string, std::wstring>> &zones)
    {
        std::string xml = "<BuildRequirements sku=\"QOR-10-0001\"><SceneRequirements "
                          "id=\"PRODUCTION_PHOTOS\">";
        for (size_t i = 0; i < zones.size(); ++i) {
            xml += "<ImageRequirements id=\"" + std::to_string(100 + i) + "\"";
            if (!zones[i].first.empty())
                xml += " refId=\"" + zones[i].first + "\"";
            xml += "/>";
        }
        xml += "</SceneRequirements></BuildRequirements>";
        auto root = ParseXml(dir, "requirements.xml", xml);
        EXPECT_TRUE(root);
        requirements = std::make_unique<QORBuildRequirements>(*root);
        for (size_t i = 0; i < zones.size(); ++i) {
            XmlElement *zone = Zone(i);
            zone->AddAttribute(tok::value, zones[i].second);
            zone->AddAttribute(tok::defaultValue, zones[i].second);
        }
        return *requirements;
    }
    XmlElement *Zone(size_t i) const
    {
        return requirements->GetChildren()[0]->GetChildren()[i].get();
    }
    std::wstring Value(size_t i) const
    {
        const XmlAttribute *value = Zone(i)->GetAttribute(tok::value);
        return value ? value->GetValue() : std::wstring();
    }
    std::wstring Prepared(const std::string &name) const
    {
        return Work() + L"\\" + kProduct + L"\\" + W(name);
    }
    // The colour in the middle of a prepared photo (0 when it does not read).
    std::uint32_t Middle(const std::wstring &path) const
    {
        auto image = QORMediaServer::LoadBitmap(path);
        return image ? image->pixel(image->width() / 2, image->height() / 2) : 0;
    }

    // Runs work on a thread of its own and returns its result, bounded as every wait of the
    // tests: work that never ends fails the test program (its thread cannot be left behind).
    template <class Work>
    static auto Bounded(Work work)
    {
        std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
        auto future = task.get_future();
        std::thread worker(std::move(task));
        if (future.wait_for(kGiveUp) != std::future_status::ready) {
            ADD_FAILURE() << "the preparation did not end";
            std::fflush(stdout);
            std::_Exit(1);
        }
        worker.join();
        return future.get();
    }

    // Runs a preparation, for minutes at most: one that never ends fails the test program.
    CPhotoPreparation::Result Run(XmlElement *first = nullptr)
    {
        return Bounded([&] { return CPhotoPreparation::Run(*requirements, kProduct, first); });
    }

    std::unique_ptr<QORBuildRequirements> requirements;
};

} // namespace

// Zones without a zone number get their photo named after their place among the photo
// requirements, whichever worker prepares it and whichever zone goes first; a zone with a
// number keeps its number.
TEST_F(PhotoPreparationTest, PhotosWithoutAZoneNumberAreNamedByTheirPlace)
{
    Requirements({{"", Photo("red.png", 0xFFC02020)},
                  {"7", Photo("green.png", 0xFF20C020)},
                  {"", Photo("blue.png", 0xFF2020C0)},
                  {"", Photo("grey.png", 0xFF808080)}});
    const CPhotoPreparation::Result result = Run(Zone(2));
    EXPECT_EQ(result.imported, 4);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(Value(0), Prepared("001.jpg"));
    EXPECT_EQ(Value(1), Prepared("007.jpg"));
    EXPECT_EQ(Value(2), Prepared("003.jpg"));
    EXPECT_EQ(Value(3), Prepared("004.jpg"));
    EXPECT_TRUE(Near(Middle(Prepared("001.jpg")), 0xFFC02020, 8));
    EXPECT_TRUE(Near(Middle(Prepared("007.jpg")), 0xFF20C020, 8));
    EXPECT_TRUE(Near(Middle(Prepared("003.jpg")), 0xFF2020C0, 8));
    EXPECT_TRUE(Near(Middle(Prepared("004.jpg")), 0xFF808080, 8));
    EXPECT_FALSE(IsFile(Prepared("002.jpg")));
}

// A zone whose prepared copy is gone (the work folder emptied by the system, a copy moved on)
// keeps its photo: it is prepared again from the person's own file, never failed and taken out.
// Beside it a prepared copy that is there stays as it is.
TEST_F(PhotoPreparationTest, AZoneWhosePreparedCopyIsGoneIsPreparedAgainFromItsOwnFile)
{
    const std::wstring red = Photo("red.png", 0xFFC02020);
    const std::wstring green = Photo("green.png", 0xFF20C020);
    Requirements({{"1", red}, {"2", green}});
    std::filesystem::create_directories(dir.file("Client/Temp/QOR-10-0001"));
    // The first zone names its prepared copy, which is gone; the second names one that is there
    // (grey, so that it tells whether it was made again).
    Zone(0)->GetAttribute(tok::value)->SetValue(Prepared("001.jpg"));
    const std::wstring kept = Photo("Client\\Temp\\QOR-10-0001\\002.jpg", 0xFF808080);
    Zone(1)->GetAttribute(tok::value)->SetValue(kept);
    ASSERT_FALSE(IsFile(Prepared("001.jpg")));

    const CPhotoPreparation::Result result = Run();
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(Value(0), Prepared("001.jpg"));
    EXPECT_TRUE(Near(Middle(Prepared("001.jpg")), 0xFFC02020, 8))
        << "the first zone's photo was not prepared from its own file";
    EXPECT_FALSE(Zone(0)->GetFlags() & reqflag::GatherFailed);
    EXPECT_EQ(Value(1), kept);
    EXPECT_TRUE(Near(Middle(kept), 0xFF808080, 8)) << "a prepared copy there was made again";
    EXPECT_FALSE(Zone(1)->GetFlags() & reqflag::GatherFailed);
}

// Photos whose files say they need more than the whole budget (large files) are still
// prepared, each alone: the budget lets one in at a time whatever it asks for, and never two
// that together pass it.
TEST_F(PhotoPreparationTest, PhotosLargerThanTheBudgetArePreparedOneAtATime)
{
    const size_t large = size_t(CPhotoPreparation::kMemoryBudget / 4); // estimated far above it
    Requirements({{"1", Photo("a.png", 0xFFC02020, large)},
                  {"2", Photo("b.png", 0xFF20C020, large)},
                  {"3", Photo("c.png", 0xFF2020C0, large)}});
    CountSavesOf(3);
    SetWriteFailureHook(CountSaves);
    const CPhotoPreparation::Result result = Run();
    SetWriteFailureHook(nullptr);
    EXPECT_EQ(result.imported, 3);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(g_mostSaving.load(), 1);
    EXPECT_TRUE(Near(Middle(Prepared("001.jpg")), 0xFFC02020, 8));
    EXPECT_TRUE(Near(Middle(Prepared("002.jpg")), 0xFF20C020, 8));
    EXPECT_TRUE(Near(Middle(Prepared("003.jpg")), 0xFF2020C0, 8));
}

// Small photos are let in together: the budget bounds memory, it does not put the photos in a
// row (one worker per core).
TEST_F(PhotoPreparationTest, SmallPhotosArePreparedSideBySide)
{
    if (CPhotoPreparation::WorkerCount() < 2)
        GTEST_SKIP() << "one core";
    std::vector<std::pair<std::string, std::wstring>> zones;
    for (int i = 0; i < 8; ++i)
        zones.push_back({std::to_string(i + 1), Photo("small" + std::to_string(i) + ".png",
                                                       0xFF000000u | std::uint32_t(i * 30) << 8)});
    Requirements(zones);
    CountSavesOf(8);
    SetWriteFailureHook(CountSaves);
    const CPhotoPreparation::Result result = Run();
    SetWriteFailureHook(nullptr);
    EXPECT_EQ(result.imported, 8);
    EXPECT_GE(g_mostSaving.load(), 2);
}

// The workers are as many as the cores the preparation may run on (here two of them), and every
// one runs below ordinary threads: the window's thread gets a core first.
TEST_F(PhotoPreparationTest, WorkersTakeTheAllowedCoresBelowOrdinaryThreads)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    if (CPU_COUNT(&two) < 2)
        GTEST_SKIP() << "one core";
    std::vector<std::pair<std::string, std::wstring>> zones;
    for (int i = 0; i < 8; ++i)
        zones.push_back({std::to_string(i + 1), Photo("core" + std::to_string(i) + ".png",
                                                       0xFF000000u | std::uint32_t(i * 30) << 8)});
    Requirements(zones);
    CountSavesOf(8, 2);
    g_leastNice = 100;
    SetWriteFailureHook(CountSavesAndNice);
    const int ownNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    const auto [workers, result] = Bounded([&] {
        sched_setaffinity(0, sizeof two, &two);
        const int count = CPhotoPreparation::WorkerCount();
        return std::pair{count, CPhotoPreparation::Run(*requirements, kProduct)};
    });
    SetWriteFailureHook(nullptr);
    EXPECT_EQ(workers, 2);
    EXPECT_EQ(result.imported, 8);
    EXPECT_LE(g_mostSaving.load(), 2);
    EXPECT_GE(g_leastNice.load(), 10);
    // The thread that asked for nothing of the kind keeps its own priority.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), ownNice);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
