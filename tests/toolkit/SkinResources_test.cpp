// Every resource id the toolkit's code names is in the demo skin, and so are the looks the later
// pages name: the media, device and requirements palettes and the animated progress picture.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;

namespace {

bool Found(const std::wstring &id)
{
    return QORDatabase::FindImageResource(id, nullptr, false) ||
           QORDatabase::FindButtonResource(id, nullptr, false) ||
           QORDatabase::FindStringResource(id, nullptr, false) ||
           QORDatabase::FindPaletteResource(id, nullptr, false) ||
           QORDatabase::FindFileResource(id, nullptr, false);
}

class SkinResourcesTest : public ToolkitFixture
{
};

} // namespace

TEST_F(SkinResourcesTest, EveryIdTheToolkitNamesIsInTheSkin)
{
    // The UPPER_CASE wide literals of the toolkit's sources; "<base>_BACKGROUND" formats are
    // checked through their users below.
    const std::filesystem::path toolkit = ModelSourceDir() / "toolkit";
    const std::wregex literal(LR"re(L"([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*)")re");
    std::set<std::wstring> ids;
    for (const auto &entry : std::filesystem::directory_iterator(toolkit)) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::wstring source = FromUtf8(text.str());
        for (std::wsregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it)
            ids.insert((*it)[1].str());
    }
    // Window class names the toolkit registers and element ids it looks for are not resources,
    // nor are the data fields' two-letter state and country codes.
    for (const wchar_t *name : {L"DOCVIEWER", L"PRODUCTION_PHOTOS"})
        ids.erase(name);
    std::erase_if(ids, [](const std::wstring &id) { return id.size() == 2; });
    EXPECT_GE(ids.size(), 20u);
    for (const std::wstring &id : ids)
        EXPECT_TRUE(Found(id)) << ToUtf8(id);
    for (const wchar_t *id : {L"PROGRESS_BACKGROUND", L"PROGRESS_FOREGROUND"})
        EXPECT_TRUE(Found(id)) << ToUtf8(id);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(SkinResourcesTest, TheLooksOfTheLaterPages)
{
    for (const wchar_t *id : {L"MEDIA_NORMAL", L"MEDIA_SELECTED", L"MEDIA_CHECKED",
                              L"DEVICE_NORMAL", L"DEVICE_SELECTED", L"REQUIREMENTS_NORMAL",
                              L"FIELD_SMALL", L"FIELD_NORMAL", L"FIELD_LARGE"}) {
        XmlElement *palette = QORDatabase::FindPaletteResource(id, nullptr, false);
        ASSERT_NE(palette, nullptr) << ToUtf8(id);
        EXPECT_NE(palette->GetAttribute(tok::backgroundColor), nullptr);
        EXPECT_NE(palette->GetAttribute(tok::foregroundColor), nullptr);
    }
    // The progress animation is a real animated GIF with a delay for every frame.
    XmlElement *entry = nullptr;
    ASSERT_NE(QORDatabase::FindImageResource(L"PROGRESS_ANIMATION", &entry), nullptr);
    const std::wstring src = entry->GetAttribute(tok::src)->GetValue();
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(src, bytes));
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    const Bitmap animation = Bitmap::Decode(bytes);
    EXPECT_EQ(animation.frameCount(), 8);
    EXPECT_EQ(animation.frameDelays(), std::vector<std::uint32_t>(8, 10));
}

ZENOLO_TOOLKIT_TEST_MAIN()
