// The order elements' readers the pages share: the collateral sample a page lays over its
// background, found at any depth of a product and named relative to the style's folder, and the
// first child of a name.

#include "tests/ordering/OrderingSupport.h"

#include "ordering/services/OrderElements.h"
#include "wizard/session/CProductionSession.h"

using namespace zenolo;
using namespace zenolo::test;

namespace {

class OrderElementsTest : public ToolkitFixture
{
};

} // namespace

TEST_F(OrderElementsTest, TheCollateralSampleIsFoundAtAnyDepthAndMadeWhole)
{
    // A product made in memory: values as given (a document read from a file has its paths
    // made whole by the reader already).
    auto product = [](const wchar_t *sku, const wchar_t *id, const wchar_t *picture) {
        XmlElement root(L"BuildRequirements");
        root.AddAttributeByName(L"sku", sku);
        XmlElement *sample = root.AddChild(L"SceneRequirements")->AddChild(L"DVD_COLLATERAL_PREVIEW");
        sample->AddAttributeByName(L"id", id);
        if (picture)
            sample->AddAttributeByName(L"foregroundImage", picture);
        return std::make_unique<QORBuildRequirements>(root);
    };
    const std::wstring media = CProductionSession::GetMediaServerPath(L"QOR-10-0001", L"");
    ASSERT_FALSE(media.empty());
    const struct
    {
        const wchar_t *sku, *id, *picture;
        std::wstring expected;
    } cases[] = {
        // As a style names it: relative to its own folder.
        {L"QOR-10-0001", L"COLLATERAL_SAMPLE", L"Media\\Sample.png", media + L"Media\\Sample.png"},
        // Whole paths stay as they are; the id is compared in any case.
        {L"QOR-10-0001", L"collateral_sample", L"/srv/Sample.png", L"/srv/Sample.png"},
        {L"QOR-10-0001", L"COLLATERAL_SAMPLE", L"\\srv\\Sample.png", L"\\srv\\Sample.png"},
        // No sample, a sample without a picture, a sku that cannot name a folder.
        {L"QOR-10-0001", L"OTHER", L"a.png", L""},
        {L"QOR-10-0001", L"COLLATERAL_SAMPLE", nullptr, L""},
        {L"..\\x", L"COLLATERAL_SAMPLE", L"a.png", L""},
    };
    for (const auto &c : cases) {
        auto requirements = product(c.sku, c.id, c.picture);
        EXPECT_EQ(CollateralSampleImage(requirements.get()), c.expected)
            << ToUtf8(c.id) << " " << (c.picture ? ToUtf8(c.picture) : "-");
    }
    EXPECT_EQ(CollateralSampleImage(nullptr), L"");
}

TEST_F(OrderElementsTest, ChildByNameTakesTheFirstDirectChildOfAnyCase)
{
    XmlElement root(L"Answer");
    XmlElement *first = root.AddChild(L"SalesPromos");
    root.AddChild(L"salespromos");
    XmlElement *inner = root.AddChild(L"Other")->AddChild(L"shipOptions");
    EXPECT_EQ(ChildByName(&root, L"SALESPROMOS"), first);
    // Only direct children count.
    EXPECT_EQ(ChildByName(&root, L"shipOptions"), nullptr);
    EXPECT_NE(inner, nullptr);
    EXPECT_EQ(ChildByName(nullptr, L"SalesPromos"), nullptr);
}
