#pragma once
// What the video and audio node tests share: clips made once per test program by ffmpeg, an
// engine on the machine's EGL device, a manual clock for every graph the nodes build, and a
// recorder of reports.
#include "framework/xml/XmlElement.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/media/MediaGraph.h"
#include "platform/ui/MessageBox.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"
#include "tests/support/MediaClips.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace zenolo::test {

struct ManualClock
{
    std::atomic<int64_t> now{1000000000};
    void AdvanceMs(int64_t ms) { now += ms * kMediaUnitsPerMs; }
};

class MediaNodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        MediaGraph::SetDefaultTimeSource([this] { return clock.now.load(); });
        if (!GfxDevice::IsAvailable())
            GTEST_SKIP() << "no EGL device";
        ASSERT_EQ(engine.Initialize(0, 64, 48, 2997, RENDER_MODE_PREVIEW, false), S_OK);
        engine.SetTimeline(0, 30000);
    }
    void TearDown() override
    {
        engine.Uninitialize();
        MediaGraph::SetDefaultTimeSource({});
    }

    void RenderAt(CSubgraph &node, int t)
    {
        std::scoped_lock lock(engine.Lock());
        GfxDevice::ContextLock context(*engine.GetDevice());
        node.Render(t, 65, 49);
    }

    static void ReadAttributes(CSubgraph &node, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> values)
    {
        XmlElement element(node.GetElementName());
        for (const auto &[name, value] : values)
            element.AddAttributeByName(name, value);
        node.XmlRead(nullptr, &element);
    }

    MessageBoxRecorder boxes;
    ManualClock clock;
    CRenderEngine engine;
};

} // namespace zenolo::test
