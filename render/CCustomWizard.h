#pragma once
// CCustomWizard: the allocator and presenter that every video node's graph hands its pictures
// to. One per render engine serves all of that engine's video nodes; the node is the graph's
// user value. It gives each node a texture of the video's size, and copies each presented
// picture into that texture's CPU copy under the texture's lock; the node draws the texture at
// its next Render on the clock thread. The graph's threads never touch the graphics context.

#include "platform/gfx/GfxSurface.h"
#include "platform/media/MediaSinks.h"

#include <memory>
#include <mutex>

namespace zenolo {

class GfxDevice;

class CCustomWizard : public MediaVideoSink
{
public:
    CCustomWizard() = default;

    HRESULT SetDevice(GfxDevice *device);
    GfxDevice *GetDevice() const;

    // user: the CVideoSubgraph. count: in, the surfaces the graph wants; out, those made.
    HRESULT InitializeDevice(void *user, VideoAllocation &info, int *count) override;
    HRESULT TerminateDevice(void *user) override;
    // The node's surface at that index (null, and success, for an empty slot); E_INVALIDARG for
    // an index outside the node's array.
    HRESULT GetSurface(void *user, int index, uint32_t flags, std::shared_ptr<GfxSurface> *surface);
    HRESULT StartPresenting(void *) { return S_OK; }
    HRESULT StopPresenting(void *) { return S_OK; }
    // E_FAIL when there is no node, the node has no texture, or it is neither playing nor paused.
    HRESULT PresentImage(void *user, const MediaVideoFrame &frame) override;

    // Allocation flag of offscreen surfaces.
    static constexpr uint32_t kOffscreenSurface = 0x8;

private:
    mutable std::mutex m_lock;
    GfxDevice *m_device = nullptr;
};

} // namespace zenolo
