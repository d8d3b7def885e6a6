#pragma once
// CAudioSubgraph: the render node of a sound clip (the music of a slideshow, a sound effect, a
// narration). It plays the clip through its own media graph in step with the render tree
// (start, pause, seek, loop, stop), sets the graph's volume from the alpha that the node's
// effects give its one volume vertex (so a "FadeEffect" fades the sound), and, when the engine
// captures sound, diverts the clip into the capture filters instead of the sound device. It
// draws nothing.
//
// Attributes of an "AudioSubgraph" element (besides the base's):
//   inTime, outTime  seconds into the clip where it starts and ends (0: the clip's end)
//   trackType        "music-single" | "music-mixed" | "sound-effect" | "narrative"
//   playRate         kept and reported; the clip always plays at rate 1

#include "platform/media/MediaTypes.h"
#include "render/CSubgraphClass.h"
#include "render/MediaNodeOps.h"

#include <memory>
#include <string>

namespace zenolo {

class CAudioFilter;
class MediaGraph;

class CAudioSubgraph : public CSubgraphClass<CAudioSubgraph>, public IAudioFileDuration
{
public:
    static constexpr uint32_t kTypeCode = SUBGRAPH_TYPE_AUDIO;
    static constexpr const wchar_t *kElementName = L"AudioSubgraph";

    CAudioSubgraph();
    CAudioSubgraph(const CAudioSubgraph &source);
    ~CAudioSubgraph() override;

    int GetEnd(int unit, int parentUnit) const override;
    float GetPlayRate() const override { return m_playRate; }
    void SetRate(float) override {}
    HRESULT InsertAudioCapture() override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Render(int time, int width, int height) override;
    HRESULT Rewind() override;
    HRESULT Uninitialize(int reason) override;
    int TogglePause() override;
    int Seek(int time) override;
    int Step(int, int) override { return 0; }
    int Stop() override;
    bool SetAttribute(XmlAttribute *attribute) override;

    // Builds a graph for the file (path, or the node's source through the audio fetch).
    HRESULT CreateAudioFilterGraph(const std::wstring *path, std::unique_ptr<MediaGraph> &graph);
    HRESULT AllocateGraph(CRenderEngine *engine);
    void ReleaseGraph();
    // The source duration := the file's duration in ms. E_FAIL for an empty name.
    HRESULT GetFileDuration(std::wstring_view path) override;

    int GetTrackType() const { return m_trackType; }
    int GetInTime() const { return m_inTime; }
    int GetOutTime() const { return m_outTime; }
    int GetVolume() const { return m_volume; }
    int GetLoopCount() const { return m_counter; }
    int64_t GetStartPosition() const { return m_startPosition; }
    int64_t GetEndPosition() const { return m_endPosition; }
    MediaGraph *GetGraph() const { return m_graph.get(); }
    CAudioFilter *GetCaptureFilter() const { return m_captureFilter.get(); }
    std::wstring LocalPath() const;

    static constexpr int64_t kEndSlack = 300000; // 30 ms

protected:
    void ResetVolumeVertex() { m_volumeVertex.diffuse = 0xffffffffu; }
    void StartGraph();
    long AppliedVolume() const;

    int m_trackType = 0;
    float m_playRate = 1.0f;
    int m_inTime = 0;
    int m_outTime = 0;
    int m_volume = 0;
    GfxVertex m_volumeVertex;
    std::unique_ptr<CAudioFilter> m_captureFilter;
    std::unique_ptr<MediaGraph> m_graph;
    bool m_canSeek = false;
    int64_t m_startPosition = 0;
    int64_t m_endPosition = 0;
    int m_reserved[5] = {}; // copied by Clone, read by nothing
    bool m_failureReported = false;
};

} // namespace zenolo
