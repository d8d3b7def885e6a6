// The preview engine on the demo installation: the sample build request, the movie played on the
// playback clock with its song from start to end, the poster and photobook pages captured off
// screen and saved as JPEG files.

#include "tests/model/DemoFixture.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORApp.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "model/QORPresentation.h"
#include "model/QORTextData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/imaging/Image.h"
#include "platform/media/MediaGraph.h"
#include "platform/text/TextFont.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "render/CAudioSubgraph.h"
#include "render/CSubgraph.h"
#include "render/RenderClasses.h"
#include "render/preview/CPreviewEngine.h"
#include "tests/support/Wait.h"

#include <algorithm>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

struct Message
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Records the engine's notify messages (they arrive on the loader and clock threads).
class MessageLog
{
public:
    CRenderEngine::MessageSink Sink()
    {
        return [this](WindowHandle, UINT msg, WPARAM wParam, LPARAM lParam) {
            std::scoped_lock lock(m_lock);
            m_messages.push_back({msg, wParam, lParam});
        };
    }
    std::vector<Message> Of(UINT msg) const
    {
        std::scoped_lock lock(m_lock);
        std::vector<Message> list;
        for (const Message &m : m_messages)
            if (m.msg == msg)
                list.push_back(m);
        return list;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

// A notify window that keeps what is posted to it.
class NotifyWindow : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_RENDER_PROGRESS)
            progress.push_back(wParam);
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<WPARAM> progress;
};

// With ZENOLO_SCREENSHOT_DIR set, a presented frame is kept there as a PNG to look at.
void KeepFrame(const std::shared_ptr<const GfxFrame> &frame, const std::string &name)
{
    const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR");
    if (!folder || !frame)
        return;
    auto image = Image::Create(frame->width, frame->height, PixelFormat::Bgra32);
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            image->setPixel(x, y, frame->Pixel(x, y) | 0xFF000000u);
    QORMediaServer::SaveBitmapFile(image.get(), W(std::string(folder) + "/" + name + ".png"));
}

// The photo file added to the request, as the players drop a person's photo.
void AppendPhoto(QORBuildRequest &request, const std::wstring &photo)
{
    auto image = std::make_unique<QORImageData>();
    image->AddAttribute(int(tok::src), photo);
    request.AppendChild(std::move(image));
}

size_t CountRefId(const XmlElement &request, std::wstring_view refId)
{
    size_t n = 0;
    for (const auto &child : request.GetChildren()) {
        const XmlAttribute *a = child->GetAttribute(int(tok::refId));
        n += a && a->GetValue() == refId;
    }
    return n;
}

} // namespace

class PreviewEngineTest : public DemoFixture
{
protected:
    // A style "TST-10-0001" of its own: a one-scene storyboard and requirements of maxOccurs
    // photos and the given collateral texts.
    void MakeTestStyle(int maxOccurs, int texts)
    {
        MakeTestStyle("TST-10-0001",
                      "<Render duration=\"1\"/><Scene id=\"ONE\"><Render duration=\"2\"/></Scene>",
                      maxOccurs, texts);
    }
    // A style of the given sku whose storyboard holds the given content.
    // The presentation's sku is the style's sku with the suffix; the texts lie in the collateral
    // section of the given id.
    void MakeTestStyle(const std::string &sku, const std::string &content, int maxOccurs,
                       int texts, const std::string &suffix = "-STORYBOARD",
                       const std::string &collateralId = "PRODUCTION_COLLATERAL")
    {
        std::wstring story = WriteXml(sku + "/Storyboard.xml",
                                      "<Storyboard sku=\"" + sku + suffix +
                                          "\" label=\"Test\" "
                                          "captureFormat=\"DVD-NTSC\">" +
                                          content + "</Storyboard>");
        XmlElement *resource = db().BuildResourceList->AddChild(L"BuildResource");
        resource->AddAttribute(int(tok::sku), W(sku + suffix));
        resource->AddAttribute(int(tok::xlink), story);

        std::string text = "<BuildRequirements sku=\"" + sku +
                           "\">"
                           "<SceneRequirements id=\"PRODUCTION_PHOTOS\"><ImageRequirements "
                           "id=\"PHOTO\" maxOccurs=\"" +
                           std::to_string(maxOccurs) +
                           "\"/></SceneRequirements><SceneRequirements "
                           "id=\"" + collateralId + "\">";
        for (int i = 1; i <= texts; ++i)
            text += "<TextRequirements id=\"T" + std::to_string(i) + "\" outputRefId=\"TEXT_" +
                    std::to_string(i) + "\"/>";
        text += "<ImageRequirements id=\"COVER\" outputRefId=\"DVD_USER_PHOTO1\"/>"
                "</SceneRequirements></BuildRequirements>";
        auto root = ParseXml(dir, sku + "/BuildRequirements.xml", text);
        ASSERT_NE(root, nullptr);
        db().BuildRequirementsList->AppendChild(std::make_unique<QORBuildRequirements>(*root));
    }

    std::wstring Work() const { return ExpandPath(GetWorkFolder()); }
};

TEST_F(PreviewEngineTest, SampleRequestFillsPlaceholdersUpToThePhotoCount)
{
    MakeTestStyle(26, 3);
    struct Case
    {
        int mode;
        bool withPresentationTitle;
        size_t children;
        size_t photos; // image data without refId
    } cases[] = {
        // 2 titles + 3 texts = 5 placeholders; photos until 26 + 5 children.
        {PREVIEW_MODE_MOVIE, false, 31, 25},
        // A request that has only one of the two titles gets both placeholders added; its own
        // child counts towards the 31.
        {PREVIEW_MODE_MOVIE, true, 31, 24},
        // The poster takes no photo placeholders beyond USER_PHOTO.
        {PREVIEW_MODE_POSTER, false, 6, 0},
    };
    for (const Case &c : cases) {
        CPreviewEngine engine;
        engine.SetPreviewMode(c.mode);
        QORBuildRequest request;
        request.AddAttribute(int(tok::refSku), L"TST-10-0001");
        if (c.withPresentationTitle) {
            auto title = std::make_unique<QORTextData>();
            title->AddAttribute(int(tok::refId), L"PRESENTATION_TITLE");
            title->AddAttribute(int(tok::caption), L"Mine");
            request.AppendChild(std::move(title));
        }
        engine.MakeSampleRequest(&request);
        ASSERT_NE(engine.GetPresentation(), nullptr);
        EXPECT_EQ(request.GetChildren().size(), c.children) << c.mode;
        EXPECT_EQ(CountRefId(request, L"USER_PHOTO"), 1u);
        EXPECT_EQ(CountRefId(request, L"DVD_TITLE"), 1u);
        EXPECT_EQ(CountRefId(request, L"PRESENTATION_TITLE"), c.withPresentationTitle ? 2u : 1u);
        for (const wchar_t *text : {L"TEXT_1", L"TEXT_2", L"TEXT_3"})
            EXPECT_EQ(CountRefId(request, text), 1u);
        size_t photos = 0;
        for (const auto &child : request.GetChildren())
            photos += child->GetName() == L"ImageData" && !child->GetAttribute(int(tok::refId));
        EXPECT_EQ(photos, c.photos);
        // The request's own attributes are gone; its children stay.
        EXPECT_TRUE(request.GetAttributes().empty());
    }
}

TEST_F(PreviewEngineTest, CollateralTextsComeFromTheFirstCollateralSectionTheStyleHas)
{
    // The production's collateral, else the movie's, else the menus'; a presentation whose sku
    // ends in "-sample" in any case still finds its style's requirements.
    struct Case
    {
        const char *sku, *suffix, *collateral;
    } cases[] = {
        {"TST-10-0011", "-STORYBOARD", "MOVIE_COLLATERAL"},
        {"TST-10-0012", "-STORYBOARD", "UI_COLLATERAL"},
        {"TST-10-0013", "-Sample", "PRODUCTION_COLLATERAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sku);
        MakeTestStyle(c.sku, "<Render duration=\"1\"/>", 4, 2, c.suffix, c.collateral);
        CPreviewEngine engine;
        engine.SetPreviewMode(PREVIEW_MODE_MOVIE);
        QORBuildRequest request;
        request.AddAttribute(int(tok::refSku), W(c.sku));
        engine.MakeSampleRequest(&request);
        ASSERT_NE(engine.GetPresentation(), nullptr);
        EXPECT_EQ(CountRefId(request, L"TEXT_1"), 1u);
        EXPECT_EQ(CountRefId(request, L"TEXT_2"), 1u);
        EXPECT_EQ(request.GetChildren().size(), 4u + 4u) << "two titles, two texts, the sample photo and three more";
    }
    // A section of another name holds no collateral: only the titles are added.
    MakeTestStyle("TST-10-0014", "<Render duration=\"1\"/>", 4, 2, "-STORYBOARD", "OTHER");
    CPreviewEngine engine;
    engine.SetPreviewMode(PREVIEW_MODE_MOVIE);
    QORBuildRequest request;
    request.AddAttribute(int(tok::refSku), L"TST-10-0014");
    engine.MakeSampleRequest(&request);
    EXPECT_EQ(CountRefId(request, L"TEXT_1"), 0u);
    EXPECT_EQ(CountRefId(request, L"DVD_TITLE"), 1u);
}

// A movie whose photo shots are copies of a template: every drop deletes the copies of the
// last fill and makes new ones.
constexpr char kCopiedShots[] =
    "<Render duration=\"4\"/>"
    "<Scene id=\"PHOTOS\" addSetting=\"time-dynamic\"><Render/>"
    "<CopyTemplate id=\"SHOTS\" seriesType=\"sequential\">"
    "<Scene id=\"SHOT\"><Render duration=\"1\"/>"
    "<Image id=\"PHOTO\" src=\"EMPTY.TIF\">"
    "<Render centerX=\"50\" centerY=\"50\" width=\"80\" height=\"80\"/></Image>"
    "</Scene></CopyTemplate></Scene>";

// The movie player's road: the loader builds the movie with the placeholders, then the user's
// photos are dropped (the copies of the first fill are deleted) and the movie is begun and
// played. Before, the scene above the copies kept its deleted children and the clock drew them.
TEST_F(PreviewEngineTest, ARequestDroppedIntoALoadedMovieReplacesTheShotsItPlays)
{
    MakeTestStyle("TST-10-0002", kCopiedShots, 3, 0);
    // Three red photos (one file each: the fill takes a file once).
    std::vector<std::wstring> photos;
    for (int i = 0; i < 3; ++i) {
        auto red = Image::Create(64, 48, PixelFormat::Bgr24);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                red->setPixel(x, y, 0xFFE01010u + unsigned(i));
        photos.push_back(dir.systemPath() + Format(L"\\red%d.png", i));
        ASSERT_EQ(QORMediaServer::SaveBitmapFile(red.get(), photos.back()), 0);
    }

    // Played once with the placeholders on the running clock, once as the player opens it.
    for (bool playedFirst : {true, false}) {
        CPreviewEngine engine;
        MessageLog log;
        engine.SetMessageSink(log.Sink());
        ASSERT_EQ(engine.InitializePreview(0, 0, 160, 120, PREVIEW_MODE_MOVIE, RATE_NTSC), S_OK);
        ASSERT_EQ(engine.StartPreview(L"TST-10-0002", false), 0);
        engine.WaitForLoader();
        ASSERT_EQ(log.Of(WM_RENDER_LOADED).size(), 1u);
        QORElement *shots = engine.GetPresentation()->FindChildByName(L"PHOTOS");
        ASSERT_NE(shots, nullptr);
        ASSERT_NE(shots->GetRenderNode(), nullptr);
        if (playedFirst) {
            ASSERT_TRUE(engine.BeginPresentation());
            engine.Play();
            test::WaitUntil([&] { return engine.GetCurrentFrame() >= 3; });
        }

        QORBuildRequest request;
        request.AddAttribute(int(tok::refSku), L"TST-10-0002");
        for (const std::wstring &photo : photos)
            AppendPhoto(request, photo);
        engine.MakeSampleRequest(&request);
        // The tree changed out of the engine's sight: its timeline is empty until it is begun
        // again, as the player does.
        EXPECT_FALSE(engine.IsClockRunning());
        if (engine.GetEnd(TIME_ABSOLUTE_MS) <= engine.GetStart(TIME_ABSOLUTE_MS))
            ASSERT_TRUE(engine.BeginPresentation());
        engine.WaitForLoader();

        // The scene lists exactly the render nodes of the shots its element holds now.
        std::vector<CSubgraph *> expected;
        for (QORElement *n = shots->GetFirstChild(); n; n = n->GetNextSibling())
            if (n->GetRenderNode() && n->IsType(ecode::Scene, true))
                expected.push_back(n->GetRenderNode());
        EXPECT_EQ(expected.size(), 3u);
        for (CSubgraph *node : shots->GetRenderNode()->GetChildren())
            EXPECT_NE(std::find(expected.begin(), expected.end(), node), expected.end());
        EXPECT_EQ(shots->GetRenderNode()->GetChildren().size(), expected.size());

        // The middle of each one-second shot shows one of the user's (red) photos.
        engine.SetCurrentFrame(0);
        engine.SetState(RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING);
        double carry = 0;
        int redFrames = 0;
        for (int tick = 1; tick <= 3 * 30 && !engine.IsStopping(); ++tick) {
            engine.ClockTick(carry);
            if (tick % 30 != 15)
                continue;
            auto frame = engine.GetPresentedFrame();
            ASSERT_NE(frame, nullptr);
            const uint32_t p = frame->Pixel(frame->width / 2, frame->height / 2);
            redFrames += ((p >> 16) & 0xff) > 160 && ((p >> 8) & 0xff) < 90 && (p & 0xff) < 90;
        }
        EXPECT_EQ(redFrames, 3) << "played first: " << playedFirst;
        engine.StopPreview();
    }
}

TEST_F(PreviewEngineTest, AStyleWithoutPresentationStartsNoLoader)
{
    CPreviewEngine engine;
    MessageLog log;
    engine.SetMessageSink(log.Sink());
    ASSERT_EQ(engine.InitializePreview(0, 0, 160, 120, PREVIEW_MODE_MOVIE, RATE_NTSC), S_OK);
    EXPECT_LT(engine.StartPreview(L"QOR-99-0001", false), 0);
    EXPECT_EQ(engine.GetPresentation(), nullptr);
    EXPECT_FALSE(engine.IsPreviewLoaderRunning());
    engine.WaitForLoader();
    EXPECT_TRUE(log.Of(WM_RENDER_LOADED).empty());
    EXPECT_FALSE(engine.BeginPresentation());
    // Without a presentation there is nothing to fill either.
    engine.MakeSampleRequest(nullptr);
    EXPECT_TRUE(Reported(L"QOR-99-0001"));
    boxes.clear();
}

TEST_F(PreviewEngineTest, StoryboardUnlessTheSampleIsAskedFor)
{
    for (bool sampleOnly : {false, true}) {
        CPreviewEngine engine;
        MessageLog log;
        engine.SetMessageSink(log.Sink());
        ASSERT_EQ(engine.InitializePreview(0, 0, 160, 120, PREVIEW_MODE_MOVIE, RATE_NTSC), S_OK);
        ASSERT_EQ(engine.StartPreview(L"QOR-10-0001", sampleOnly), 0);
        engine.WaitForLoader();
        ASSERT_NE(engine.GetPresentation(), nullptr);
        EXPECT_EQ(engine.GetPresentation()->GetAttributeText(tok::sku),
                  sampleOnly ? L"QOR-10-0001-SAMPLE" : L"QOR-10-0001-STORYBOARD");
        EXPECT_EQ(log.Of(WM_RENDER_LOADED).size(), 1u);
        EXPECT_TRUE(engine.BeginPresentation());
        EXPECT_GT(engine.GetEnd(TIME_ABSOLUTE_MS), 0);
        EXPECT_EQ(engine.StopPreview() & RENDER_STATE_NOT_READY, 0);
        EXPECT_EQ(engine.GetEnd(TIME_ABSOLUTE_MS), 0);
    }
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(PreviewEngineTest, CaptureFileNames)
{
    CPreviewEngine engine;
    engine.SetPreviewMode(PREVIEW_MODE_BOOK);
    EXPECT_EQ(engine.GetCaptureFile(7), Work() + L"\\QOR\\Preview\\pg07.jpg");
    EXPECT_EQ(engine.GetCaptureFile(123), Work() + L"\\QOR\\Preview\\pg123.jpg");
    engine.SetPreviewMode(PREVIEW_MODE_POSTER);
    // No presentation, no sku: no file.
    EXPECT_EQ(engine.GetCaptureFile(0), L"");
}

TEST_F(PreviewEngineTest, ThePosterIsCapturedWithThePhotosWhereTheLayoutPutsThem)
{
    // Red photos, so that where the poster shows photos is plain to see.
    auto red = Image::Create(64, 48, PixelFormat::Bgr24);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            red->setPixel(x, y, 0xFFE01010u);
    const std::wstring photo = dir.systemPath() + L"\\red.png";
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(red.get(), photo), 0);

    const int width = 400, height = 300;
    NotifyWindow player;
    ASSERT_TRUE(player.Create());
    CPreviewEngine engine;
    MessageLog log;
    engine.SetMessageSink(log.Sink());
    ASSERT_EQ(
        engine.InitializePreview(player.handle(), 0, width, height, PREVIEW_MODE_POSTER, RATE_NTSC),
        S_OK);
    ASSERT_EQ(engine.StartPreview(L"QOR-13-0001", false), 0);
    engine.WaitForLoader();
    ASSERT_NE(engine.GetPresentation(), nullptr);
    ASSERT_EQ(log.Of(WM_RENDER_LOADED).size(), 1u);

    // The user's photos, as the poster player drops them.
    engine.StopPreview();
    QORBuildRequest request;
    request.AddAttribute(int(tok::refSku), L"QOR-13-0001");
    for (int i = 0; i < 20; ++i)
        AppendPhoto(request, photo);
    engine.MakeSampleRequest(&request);
    ASSERT_TRUE(engine.BeginPresentation());
    // The last frame of the capture: every element has faded in.
    const int last = engine.GetEnd(TIME_ABSOLUTE_MS) * RATE_NTSC / 100000 + 1;
    engine.SetCurrentFrame(last);
    engine.SetState(RENDER_STATE_PAUSED);
    ASSERT_EQ(engine.RenderFrame(), S_OK);

    // The player learns of the written poster by a posted message (the clock never waits).
    PumpMessages();
    ASSERT_EQ(player.progress.size(), 1u);
    EXPECT_EQ(player.progress[0], WPARAM(0x40000));
    const std::wstring poster = Work() + L"\\Render\\Poster.jpg";
    ASSERT_TRUE(IsFile(poster));
    if (const char *keep = std::getenv("ZENOLO_SCREENSHOT_DIR"))
        CopyFile(poster, W(keep) + L"\\poster.jpg");
    auto picture = QORMediaServer::LoadBitmap(poster);
    ASSERT_NE(picture, nullptr);
    // The capture is the viewport's size: one more than the client in each direction.
    EXPECT_EQ(picture->width(), width + 1);
    EXPECT_EQ(picture->height(), height + 1);
    auto isRed = [&](double xPercent, double yPercent) {
        uint32_t p = picture->pixel(int(xPercent * picture->width() / 100),
                                    int(yPercent * picture->height() / 100));
        int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        return r > 160 && g < 90 && b < 90;
    };
    // The demo poster's layout (portrait, as its preview window): five columns and four rows of
    // photos, centred at 10 + 20c percent across and 36 + 17r percent down, 18 by 15 percent
    // each, under the title band.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 5; ++column) {
            const double x = 10 + 20 * column, y = 36 + 17 * row;
            EXPECT_TRUE(isRed(x, y)) << "cell " << column << "," << row;
            EXPECT_TRUE(isRed(x - 7, y - 6)) << "cell " << column << "," << row;
            EXPECT_TRUE(isRed(x + 7, y + 6)) << "cell " << column << "," << row;
            // The gaps between the photos show the background.
            if (column < 4)
                EXPECT_FALSE(isRed(x + 10, y)) << "gap right of " << column << "," << row;
        }
    }
    for (double x : {10.0, 50.0, 90.0})
        EXPECT_FALSE(isRed(x, 10)) << "title band at " << x;
    EXPECT_EQ(engine.GetLastCapturedFrame(), last);
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

namespace {

// A photo of the given size: a red circle of the given radius in its middle on a slate ground.
std::unique_ptr<Image> CirclePhoto(int width, int height, int radius)
{
    auto image = Image::Create(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = 2 * x + 1 - width, dy = 2 * y + 1 - height;
            image->setPixel(x, y, dx * dx + dy * dy <= 4 * radius * radius ? 0xFFE01010u
                                                                          : 0xFF304860u);
        }
    return image;
}

int Red(uint32_t p) { return int((p >> 16) & 0xff); }
int Green(uint32_t p) { return int((p >> 8) & 0xff); }
int Blue(uint32_t p) { return int(p & 0xff); }

struct Extent
{
    int wide = 0, tall = 0;
};

// The width and height of the red pixels inside a region (fractions of the picture).
Extent RedExtent(int width, int height, const std::function<uint32_t(int, int)> &pixel,
                 double left, double top, double right, double bottom)
{
    int x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int y = int(top * height); y < int(bottom * height); ++y)
        for (int x = int(left * width); x < int(right * width); ++x) {
            const uint32_t p = pixel(x, y);
            if (Red(p) > 150 && Green(p) < 90 && Blue(p) < 90) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    return x1 < 0 ? Extent{} : Extent{x1 - x0 + 1, y1 - y0 + 1};
}

struct CircleCase
{
    const char *name;
    const wchar_t *sku;
    int mode;
    int width, height; // the preview window's client size
    int rate, frame;   // as the player renders it, and the frame looked at
    // Where one photo lies, in fractions of the frame, and the size of its frame there.
    double left, top, right, bottom;
    double frameWidth, frameHeight;
    bool fills; // the photo fills its frame (cropped); else it is shown whole (zoomed, moved)
    int photoWidth, photoHeight;
    // Another preview that shows the same photo all the while (0: none): the movie preview
    // behind the book, the book behind the movie; each makes its own texture of it.
    int alsoShownBy = 0;
};

} // namespace

// A photo keeps its proportions wherever the demo styles show it: a circle stays a circle on
// a book page and the poster, where the photo fills its frame cropped (the circle then has the
// photo's scale to the frame), and in a movie frame, where the whole photo is shown.
TEST_F(PreviewEngineTest, ACircleInAPhotoStaysACircleOnPagePosterAndMovie)
{
    // The book's frames are 42 by 70 percent of a page; the poster's cells 18 by 15 percent.
    const CircleCase cases[] = {
        {"book page, landscape photo", L"QOR-11-0001", PREVIEW_MODE_BOOK, 485, 374, 100, 2,
         0.06, 0.15, 0.48, 0.85, 0.42, 0.70, true, 800, 600},
        {"book page, portrait photo", L"QOR-11-0001", PREVIEW_MODE_BOOK, 485, 374, 100, 2,
         0.06, 0.15, 0.48, 0.85, 0.42, 0.70, true, 600, 800},
        {"poster, landscape photo", L"QOR-13-0001", PREVIEW_MODE_POSTER, 599, 799, 100, 1,
         0.41, 0.455, 0.59, 0.605, 0.18, 0.15, true, 800, 600},
        {"poster, portrait photo", L"QOR-13-0001", PREVIEW_MODE_POSTER, 599, 799, 100, 1,
         0.41, 0.455, 0.59, 0.605, 0.18, 0.15, true, 600, 800},
        {"movie frame, landscape photo", L"QOR-10-0001", PREVIEW_MODE_MOVIE, 399, 299, RATE_NTSC, 285,
         0, 0, 1, 1, 0.86, 0.86, false, 800, 600},
        {"movie frame, portrait photo", L"QOR-10-0001", PREVIEW_MODE_MOVIE, 399, 299, RATE_NTSC, 285,
         0, 0, 1, 1, 0.86, 0.86, false, 600, 800},
        {"book page while the movie shows the photo", L"QOR-11-0001", PREVIEW_MODE_BOOK, 485, 374,
         100, 2, 0.06, 0.15, 0.48, 0.85, 0.42, 0.70, true, 800, 600, PREVIEW_MODE_MOVIE},
        {"poster while the movie shows the photo", L"QOR-13-0001", PREVIEW_MODE_POSTER, 599, 799,
         100, 1, 0.41, 0.455, 0.59, 0.605, 0.18, 0.15, true, 600, 800, PREVIEW_MODE_MOVIE},
        {"movie frame while the book shows the photo", L"QOR-10-0001", PREVIEW_MODE_MOVIE, 399,
         299, RATE_NTSC, 285, 0, 0, 1, 1, 0.86, 0.86, false, 800, 600, PREVIEW_MODE_BOOK},
    };
    const int radius = 200;
    for (const CircleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring photo = dir.systemPath() + Format(L"\\circle%dx%d.png", c.photoWidth,
                                                             c.photoHeight);
        auto picture = CirclePhoto(c.photoWidth, c.photoHeight, radius);
        ASSERT_EQ(QORMediaServer::SaveBitmapFile(picture.get(), photo), 0);

        // A preview of the style showing the photo everywhere, at one of its frames.
        auto show = [&](CPreviewEngine &engine, const CircleCase &at) {
            ASSERT_EQ(engine.InitializePreview(0, 0, at.width, at.height, at.mode, at.rate), S_OK);
            ASSERT_EQ(engine.StartPreview(at.sku, false), 0);
            engine.WaitForLoader();
            ASSERT_NE(engine.GetPresentation(), nullptr);
            // The person's photos, as the players drop them.
            engine.StopPreview();
            QORBuildRequest request;
            request.AddAttribute(int(tok::refSku), at.sku);
            for (int i = 0; i < 40; ++i)
                AppendPhoto(request, photo);
            engine.MakeSampleRequest(&request);
            ASSERT_TRUE(engine.BeginPresentation());
            engine.SetCurrentFrame(at.frame);
            engine.SetState(at.mode == PREVIEW_MODE_MOVIE ? RENDER_STATE_PLAYING
                                                          : RENDER_STATE_PAUSED);
            ASSERT_EQ(engine.RenderFrame(), S_OK);
        };
        CPreviewEngine other;
        if (c.alsoShownBy != 0) {
            const CircleCase &at = *std::find_if(std::begin(cases), std::end(cases),
                                                 [&](const CircleCase &k) {
                                                     return k.mode == c.alsoShownBy;
                                                 });
            ASSERT_NO_FATAL_FAILURE(show(other, at));
        }
        CPreviewEngine engine;
        ASSERT_NO_FATAL_FAILURE(show(engine, c));
        const int frame = c.frame;

        int width = 0, height = 0;
        std::function<uint32_t(int, int)> pixel;
        std::unique_ptr<Image> saved;
        std::shared_ptr<const GfxFrame> shown;
        const std::string keep = std::string("circle-") + c.name;
        if (c.mode == PREVIEW_MODE_MOVIE) {
            shown = engine.GetPresentedFrame();
            ASSERT_NE(shown, nullptr);
            width = shown->width, height = shown->height;
            pixel = [&](int x, int y) { return shown->Pixel(x, y); };
            KeepFrame(shown, keep);
        } else {
            const std::wstring file = engine.GetCaptureFile(frame);
            saved = QORMediaServer::LoadBitmap(file);
            ASSERT_NE(saved, nullptr) << ToUtf8(file);
            width = saved->width(), height = saved->height();
            pixel = [&](int x, int y) { return saved->pixel(x, y); };
            if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR"))
                QORMediaServer::SaveBitmapFile(saved.get(), W(std::string(folder) + "/" + keep +
                                                              ".png"));
        }
        const Extent circle = RedExtent(width, height, pixel, c.left, c.top, c.right, c.bottom);
        ASSERT_GT(circle.tall, 20) << "no circle where the photo lies";
        // Round: as wide as tall, to the pixel the edges' filtering blurs.
        EXPECT_NEAR(double(circle.wide) / circle.tall, 1.0, 0.05)
            << circle.wide << " x " << circle.tall;
        if (!c.fills) {
            // The whole photo lies inside its white frame, up to the frame's inner edge: nothing
            // dark (the black ground) shows between the frame and the photo.
            int x0 = width, x1 = -1, y0 = height, y1 = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (Red(pixel(x, y)) > 230 && Green(pixel(x, y)) > 230 &&
                        Blue(pixel(x, y)) > 230)
                        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                        y1 = std::max(y1, y);
            ASSERT_GT(x1 - x0, 40) << "no white frame";
            int dark = 0;
            for (int y = y0 + 8; y < y1 - 8; ++y)
                for (int x = x0 + 8; x < x1 - 8; ++x)
                    dark += Red(pixel(x, y)) + Green(pixel(x, y)) + Blue(pixel(x, y)) < 60;
            EXPECT_EQ(dark, 0) << "the photo is smaller than its frame";
        } else {
            // Filled, not fitted: the photo's scale is the larger of the frame's to the photo's.
            const double scale = std::max(c.frameWidth * width / c.photoWidth,
                                          c.frameHeight * height / c.photoHeight);
            EXPECT_NEAR(circle.tall, 2 * radius * scale, 4.0);
        }
        engine.StopPreview();
        other.StopPreview();
    }
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

// A title with an emoji shows the emoji on the poster and on the book's cover, drawn from a font
// that has it: the title band differs from the same title with a character no font has, which
// is all the styles' own font could draw (its missing-glyph box).
TEST_F(PreviewEngineTest, AnEmojiInTheTitleShowsOnThePosterAndTheBook)
{
    const wchar_t smiley[] = {wchar_t(0x1F600), 0}, nowhere[] = {wchar_t(0x10FFFD), 0};
    if (TextFont::FindFaceFileFor(L"Liberation Sans", char32_t(smiley[0])).empty())
        GTEST_SKIP() << "no font on this machine has U+1F600";
    struct Case
    {
        const char *name;
        const wchar_t *sku;
        int mode;
        int width, height;
        double bandTop, bandBottom; // where the title lies, in fractions of the picture
    };
    const Case cases[] = {
        {"poster", L"QOR-13-0001", PREVIEW_MODE_POSTER, 599, 799, 0.0, 0.2},
        {"book cover", L"QOR-11-0001", PREVIEW_MODE_BOOK, 485, 374, 0.08, 0.28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The title band of the captured picture with the given title.
        auto band = [&](const wchar_t *title) {
            std::vector<uint32_t> pixels;
            CPreviewEngine engine;
            EXPECT_EQ(engine.InitializePreview(0, 0, c.width, c.height, c.mode, 100), S_OK);
            EXPECT_EQ(engine.StartPreview(c.sku, false), 0);
            engine.WaitForLoader();
            if (!engine.GetPresentation())
                return pixels;
            engine.StopPreview();
            QORBuildRequest request;
            request.AddAttribute(int(tok::refSku), c.sku);
            for (const wchar_t *refId : {L"PRESENTATION_TITLE", L"DVD_TITLE"}) {
                auto text = std::make_unique<QORTextData>();
                text->AddAttribute(int(tok::refId), refId);
                text->AddAttribute(int(tok::caption), std::wstring(L"Trip ") + title);
                request.AppendChild(std::move(text));
            }
            engine.MakeSampleRequest(&request);
            EXPECT_TRUE(engine.BeginPresentation());
            engine.SetCurrentFrame(1);
            engine.SetState(RENDER_STATE_PAUSED);
            EXPECT_EQ(engine.RenderFrame(), S_OK);
            auto picture = QORMediaServer::LoadBitmap(engine.GetCaptureFile(1));
            engine.StopPreview();
            if (!picture)
                return pixels;
            if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR"))
                QORMediaServer::SaveBitmapFile(
                    picture.get(), W(std::string(folder) + "/title-" + c.name +
                                     (title == smiley ? "-emoji" : "-missing") + ".png"));
            for (int y = int(c.bandTop * picture->height());
                 y < int(c.bandBottom * picture->height()); ++y)
                for (int x = 0; x < picture->width(); ++x)
                    pixels.push_back(picture->pixel(x, y));
            return pixels;
        };
        const std::vector<uint32_t> emoji = band(smiley), missing = band(nowhere);
        ASSERT_FALSE(emoji.empty());
        ASSERT_EQ(emoji.size(), missing.size());
        // The title's letters are light on the dark ground: the emoji's strokes are where the
        // box's are not.
        auto light = [](uint32_t p) { return Red(p) + Green(p) + Blue(p) > 450; };
        int lit = 0, differ = 0;
        for (size_t i = 0; i < emoji.size(); ++i) {
            lit += light(emoji[i]) ? 1 : 0;
            differ += light(emoji[i]) != light(missing[i]) ? 1 : 0;
        }
        EXPECT_GT(lit, 100) << "no title";
        EXPECT_GT(differ, 50) << "the emoji is drawn as the missing-glyph box";
    }
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(PreviewEngineTest, TheDemoMoviePlaysFromStartToEndWithItsSong)
{
    // The song's graph runs on the engine's time, so the clock can be driven tick by tick here
    // instead of waiting two minutes of real time.
    std::atomic<CPreviewEngine *> clockOf{nullptr};
    MediaGraph::SetDefaultTimeSource([&clockOf]() -> int64_t {
        CPreviewEngine *engine = clockOf.load();
        return engine ? int64_t(engine->GetCurrentTime()) * 10000 : 0;
    });
    {
        CPreviewEngine engine;
        clockOf = &engine;
        MessageLog log;
        engine.SetMessageSink(log.Sink());
        std::atomic<int> handed{0};
        engine.SetFrameCallback([&handed](std::shared_ptr<const GfxFrame>) { ++handed; });
        ASSERT_EQ(engine.InitializePreview(0, 0, 160, 120, PREVIEW_MODE_MOVIE, RATE_NTSC), S_OK);
        ASSERT_EQ(engine.StartPreview(L"QOR-10-0001", false), 0);
        engine.WaitForLoader();
        ASSERT_EQ(log.Of(WM_RENDER_LOADED).size(), 1u);
        ASSERT_TRUE(engine.BeginPresentation());
        const int start = engine.GetStart(TIME_ABSOLUTE_MS), end = engine.GetEnd(TIME_ABSOLUTE_MS);
        EXPECT_EQ(start, 0);
        EXPECT_GE(end, 110000);

        // The song: the storyboard's own, from the song folders.
        QORElement *song = engine.GetPresentation()->FindChildByName(L"DVD_USER_AUDIO1");
        ASSERT_NE(song, nullptr);
        EXPECT_NE(song->GetAttributeText(tok::src).find(L"QOR-20-0001"), std::wstring::npos)
            << ToUtf8(song->GetAttributeText(tok::src));
        auto *audio = dynamic_cast<CAudioSubgraph *>(song->GetRenderNode());
        ASSERT_NE(audio, nullptr);

        engine.SetCurrentFrame(0);
        engine.SetState(RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING);
        double carry = 0;
        int ticks = 0;
        int64_t songPosition = 0;
        const int limit = end * RATE_NTSC / 100000 + 10;
        while (!engine.IsStopping() && ticks < limit) {
            engine.ClockTick(carry);
            ++ticks;
            if (ticks == 30 * 20 && audio->GetGraph())
                songPosition = audio->GetGraph()->GetCurrentPosition();
            if (ticks % 300 == 0)
                KeepFrame(engine.GetPresentedFrame(), "movie-" + std::to_string(ticks / 30));
        }
        EXPECT_TRUE(engine.IsStopping());
        // One tick per frame, up to the first frame at or past the end.
        const int lastFrame = int((int64_t(end) * RATE_NTSC + 99999) / 100000);
        EXPECT_EQ(ticks, lastFrame);
        EXPECT_EQ(engine.GetCurrentTime(), end);
        // The end message: progress with the end time.
        std::vector<Message> progress = log.Of(WM_RENDER_PROGRESS);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().lParam, end);
        // Every frame was presented: handed to the window or dropped as late. The delivery
        // thread may still hold the last one for a moment.
        test::WaitUntil([&] {
            return uint64_t(handed.load()) + engine.GetDroppedFrames() >= uint64_t(ticks);
        });
        engine.SetFrameCallback(nullptr);
        EXPECT_EQ(uint64_t(handed.load()) + engine.GetDroppedFrames(), uint64_t(ticks));
        // Twenty seconds in, the song was playing (the graph's position moved).
        EXPECT_GT(songPosition, 0);
        engine.StopPreview();
        clockOf = nullptr;
    }
    MediaGraph::SetDefaultTimeSource(nullptr);
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(PreviewEngineTest, BookPagesAreSavedByFrameNumberWithACollisionName)
{
    CPreviewEngine engine;
    ASSERT_EQ(engine.InitializePreview(0, 0, 200, 150, PREVIEW_MODE_BOOK, RATE_NTSC), S_OK);
    ASSERT_EQ(engine.StartPreview(L"QOR-11-0001", false), 0);
    engine.WaitForLoader();
    ASSERT_TRUE(engine.BeginPresentation());
    engine.SetState(RENDER_STATE_PAUSED);

    const std::wstring pages = Work() + L"\\QOR\\Preview\\";
    engine.SetCurrentFrame(7);
    ASSERT_EQ(engine.RenderFrame(), S_OK);
    EXPECT_TRUE(IsFile(pages + L"pg07.jpg"));
    auto page = QORMediaServer::LoadBitmap(pages + L"pg07.jpg");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width(), 201);
    EXPECT_EQ(page->height(), 151);

    // A page whose name is taken by something that is no file is written under the other name.
    ASSERT_TRUE(CreateFolders(pages + L"pg08.jpg"));
    engine.SetCurrentFrame(8);
    ASSERT_EQ(engine.RenderFrame(), S_OK);
    EXPECT_TRUE(IsFile(pages + L"collision_pg08.jpg"));
    EXPECT_EQ(engine.GetLastCapturedFrame(), 8);
    boxes.clear(); // the failed first write may be reported by the picture layer
}

TEST_F(PreviewEngineTest, APresentationWithoutPictureNameSavesNothing)
{
    // The movie's storyboard is no poster, book cover or collateral: in poster mode its frame
    // has no file to go to.
    CPreviewEngine engine;
    ASSERT_EQ(engine.InitializePreview(0, 0, 160, 120, PREVIEW_MODE_POSTER, RATE_NTSC), S_OK);
    ASSERT_EQ(engine.StartPreview(L"QOR-10-0001", false), 0);
    engine.WaitForLoader();
    ASSERT_TRUE(engine.BeginPresentation());
    EXPECT_EQ(engine.GetCaptureFile(0), L"");
    engine.SetState(RENDER_STATE_PAUSED);
    engine.SetCurrentFrame(30);
    EXPECT_EQ(engine.RenderFrame(), S_OK);
    EXPECT_EQ(engine.GetLastCapturedFrame(), -1);
    EXPECT_FALSE(IsFolder(Work() + L"\\Render"));
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(PreviewEngineTest, ThePreviewWindowsClientSizeMakesTheViewport)
{
    NotifyWindow player;
    ASSERT_TRUE(player.Create());
    Window panel;
    ASSERT_TRUE(panel.Create(player.handle()));
    panel.MoveWindow(0, 0, 320, 240);
    const Rect client = panel.GetClientRect();
    CPreviewEngine engine;
    ASSERT_EQ(
        engine.InitializePreview(player.handle(), panel.handle(), PREVIEW_MODE_MOVIE, RATE_NTSC),
        S_OK);
    EXPECT_EQ(engine.GetViewportWidth(), client.right - client.left + 1);
    EXPECT_EQ(engine.GetViewportHeight(), client.bottom - client.top + 1);
    EXPECT_EQ(engine.GetNotifyWindow(), player.handle());
    EXPECT_EQ(engine.GetRenderWindow(), panel.handle());
    EXPECT_EQ(engine.GetEngineMode(), RENDER_MODE_PREVIEW);
    EXPECT_EQ(engine.GetPreviewMode(), PREVIEW_MODE_MOVIE);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
