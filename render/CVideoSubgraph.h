#pragma once
// CVideoSubgraph: the render node of a video clip. It probes the clip (frame rate, size, length,
// stream kind), builds a media graph that decodes it and hands its pictures to the engine's
// presenter (CCustomWizard), which copies them into the node's texture; the node draws that
// texture as its quad with its effects, keeps the graph's position, rate, pause state and volume
// in step with the render tree, loops or holds at the clip's end, and can route the clip's sound
// into the capture filter (CVideoAudioFilter).
//
// Attributes of a "VideoSubgraph" element (besides the base's):
//   inTime, outTime  seconds into the clip where it starts and ends (0: the clip's end)
//   trackType        "music-single" | "music-mixed" | "sound-effect" | "narrative"
//   playRate         the rate the clip plays at (1.0)
//
// Threads: Render runs on the engine's clock thread under the engine lock; the graph's threads
// call the presenter, which takes the node lock only to find the texture. The graph is released
// with no node lock held, so a presenter waiting for that lock can always finish.

#include "platform/media/MediaTypes.h"
#include "render/CSubgraphClass.h"
#include "render/MediaNodeOps.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zenolo {

class CVideoAudioFilter;
class MediaGraph;

class CVideoSubgraph : public CSubgraphClass<CVideoSubgraph>, public IVideoClipProbe
{
public:
    static constexpr uint32_t kTypeCode = SUBGRAPH_TYPE_VIDEO;
    static constexpr const wchar_t *kElementName = L"VideoSubgraph";

    CVideoSubgraph();
    CVideoSubgraph(const CVideoSubgraph &source);
    ~CVideoSubgraph() override;

    float GetPlayRate() const override { return m_playRate; }
    std::shared_ptr<GfxTexture> GetTexture() override;
    void SetRate(float factor) override;
    HRESULT InsertAudioCapture() override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Render(int time, int width, int height) override;
    HRESULT Rewind() override;
    HRESULT Uninitialize(int reason) override;
    int TogglePause() override;
    int Seek(int time) override;
    int Step(int time, int frames) override;
    int Stop() override;
    bool SetAttribute(XmlAttribute *attribute) override;

    // Probes the clip (path, or null for the node's source through the video fetch).
    void SetVideoParameters(const std::wstring *path = nullptr);
    // The probe the style's video element calls: S_OK when the clip's length was read.
    HRESULT SetVideoParameters(std::wstring_view path) override;
    HRESULT AllocateGraph(CRenderEngine *engine, GfxDevice *device);
    void ReleaseGraph();
    HRESULT AllocateVertexBuffer(GfxDevice *device);
    void AllocateSurfaces(int count);
    void FreeSurfaces();
    // 0 when that event or EC_COMPLETE arrived, else RENDER_RESULT_BUSY. Each of the five looks
    // waits at most kEventWaitMs.
    int WaitForEvent(long code);
    void Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture);
    // Shows a warning of the codec library as plain text.
    static void VideoWarning(const std::string &text);

    // The presenter takes pictures only while the node plays or is paused.
    bool IsPresenting() const { return m_presenting.load(); }

    int GetTrackType() const { return m_trackType; }
    int GetInTime() const { return m_inTime; }
    int GetOutTime() const { return m_outTime; }
    int GetVolume() const { return m_volume; }
    int GetStreamKind() const { return m_streamKind; }
    int GetFrameRate() const { return m_frameRate; }
    int64_t GetStartPosition() const { return m_startPosition; }
    int64_t GetEndPosition() const { return m_endPosition; }
    int GetSurfaceCount() const { return m_surfaceCount; }
    MediaGraph *GetGraph() const { return m_graph.get(); }
    CVideoAudioFilter *GetCaptureFilter() const { return m_captureFilter.get(); }
    // The local file the node plays (its source through the video fetch).
    std::wstring LocalPath() const;

    static constexpr unsigned kEventWaitMs = 2000;
    // The clip's end is reached this close before it (30 ms).
    static constexpr int64_t kEndSlack = 300000;

protected:
    friend class CCustomWizard;
    void SyncPresenting();
    void StartGraph();

    int m_surfaceCount = 0;
    std::vector<std::shared_ptr<GfxSurface>> m_surfaces;
    std::shared_ptr<GfxTexture> m_videoTexture;
    VideoAllocation m_allocation;
    std::shared_ptr<GfxVertexBuffer> m_edgeBuffer;
    int m_trackType = 0;
    float m_playRate = 1.0f;
    int m_inTime = 0;
    int m_outTime = 0;
    int m_volume = 0;
    std::unique_ptr<CVideoAudioFilter> m_captureFilter;
    std::unique_ptr<MediaGraph> m_graph;
    int m_streamKind = 0;
    int m_frameRate = RATE_NTSC;
    bool m_ratePending = true;
    int64_t m_startPosition = 0;
    int64_t m_endPosition = 0;
    std::atomic<bool> m_presenting{false};
    bool m_graphFailureReported = false;
    std::wstring m_probedPath; // the clip the probe last looked at, read or not
};

} // namespace zenolo
