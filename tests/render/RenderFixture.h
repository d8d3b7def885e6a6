#pragma once
// Shared pieces of the render-node tests: pictures written by the test, an engine on the
// machine's EGL device, and the rendering of one frame.

#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::test {

// Writes a PNG (or JPEG by extension) whose pixel (x, y) is colour(x, y) as 0xAARRGGBB. The
// system path of the file is returned.
inline std::wstring WritePicture(const std::filesystem::path &file, int width, int height,
                                 const std::function<uint32_t(int, int)> &colour,
                                 PixelFormat format = PixelFormat::Bgr24)
{
    auto image = Image::Create(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->setPixel(x, y, colour(x, y));
    std::filesystem::create_directories(file.parent_path());
    const bool jpeg = file.extension() == ".jpg";
    EXPECT_EQ(EncodeImageFile(*image, file, jpeg ? kMimeJpeg : kMimePng, 95), ImageStatus::Ok);
    return FromUtf8(file.string());
}

inline std::wstring WriteSolid(const std::filesystem::path &file, int width, int height,
                               uint32_t argb)
{
    return WritePicture(file, width, height, [argb](int, int) { return argb; });
}

// An engine of width x height in the given mode, playing at frame 1 of a 10-second timeline.
class RenderTest : public ::testing::Test
{
protected:
    void StartEngine(int width, int height, int mode = RENDER_MODE_PREVIEW)
    {
        ASSERT_EQ(engine.Initialize(0, width, height, RATE_NTSC, mode, false), S_OK);
        engine.SetTimeline(0, 10000);
    }
    void TearDown() override
    {
        engine.Stop();
        for (CSubgraph *node : engine.GetRenderList())
            engine.RemoveSubgraph(node);
    }
    // Renders the frame at t ms (the nearest frame) and returns what was presented.
    std::shared_ptr<const GfxFrame> RenderAt(int ms)
    {
        engine.SetState(RENDER_STATE_PLAYING);
        engine.SetCurrentFrame(int(int64_t(ms) * engine.GetRate() / 100000));
        EXPECT_EQ(engine.RenderFrame(), S_OK);
        return engine.GetDevice()->LastPresentedFrame();
    }
    // Nodes that the engine draws live until after TearDown has taken them out of it.
    template<class Node> Node &Make()
    {
        nodes.push_back(std::make_unique<Node>());
        return static_cast<Node &>(*nodes.back());
    }
    void Add(CSubgraph &node)
    {
        engine.AddSubgraph(&node);
        engine.PrepareToRender();
    }

    TempDir dir;
    std::vector<std::unique_ptr<CSubgraph>> nodes;
    CRenderEngine engine;
};

// With ZENOLO_RENDER_SHOTS naming a folder, the frame is saved there as <name>.png for review.
inline void SaveFrame(const std::shared_ptr<const GfxFrame> &frame, const std::string &name)
{
    const char *folder = std::getenv("ZENOLO_RENDER_SHOTS");
    if (!folder || !*folder || !frame)
        return;
    auto image = Image::Create(frame->width, frame->height, PixelFormat::Bgra32);
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            image->setPixel(x, y, frame->Pixel(x, y) | 0xff000000u);
    EncodeImageFile(*image, std::filesystem::path(folder) / (name + ".png"), kMimePng, -1);
}

inline int Red(uint32_t p) { return int((p >> 16) & 0xff); }
inline int Green(uint32_t p) { return int((p >> 8) & 0xff); }
inline int Blue(uint32_t p) { return int(p & 0xff); }
inline int Alpha(uint32_t p) { return int(p >> 24); }

} // namespace zenolo::test
