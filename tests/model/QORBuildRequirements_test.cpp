/*
 * Tests the two passes that reshape a parsed requirements document: ExpandRequirements and
 * GroupRequirements. The fixture helper Load wraps a body in a BuildRequirements root, parses it
 * and builds a QORBuildRequirements from the XML. ExpandRequirements turns each counted
 * requirement into numbered slots. GroupRequirements gathers requirements under step elements
 * whose labels come from the database's string resources. Each check looks at the order and
 * attributes of the resulting children and at the message boxes the fixture records.
 */
#include "tests/model/ModelFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"

using namespace zenolo;
using namespace zenolo::test;

class RequirementsTest : public ModelFixture
{
protected:
    // Returns null when parsing fails, after EXPECT_NE has recorded the failure, so a bad body
    // shows up as a test failure and not as a silent skip.
    std::unique_ptr<QORBuildRequirements> Load(const std::string &body)
    {
        auto xml = ParseXml(dir, "req.xml", "<BuildRequirements sku=\"QOR-10-0001\">" + body
                                                + "</BuildRequirements>");
        EXPECT_NE(xml, nullptr);
        return xml ? std::make_unique<QORBuildRequirements>(*xml) : nullptr;
    }
    static std::wstring Attr(const XmlElement *e, int id)
    {
        const XmlAttribute *a = e->GetAttribute(id);
        return a ? a->GetValue() : L"<none>";
    }
};

TEST_F(RequirementsTest, ExpandsCountedRequirementsIntoNumberedSlots)
{
    // Each case holds the attributes of one ImageRequirements and, for each slot it should expand
    // into, the expected label and use.
    struct Case
    {
        std::string attributes;
        std::vector<std::wstring> labels;
        std::vector<std::wstring> uses;
    };
    // Case 1: minOccurs 2 and maxOccurs 4 give four slots numbered from 1; the first two are
    // required and the other two optional. Case 2: startIndex 5 moves the numbering to 5 through
    // 8. Case 3: with no maxOccurs there is one slot, its label stays unnumbered and its use is
    // optional although minOccurs is 3.
    const Case cases[] = {
        {"label=\"Photo\" use=\"required\" minOccurs=\"2\" maxOccurs=\"4\"",
         {L"Photo 1", L"Photo 2", L"Photo 3", L"Photo 4"},
         {L"required", L"required", L"optional", L"optional"}},
        {"label=\"Photo\" use=\"required\" minOccurs=\"2\" maxOccurs=\"4\" startIndex=\"5\"",
         {L"Photo 5", L"Photo 6", L"Photo 7", L"Photo 8"},
         {L"required", L"required", L"optional", L"optional"}},
        {"label=\"Song\" minOccurs=\"3\"", {L"Song"}, {L"optional"}},
    };
    for (const Case &c : cases) {
        auto req = Load("<TextRequirements id=\"A\"/><ImageRequirements " + c.attributes
                        + "/><DropZone/>");
        req->ExpandRequirements();
        const auto &children = req->GetChildren();
        // The two extra children are the TextRequirements before the image and the DropZone after
        // it, and both must keep their places around the slots.
        ASSERT_EQ(children.size(), c.labels.size() + 2);
        EXPECT_EQ(children.front()->GetName(), L"TextRequirements");
        EXPECT_EQ(children.back()->GetName(), L"DropZone");
        EXPECT_EQ(children.back()->GetAttributes().size(), 0u); // untouched
        for (size_t i = 0; i < c.labels.size(); ++i) {
            const XmlElement *slot = children[i + 1].get();
            EXPECT_EQ(Attr(slot, tok::label), c.labels[i]);
            EXPECT_EQ(Attr(slot, tok::use), c.uses[i]);
            // Slots keep no counts, so nothing in them is left to expand again.
            EXPECT_EQ(slot->GetAttribute(tok::minOccurs), nullptr);
            EXPECT_EQ(slot->GetAttribute(tok::maxOccurs), nullptr);
        }
    }
}

TEST_F(RequirementsTest, ScenesExpandInsideOnlyWhenNotRepeated)
{
    // Scene S repeats (maxOccurs 3) and scene T does not; the inner ImageRequirements in each has
    // maxOccurs 2.
    auto req = Load("<SceneRequirements id=\"S\" maxOccurs=\"3\">"
                    "<ImageRequirements maxOccurs=\"2\"/></SceneRequirements>"
                    "<SceneRequirements id=\"T\"><ImageRequirements maxOccurs=\"2\"/>"
                    "</SceneRequirements>");
    req->ExpandRequirements();
    // Three copies of S plus the single T give four children.
    ASSERT_EQ(req->GetChildren().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const XmlElement *copy = req->GetChildren()[i].get();
        ASSERT_EQ(copy->GetChildren().size(), 1u);
        // Inside a repeated scene the inner requirement keeps its maxOccurs, which means it was
        // not expanded.
        EXPECT_NE(copy->GetChildren()[0]->GetAttribute(tok::maxOccurs), nullptr);
    }
    // T is not repeated, so its inner image was expanded into two slots.
    EXPECT_EQ(req->GetChildren()[3]->GetChildren().size(), 2u);
}

TEST_F(RequirementsTest, MaxOccursIsCappedWithAWarning)
{
    // 2000000 is above kMaxOccursLimit, so expansion stops at that limit.
    auto req = Load("<ImageRequirements label=\"P\" maxOccurs=\"2000000\"/>");
    req->ExpandRequirements();
    EXPECT_EQ(req->GetChildren().size(), size_t(QORBuildRequirements::kMaxOccursLimit));
    // The cap raises exactly one warning box.
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(RequirementsTest, GroupsByStepInOrderOfFirstMembers)
{
    auto strings = ParseXml(dir, "strings.xml",
                            "<StringResourceList>"
                            "<StringResource id=\"STEP_TEXT\" label=\"Texts\"/>"
                            "<StringResource id=\"STEP_AUDIO\" label=\"Music\"/>"
                            "<StringResource id=\"STEP_IMAGE\" label=\"Photos\"/>"
                            "</StringResourceList>");
    // These resources supply the step labels Texts, Music and Photos that the groups receive.
    QORDatabase::MergeResourceList(db().StringResourceList.get(), strings.get(), true);

    // ContactInfo is not a requirement and stays first. The first members are image "2", then
    // audio "S", then text "T", and that order decides the group order Photos, Music, Texts.
    auto req = Load("<ContactInfo/>"
                    "<ImageRequirements id=\"2\" label=\"P\" maxOccurs=\"2\"/>"
                    "<AudioRequirements id=\"S\"/>"
                    "<TextRequirements id=\"T\"/>"
                    "<ImageRequirements id=\"C\" outputRefId=\"DVD_USER_PHOTO1\"/>"
                    "<ImageRequirements id=\"1\"/>");
    req->GroupRequirements();
    const auto &children = req->GetChildren();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0]->GetName(), L"ContactInfo");
    EXPECT_EQ(Attr(children[1].get(), tok::label), L"Photos");
    EXPECT_EQ(Attr(children[2].get(), tok::label), L"Music");
    EXPECT_EQ(Attr(children[3].get(), tok::label), L"Texts");
    // Members in id order: "1" before the two copies with id "2".
    const auto &photos = children[1]->GetChildren();
    // The Photos group holds image "1" and the two slots that image "2" (maxOccurs 2) expands
    // into, so grouping also expands counted requirements.
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(Attr(photos[0].get(), tok::id), L"1");
    EXPECT_EQ(Attr(photos[1].get(), tok::label), L"P 1");
    EXPECT_EQ(Attr(photos[2].get(), tok::label), L"P 2");
    // An image with an outputRefId lands among the texts.
    const auto &texts = children[3]->GetChildren();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(Attr(texts[0].get(), tok::id), L"C");
    EXPECT_EQ(Attr(texts[1].get(), tok::id), L"T");
    // A successful grouping raises no message boxes.
    EXPECT_TRUE(boxes.boxes().empty());
}
