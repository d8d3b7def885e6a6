// The demo installation in demo/: its configuration's resources, style and songs as the program
// finds them.

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

using namespace zenolo;
using namespace zenolo::test;

class DemoInstallationTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        // The call is not wrapped in ASSERT_NO_FATAL_FAILURE, so a fatal failure inside it
        // surfaces only at the HasFatalFailure check below, after the reports have been listed.
        OpenDemoInstallation(demo, config);
        // The demo's configuration and resources read without a single report.
        for (const auto &text : Reports())
            ADD_FAILURE() << ToUtf8(text);
        // Returning here on a fatal failure keeps the test bodies from running against a half-read
        // database.
        ASSERT_FALSE(HasFatalFailure());
    }

    std::wstring demo;
    XmlDocument config;
};

TEST_F(DemoInstallationTest, EveryResourceOfTheSkinIsThere)
{
    // Each id gets its own EXPECT, so every missing id is reported rather than only the first.
    for (const wchar_t *id :
         {L"STEP_TEXT", L"STEP_AUDIO", L"STEP_IMAGE", L"MSG_PROJECT_TEXT", L"MSG_PROJECT_LOAD",
          L"MSG_UPLOAD_FAILED", L"APP_TITLE_LONG", L"DEFAULT_MOVIE_TITLE",
          L"MSG_INTERNET_ERROR_TITLE", L"MSG_PRICES_NO_CONNECTION", L"MSG_PAGE_UNAVAILABLE",
          L"MSG_SALES_PAGE_UNAVAILABLE"})
        EXPECT_NE(QORDatabase::FindStringResource(id, nullptr, false), nullptr);
    for (const wchar_t *id : {L"BTN_NEXT", L"BTN_BACK", L"BTN_RELOAD_PROJECT", L"BTN_START_NEW",
                              L"BTN_OK", L"BTN_SCENE10", L"BTN_PLAY"})
        EXPECT_NE(QORDatabase::FindButtonResource(id, nullptr, false), nullptr);
    for (const wchar_t *id : {L"FIELD_SMALL", L"FIELD_NORMAL", L"FIELD_LARGE"})
        EXPECT_NE(QORDatabase::FindPaletteResource(id, nullptr, false), nullptr);
    // The path is asserted non-null before IsFile reads it; a missing file resource ends the test
    // there.
    for (const wchar_t *id : {L"FILE_HELP", L"FILE_PRIVACYPOLICY", L"FILE_SHOWMEHOW"}) {
        const wchar_t *path = QORDatabase::FindFileResource(id, nullptr, false);
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(IsFile(path)) << ToUtf8(path);
    }
    // The pictures the framework and the data model ask for by name: the sample photo, the
    // directory glyphs, the open-project face and the style element classes' icons.
    for (const wchar_t *id :
         {L"IMG_YOURPHOTO", L"DIROPEN", L"DIRCLOSED", L"DLG_OPEN_PROJECT", L"AUDIO_PALETTE",
          L"IMAGE_PALETTE", L"TEXT_PALETTE", L"VIDEO_PALETTE", L"SCENE_PALETTE",
          L"STORYBOARD_PALETTE", L"PRESENTATION_PALETTE", L"MENU_PALETTE", L"NAVIGATOR_PALETTE",
          L"LAYOUT_PALETTE", L"PRODUCTION_PALETTE", L"THEME_PALETTE", L"CATEGORY_PALETTE",
          L"COPYTEMPLATE_PALETTE"})
        EXPECT_NE(QORDatabase::FindImageResource(id, nullptr, false), nullptr)
            << ToUtf8(id);
    for (const wchar_t *id : {L"MSG_PHOTO_RESOLUTION", L"MSG_PHOTO_CACHE_ERROR", L"MSG_PHOTOS_CACHE_ERROR", L"MSG_DISK_FULL",
                              L"MSG_CREDIT_CARD_SUBMISSION_FAILED", L"MSG_STORYBOARD_CAB_FAILURE"})
        EXPECT_NE(QORDatabase::FindStringResource(id, nullptr, false), nullptr) << ToUtf8(id);
    // The add-photos page picture must keep its exact size, 1000 by 698.
    auto page = QORDatabase::FindImageResource(L"DLG_ADD_PHOTOS", nullptr, false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width(), 1000);
    EXPECT_EQ(page->height(), 698);

    // Every picture a resource names exists.
    size_t files = 0;
    // Each entry of the image and button lists counts once per path attribute it carries. For
    // example, a button entry with btnUp, btnDown and btnDisabled adds 3.
    for (XmlElement *list : {db().ImageResourceList.get(), db().ButtonResourceList.get()}) {
        for (const auto &entry : list->GetChildren()) {
            for (int id : {int(tok::src), int(tok::btnUp), int(tok::btnDown),
                           int(tok::btnDisabled), int(tok::btnSelected)}) {
                if (const XmlAttribute *a = entry->GetAttribute(id)) {
                    EXPECT_TRUE(IsFile(a->GetValue())) << ToUtf8(a->GetValue());
                    ++files;
                }
            }
        }
    }
    // With empty lists the walk above would pass doing nothing, so the count must also clear 200.
    EXPECT_GT(files, 200u);
    EXPECT_TRUE(boxes.boxes().empty());
    ASSERT_NE(db().ProductMatrix, nullptr);
    EXPECT_NE(db().ProductMatrix->Find(L"QOR-50-0001", tok::refSku), nullptr);
}

TEST_F(DemoInstallationTest, TheStyleAndItsSongs)
{
    XmlElement *story = QORDatabase::FindBuildResource(L"QOR-10-0001-STORYBOARD", nullptr, false);
    EXPECT_EQ(story, nullptr); // stored under the product's folder, found through the product
    // The storyboard is stored under the product's folder, so the same lookup succeeds only after
    // this folder is loaded.
    ASSERT_TRUE(QORDatabase::LoadStyleFolder(L"QOR-10-0001"));
    story = QORDatabase::FindBuildResource(L"QOR-10-0001-STORYBOARD", nullptr, false);
    ASSERT_NE(story, nullptr);
    XmlElement *sample = QORDatabase::FindBuildResource(L"QOR-10-0001-SAMPLE", nullptr, false);
    ASSERT_NE(sample, nullptr);
    // GetAttribute is dereferenced directly, so a sample without a tier attribute crashes the test
    // instead of failing it.
    EXPECT_EQ(sample->GetAttribute(tok::tier)->GetValue(), L"SAMPLE");

    QORBuildRequirements *req = QORDatabase::FindBuildRequirements(L"QOR-10-0001");
    ASSERT_NE(req, nullptr);
    for (const wchar_t *id : {L"PRODUCTION_PHOTOS", L"PRODUCTION_MUSIC", L"PRODUCTION_COLLATERAL"})
        EXPECT_NE(req->FindChild(id, tok::id), nullptr);
    EXPECT_NE(req->Find(L"DVD_USER_PHOTO1", tok::outputRefId), nullptr);
    EXPECT_NE(req->Find(L"DVD_TITLE", tok::outputRefId), nullptr);
    EXPECT_NE(req->Find(L"DVD_USER_AUDIO1", tok::outputRefId), nullptr);
    // Grouping is done on a copy, so the requirements held by the database stay as read for later
    // lookups. After grouping, PRODUCTION_PHOTOS must hold 40 children.
    auto copy = std::make_unique<QORBuildRequirements>(*req, true);
    copy->GroupRequirements();
    XmlElement *photos = copy->FindChild(L"PRODUCTION_PHOTOS", tok::id);
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->GetChildren().size(), 40u);

    // Loading the second product adds the test's only build assembly, and that assembly names
    // QOR-10-0001.
    ASSERT_TRUE(QORDatabase::LoadStyleFolder(L"QOR-50-0001"));
    EXPECT_NE(QORDatabase::FindBuildRequirements(L"QOR-50-0001"), nullptr);
    ASSERT_EQ(db().BuildAssemblyList->GetChildren().size(), 1u);
    EXPECT_NE(db().BuildAssemblyList->GetChildren()[0]->Find(L"QOR-10-0001", tok::sku), nullptr);

    for (const wchar_t *sku : {L"QOR-20-0001", L"QOR-20-0002", L"QOR-20-0003"}) {
        XmlElement *song = QORDatabase::FindAudioResource(sku, nullptr, false);
        ASSERT_NE(song, nullptr);
        // The song folder is built in system form with backslashes. Both the full song and its
        // sample must exceed 1000 bytes.
        std::wstring folder = demo + L"\\QORAudioServer\\" + sku;
        EXPECT_GT(GetFileSize(folder + L"\\src.mp3"), 1000);
        EXPECT_GT(GetFileSize(folder + L"\\sample.mp3"), 1000);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}
