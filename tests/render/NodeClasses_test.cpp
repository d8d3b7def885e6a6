// The identity every render node class shares (its create function, registry record, type code,
// element name, name and type tests, Clone): the same rules for each class.
#include "framework/xml/ElementTypes.h"
#include "render/CAudioSubgraph.h"
#include "render/CImageSubgraph.h"
#include "render/CSceneSubgraph.h"
#include "render/CTextSubgraph.h"
#include "render/CVideoSubgraph.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <typeinfo>

using namespace zenolo;

namespace {

// One row of the expected identity of a node class: its element name in mixed and lower case, its
// type code, its create function and its registration function.
struct NodeClass
{
    const wchar_t *name;
    const wchar_t *lowerName;
    uint32_t code;
    std::unique_ptr<CSubgraph> (*create)();
    void (*registerClass)();
};

// Both tests walk this table, so a new node class needs only a row here; the registry count check
// follows its size.
const NodeClass kClasses[] = {
    {L"ImageSubgraph", L"imagesubgraph", SUBGRAPH_TYPE_IMAGE, &CImageSubgraph::CreateInstance,
     &CImageSubgraph::RegisterClass},
    {L"SceneSubgraph", L"scenesubgraph", SUBGRAPH_TYPE_SCENE, &CSceneSubgraph::CreateInstance,
     &CSceneSubgraph::RegisterClass},
    {L"TextSubgraph", L"textsubgraph", SUBGRAPH_TYPE_TEXT, &CTextSubgraph::CreateInstance,
     &CTextSubgraph::RegisterClass},
    {L"VideoSubgraph", L"videosubgraph", SUBGRAPH_TYPE_VIDEO, &CVideoSubgraph::CreateInstance,
     &CVideoSubgraph::RegisterClass},
    {L"AudioSubgraph", L"audiosubgraph", SUBGRAPH_TYPE_AUDIO, &CAudioSubgraph::CreateInstance,
     &CAudioSubgraph::RegisterClass},
};

TEST(NodeClasses, EachClassNamesTestsAndClonesItself)
{
    for (const NodeClass &c : kClasses) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        std::unique_ptr<CSubgraph> node = c.create();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTypeCode(), c.code);
        EXPECT_STREQ(node->GetElementName(), c.name);
        // The lower-case name must match, so comparison ignores case; the flag admits the base
        // name "Subgraph" in any case, but never a sibling class's name.
        EXPECT_TRUE(node->IsElementName(c.lowerName, false));
        EXPECT_FALSE(node->IsElementName(L"Subgraph", false));
        EXPECT_TRUE(node->IsElementName(L"SUBGRAPH", true));
        // IsType works the same way: false accepts only the class's own code, true also accepts
        // the base code.
        EXPECT_TRUE(node->IsType(c.code, false));
        EXPECT_FALSE(node->IsType(SUBGRAPH_TYPE_BASE, false));
        EXPECT_TRUE(node->IsType(SUBGRAPH_TYPE_BASE, true));
        for (const NodeClass &other : kClasses) {
            if (other.code != c.code) {
                EXPECT_FALSE(node->IsType(other.code, true));
                EXPECT_FALSE(node->IsElementName(other.name, true));
            }
        }
        // A start of 1500 set before cloning must come back raw from the copy, along with the
        // copy's dynamic class.
        node->SetStart(1500);
        std::unique_ptr<CSubgraph> copy = node->Clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(typeid(*copy), typeid(*node));
        EXPECT_EQ(copy->GetStart(TIME_RAW, TIME_RAW), 1500);
    }
}

TEST(NodeClasses, EachClassRegistersItsCreatorUnderItsName)
{
    CSubgraph::RegisterNames();
    for (const NodeClass &c : kClasses)
        c.registerClass();
    // Registering all five must leave exactly five records, so the registry must hold no others
    // when this test starts.
    EXPECT_EQ(CSubgraph::GetRegisteredClasses().size(), std::size(kClasses));
    for (const NodeClass &c : kClasses) {
        // Each class's element type id must equal its subgraph type code.
        EXPECT_EQ(GetElementTypeId(c.name), int(c.code));
        std::unique_ptr<CSubgraph> node = CSubgraph::Create(c.lowerName);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTypeCode(), c.code);
    }
    // Ends with the registry empty, as the check below requires.
    CSubgraph::ClassTerminate();
    EXPECT_TRUE(CSubgraph::GetRegisteredClasses().empty());
}

} // namespace
