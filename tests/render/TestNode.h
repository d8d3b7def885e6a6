#pragma once
// A minimal concrete render node for the tests: a textured (or plain) quad that follows the
// life cycle every media node follows (ready -> playing while active -> stopped outside its
// window), drawn through the base's transforms, vertex building and effects.

#include "platform/gfx/GfxDevice.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"

#include <atomic>
#include <utility>
#include <vector>

namespace zenolo::test {

class TestNode : public CSubgraph
{
public:
    TestNode() = default;
    explicit TestNode(int start, int end)
    {
        SetStart(start);
        SetEnd(end);
    }
    // The node's part of a clone; what the test recorded stays with the original.
    TestNode(const TestNode &source)
        : CSubgraph(source)
        , texture(source.texture)
    {}
    std::unique_ptr<CSubgraph> Clone() const override { return std::make_unique<TestNode>(*this); }

    std::shared_ptr<GfxTexture> texture;
    std::vector<int> renderTimes;   // read only when no clock runs
    std::atomic<int> renderCount{0}; // safe to read while the clock renders
    std::vector<int> uninitReasons;
    GfxVertex lastQuad[4] = {};
    int seekResult = 0;
    std::vector<int> seekTimes;                  // the times Seek was given
    std::vector<std::pair<int, int>> stepCalls;  // the times and frame counts Step was given

    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override
    {
        CSubgraph::Initialize(engine, device);
        SetState(RENDER_STATE_READY);
        return S_OK;
    }

    HRESULT Uninitialize(int reason) override
    {
        uninitReasons.push_back(reason);
        m_state = reason | (m_state & 0xf00);
        return CSubgraph::Uninitialize(reason);
    }

    int Seek(int time) override
    {
        seekTimes.push_back(time);
        return CSubgraph::Seek(time) | seekResult;
    }
    int Step(int time, int frames) override
    {
        stepCalls.emplace_back(time, frames);
        return CSubgraph::Step(time, frames) | seekResult;
    }

    HRESULT Render(int t, int w, int h) override
    {
        renderTimes.push_back(t);
        ++renderCount;
        if (!IsActive(t)) {
            if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
                Stop();
            return S_OK;
        }
        if (IsState(RENDER_STATE_READY))
            SetState(RENDER_STATE_PLAYING);
        if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            return S_OK;
        GfxVertex quad[4];
        SetTransforms(m_transforms, 3, t, w, h);
        BuildVertices(quad, 4, t, w, h);
        auto drawn =
            ApplyEffects(this, texture, m_transforms, 3, quad, 4, t - RelativeStart(), w, h);
        std::copy(quad, quad + 4, lastQuad);
        if (!m_device)
            return S_OK;
        m_device->SetTransform(GfxTransformType::World, m_transforms[0]);
        m_device->SetTransform(GfxTransformType::View, m_transforms[1]);
        m_device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
        m_device->SetTexture(0, drawn);
        m_device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, quad);
        m_device->SetTexture(0, nullptr);
        return S_OK;
    }

    using CSubgraph::RelativeStart;
};

} // namespace zenolo::test
