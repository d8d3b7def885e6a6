#include "tests/model/Gate.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/ServiceStandIn.h"

#include "framework/xml/XmlToken.h"

#include <thread>

using namespace zenolo;
using namespace zenolo::test;

class FetchMatrixTest : public ModelFixture
{
protected:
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
        host.appConfigurationRoot = [this]() { return config.get(); };
        QORDatabase::SetHost(host);
    }

    void AddMatrixServer(const std::string &password)
    {
        std::string url = service.BaseUrl() + "/services/matrix";
        auto xml = ParseXml(dir, "server.xml",
                            "<HttpServerResource id=\"ProductMatrixServer\" type=\"WEB_SERVICE_SERVER\""
                            " xmlToken=\"src_product_matrix\" envReplacement=\"" + url + "\""
                            " userName=\"demo user\" userPassword=\"" + password + "\"/>");
        ASSERT_NE(xml, nullptr);
        MediaServerList.push_back(std::make_unique<QORMediaServer>(xml.get()));
    }

    ServiceStandIn service;
    std::unique_ptr<XmlElement> config;
};

TEST_F(FetchMatrixTest, FetchedOptionsReplaceTheConfigurationsAndNewOnesAreFlagged)
{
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
    EXPECT_EQ(request.body, "username=demo%20user&password=p%26x&locale=en_US&");
    EXPECT_EQ(request.form["password"], "p&x");

    XmlElement *matrix = db().ProductMatrix;
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->GetName(), L"ProductMatrix");
    ASSERT_EQ(matrix->GetChildren().size(), 2u);
    EXPECT_EQ(matrix->GetChildren()[0]->GetFlags() & 0x10000000u, 0u);
    EXPECT_EQ(matrix->GetChildren()[1]->GetFlags() & 0x10000000u, 0x10000000u);
    EXPECT_EQ(matrix->GetChildren()[1]->GetAttribute(tok::label)->GetValue(), L"Modern");
    // Nested lists were flattened into the database, and the shipping matrix (no server) is the
    // configuration's own element.
    EXPECT_NE(QORDatabase::FindStringResource(L"STEP_TEXT", nullptr, false), nullptr);
    ASSERT_NE(db().ShippingMatrix, nullptr);
    EXPECT_EQ(db().ShippingMatrix->GetChildren().size(), 1u);
}

TEST_F(FetchMatrixTest, FailedOrUnreadableAnswersKeepTheConfigurationsMatrix)
{
    AddMatrixServer("secret");
    const std::pair<int, std::string> answers[] = {
        {500, "<MatrixAnswer><ProductMatrix><ProductOption refSku=\"X\"/></ProductMatrix>"
              "</MatrixAnswer>"},
        {200, "<MatrixAnswer><ProductMatrix><broken"},
        {200, "<MatrixAnswer><Nothing/></MatrixAnswer>"},
        // A whole answer, but with a DTD of its own, which no service's answer carries.
        {200, WithDtdOfItsOwn("<MatrixAnswer><ProductMatrix><ProductOption refSku=\"X\"/>"
                              "</ProductMatrix></MatrixAnswer>")},
    };
    for (const auto &[status, body] : answers) {
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        service.SetReply("POST", "/services/matrix", reply);
        XmlElement *target = config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix");
        QORMediaServer *server = FindMediaServer(L"HttpServerResource", L"ProductMatrixServer");
        ASSERT_NE(server, nullptr);
        HRESULT result = QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, server, target);
        EXPECT_EQ(result, status == 200 ? 0 : E_FAIL);
        ASSERT_EQ(target->GetChildren().size(), 1u);
        EXPECT_EQ(target->GetChildren()[0]->GetAttribute(tok::refSku)->GetValue(), L"QOR-50-0001");
    }
}

TEST_F(FetchMatrixTest, MissingServerLeavesTheConfigurationsMatrix)
{
    QORDatabase::InitResourceLists();
    EXPECT_EQ(service.RequestCount(), 0u);
    ASSERT_NE(db().ProductMatrix, nullptr);
    EXPECT_EQ(db().ProductMatrix->GetParent()->GetName(), L"ProductMatrix");
    EXPECT_EQ(db().ProductMatrix->GetChildren().size(), 1u);
}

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
        const char *what;
        bool readAgain;
        bool replaced;
        size_t requests;
    };
    const Moment moments[] = {
        {"first fetch", false, true, 1},
        {"fetched again", false, false, 1},
        {"fetched a third time", false, false, 1},
        {"configuration read again", true, true, 2},
        {"fetched again after it", false, false, 2},
    };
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
    std::thread fetcher([&replaced] { replaced = QORDatabase::FetchResourceMatrices(); });
    const bool arrived = gate.WaitForArrival();
    // A new database (a new start of the data) while the answer is on its way.
    QORDatabase::ClassInitialize();
    gate.Open();
    fetcher.join();
    ASSERT_TRUE(arrived);

    // The answer belongs to the database that asked: the new one offers nothing of it, and the
    // configuration it was read from is not changed behind it.
    EXPECT_FALSE(replaced);
    EXPECT_EQ(db().ProductMatrix, nullptr);
    const XmlElement *configured =
        config->GetChildByName(L"ProductMatrix")->GetChildByName(L"ProductMatrix", false);
    ASSERT_NE(configured, nullptr);
    ASSERT_EQ(configured->GetChildren().size(), 1u);
    EXPECT_EQ(configured->GetChildren()[0]->GetAttribute(tok::label)->GetValue(), L"Classic");
}
