// A photo preparation that meets a full disk stops there: no photo after it is tried, the rest
// of the work folder is not gathered, the run says which folder had no room, and every zone
// keeps its photo (those prepared before point at their prepared copy, the others at their own
// file, unmarked, to be prepared again once there is room).

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/support/Wait.h"
#include "wizard/CPhotoPreparation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr wchar_t kProduct[] = L"QOR-10-0001";

// The disk of the work folder fills as the photo numbered g_fullAt (1 = the first) starts to be
// written, and stays full. Every photo a write was tried for is recorded.
std::mutex g_lock;
std::set<std::string> g_tried;
size_t g_fullAt = 0;

int FillingDisk(const std::filesystem::path &file)
{
    if (file.string().find("QOR-10-0001") == std::string::npos)
        return 0;
    std::scoped_lock guard(g_lock);
    g_tried.insert(file.filename().string());
    return g_tried.size() >= g_fullAt ? ENOSPC : 0;
}

class PreparationFullDiskTest : public MediaFixture
{
protected:
    void TearDown() override
    {
        SetWriteFailureHook(nullptr);
        requirements.reset();
        MediaFixture::TearDown();
    }

    std::wstring Photo(const std::string &name)
    {
        auto image = Image::Create(64, 48, PixelFormat::Bgr24);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image->setPixel(x, y, 0xFF3060C0u);
        const std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        return path;
    }

    // Photo requirements numbered 1..count, each holding its own photo.
    void Requirements(int count)
    {
        std::string xml = "<BuildRequirements sku=\"QOR-10-0001\"><SceneRequirements "
                          "id=\"PRODUCTION_PHOTOS\">";
        for (int i = 1; i <= count; ++i)
            xml += "<ImageRequirements id=\"" + std::to_string(100 + i) + "\" refId=\"" +
                   std::to_string(i) + "\"/>";
        xml += "</SceneRequirements></BuildRequirements>";
        auto root = ParseXml(dir, "requirements.xml", xml);
        ASSERT_TRUE(root);
        requirements = std::make_unique<QORBuildRequirements>(*root);
        sources.clear();
        for (int i = 1; i <= count; ++i) {
            sources.push_back(Photo("photo" + std::to_string(i) + ".png"));
            Zone(i)->AddAttribute(tok::value, sources.back());
            Zone(i)->AddAttribute(tok::defaultValue, sources.back());
        }
    }
    XmlElement *Zone(int number) const
    {
        return requirements->GetChildren()[0]->GetChildren()[size_t(number - 1)].get();
    }
    std::wstring Value(int number) const
    {
        const XmlAttribute *value = Zone(number)->GetAttribute(tok::value);
        return value ? value->GetValue() : std::wstring();
    }
    std::wstring Prepared(int number) const
    {
        wchar_t name[16];
        std::swprintf(name, 16, L"%03d.jpg", number);
        return Work() + L"\\" + kProduct + L"\\" + name;
    }

    // Runs a preparation on one core (one worker, so the photos go in their order), for minutes
    // at most: one that never ends fails the test program.
    CPhotoPreparation::Result RunOnOneCore(XmlElement *first)
    {
        std::promise<CPhotoPreparation::Result> promise;
        auto future = promise.get_future();
        std::thread caller([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            sched_setaffinity(0, sizeof one, &one);
            promise.set_value(CPhotoPreparation::Run(*requirements, kProduct, first));
        });
        if (future.wait_for(kGiveUp) != std::future_status::ready) {
            ADD_FAILURE() << "the preparation did not end";
            std::fflush(stdout);
            std::_Exit(1);
        }
        caller.join();
        return future.get();
    }

    std::unique_ptr<QORBuildRequirements> requirements;
    std::vector<std::wstring> sources;
};

} // namespace

TEST_F(PreparationFullDiskTest, AFullDiskStopsTheRunTellsWhereAndLosesNoPhoto)
{
    struct Case
    {
        size_t fullAt;          // the photo (in the run's order) whose write meets the full disk
        int first;              // the zone prepared first (0: none)
        std::vector<int> order; // the order the run takes the zones in
    } cases[] = {
        {1, 0, {1, 2, 3, 4, 5}},
        {2, 0, {1, 2, 3, 4, 5}},
        {4, 0, {1, 2, 3, 4, 5}},
        {5, 0, {1, 2, 3, 4, 5}},
        {2, 4, {4, 1, 2, 3, 5}},
        {1, 3, {3, 1, 2, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("full at photo " + std::to_string(c.fullAt) + ", first zone " +
                     std::to_string(c.first));
        Requirements(5);
        {
            std::scoped_lock guard(g_lock);
            g_tried.clear();
            g_fullAt = c.fullAt;
        }
        SetWriteFailureHook(FillingDisk);
        const CPhotoPreparation::Result result =
            RunOnOneCore(c.first ? Zone(c.first) : nullptr);
        SetWriteFailureHook(nullptr);

        // It tells: the disk was full, in the product's work folder.
        EXPECT_TRUE(result.diskFull);
        EXPECT_EQ(result.fullFolder, Work() + L"\\" + kProduct);
        EXPECT_EQ(result.imported, int(c.fullAt) - 1);
        EXPECT_EQ(result.failed, 0);
        // It stops: nothing is tried after the photo that met the full disk.
        {
            std::scoped_lock guard(g_lock);
            EXPECT_EQ(g_tried.size(), c.fullAt);
        }
        // It loses nothing: the photos before point at their prepared copies, the others keep
        // their own files, which are still there, and none is marked as failed.
        for (size_t place = 0; place < c.order.size(); ++place) {
            const int zone = c.order[place];
            if (place + 1 < c.fullAt) {
                EXPECT_EQ(Value(zone), Prepared(zone)) << "zone " << zone;
                EXPECT_TRUE(IsFile(Prepared(zone))) << "zone " << zone;
            } else {
                EXPECT_EQ(Value(zone), sources[size_t(zone - 1)]) << "zone " << zone;
                EXPECT_TRUE(IsFile(sources[size_t(zone - 1)])) << "zone " << zone;
                EXPECT_FALSE(IsFile(Prepared(zone))) << "zone " << zone;
            }
            EXPECT_FALSE(Zone(zone)->GetFlags() & reqflag::GatherFailed) << "zone " << zone;
        }
        requirements.reset();
        DeleteFolderTree(Work() + L"\\" + kProduct);
    }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
