#include "tests/model/Gate.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TestPaths.h"

#include "framework/xml/XmlToken.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

class FetchMatrixTest : public ModelFixture
{
protected:
    // The service must be running before any server record names its URL. The configuration is
    // wired in through the host so that database calls read this tree and not a file.
    void SetUp() override
    {
        ModelFixture::SetUp();
        ASSERT_TRUE(service.Start());
        config = ParseXml(dir, "Configuration.xml",
                          "<Configuration>"
                          "<StringResourceList><StringResourceList>"
                          "<StringResource id=\"STEP_TEXT\" label=\"Texts\"/>"
                          "</StringResourceList></StringResourceList>"
                          "<ProductMatrix><ProductMatrix>"
                          "<ProductOption refSku=\"QOR-50-0001\" label=\"Classic\"/>"
                          "</ProductMatrix></ProductMatrix>"
                          "<ShippingMatrix><ShippingOption id=\"GROUND\"/></ShippingMatrix>"
                          "</Configuration>");
        ASSERT_NE(config, nullptr);
        DatabaseHost host;
        // The lambda captures this and reads config on each call, so later changes to config are
        // seen. The element must stay alive as long as the host is in use.
        host.appConfigurationRoot = [this]() { return config.get(); };
        QORDatabase::SetHost(host);
    }

    void AddMatrixServer(const std::string &password, const std::string &cacheOut = {})
    {
        std::string url = service.BaseUrl() + "/services/matrix";
        auto xml = ParseXml(dir, "server.xml",
                            "<HttpServerResource id=\"ProductMatrixServer\" type=\"WEB_SERVICE_SERVER\""
                            " xmlToken=\"src_product_matrix\" envReplacement=\"" + url + "\""
                            " userName=\"demo user\" userPassword=\"" + password + "\"" +
                            (cacheOut.empty() ? "" : " cacheOut=\"" + cacheOut + "\"") + "/>");
        ASSERT_NE(xml, nullptr);
        MediaServerList.push_back(std::make_unique<QORMediaServer>(xml.get()));
    }

    ServiceStandIn service;
    // The parsed configuration. The host lambda returns it, and several tests inspect its nested
    // ProductMatrix directly.
    std::unique_ptr<XmlElement> config;
};

TEST_F(FetchMatrixTest, FetchedOptionsReplaceTheConfigurationsAndNewOnesAreFlagged)
{
    // The escaped password exercises both layers: XML gives p&x, and form encoding must send
    // p%26x, while "demo user" becomes demo%20user.
    AddMatrixServer("p&amp;x");
    ScriptedReply reply;
    reply.body = "<MatrixAnswer><ProductMatrix>"
                 "<ProductOption refSku=\"qor-50-0001\" label=\"Classic\"/>"
                 "<ProductOption refSku=\"QOR-50-0002\" label=\"Modern\"/>"
                 "</ProductMatrix></MatrixAnswer>";
    reply.contentType = "text/xml";
    service.SetReply("POST", "/services/matrix", reply);

    QORDatabase::InitResourceLists();

    ASSERT_EQ(service.RequestCount(), 1u);
    RecordedRequest request = service.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/services/matrix");
    // The exact form body, including its trailing '&', pins the field order and the
    // percent-encoding of the space and the ampersand.
    EXPECT_EQ(request.body, "username=demo%20user&password=p%26x&locale=en_US&");
    EXPECT_EQ(request.form["password"], "p&x");

    XmlElement *matrix = db().ProductMatrix;
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->GetName(), L"ProductMatrix");
    ASSERT_EQ(matrix->GetChildren().size(), 2u);
    // The first fetched option differs from the configured one only in the case of its refSku, and
    // it must not carry bit 0x10000000. The added QOR-50-0002 must carry it, so matching against
    // the configuration ignores case.
    EXPECT_EQ(matrix->GetChildren()[0]->GetFlags() & 0x10000000u, 0u);
    EXPECT_EQ(matrix->GetChildren()[1]->GetFlags() & 0x10000000u, 0x10000000u);
    EXPECT_EQ(matrix->GetChildren()[1]->GetAttribute(tok::label)->GetValue(), L"Modern");
    // Nested lists were flattened into the database, and the shipping matrix (no server) is the
    // configuration's own element.
    EXPECT_NE(QORDatabase::FindStringResource(L"STEP_TEXT", nullptr, false), nullptr);
    // No server record serves the shipping matrix, so the database keeps the configuration's
    // single GROUND option.
    ASSERT_NE(db().ShippingMatrix, nullptr);
    EXPECT_EQ(db().ShippingMatrix->GetChildren().size(), 1u);
}

TEST_F(FetchMatrixTest, FailedOrUnreadableAnswersKeepTheConfigurationsMatrix)
{
    AddMatrixServer("secret");
    // Each pair is an HTTP status and a body. The first three cover a server error, a truncated
    // document, and an answer without a ProductMatrix.
    const std::pair<int, std::string> answers[] = {
        {500, "<MatrixAnswer><ProductMatrix><ProductOption refSku=\"X\"/></ProductMatrix>"
              "</MatrixAnswer>"},
        {200, "<MatrixAnswer><ProductMatrix><broken"},
        {200, "<MatrixAnswer><Nothing/></MatrixAnswer>"},
        // A whole answer, but with a DTD of its own, which no service's answer carries.
        {200, WithDtdOfItsOwn("<MatrixAnswer><ProductMatrix><ProductOption refSku=\"X\"/>"
                              "</ProductMatrix></MatrixAnswer>")},
    };
    // The same target is reused on every pass, so each case also shows that the earlier failures
    // left the configured single option in place.
    for (const auto &[status, body] : answers) {
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        service.SetReply("POST", "/services/matrix", reply);
        // The configured options sit in a ProductMatrix nested inside an outer ProductMatrix, so
        // the inner element is the one a fetch replaces.
        XmlElement *target = config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix");
        QORMediaServer *server = FindMediaServer(L"HttpServerResource", L"ProductMatrixServer");
        ASSERT_NE(server, nullptr);
        HRESULT result = QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, server, target);
        // Only the 500 reply is reported as E_FAIL. Unreadable or matrix-less 200 answers still
        // return 0 but change nothing.
        EXPECT_EQ(result, status == 200 ? 0 : E_FAIL);
        ASSERT_EQ(target->GetChildren().size(), 1u);
        EXPECT_EQ(target->GetChildren()[0]->GetAttribute(tok::refSku)->GetValue(), L"QOR-50-0001");
    }
}

// With no server record, InitResourceLists sends no request and exposes the configuration's inner
// element, whose parent is the outer ProductMatrix.
TEST_F(FetchMatrixTest, MissingServerLeavesTheConfigurationsMatrix)
{
    QORDatabase::InitResourceLists();
    EXPECT_EQ(service.RequestCount(), 0u);
    ASSERT_NE(db().ProductMatrix, nullptr);
    EXPECT_EQ(db().ProductMatrix->GetParent()->GetName(), L"ProductMatrix");
    EXPECT_EQ(db().ProductMatrix->GetChildren().size(), 1u);
}

// Checks the count of requests per reading of the configuration. A load never asks, the first
// fetch after a load asks once, and later fetches ask nothing until the next load.
TEST_F(FetchMatrixTest, EachReadingOfTheConfigurationAsksTheServicesOnce)
{
    AddMatrixServer("secret");
    ScriptedReply reply;
    reply.body = "<MatrixAnswer><ProductMatrix>"
                 "<ProductOption refSku=\"QOR-50-0001\" label=\"Classic\"/>"
                 "<ProductOption refSku=\"QOR-50-0002\" label=\"Modern\"/>"
                 "</ProductMatrix></MatrixAnswer>";
    reply.contentType = "text/xml";
    service.SetReply("POST", "/services/matrix", reply);

    // Read, the price list is the configuration's own until its service is asked.
    QORDatabase::LoadResourceLists();
    EXPECT_EQ(service.RequestCount(), 0u);
    ASSERT_NE(db().ProductMatrix, nullptr);
    EXPECT_EQ(db().ProductMatrix->GetChildren().size(), 1u);

    // The moments after it: the first fetch asks and replaces, a second one has nothing left to
    // ask, and the configuration read again is asked for again.
    struct Moment
    {
        // Label shown by SCOPED_TRACE when a step fails.
        const char *what;
        // Whether LoadResourceLists runs again before this step's fetch.
        bool readAgain;
        // The value FetchResourceMatrices must return: true only when it asked the service and
        // replaced the matrix.
        bool replaced;
        // The total request count the service should have seen after this step, not the count for
        // this step alone.
        size_t requests;
    };
    // Worked through: the first fetch gives 1 request and true; the two repeats stay at 1 and
    // return false; a fresh load lets the next fetch ask again, giving 2; the fetch after it stays
    // at 2. The two-option matrix stays visible throughout.
    const Moment moments[] = {
        {"first fetch", false, true, 1},
        {"fetched again", false, false, 1},
        {"fetched a third time", false, false, 1},
        {"configuration read again", true, true, 2},
        {"fetched again after it", false, false, 2},
    };
    // Each step expects two options with "Modern" second, so a fetch that asks nothing keeps the
    // replaced matrix instead of falling back to the configured one.
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.what);
        if (moment.readAgain)
            QORDatabase::LoadResourceLists();
        EXPECT_EQ(QORDatabase::FetchResourceMatrices(), moment.replaced);
        EXPECT_EQ(service.RequestCount(), moment.requests);
        ASSERT_NE(db().ProductMatrix, nullptr);
        ASSERT_EQ(db().ProductMatrix->GetChildren().size(), 2u);
        EXPECT_EQ(db().ProductMatrix->GetChildren()[1]->GetAttribute(tok::label)->GetValue(),
                  L"Modern");
    }
}

TEST_F(FetchMatrixTest, ADatabaseMadeWhileThePriceListIsOnItsWayIsLeftAlone)
{
    AddMatrixServer("secret");
    // The service holds its answer until the test has made a new database.
    Gate gate;
    // The route handler runs on the service's thread and blocks in the gate. This holds the fetch
    // mid-request until the test has restarted the database.
    service.Host().Route("POST", "/services/matrix", [&gate](const RecordedRequest &) {
        gate.ArriveAndWait();
        return services::XmlReply("<MatrixAnswer><ProductMatrix>"
                                  "<ProductOption refSku=\"QOR-50-0001\" label=\"Classic\"/>"
                                  "<ProductOption refSku=\"QOR-50-0002\" label=\"Modern\"/>"
                                  "</ProductMatrix></MatrixAnswer>");
    });
    QORDatabase::LoadResourceLists();
    ASSERT_NE(db().ProductMatrix, nullptr);
    EXPECT_EQ(db().ProductMatrix->GetChildren().size(), 1u);

    bool replaced = true;
    // replaced starts true so that the expected false can only come from FetchResourceMatrices
    // itself.
    std::thread fetcher([&replaced] { replaced = QORDatabase::FetchResourceMatrices(); });
    // Waiting for arrival ensures the request is really in flight before ClassInitialize runs.
    // Without it, the restart could happen before the fetch began.
    const bool arrived = gate.WaitForArrival();
    // A new database (a new start of the data) while the answer is on its way.
    QORDatabase::ClassInitialize();
    // The gate must open before the join. Otherwise the handler would keep the fetcher waiting
    // until the gate's bound runs out.
    gate.Open();
    fetcher.join();
    // The assertion comes after the join so that the thread is never left joinable when an
    // assertion returns from the test.
    ASSERT_TRUE(arrived);

    // The answer belongs to the database that asked: the new one offers nothing of it, and the
    // configuration it was read from is not changed behind it.
    EXPECT_FALSE(replaced);
    // After ClassInitialize and without a new load, the database has no product matrix. The late
    // answer did not install one.
    EXPECT_EQ(db().ProductMatrix, nullptr);
    const XmlElement *configured =
        config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix", false);
    ASSERT_NE(configured, nullptr);
    ASSERT_EQ(configured->GetChildren().size(), 1u);
    EXPECT_EQ(configured->GetChildren()[0]->GetAttribute(tok::label)->GetValue(), L"Classic");
}

// Every file under folder with its permissions and contents.
static std::vector<std::pair<std::filesystem::path, std::string>> FilesUnder(
    const std::filesystem::path &folder)
{
    // Collects each regular file as a path and its raw bytes. Files are read in binary so the
    // search for password text sees exactly what is stored on disk.
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    // The walk is recursive, so the work folder, the cache folder and anything else under the test
    // directory are all scanned.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Directories and other non-regular entries have no contents to search.
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files.push_back({entry.path(), bytes.str()});
    }
    return files;
}

// A price list whose answer echoes the account's password is not kept on disk, in the work
// folder or in the record's own answer file, and an earlier answer file is gone too; an answer
// that holds no secret is kept readable by its owner alone.
TEST_F(FetchMatrixTest, AnAnswerEchoingThePasswordLeavesNoPasswordOnDisk)
{
    // The space in the password shows up as %20 in the form, which is how the echoes below carry
    // it back.
    const std::string password = "Ech0ed pa55word";
    const std::string matrix = "<ProductMatrix><ProductOption refSku=\"QOR-50-0002\"/>"
                               "</ProductMatrix>";
    const std::filesystem::path work = dir.path() / "Client" / "Temp";
    const std::filesystem::path cache = dir.path() / "Cache" / "matrix.xml";
    struct Case
    {
        const char *echo; // how the answer carries the password back
        bool cacheOut;    // the record names its own answer file
    } cases[] = {
        {"<Echo>username=demo%20user&amp;password=Ech0ed%20pa55word&amp;locale=en_US</Echo>",
         false},
        {"<Echo>username=demo%20user&amp;password=Ech0ed%20pa55word&amp;locale=en_US</Echo>",
         true},
        {"<Echo value=\"Ech0ed pa55word\"/>", false},
        {"<!-- Ech0ed pa55word -->", true},
        {"<Echo>RWNoMGVkIHBhNTV3b3Jk</Echo>", false}, // base64
    };
    // Each case installs a fresh server record, because cacheOut is part of the record and differs
    // between cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.echo) + (c.cacheOut ? " (cacheOut)" : " (work folder)"));
        // Shutting the old servers down before clearing the list keeps only one
        // ProductMatrixServer record, so FindMediaServer returns the one just added.
        ShutdownMediaServers();
        MediaServerList.clear();
        AddMatrixServer(password, c.cacheOut ? ToUtf8(SystemPath(cache)) : std::string());
        // An answer file left by an earlier start, readable by anyone.
        const std::filesystem::path answerFile = c.cacheOut ? cache : work / "temp.xml";
        std::filesystem::create_directories(answerFile.parent_path());
        WriteFile(answerFile, "<MatrixAnswer><Echo>" + password + "</Echo></MatrixAnswer>");
        ::chmod(answerFile.c_str(), 0644);

        ScriptedReply reply;
        reply.body = "<MatrixAnswer>" + matrix + c.echo + "</MatrixAnswer>";
        service.SetReply("POST", "/services/matrix", reply);
        XmlElement *target =
            config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix");
        QORMediaServer *server = FindMediaServer(L"HttpServerResource", L"ProductMatrixServer");
        ASSERT_NE(server, nullptr);
        // The fetch still reports success, but the echoed password means its matrix is not taken.
        // The checks below expect the configured QOR-50-0001 to remain.
        EXPECT_EQ(QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, server, target), 0);

        // The matrix stays as configured, and no file holds the password in any form.
        ASSERT_EQ(target->GetChildren().size(), 1u);
        EXPECT_EQ(target->GetChildren()[0]->GetAttribute(tok::refSku)->GetValue(),
                  L"QOR-50-0001");
        // The stale world-readable file that held the password must be removed too, not just left
        // without a new answer.
        EXPECT_FALSE(std::filesystem::exists(answerFile));
        // server.xml is skipped because the record itself was written with the plain password.
        // Every other file is checked for both halves of the password and for the encoded form
        // used in the last case.
        for (const auto &[path, bytes] : FilesUnder(dir.path())) {
            if (path.filename() == "server.xml")
                continue; // the record's own configuration
            EXPECT_EQ(bytes.find("Ech0ed"), std::string::npos) << path;
            EXPECT_EQ(bytes.find("pa55word"), std::string::npos) << path;
            EXPECT_EQ(bytes.find("RWNoMGVkIHBhNTV3b3Jk"), std::string::npos) << path;
        }
    }

    // A clean answer is kept, for its owner's eyes only, and its matrix is taken.
    for (const bool cacheOut : {false, true}) {
        SCOPED_TRACE(cacheOut ? "clean (cacheOut)" : "clean (work folder)");
        ShutdownMediaServers();
        MediaServerList.clear();
        AddMatrixServer(password, cacheOut ? ToUtf8(SystemPath(cache)) : std::string());
        const std::filesystem::path answerFile = cacheOut ? cache : work / "temp.xml";
        ScriptedReply reply;
        reply.body = "<MatrixAnswer>" + matrix + "</MatrixAnswer>";
        service.SetReply("POST", "/services/matrix", reply);
        XmlElement *target =
            config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix");
        QORMediaServer *server = FindMediaServer(L"HttpServerResource", L"ProductMatrixServer");
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, server, target), 0);
        ASSERT_EQ(target->GetChildren().size(), 1u);
        EXPECT_EQ(target->GetChildren()[0]->GetAttribute(tok::refSku)->GetValue(),
                  L"QOR-50-0002");
        struct stat st{};
        ASSERT_EQ(::stat(answerFile.c_str(), &st), 0);
        // Only the permission bits are compared. 0600 means the owner can read and write, and no
        // one else has any access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Put back for the next round.
        target->RemoveChild(target->GetChildren().back().get());
        auto option = std::make_unique<XmlElement>(L"ProductOption");
        option->AddAttributeByName(L"refSku", L"QOR-50-0001");
        target->AppendChild(std::move(option));
    }
}
