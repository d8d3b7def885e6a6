// The order in which a node applies its effects when they are read from a style (added before
// their times are read) and in a clone of the node.
#include "TestNode.h"

#include "framework/xml/XmlElement.h"
#include "render/CEffect.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

struct EffectElement
{
    const wchar_t *name;
    const wchar_t *startTime; // nullptr: none given
};

// What the style elements do with each effect child: create, add, then read.
void ReadEffects(CSubgraph &node, std::initializer_list<EffectElement> elements)
{
    for (const EffectElement &e : elements) {
        XmlElement element(e.name);
        if (e.startTime)
            element.AddAttributeByName(L"startTime", e.startTime);
        auto effect = CEffect::Create(e.name, EFFECT_CREATE_MASK);
        ASSERT_TRUE(effect);
        CEffect *raw = effect.get();
        node.AddEffect(std::move(effect));
        raw->XmlRead(nullptr, &element);
    }
}

// (type code, raw start) of every effect in the node's order.
std::vector<std::pair<uint32_t, int>> Order(const CSubgraph &node)
{
    std::vector<std::pair<uint32_t, int>> order;
    for (const auto &effect : node.GetEffects())
        order.emplace_back(effect->GetTypeCode(), effect->GetRawStart());
    return order;
}

class EffectOrder : public ::testing::Test
{
protected:
    void SetUp() override { RegisterEffectClasses(); }
    void TearDown() override { CEffect::ClassTerminate(); }
};

TEST_F(EffectOrder, ReadEffectsOfOneClassRunByTheirStartTimes)
{
    TestNode node(0, 10000);
    ReadEffects(node, {{L"FadeEffect", L"3"},
                       {L"ZoomEffect", L"2"},
                       {L"FadeEffect", L"1"},
                       {L"FadeEffect", L"-1"}, // the last second: 9000 in a 10-second node
                       {L"FadeEffect", nullptr},
                       {L"FadeEffect", L"1"}});
    const std::vector<std::pair<uint32_t, int>> expected = {
        {EFFECT_TYPE_ZOOM, 2000}, {EFFECT_TYPE_FADE, 0},     {EFFECT_TYPE_FADE, 1000},
        {EFFECT_TYPE_FADE, 1000}, {EFFECT_TYPE_FADE, 3000}, {EFFECT_TYPE_FADE, -1000}};
    EXPECT_EQ(Order(node), expected);
    // Equal starts keep the order they were read in.
    const auto &effects = node.GetEffects();
    EXPECT_NE(effects[2].get(), effects[3].get());
    for (const auto &effect : effects)
        EXPECT_EQ(effect->GetOwner(), &node);
}

TEST_F(EffectOrder, ACloneAppliesItsEffectsInTheOriginalsOrder)
{
    // In its scene the node runs 10 seconds, so a start of -1 s (9 s) comes after one of 5 s. A
    // clone has no parent yet: sorted again, -1 s would count from 0 and come first.
    TestNode scene(0, 10000);
    TestNode node(0, 0);
    scene.AddChild(&node);
    node.SetParent(&scene);
    ReadEffects(node, {{L"FadeEffect", L"-1"}, {L"FadeEffect", L"5"}, {L"SizeEffect", L"4"}});
    const std::vector<std::pair<uint32_t, int>> expected = {
        {EFFECT_TYPE_SIZE, 4000}, {EFFECT_TYPE_FADE, 5000}, {EFFECT_TYPE_FADE, -1000}};
    ASSERT_EQ(Order(node), expected);
    auto clone = node.Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(Order(*clone), expected);
    EXPECT_EQ(clone->GetEffectMask(), node.GetEffectMask());
    for (const auto &effect : clone->GetEffects())
        EXPECT_EQ(effect->GetOwner(), clone.get());
    // The clone, placed in a scene of its own, applies them in the same order as the original.
    TestNode otherScene(0, 10000);
    clone->SetParent(&otherScene);
    EXPECT_EQ(Order(*clone), expected);
}

} // namespace
