// The online services' answers on any bytes: written and read back as the clients read them (as
// the bytes the server sent, with and without the declaration the address check puts in front),
// then looked at as the sales-price, address and order pages look at them.

#include "fuzz/FuzzSupport.h"

#include "framework/xml/XmlDocument.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/WebSalesInfo.h"

using namespace zenolo;

namespace {

void LookAt(XmlDocument *document)
{
    XmlElement *root = document ? document->GetRoot() : nullptr;
    if (!root)
        return;
    if (const XmlElement *matches = ChildByName(root, L"AddressMatches"))
        for (const auto &match : matches->GetChildren())
            OrderAttribute(match.get(), L"postalCode");
    FindElementById(root, L"COLLATERAL_SAMPLE");
    if (root->GetChildren().empty())
        return;
    WebSalesInfo info(*root->GetChildren().front());
    info.GetSalesPromoSrc();
    info.GetSalesTax();
    info.GetTotalPrice();
    info.GetShipPrice();
    info.GetSalesPromos();
    info.GetShipOptions();
    info.FindItem(L"QOR-10-0001");
    info.FindItem(L"qor-11-0001");
    SalesNumber(&info, L"totalPrice");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitBase();
    // The server's bytes, one character each.
    const std::wstring answer(data, data + size);
    const std::wstring path = fuzz::ScratchSystemPath() + L"\\answer.xml";
    LookAt(WriteAndReadAnswer(path, answer).get());
    LookAt(WriteAndReadAnswer(path, answer, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n").get());
    LookAt(ReadAnswerFile(path).get());
    return 0;
}
