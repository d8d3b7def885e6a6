// Loads on a lookup's miss read their files without the database lock: other threads' lookups go
// on meanwhile, and two threads that miss the same entry at once get one entry between them.

#include "tests/model/Gate.h"
#include "tests/model/ModelFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/Text.h"

#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Counts the entries of a list whose `sku` is the key.
size_t CountSku(const XmlElement *list, std::wstring_view sku)
{
    size_t n = 0;
    for (const auto &child : list->GetChildren()) {
        const XmlAttribute *a = child->GetAttribute(tok::sku);
        n += a && EqualsNoCase(a->GetValue(), sku) ? 1 : 0;
    }
    return n;
}

bool LockIsFree()
{
    std::unique_lock lock(QORDatabase::Mutex(), std::try_to_lock);
    return lock.owns_lock();
}

} // namespace

class DatabaseLoadTest : public ModelFixture
{
protected:
    void TearDown() override
    {
        gate.Open();
        if (loader.joinable())
            loader.join();
        QORDatabase::SetHost({});
        ModelFixture::TearDown();
    }

    // Holds the first read of a file whose name ends with the ending at the gate; others pass.
    void HoldFirstRead(const std::wstring &ending)
    {
        DatabaseHost host;
        host.readingFile = [this, ending](const std::wstring &path) {
            if (EndsWithNoCase(path, ending) && gate.TakeFirst())
                gate.ArriveAndWait();
        };
        QORDatabase::SetHost(std::move(host));
    }

    void WriteStyle(const std::string &sku)
    {
        WriteFile(dir.file("QORMediaServer/" + sku + "/Storyboard.xml"),
                  "<Storyboard sku=\"" + sku + "\"/>");
        WriteFile(dir.file("QORMediaServer/" + sku + "/BuildRequirements.xml"),
                  "<BuildRequirements><ImageRequirements id=\"P\"/></BuildRequirements>");
    }

    void AddMediaServer(const std::string &folder)
    {
        std::filesystem::create_directories(dir.file(folder));
        auto xml = ParseXml(dir, "server.xml",
                            "<FileServerResource id=\"" + folder
                                + "\" type=\"MEDIA_SERVER\" branding=\"QOR\" envReplacement=\""
                                + dir.file(folder).string() + "\"/>");
        ASSERT_NE(xml, nullptr);
        MediaServerList.push_back(std::make_unique<QORMediaServer>(xml.get()));
    }

    Gate gate;
    std::thread loader;
};

TEST_F(DatabaseLoadTest, LookupsGoOnWhileAStyleFolderIsRead)
{
    WriteStyle("QOR-10-0001");
    WriteStyle("QOR-10-0002");
    auto strings = ParseXml(dir, "strings.xml",
                            "<StringResourceList><StringResource id=\"MSG_A\" label=\"A\"/>"
                            "</StringResourceList>");
    ASSERT_NE(strings, nullptr);
    QORDatabase::MergeResourceList(db().StringResourceList.get(), strings.get(), true);
    XmlElement *loaded = QORDatabase::FindBuildResource(L"QOR-10-0002");
    ASSERT_NE(loaded, nullptr);

    HoldFirstRead(L"Storyboard.xml");
    XmlElement *found = nullptr;
    loader = std::thread([&] { found = QORDatabase::FindBuildResource(L"QOR-10-0001"); });
    ASSERT_TRUE(gate.WaitForArrival());

    // The loading thread stands in the middle of its read: the lock is free, and what is
    // already loaded is found.
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(QORDatabase::FindBuildResource(L"QOR-10-0002"), loaded);
    EXPECT_NE(QORDatabase::FindStringResource(L"MSG_A"), nullptr);

    gate.Open();
    loader.join();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute(tok::sku)->GetValue(), L"QOR-10-0001");
}

TEST_F(DatabaseLoadTest, TwoThreadsMissingTheSameStyleGetOneEntry)
{
    WriteStyle("QOR-10-0001");
    HoldFirstRead(L"Storyboard.xml");
    XmlElement *held = nullptr;
    loader = std::thread([&] { held = QORDatabase::FindBuildResource(L"QOR-10-0001"); });
    ASSERT_TRUE(gate.WaitForArrival());

    // This thread misses the same style, loads it and publishes first.
    XmlElement *first = QORDatabase::FindBuildResource(L"QOR-10-0001");
    ASSERT_NE(first, nullptr);
    gate.Open();
    loader.join();

    // The held load found the style published and dropped its own copy.
    EXPECT_EQ(held, first);
    EXPECT_EQ(CountSku(db().BuildResourceList.get(), L"QOR-10-0001"), 1u);
    EXPECT_EQ(CountSku(db().BuildRequirementsList.get(), L"QOR-10-0001"), 1u);
    // A load asked for afterwards still reads the folder again, as it always did.
    EXPECT_TRUE(QORDatabase::LoadStyleFolder(L"QOR-10-0001"));
    EXPECT_EQ(CountSku(db().BuildResourceList.get(), L"QOR-10-0001"), 2u);
}

TEST_F(DatabaseLoadTest, TwoThreadsMissingTheSameCatalogueMergeItOnce)
{
    AddMediaServer("QORMediaServer");
    WriteFile(dir.file("QORMediaServer/BLD-en_US.xml"),
              "<BuildResourceList><BuildResource sku=\"QOR-10-0001\"/>"
              "<BuildResource sku=\"QOR-10-0002\"/></BuildResourceList>");
    HoldFirstRead(L"BLD-en_US.xml");
    XmlElement *held = nullptr;
    loader = std::thread([&] { held = QORDatabase::FindBuildResource(L"QOR-10-0001"); });
    ASSERT_TRUE(gate.WaitForArrival());
    EXPECT_TRUE(LockIsFree());

    // Another sku of the same catalogues: this thread merges them first.
    XmlElement *other = QORDatabase::FindBuildResource(L"QOR-10-0002");
    ASSERT_NE(other, nullptr);
    gate.Open();
    loader.join();

    ASSERT_NE(held, nullptr);
    EXPECT_EQ(db().BuildResourceList->GetChildren().size(), 2u);
    EXPECT_EQ(QORDatabase::FindBuildResource(L"QOR-10-0001"), held);
}

TEST_F(DatabaseLoadTest, AStubCompletedByTwoThreadsIsReplacedOnce)
{
    WriteFile(dir.file("style/BuildRequirements.xml"),
              "<BuildRequirements label=\"Movie\"><ImageRequirements id=\"P\"/>"
              "</BuildRequirements>");
    const std::wstring file = dir.systemPath() + L"\\style\\BuildRequirements.xml";
    auto stubs = ParseXml(dir, "stubs.xml",
                          "<BuildRequirementsList><BuildRequirements sku=\"QOR-10-0001\" xlink=\""
                              + ToUtf8(file) + "\"/></BuildRequirementsList>");
    ASSERT_NE(stubs, nullptr);
    QORDatabase::MergeResourceList(db().BuildRequirementsList.get(), stubs.get(), true);

    HoldFirstRead(L"BuildRequirements.xml");
    QORBuildRequirements *held = nullptr;
    loader = std::thread([&] { held = QORDatabase::FindBuildRequirements(L"QOR-10-0001"); });
    ASSERT_TRUE(gate.WaitForArrival());
    EXPECT_TRUE(LockIsFree());

    // This thread completes the stub while the other still reads the file: the held thread must
    // neither touch the stub it saw (it is deleted now) nor put in a second object.
    XmlElement *out = nullptr;
    QORBuildRequirements *first = QORDatabase::FindBuildRequirements(L"qor-10-0001", &out);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(out, first);
    gate.Open();
    loader.join();

    EXPECT_EQ(held, first);
    ASSERT_EQ(db().BuildRequirementsList->GetChildren().size(), 1u);
    EXPECT_EQ(db().BuildRequirementsList->GetChildren()[0].get(), first);
    EXPECT_EQ(first->GetAttribute(tok::sku)->GetValue(), L"QOR-10-0001");
}

TEST_F(DatabaseLoadTest, ALoadThatOutlivesItsDatabaseAddsNothingToTheNext)
{
    WriteStyle("QOR-10-0001");
    HoldFirstRead(L"Storyboard.xml");
    XmlElement *held = reinterpret_cast<XmlElement *>(1);
    loader = std::thread(
        [&] { held = QORDatabase::FindBuildResource(L"QOR-10-0001", nullptr, false); });
    ASSERT_TRUE(gate.WaitForArrival());

    QORDatabase::ClassTerminate();
    QORDatabase::ClassInitialize();
    gate.Open();
    loader.join();

    // The load's database is gone: its files are dropped, and the lookup finds nothing it
    // could hand out (the new database has not loaded the style).
    EXPECT_EQ(held, nullptr);
    EXPECT_TRUE(db().BuildResourceList->GetChildren().empty());
    EXPECT_TRUE(db().BuildRequirementsList->GetChildren().empty());
}
