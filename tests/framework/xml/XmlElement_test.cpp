// Elements and attributes: searches, paths, value readers, the writers and the value limits.

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportContext.h"
#include "framework/xml/XmlElement.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zenolo;

namespace {

constexpr int kId = 210;
constexpr int kItemType = 901;

class XmlElementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Starts each test from an empty type registry with one entry, so FindPath treats Item as
        // a registered type and Name as an unregistered one.
        ClearElementTypes();
        RegisterElementType(kItemType, L"Item");
        SetReportUserAccess(kUserAccessNormal);
        // The hook records each exit code so that a fatal report, as in the value limit test, can
        // be checked and the test can go on afterwards.
        SetExitHook([this](int code) { exits.push_back(code); });
    }
    void TearDown() override
    {
        // An empty hook and a cleared registry keep this fixture's state out of later tests.
        SetExitHook({});
        ClearElementTypes();
    }

    // Collects the message boxes shown during a test; the limit test reads their text.
    MessageBoxRecorder recorder;
    std::vector<int> exits;
};

// Builds an attribute named value whose text is stored through SetValue, which the reader tests
// then parse.
XmlAttribute Attr(std::wstring_view value)
{
    XmlAttribute a(L"value", L"");
    a.SetValue(value);
    return a;
}

} // namespace

TEST_F(XmlElementTest, FindSearchesChildrenFromTheLast)
{
    XmlElement root(L"Root");
    XmlElement *first = root.AddChild(L"Group");
    XmlElement *second = root.AddChild(L"Group");
    first->AddChild(L"Leaf")->AddAttribute(kId, L"one");
    second->AddChild(L"Leaf")->AddAttribute(kId, L"two");

    // Name matching ignores case, and the last child is searched first, so of two Groups the
    // second wins.
    EXPECT_EQ(root.Find(L"group", 0), second);
    EXPECT_EQ(root.Find(L"LEAF", 0), second->GetChildren()[0].get());
    // With a token id the search compares that attribute's value, also without regard to case, so
    // "ONE" finds the Leaf holding "one".
    EXPECT_EQ(root.Find(L"ONE", kId), first->GetChildren()[0].get());
    EXPECT_EQ(root.Find(L"root", 0), &root);
    EXPECT_EQ(root.Find(L"nothing", 0), nullptr);
    EXPECT_EQ(root.FindChild(L"Leaf", 0), nullptr); // direct children only
    EXPECT_EQ(root.FindChild(L"Group", 0), second);
}

TEST_F(XmlElementTest, FindPath)
{
    XmlElement root(L"Root");
    XmlElement *a = root.AddChild(L"Folder");
    a->AddAttribute(kId, L"a");
    XmlElement *item1 = a->AddChild(L"Item");
    item1->AddAttribute(kId, L"i1");
    XmlElement *b = root.AddChild(L"Folder");
    b->AddAttribute(kId, L"b");
    XmlElement *item2 = b->AddChild(L"Item");
    XmlElement *item3 = b->AddChild(L"Item");
    XmlElement *name = b->AddChild(L"Name");

    EXPECT_EQ(root.FindPath(L"../Folder"), nullptr); // a root has no parent
    // After the leading slash the rest is searched from the root, which finds Name under folder b
    // although item1 sits under folder a.
    EXPECT_EQ(item1->FindPath(L"/Name"), name);      // from the root
    // Each ".." climbs one parent: item1 to folder a, then to the root, where Name is searched.
    EXPECT_EQ(item1->FindPath(L"../../Name"), name);
    EXPECT_EQ(item2->FindPath(L"./Item"), item2); // this element matches first
    EXPECT_EQ(root.FindPath(L"a/Item"), item1);   // "a" is an `id`
    EXPECT_EQ(root.FindPath(L"missing/Item"), nullptr);
    // The index counts from 1 over the whole tree in pre-order: item1 is 1, item2 is 2 and item3
    // is 3, so [0] and [4] find nothing.
    EXPECT_EQ(root.FindPath(L"Item[2]"), item2); // pre-order over the type
    EXPECT_EQ(root.FindPath(L"Item[3]"), item3);
    EXPECT_EQ(root.FindPath(L"Item[0]"), nullptr);
    EXPECT_EQ(root.FindPath(L"Item[4]"), nullptr);
    EXPECT_EQ(root.FindPath(L"Name[1]"), name);     // unregistered: plain Find
    EXPECT_EQ(item1->FindPath(L"Name"), name);      // not below: from the root
    EXPECT_EQ(item1->FindPath(L"./Name"), nullptr); // only at depth 0
    // An empty path and a bare slash both yield no element.
    EXPECT_EQ(root.FindPath(L""), nullptr);
    EXPECT_EQ(root.FindPath(L"/"), nullptr);
    // With a token id the single segment is compared against that attribute's value, so "i1"
    // reaches item1 through its kId value.
    EXPECT_EQ(root.FindPath(L"i1", 0, kId), item1);
}

TEST_F(XmlElementTest, ValueReaders)
{
    long first = -1, second = -1;
    // A pair is two integers split at a comma; a missing second part reads 0, an empty value gives
    // 0 for both, and leading spaces and signs are accepted.
    Attr(L"4,3").GetPairValue(first, second);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 3);
    Attr(L"16").GetPairValue(first, second);
    EXPECT_EQ(first, 16);
    EXPECT_EQ(second, 0);
    Attr(L"").GetPairValue(first, second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    Attr(L"-4,-3").GetPairValue(first, second);
    EXPECT_EQ(first, -4);
    EXPECT_EQ(second, -3);
    Attr(L" +5, -12").GetPairValue(first, second);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, -12);

    // The six hex digits after '#' are read with the first pair in the low byte, so "#102030"
    // gives 0x302010; digit case does not matter, and "#" or an empty value give 0.
    EXPECT_EQ(Attr(L"#102030").GetColorValue(), 0x302010u);
    EXPECT_EQ(Attr(L"#ffFF00").GetColorValue(), 0x00FFFFu);
    EXPECT_EQ(Attr(L"#").GetColorValue(), 0u);
    EXPECT_EQ(Attr(L"").GetColorValue(), 0u);

    // Times are seconds turned into whole milliseconds: 1.5 gives 1500, 0.0019 gives 1.9 cut to 1,
    // and -2 gives -2000; 1e30 is clamped to INT_MAX, and text that is no number gives 0.
    EXPECT_EQ(Attr(L"1.5").GetTimeValue(), 1500);
    EXPECT_EQ(Attr(L"0.0019").GetTimeValue(), 1);
    EXPECT_EQ(Attr(L"-2").GetTimeValue(), -2000);
    EXPECT_EQ(Attr(L"1e30").GetTimeValue(), INT_MAX);
    EXPECT_EQ(Attr(L"abc").GetTimeValue(), 0);

    // "TRUE" reads as true while "yes" reads as false.
    EXPECT_TRUE(Attr(L"TRUE").GetBoolValue());
    EXPECT_FALSE(Attr(L"yes").GetBoolValue());
    // Integer reads skip leading spaces, take an optional sign and stop at the first non-digit, so
    // "  -30px" gives -30 and a lone "-" gives 0.
    EXPECT_EQ(Attr(L"  42abc").GetLongValue(), 42);
    EXPECT_EQ(Attr(L"-7").GetLongValue(), -7);
    EXPECT_EQ(Attr(L"  -30px").GetLongValue(), -30);
    EXPECT_EQ(Attr(L"+8").GetLongValue(), 8);
    EXPECT_EQ(Attr(L"-").GetLongValue(), 0);
    EXPECT_DOUBLE_EQ(Attr(L"2.25x").GetDoubleValue(), 2.25);
    // A percent value is divided by 100: "50" gives 0.5.
    EXPECT_FLOAT_EQ(Attr(L"50").GetPercentValue(), 0.5f);

    XmlAttribute a(L"value", L"");
    // Doubles are written with six decimals and integers without any.
    a.SetDoubleValue(1.5);
    EXPECT_EQ(a.GetValue(), L"1.500000");
    a.SetIntValue(-7);
    EXPECT_EQ(a.GetValue(), L"-7");
}

TEST_F(XmlElementTest, FlagsReachEveryLevelBelow)
{
    constexpr std::uint32_t kA = 0x1, kB = 0x4;
    XmlElement root(L"Root");
    XmlElement *child = root.AddChild(L"Group");
    XmlElement *grandchild = child->AddChild(L"Group");
    XmlElement *leaf = grandchild->AddChild(L"Leaf");
    XmlElement *sibling = root.AddChild(L"Leaf");
    const std::vector<XmlElement *> all{&root, child, grandchild, leaf, sibling};

    // With the recursive argument true the bits go to the element and every descendant, including
    // the sibling branch under root.
    root.SetFlags(kA | kB, true);
    for (XmlElement *e : all)
        EXPECT_EQ(e->GetFlags() & (kA | kB), kA | kB) << std::string(e->GetName().begin(), e->GetName().end());

    // Clearing removes only the named bits, again at every level below.
    root.ClearFlags(kA, true);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->GetFlags() & kA, 0u) << "element " << i;
        EXPECT_EQ(all[i]->GetFlags() & kB, kB) << "element " << i; // other bits stay
    }

    // Without recursion only child changes: grandchild keeps kA cleared, and leaf keeps kB.
    child->SetFlags(kA, false); // this element only
    EXPECT_EQ(child->GetFlags() & kA, kA);
    EXPECT_EQ(grandchild->GetFlags() & kA, 0u);
    child->ClearFlags(kB, false);
    EXPECT_EQ(child->GetFlags() & kB, 0u);
    EXPECT_EQ(leaf->GetFlags() & kB, kB);
}

TEST_F(XmlElementTest, KeyFramesStopAtTheEndOfTheirData)
{
    std::vector<XmlKeyFrame> frames;
    // Frames are whitespace-separated groups of four comma-separated numbers. The first number is
    // a time in seconds (1.5 becomes 1500), and the others are divided by 100 (100 becomes 1.0, 25
    // becomes 0.25); leading spaces are skipped.
    Attr(L"  0,50,50,0 1.5,100,0,25").GetKeyFrameValue(frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].time, 1500);
    EXPECT_FLOAT_EQ(frames[1].x, 1.0f);
    EXPECT_FLOAT_EQ(frames[1].z, 0.25f);

    frames.clear();
    Attr(L"0,1,2,3 4,5").GetKeyFrameValue(frames); // a group cut short is not a frame
    EXPECT_EQ(frames.size(), 1u);
    frames.clear();
    Attr(L"").GetKeyFrameValue(frames);
    EXPECT_TRUE(frames.empty());
}

TEST_F(XmlElementTest, WriterLayout)
{
    XmlElement one(L"E");
    one.AddAttributeByName(L"title", L"a<b");
    XmlOutput file;
    // Write returns a count, and the four counts here, 2, 1, 3 and 2, each equal the elements plus
    // attributes written. An element with attributes but no content puts each attribute on its own
    // tab-indented line and closes with "/>"; '<' in a value becomes "&lt;".
    EXPECT_EQ(one.Write(file, 0), 2);
    EXPECT_EQ(file, "\r\n<E\r\n\ttitle = \"a&lt;b\"\r\n/>");

    XmlElement empty(L"E");
    file.clear();
    // With neither attributes nor content, the open and close tags go on separate lines, each
    // indented one tab for depth 1.
    EXPECT_EQ(empty.Write(file, 1), 1);
    EXPECT_EQ(file, "\r\n\t<E>\r\n\t</E>");

    XmlElement nested(L"P");
    nested.AddAttribute(11, L"t");
    nested.SetText(L"x");
    nested.AddChild(L"C");
    file.clear();
    // With content, the attribute block ends with ">" at attribute indent, text and children
    // follow one tab deeper, and the close tag sits at the element's own indent.
    EXPECT_EQ(nested.Write(file, 0), 3);
    EXPECT_EQ(file, "\r\n<P\r\n\ttitle = \"t\"\r\n\t>\r\n\tx\r\n\t<C>\r\n\t</C>\r\n</P>");

    // Text without children is content too: the element is not closed at its attributes.
    XmlElement textOnly(L"T");
    textOnly.AddAttribute(11, L"t");
    textOnly.SetText(L"y");
    file.clear();
    EXPECT_EQ(textOnly.Write(file, 0), 2);
    EXPECT_EQ(file, "\r\n<T\r\n\ttitle = \"t\"\r\n\t>\r\n\ty\r\n</T>");
    std::wstring textOnlyString;
    // WriteToString produces the same layout as a wide string, and for nested it returns the same
    // count as Write.
    textOnly.WriteToString(textOnlyString, 0);
    EXPECT_EQ(textOnlyString, L"\r\n<T\r\n\ttitle = \"t\"\r\n\t>\r\n\ty\r\n</T>");

    std::wstring text;
    EXPECT_EQ(nested.WriteToString(text, 0), 3);
    EXPECT_EQ(text, L"\r\n<P\r\n\ttitle = \"t\"\r\n\t>\r\n\tx\r\n\t<C>\r\n\t</C>\r\n</P>");
}

TEST_F(XmlElementTest, RawValueIsWrittenUnchanged)
{
    XmlElement e(L"E");
    // The third argument true marks the value raw, so it is written as given, while the same text
    // in an ordinary attribute has its '&' escaped.
    e.AddAttribute(178, L"&zelm_namespace;", true);
    e.AddAttribute(11, L"&zelm_namespace;");
    XmlOutput file;
    e.Write(file, 0);
    EXPECT_NE(file.find("xmlns = \"&zelm_namespace;\""), std::string::npos);
    EXPECT_NE(file.find("title = \"&amp;zelm_namespace;\""), std::string::npos);
}

TEST_F(XmlElementTest, ValueLimitIs2047Characters)
{
    XmlAttribute ok(L"title", std::wstring(2047, L'x'));
    EXPECT_EQ(ok.GetValue().size(), 2047u);
    EXPECT_TRUE(exits.empty());

    // A constructor value of 2048 characters is refused: the attribute keeps an empty value, one
    // message box is shown, and the exit hook gets code 1.
    XmlAttribute refused(L"title", std::wstring(2048, L'x'));
    EXPECT_TRUE(refused.GetValue().empty());
    ASSERT_EQ(exits.size(), 1u); // the fatal report
    EXPECT_EQ(exits[0], 1);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_NE(recorder.boxes()[0].text.find(L"2048 characters"), std::wstring::npos);
    // The message names the limit that is applied.
    EXPECT_NE(recorder.boxes()[0].text.find(L"limited to 2047 characters"), std::wstring::npos);

    // SetValue handles an overlong value differently: 3000 characters in leaves 2047 stored.
    XmlAttribute set(L"title", L"");
    set.SetValue(std::wstring(3000, L'y'));
    EXPECT_EQ(set.GetValue().size(), 2047u);
}

TEST_F(XmlElementTest, AttributeLists)
{
    XmlElement e(L"E");
    // Adding by name finds the token without regard to case, so "TITLE" gets token 11 and is found
    // again by "title".
    XmlAttribute *title = e.AddAttributeByName(L"TITLE", L"t");
    EXPECT_EQ(title->GetTokenId(), 11);
    EXPECT_EQ(e.GetAttribute(11), title);
    EXPECT_EQ(e.GetAttributeByName(L"title"), title);
    // With true a missing attribute is created, named after its token, and added to the list,
    // which makes two.
    XmlAttribute *made = e.GetAttribute(12, true);
    EXPECT_EQ(made->GetName(), L"author");
    EXPECT_EQ(e.GetAttributes().size(), 2u);

    // Deleting an attribute of another element leaves both lists alone.
    XmlElement other(L"O");
    XmlAttribute *foreign = other.AddAttribute(13, L"c");
    e.DeleteAttribute(foreign);
    e.DeleteAttribute(nullptr);
    EXPECT_EQ(e.GetAttributes().size(), 2u);
    EXPECT_EQ(other.GetAttributes().size(), 1u);
    // RemoveAttribute reports whether the attribute was in this element's list: made was, foreign
    // was not.
    EXPECT_FALSE(e.RemoveAttribute(foreign));
    EXPECT_TRUE(e.RemoveAttribute(made));
    e.DeleteAttribute(title);
    EXPECT_TRUE(e.GetAttributes().empty());
}

TEST_F(XmlElementTest, CopiesKeepDecodedValues)
{
    XmlElement source(L"Item");
    // The stored text is kept exactly by copies, neither decoded nor escaped again.
    source.AddAttribute(11, L"x")->SetValue(L"a &lt; b"); // as a parser would have delivered it
    source.AddAttribute(178, L"&zelm_namespace;", true);
    source.SetText(L"text");
    source.AddChild(L"Child")->AddAttribute(12, L"c");

    XmlElement target(L"T");
    target.AddAttribute(13, L"gone");
    // CopyAttributes replaces the target's list: its token 13 attribute is gone, two copies
    // remain, and the raw one loses its raw mark.
    target.CopyAttributes(&source);
    ASSERT_EQ(target.GetAttributes().size(), 2u);
    EXPECT_EQ(target.GetAttributes()[0]->GetValue(), L"a &lt; b");
    EXPECT_FALSE(target.GetAttributes()[1]->IsRaw());

    // Clone(true) takes the type from the registered name Item, along with the text, the non-raw
    // attributes and every child, and each copied child points at the new element; Clone(false)
    // leaves children out.
    std::unique_ptr<XmlElement> deep = source.Clone(true);
    EXPECT_EQ(deep->GetTypeId(), kItemType);
    EXPECT_EQ(deep->GetText(), L"text");
    ASSERT_EQ(deep->GetAttributes().size(), 1u); // schema attributes are not copied
    EXPECT_EQ(deep->GetAttributes()[0]->GetValue(), L"a &lt; b");
    ASSERT_EQ(deep->GetChildren().size(), 1u);
    EXPECT_EQ(deep->GetChildren()[0]->GetParent(), deep.get());
    EXPECT_TRUE(source.Clone(false)->GetChildren().empty());
}

TEST_F(XmlElementTest, InsertChildOrders)
{
    XmlElement root(L"R");
    auto named = [](const wchar_t *name, const wchar_t *id) {
        auto e = std::make_unique<XmlElement>(name);
        if (id)
            e->AddAttribute(kId, id);
        return e;
    };
    // InsertChildById keeps children ordered by their kId value: "10", "15" and "20" end up as a,
    // b, c whatever order they arrive in.
    root.InsertChildById(named(L"c", L"20"));
    root.InsertChildById(named(L"a", L"10"));
    root.InsertChildById(named(L"b", L"15"));
    root.InsertChildById(named(L"n", nullptr)); // no key: at the end
    std::wstring order;
    for (const auto &c : root.GetChildren())
        order += c->GetName();
    EXPECT_EQ(order, L"abcn");

    XmlElement byName(L"R");
    // With kUnknownTokenId children are ordered by name instead.
    byName.InsertChild(named(L"b", nullptr), kUnknownTokenId);
    byName.InsertChild(named(L"a", nullptr), kUnknownTokenId);
    byName.InsertChild(named(L"B", nullptr), kUnknownTokenId); // case counts: "B" < "a"
    order.clear();
    for (const auto &c : byName.GetChildren())
        order += c->GetName();
    EXPECT_EQ(order, L"Bab");

    XmlElement *first = byName.GetChildren()[0].get();
    // InsertChildAfter places the child right behind the given sibling, or at the front when the
    // sibling is null.
    XmlElement *after = byName.InsertChildAfter(named(L"x", nullptr), first);
    EXPECT_EQ(byName.GetChildren()[1].get(), after);
    byName.InsertChildAfter(named(L"y", nullptr), nullptr);
    EXPECT_EQ(byName.GetChildren()[0]->GetName(), L"y");
    // With x removed, four children remain: y, B, a, b.
    byName.RemoveChild(after);
    EXPECT_EQ(byName.GetChildren().size(), 4u);
    EXPECT_EQ(byName.GetChild(kItemType), nullptr);
    // With true a missing child of the type is created, named by its registry entry, and given
    // this element as parent.
    XmlElement *item = byName.GetChild(kItemType, true);
    EXPECT_EQ(item->GetName(), L"Item");
    EXPECT_EQ(item->GetParent(), &byName);
}

TEST_F(XmlElementTest, ChildrenWithEqualIds)
{
    XmlElement root(L"R");
    auto withId = [](const wchar_t *name, const wchar_t *id) {
        auto e = std::make_unique<XmlElement>(name);
        e->AddAttribute(kId, id);
        return e;
    };
    XmlElement *low = root.InsertChildById(withId(L"low", L"10"));
    XmlElement *high = root.InsertChildById(withId(L"high", L"30"));
    // The "20" arriving after "30" still lands between low and high, because the position comes
    // from the id value, not the arrival order.
    XmlElement *first = root.InsertChildById(withId(L"first", L"20"));
    // An id already there: the new child goes behind the equal one (before the first greater),
    // and both stay.
    XmlElement *second = root.InsertChildById(withId(L"second", L"20"));
    XmlElement *third = root.InsertChildById(withId(L"third", L"20"));
    std::vector<XmlElement *> order;
    for (const auto &c : root.GetChildren())
        order.push_back(c.get());
    EXPECT_EQ(order, (std::vector<XmlElement *>{low, first, second, third, high}));
    for (XmlElement *c : order)
        EXPECT_EQ(c->GetParent(), &root);

    // A lookup by id finds the later of equal children (children are searched from the last),
    // among direct children and in the whole tree alike.
    EXPECT_EQ(root.FindChild(L"20", kId), third);
    EXPECT_EQ(root.Find(L"20", kId), third);
    EXPECT_EQ(root.FindPath(L"20", 0, kId), third);
    XmlElement *leaf = first->AddChild(L"Leaf");
    XmlElement *otherLeaf = third->AddChild(L"Leaf");
    EXPECT_EQ(root.FindPath(L"20/Leaf"), otherLeaf);
    root.RemoveChild(third);
    EXPECT_EQ(root.FindChild(L"20", kId), second);
    EXPECT_EQ(root.FindPath(L"20/Leaf"), nullptr); // the later "20" has no Leaf
    root.RemoveChild(second);
    // With third and second gone, first is the only "20", and its Leaf is found.
    EXPECT_EQ(root.FindPath(L"20/Leaf"), leaf);
    EXPECT_EQ(root.GetChildren().size(), 3u);
}

TEST_F(XmlElementTest, ADetachedElementHasNoParent)
{
    XmlElement root(L"R");
    XmlElement *a = root.AddChild(L"A");
    XmlElement *b = root.AddChild(L"B");
    XmlElement *c = root.AddChild(L"C");
    b->AddChild(L"Below");

    // DetachChild hands back ownership, clears the parent and closes the gap in the list, so b
    // becomes its own root.
    std::unique_ptr<XmlElement> taken = root.DetachChild(b);
    ASSERT_EQ(taken.get(), b);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(b->GetRoot(), b);
    ASSERT_EQ(root.GetChildren().size(), 2u);
    EXPECT_EQ(root.GetChildren()[0].get(), a);
    EXPECT_EQ(root.GetChildren()[1].get(), c);
    EXPECT_EQ(root.Find(L"B", 0), nullptr);
    EXPECT_EQ(root.Find(L"Below", 0), nullptr);
    // Its own children stay its own.
    ASSERT_EQ(b->GetChildren().size(), 1u);
    EXPECT_EQ(b->GetChildren()[0]->GetParent(), b);
    // Not a child (any more): nothing is taken, nothing changes.
    EXPECT_EQ(root.DetachChild(b), nullptr);
    EXPECT_EQ(root.DetachChild(nullptr), nullptr);
    EXPECT_EQ(root.GetChildren().size(), 2u);

    // Put under another element, it names that one as its parent.
    XmlElement other(L"O");
    // A null sibling puts b first under other and sets its parent, so GetRoot now climbs to other.
    XmlElement *moved = other.InsertChildAfter(std::move(taken), nullptr);
    EXPECT_EQ(moved, b);
    EXPECT_EQ(b->GetParent(), &other);
    EXPECT_EQ(b->GetRoot(), &other);
    EXPECT_EQ(other.Find(L"Below", 0)->GetParent(), b);

    // Taking every child clears every parent and leaves the list empty.
    XmlElement::ChildList all = root.TakeChildren();
    EXPECT_TRUE(root.GetChildren().empty());
    ASSERT_EQ(all.size(), 2u);
    for (const auto &child : all)
        EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(root.Find(L"A", 0), nullptr);
}
