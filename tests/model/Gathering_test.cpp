// Gathering of the user's photos and songs into the work folder.

#include "tests/model/MediaFixture.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/Wait.h"

#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Records the element pointer carried in lParam of each WM_MEDIA_GATHERED message, then runs an
// optional hook. Tests can compare what was announced and react at a chosen count.
class Listener : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_MEDIA_GATHERED) {
            received.push_back(reinterpret_cast<XmlElement *>(lParam));
            if (onGathered)
                onGathered();
        }
        // Every message, including the gathered one, still goes to the base window's handling.
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<XmlElement *> received;
    std::function<void()> onGathered;
};

} // namespace

class GatheringTest : public MediaFixture
{
protected:
    // Wraps the given slots in a BuildRequirements root for SKU QOR-10-0001, parsed from a file in
    // the test directory.
    std::unique_ptr<QORBuildRequirements> Requirements(const std::string &body)
    {
        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\">" + body
                                + "</BuildRequirements>");
        EXPECT_NE(xml, nullptr);
        return std::make_unique<QORBuildRequirements>(*xml);
    }
    // Paths are wide strings but the requirement XML is built as UTF-8 text, so paths are
    // converted before they are embedded.
    static std::string U(const std::wstring &w) { return ToUtf8(w); }
};

// Worked example: refId 7 names the prepared copy 007.jpg. The 2000x1500 photo is scaled to fit
// 1024x768, and since both are 4:3 the width comes out at exactly 1024.
TEST_F(GatheringTest, PreparesAPhotoUnderItsSlotNumber)
{
    std::wstring photo = MakePhoto("big.png", 2000, 1500);
    auto req = Requirements("<ImageRequirements refId=\"7\" refValue=\"DVD_X\" defaultValue=\"hi.png\""
                            " value=\"" + U(photo) + "\"/>");
    XmlElement *slot = req->GetChildren()[0].get();
    Listener first, second;
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    req->AddListener(first.handle());
    req->AddListener(second.handle());

    XmlAttribute *media = req->GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare);
    ASSERT_NE(media, nullptr);
    // Prepared copies go into a folder named after the SKU under the work root.
    const std::wstring prepared = Work() + L"\\QOR-10-0001\\007.jpg";
    EXPECT_EQ(media->GetValue(), prepared);
    auto image = QORMediaServer::LoadBitmap(prepared);
    ASSERT_NE(image, nullptr);
    EXPECT_LE(image->width(), 1024);
    EXPECT_LE(image->height(), 768);
    EXPECT_EQ(image->width(), 1024);
    EXPECT_EQ(slot->GetFlags() & (reqflag::GatherFailed | reqflag::LowResolution), 0u);

    ASSERT_EQ(slot->GetChildren().size(), 1u);
    auto *data = dynamic_cast<QORImageData *>(slot->GetChildren()[0].get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetAttribute(tok::src)->GetValue(), prepared);
    EXPECT_EQ(data->GetAttribute(tok::refId)->GetValue(), L"DVD_X");
    EXPECT_NE(data->GetAttribute(tok::highRes), nullptr);
    // Both registered listeners receive the same slot pointer, once each.
    EXPECT_EQ(first.received, std::vector<XmlElement *>{slot});
    EXPECT_EQ(second.received, std::vector<XmlElement *>{slot});

    // A second run finds the prepared copy in place: nothing is imported (the original is gone).
    DeleteFile(photo);
    int64_t size = GetFileSize(prepared);
    // The source photo is gone, yet the call succeeds and the file size stays the same. The second
    // run reuses the prepared copy instead of importing again.
    EXPECT_NE(req->GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare), nullptr);
    EXPECT_EQ(media->GetValue(), prepared);
    EXPECT_EQ(GetFileSize(prepared), size);
    EXPECT_EQ(slot->GetFlags() & reqflag::GatherFailed, 0u);
    EXPECT_EQ(first.received.size(), 2u);

    // A listener window that is gone is skipped.
    second.DestroyWindow();
    // Only the live window gets the third notification; the destroyed one adds nothing and causes
    // no failure.
    req->GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare);
    EXPECT_EQ(first.received.size(), 3u);
}

TEST_F(GatheringTest, SmallPhotosAreMarkedUnlessAcknowledged)
{
    std::wstring photo = MakePhoto("small.png", 200, 300);
    // The 200x300 photo is below the needed resolution. LowResolution must be set unless the slot
    // already carries LowResolutionAcknowledged.
    for (bool acknowledged : {false, true}) {
        auto req = Requirements("<ImageRequirements value=\"" + U(photo) + "\"/>");
        XmlElement *slot = req->GetChildren()[0].get();
        if (acknowledged)
            slot->SetFlags(reqflag::LowResolutionAcknowledged);
        int running = 0;
        EXPECT_EQ(req->GatherImage(slot, slot->GetAttribute(tok::value, false), L"QOR-10-0001",
                                   running, gather::Prepare),
                  0);
        // running goes from 0 to 1, and the slot without a refId is named 001.jpg from it.
        EXPECT_EQ(running, 1);
        EXPECT_EQ(slot->GetAttribute(tok::value)->GetValue(), Work() + L"\\QOR-10-0001\\001.jpg");
        EXPECT_EQ((slot->GetFlags() & reqflag::LowResolution) != 0, !acknowledged);
    }
}

// In RemoteName mode, values are rewritten to names on the remote client without any file being
// read or written.
TEST_F(GatheringTest, RemoteNamesTouchNoFile)
{
    auto req = Requirements("<ImageRequirements refId=\"3\" value=\"/nowhere/photo.png\"/>"
                            "<ImageRequirements value=\"/nowhere/other.png\"/>");
    int running = 0;
    for (const auto &slot : req->GetChildren())
        EXPECT_EQ(req->GatherImage(slot.get(), slot->GetAttribute(tok::value, false), L"QOR-10-0001",
                                   running, gather::RemoteName),
                  0);
    // refId 3 gives 003.jpg. The second slot has no refId and gets 002.jpg, so the first slot also
    // advanced the running number from 0 to 1.
    EXPECT_EQ(req->GetChildren()[0]->GetAttribute(tok::value)->GetValue(),
              L"//qor_remoteclient/003.jpg");
    EXPECT_EQ(req->GetChildren()[1]->GetAttribute(tok::value)->GetValue(),
              L"//qor_remoteclient/002.jpg");
    EXPECT_TRUE(req->GetChildren()[0]->GetAttribute(tok::value)->IsRaw());
    // The work folder is never created in this mode.
    EXPECT_FALSE(FileExists(Work()));
}

// An unreadable image leaves the value pointing at the user's file. The slot is marked
// GatherFailed and gets no image data child.
TEST_F(GatheringTest, FailedImportKeepsTheUsersFileAndMarksTheSlot)
{
    WriteFile(dir.file("broken.jpg"), "not a picture");
    std::wstring broken = dir.systemPath() + L"\\broken.jpg";
    auto req = Requirements("<ImageRequirements refId=\"1\" value=\"" + U(broken) + "\"/>");
    XmlElement *slot = req->GetChildren()[0].get();
    EXPECT_EQ(req->GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare)->GetValue(),
              broken);
    EXPECT_NE(slot->GetFlags() & reqflag::GatherFailed, 0u);
    EXPECT_TRUE(slot->GetChildren().empty());
}

// A slot with refValue takes its media from the slot whose outputRefId matches, ignoring case, and
// gets back that slot's own value attribute, not a copy.
TEST_F(GatheringTest, MediaFollowRefValue)
{
    std::wstring photo = MakePhoto("cover.png", 300, 300);
    auto req = Requirements("<ImageRequirements outputRefId=\"DVD_USER_PHOTO1\" value=\"" + U(photo)
                            + "\"/><ImageRequirements refId=\"9\" refValue=\"dvd_user_photo1\"/>");
    XmlElement *follower = req->GetChildren()[1].get();
    XmlAttribute *media = QORBuildRequirements::FindMedia(follower);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media, req->GetChildren()[0]->GetAttribute(tok::value, false));
}

// Three song cases: a real local file, a missing file, and a name on the local audio server.
TEST_F(GatheringTest, SongsAreCopiedAndTheCopyIsChecked)
{
    WriteFile(dir.file("song.mp3"), std::string(4096, 'x'));
    std::wstring song = dir.systemPath() + L"\\song.mp3";
    auto req = Requirements("<AudioRequirements value=\"" + U(song) + "\"/>"
                            "<AudioRequirements value=\"/nowhere/gone.mp3\"/>"
                            "<AudioRequirements value=\"//qor_localserver/QORAudioServer/X/src.mp3\"/>");
    // Flags 0 means no preparation, which decides where GatherAudio puts its copy.
    ASSERT_TRUE(req->PrepareWorkFolder(L"QOR-10-0001", 0));
    const auto &entries = req->GetChildren();
    XmlElement *good = entries[0].get();
    EXPECT_EQ(req->GatherAudio(good, good->GetAttribute(tok::value, false), 0), 0);
    // Outside a preparation the copy goes below the work root.
    EXPECT_TRUE(IsFile(Work() + L"\\Input\\Audio\\song.mp3"));

    XmlElement *missing = entries[1].get();
    // A missing song fails with E_FAIL, keeps its original value, and marks the slot.
    EXPECT_EQ(req->GatherAudio(missing, missing->GetAttribute(tok::value, false), 0), E_FAIL);
    EXPECT_EQ(missing->GetAttribute(tok::value)->GetValue(), L"/nowhere/gone.mp3");
    EXPECT_NE(missing->GetFlags() & reqflag::GatherFailed, 0u);

    XmlElement *catalogue = entries[2].get();
    std::wstring before = catalogue->GetAttribute(tok::value)->GetValue();
    // The test expects a catalogue name on the local audio server to succeed without being
    // rewritten.
    EXPECT_EQ(req->GatherAudio(catalogue, catalogue->GetAttribute(tok::value, false), 0), 0);
    EXPECT_EQ(catalogue->GetAttribute(tok::value)->GetValue(), before);
}

// UsePrepared only points slots at copies already in the SKU folder, imports nothing, and marks
// the rewritten values raw.
TEST_F(GatheringTest, UsePreparedPointsAtExistingCopies)
{
    WriteFile(dir.file("Client/Temp/QOR-10-0001/004.jpg"), "prepared");
    WriteFile(dir.file("Client/Temp/QOR-10-0001/cover.jpg"), "prepared cover");
    auto req = Requirements("<ImageRequirements refId=\"4\" value=\"/u/a.png\"/>"
                            "<ImageRequirements refId=\"DVD_USER_PHOTO1\" value=\"/u/cover.jpg\"/>"
                            "<ImageRequirements refId=\"5\" value=\"/u/b.png\"/>"
                            "<ImageRequirements value=\"/u/c.png\"/>");
    ASSERT_TRUE(req->PrepareWorkFolder(L"QOR-10-0001", gather::UsePrepared));
    const std::wstring folder = Work() + L"\\QOR-10-0001\\";
    // refId 4 finds 004.jpg and the DVD_USER_PHOTO1 slot finds cover.jpg. The refId 5 slot and the
    // slot without an id have no prepared copy and keep their values.
    const std::wstring expected[] = {folder + L"004.jpg", folder + L"cover.jpg", L"/u/b.png",
                                     L"/u/c.png"};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const XmlAttribute *value = req->GetChildren()[i]->GetAttribute(tok::value);
        EXPECT_EQ(value->GetValue(), expected[i]) << i;
        EXPECT_EQ(value->IsRaw(), i < 2) << i;
    }
    // After a UsePrepared pass the request reports no work folder.
    EXPECT_TRUE(req->GetWorkFolder().empty());
}

// With PhotoArchive and InputImages, the copies are named 001.jpg from the running number even
// though the slot's refId is 9.
TEST_F(GatheringTest, ArchiveAndInputCopiesTakeTheRunningNumber)
{
    std::wstring photo = MakePhoto("trip.png", 600, 400);
    auto req = Requirements("<ImageRequirements refId=\"9\" value=\"" + U(photo) + "\"/>");
    ASSERT_TRUE(req->PrepareWorkFolder(L"QOR-10-0001", gather::PhotoArchive | gather::InputImages));
    const std::wstring folder = Work() + L"\\QOR-10-0001\\";
    EXPECT_TRUE(IsFile(folder + L"Output\\PhotoArchive\\001.jpg"));
    EXPECT_TRUE(IsFile(folder + L"Input\\Images\\001.jpg"));
    XmlElement *slot = req->GetChildren()[0].get();
    // The slot's value ends up at the Input\Images copy, not at the archive copy.
    EXPECT_EQ(slot->GetAttribute(tok::value)->GetValue(), folder + L"Input\\Images\\001.jpg");
    EXPECT_EQ(slot->GetFlags() & (reqflag::GatherFailed | reqflag::LowResolution), 0u);
}

// The requirements window stops a running preparation: the walk ends before the next
// requirement, and the request keeps the items made so far.
TEST_F(GatheringTest, StopFlagEndsTheWalkBeforeTheNextRequirement)
{
    // Worked order: A is gathered first, then B inside scene S. The stop set after the second
    // notification keeps C out, while the scene already begun keeps B.
    auto req = Requirements("<TextRequirements outputRefId=\"A\" value=\"one\"/>"
                            "<SceneRequirements outputRefId=\"S\">"
                            "<TextRequirements outputRefId=\"B\" value=\"two\"/></SceneRequirements>"
                            "<TextRequirements outputRefId=\"C\" value=\"three\"/>");
    Listener listener;
    ASSERT_TRUE(listener.Create());
    req->AddListener(listener.handle());
    // The hook runs inside message handling, so the stop is requested while CreateBuildRequest is
    // still walking.
    listener.onGathered = [&] {
        if (listener.received.size() == 2)
            req->SetStop(true);
    };
    auto request = req->CreateBuildRequest(0);
    EXPECT_EQ(listener.received.size(), 2u);
    const auto &items = request->GetChildren();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->GetAttribute(tok::caption)->GetValue(), L"one");
    ASSERT_EQ(items[1]->GetChildren().size(), 1u);
    EXPECT_EQ(items[1]->GetChildren()[0]->GetAttribute(tok::caption)->GetValue(), L"two");
}

// InitGoogleTest removes its own flags from argv before the Application object sees the remaining
// arguments. The Application then lives for the whole test run.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// A photo that arrives through a named pipe: the importing thread blocks in its read until the
// test writes the bytes, so the test knows the import is under way while it looks at the tree.
class PipedPhoto
{
public:
    // Creates a FIFO, readable and writable by the owner only, at the given path. ok records
    // whether mkfifo succeeded, and tests check it before relying on the pipe.
    PipedPhoto(const std::filesystem::path &pipe, std::string bytes)
        : m_pipe(pipe)
        , m_bytes(std::move(bytes))
    {
        ok = ::mkfifo(m_pipe.c_str(), 0600) == 0;
    }
    // Sending on destruction gives a reader that is still blocked its bytes and end-of-file, so an
    // early test exit does not leave the importing thread waiting.
    ~PipedPhoto() { Send(); }
    // Waits until the importing thread has opened the pipe (a writer's open returns only then).
    bool WaitForReader()
    {
        if (!ok)
            return false;
        // Bounded so that a broken build fails instead of hanging; nothing here is timed.
        const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
        while (m_fd < 0 && std::chrono::steady_clock::now() < giveUp) {
            // A non-blocking open for writing fails while no reader has the FIFO open, so it
            // succeeds only once the import has started reading. The loop retries every 10 ms
            // until the kGiveUp deadline.
            m_fd = ::open(m_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Clearing O_NONBLOCK makes later writes block instead of failing when the pipe buffer is
        // full.
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETFL, 0);
        return m_fd >= 0;
    }
    // Writes everything that fits and stops at the first error, then closes the pipe so the reader
    // sees end-of-file. Resetting m_fd turns a second call, such as the destructor's, into a
    // no-op.
    void Send()
    {
        if (m_fd < 0)
            return;
        size_t done = 0;
        while (done < m_bytes.size()) {
            ssize_t n = ::write(m_fd, m_bytes.data() + done, m_bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    // True when the FIFO was created. WaitForReader returns false without trying when it is false.
    bool ok = false;

private:
    std::filesystem::path m_pipe;
    std::string m_bytes;
    // -1 until a reader is found, and again after Send has closed the pipe.
    int m_fd = -1;
};

} // namespace

// While the preparation thread is blocked reading the photo, another thread must be able to take
// the tree lock at once. So the import runs without holding that lock.
TEST_F(GatheringTest, ThePhotoIsImportedWithoutTheTreeLock)
{
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(MakePhoto("source.jpg", 1600, 1200), bytes));
    PipedPhoto piped(dir.file("piped.jpg"), bytes);
    ASSERT_TRUE(piped.ok);
    const std::wstring source = dir.systemPath() + L"\\piped.jpg";
    auto req = Requirements("<ImageRequirements refId=\"3\" value=\"" + U(source) + "\"/>");
    XmlElement *slot = req->GetChildren()[0].get();

    // The preparation thread's road: the whole tree is prepared.
    std::thread preparation([&] { req->PrepareWorkFolder(L"QOR-10-0001", gather::Prepare); });
    const bool importing = piped.WaitForReader();
    EXPECT_TRUE(importing);
    if (importing) {
        // The photo is being read: the UI thread can take the tree's lock and read the slot.
        std::unique_lock lock(req->TreeMutex(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
        if (lock.owns_lock()) {
            EXPECT_EQ(slot->GetAttribute(tok::value)->GetValue(), source);
        }
    }
    // Only after the lock checks does the photo arrive. The preparation then finishes and the slot
    // points at 003.jpg.
    piped.Send();
    preparation.join();

    const std::wstring prepared = Work() + L"\\QOR-10-0001\\003.jpg";
    EXPECT_EQ(slot->GetAttribute(tok::value)->GetValue(), prepared);
    EXPECT_TRUE(IsFile(prepared));
    EXPECT_EQ(slot->GetFlags() & reqflag::GatherFailed, 0u);
}

// The value attribute the import started from is deleted while the photo is still being read. The
// finished import must not overwrite the new value or attach data to the slot.
TEST_F(GatheringTest, ASlotChangedDuringItsImportKeepsTheChange)
{
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(MakePhoto("source.jpg", 1600, 1200), bytes));
    PipedPhoto piped(dir.file("piped.jpg"), bytes);
    ASSERT_TRUE(piped.ok);
    const std::wstring source = dir.systemPath() + L"\\piped.jpg";
    const std::wstring other = dir.systemPath() + L"\\other.jpg";
    auto req = Requirements("<ImageRequirements refId=\"3\" value=\"" + U(source) + "\"/>");
    XmlElement *slot = req->GetChildren()[0].get();

    XmlAttribute *media = nullptr;
    std::thread gathering(
        [&] { media = req->GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare); });
    ASSERT_TRUE(piped.WaitForReader());
    {
        // The user takes the photo out and drops another one: the attribute the import started
        // from is deleted.
        std::scoped_lock lock(req->TreeMutex());
        // The swap is done under the tree lock, as the UI thread would do it, so it is ordered
        // against the gathering thread's own use of the tree.
        slot->DeleteAttribute(slot->GetAttribute(tok::value, false));
        slot->AddAttribute(tok::value, other);
    }
    piped.Send();
    gathering.join();

    // The finished import belongs to nothing: the slot keeps the user's new photo, unmarked.
    ASSERT_NE(media, nullptr);
    // The returned attribute is the slot's current value, the user's new photo, not the attribute
    // the import began with.
    EXPECT_EQ(media, slot->GetAttribute(tok::value, false));
    EXPECT_EQ(media->GetValue(), other);
    EXPECT_TRUE(slot->GetChildren().empty());
    EXPECT_EQ(slot->GetFlags() & (reqflag::GatherFailed | reqflag::LowResolution), 0u);
}
