// Service answers built to make the XML reader expand them (entities referenced hundreds of
// thousands of times, attribute defaults, parameter entities, nested entities) at every size up
// to the largest answer a service may send: each is refused, and reading it takes at most a few
// tens of MB; answers of that size without a DTD are read or refused the same way.

#include "tests/ordering/OrderingFixture.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/HeapPeak.h"

#include "framework/net/Transfers.h"
#include "framework/xml/XmlDocument.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/WebSalesInfo.h"

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr std::size_t kMostGrowth = 100u << 20;

class ExpandingAnswersTest : public OrderingFixture
{
protected:
    // Reads the answer as the services read theirs (held in memory, as the payment page does;
    // written to the work folder first, as the other services do); whether it read, and the
    // most memory either took.
    bool ReadBothWays(const std::string &bytes, std::size_t &growth)
    {
        const std::wstring answer = WidenBytes(bytes);
        bool read = false;
        {
            HeapPeak heap;
            read = ReadAnswerText(answer) != nullptr;
            growth = heap.Growth();
        }
        {
            HeapPeak heap;
            const bool fromFile = WriteAndReadAnswer(WorkFolderFile(L"temp.xml"), answer) != nullptr;
            EXPECT_EQ(fromFile, read);
            growth = std::max(growth, heap.Growth());
        }
        return read;
    }
};

} // namespace

TEST_F(ExpandingAnswersTest, EveryExpandingAnswerUpToTheAnswerLimitIsRefusedWithinBoundedMemory)
{
    const std::size_t limit = GetServiceAnswerLimit();
    ASSERT_EQ(limit, kDefaultServiceAnswerLimit);
    std::size_t worst = 0;
    std::string worstName;
    int documents = 0;
    for (const auto &[entity, references] : ExpandingSizes(limit)) {
        for (const ExpandingDocument &document : ExpandingDocuments(entity, references, limit)) {
            SCOPED_TRACE(document.name);
            ++documents;
            std::size_t growth = 0;
            EXPECT_FALSE(ReadBothWays(document.bytes, growth));
            EXPECT_LT(growth, kMostGrowth);
            if (growth > worst) {
                worst = growth;
                worstName = document.name;
            }
        }
    }
    // Answers of the largest size without a DTD: plain text reads; a tree of four-byte
    // elements would need hundreds of MB and is refused.
    for (const ExpandingDocument &document : PlainDocuments(limit)) {
        SCOPED_TRACE(document.name);
        std::size_t growth = 0;
        EXPECT_EQ(ReadBothWays(document.bytes, growth),
                  document.name.starts_with("plain text"));
        EXPECT_LT(growth, kMostGrowth);
    }
    EXPECT_GE(documents, 80);
    RecordProperty("worst_growth_bytes", std::to_string(worst));
    RecordProperty("worst_growth_document", worstName);
}

TEST_F(ExpandingAnswersTest, TheSalesPageTellsAnExpandingAnswerInItsOwnWords)
{
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    // One entity of 1 MB referenced 900 times: the answer that took minutes and gigabytes.
    const std::vector<ExpandingDocument> documents =
        ExpandingDocuments(1u << 20, 900, GetServiceAnswerLimit());
    ASSERT_FALSE(documents.empty());
    standIn.SetReply("POST", services::kSalesPath, ScriptedReply{200, documents[0].bytes});
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    HeapPeak heap;
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_LT(heap.Growth(), kMostGrowth);
    EXPECT_EQ(text, L"The sales service's answer could not be read.");
}

ZENOLO_TOOLKIT_TEST_MAIN()
