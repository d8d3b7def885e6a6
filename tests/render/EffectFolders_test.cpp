// Effects read before any storyboard named the style's folder (the first preview after the start:
// the storyboard names its folder when it is presented, after its effects were read) find their
// files in that folder once it is known. This program's first test runs with no folder set.
#include "framework/xml/XmlElement.h"
#include "render/CBlurEffect.h"
#include "render/CFilterEffect.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {

template<class Object>
void Read(Object &object, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> list)
{
    XmlElement element(object.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    object.XmlRead(nullptr, &element);
}

TEST(EffectFolders, FilesOfEffectsReadBeforeTheFolderWasKnownAreLookedUpLater)
{
    ASSERT_TRUE(GetMediaServerFolder().empty());
    CBlurEffect blur;
    Read(blur, {{L"filterType", L"blur"}});
    CFilterEffect warm;
    Read(warm, {{L"addFilter", L"red-enhance"}});
    CFilterEffect sourced;
    Read(sourced, {{L"src", L"D:\\Other\\MyMediaServer\\g.tif"}, {L"addFilter", L"gradient"}});
    auto blurCopy = blur.Clone();
    auto warmCopy = warm.Clone();

    // The storyboard is presented: its folder is known now.
    SetMediaServerFolder(L"C:\\Data\\QORMediaServer\\Style\\Storyboard.xml");
    EXPECT_EQ(blur.GetEffectPath(), L"C:\\Data\\QORMediaServer\\Effects\\blur.fx");
    EXPECT_EQ(static_cast<CBlurEffect &>(*blurCopy).GetEffectPath(), blur.GetEffectPath());
    EXPECT_EQ(warm.GetShaderPath(), L"C:\\Data\\QORMediaServer\\PixelShaders\\red-enhance.psh");
    EXPECT_EQ(warm.GetTexturePath(), L"C:\\Data\\QORMediaServer\\PixelShaders\\red-enhance.tif");
    EXPECT_EQ(static_cast<CFilterEffect &>(*warmCopy).GetShaderPath(), warm.GetShaderPath());
    // A filter whose picture came from src keeps that picture's folder.
    EXPECT_EQ(sourced.GetTexturePath(), L"D:\\Other\\MyMediaServer\\g.tif");
    EXPECT_EQ(sourced.GetShaderPath(), L"D:\\Other\\MyMediaServer\\PixelShaders\\gradient.psh");

    // Loaded once the folder is known, the paths stay with that folder.
    warm.ResolvePendingPaths();
    SetMediaServerFolder(L"E:\\Elsewhere\\QORMediaServer\\Style\\Storyboard.xml");
    EXPECT_EQ(warm.GetShaderPath(), L"C:\\Data\\QORMediaServer\\PixelShaders\\red-enhance.psh");
    // Effects read while a folder is known take it at once.
    CBlurEffect later;
    Read(later, {{L"filterType", L"blur"}});
    EXPECT_EQ(later.GetEffectPath(), L"E:\\Elsewhere\\QORMediaServer\\Effects\\blur.fx");
}

} // namespace
