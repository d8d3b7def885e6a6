#pragma once
// CAudioFilter: the system's own audio renderer, which takes a clip's sound in place of the sound
// device while the engine captures sound (its state word has 0x200). It accepts stereo PCM,
// brings 11000, 22050, 32000 and 44100 Hz up to 48000 Hz (CAudioConverter), keeps up to 60 s in
// a ring, applies the node's volume and hands the engine, on each rendered frame, exactly the
// bytes that belong up to the node's time (CRenderEngine::WriteAudio) with their 64-bit byte
// position on the engine's sound timeline. It also throttles the clip's graph: runs it while
// the ring is low and pauses it while the ring is high.
//
// CVideoAudioFilter is the same renderer for a video's sound track: the video graph runs in real
// time, so it neither waits nor drives its graph.
//
// The ring, its fill and its positions are shared by the graph's decoding thread (StoreSample)
// and the engine's render thread (PullAudio) under the filter's ring lock; no lock is held while
// the engine is called or while the decoding thread waits.

#include "platform/base/Event.h"
#include "platform/media/MediaSinks.h"
#include "platform/media/MediaTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zenolo {

class CAudioConverter;
class CRenderEngine;
class MediaGraph;

class CAudioFilter : public MediaAudioSink
{
public:
    CAudioFilter();
    ~CAudioFilter() override;
    CAudioFilter(const CAudioFilter &) = delete;
    CAudioFilter &operator=(const CAudioFilter &) = delete;

    virtual const wchar_t *GetFilterName() const { return L"ZenoloAudioCaptureFilter"; }

    HRESULT CheckMediaType(const AudioMediaType *type) override;
    HRESULT SetMediaType(AudioMediaType *type) override;
    HRESULT DoRenderSample(MediaSample &sample) override;

    // time: ms relative to the node's start. Returns 0.
    virtual HRESULT PullAudio(int64_t time);
    virtual HRESULT ReleaseSourceControl();
    virtual void StoreSample(MediaSample &sample);

    // v: hundredths of a decibel, -6000 .. 0.
    void SetVolume(long volume);
    // Scales n bytes of the ring from the read position, saturating.
    void ApplyVolume(int n);
    void TrimTrailingSilence();

    void SetEngine(CRenderEngine *engine) { m_engine = engine; }
    void SetTimeOffset(int64_t ms) { m_timeOffset = ms; }
    void SetLoop(bool loop) { m_loop = loop; }
    void SetMute(bool mute) { m_mute = mute; }
    // The clip's graph, driven on the pulls (taken on the first one).
    void SetSourceGraph(MediaGraph *graph) { m_graph = graph; }

    // ---- what the tests read ----
    int GetRingSize() const;
    int GetFill() const;
    int GetReadPosition() const;
    int GetWritePosition() const;
    int GetHighMark() const { return m_highMark; }
    int GetLowMark() const { return m_lowMark; }
    int GetRefillMark() const { return m_refillMark; }
    int64_t GetEnginePosition() const;
    int64_t GetStartOffset() const { return m_startOffset; }
    float GetVolumeFactor() const;
    const AudioFormat &GetOutputFormat() const { return m_format; }
    bool HasConverter() const { return m_converter != nullptr; }
    bool IsAtStart() const { return m_atStart; }
    Event &HighWaterEvent() { return m_highWater; }
    Event &LowWaterEvent() { return m_lowWater; }
    Event &ResumeEvent() { return m_resume; }

    static constexpr int kRingSeconds = 60;
    static constexpr int kHighSeconds = 45;
    static constexpr int kLowSeconds = 15;
    // The longest the decoding thread waits for the ring to drain.
    static constexpr unsigned kResumeWaitMs = 5000;

protected:
    // The ring for the output format: 60 s, marks at 45 s, 22.5 s and 15 s; the engine is told
    // the format; the start offset and engine position come from the time offset.
    void SetUpRing(const AudioFormat &format);
    // Appends bytes (an overflow keeps the newest sound and moves the read position). Returns
    // the fill afterwards.
    int AppendToRing(const uint8_t *bytes, int length);
    // Steps 2 to 5 of a pull: the due bytes, scaled, to the engine; consumed either way.
    void DeliverDue(int64_t time);

    mutable std::mutex m_ringLock;
    bool m_loop = false;
    Event m_highWater{true, false};
    Event m_lowWater{true, false};
    Event m_resume{true, false};
    int64_t m_sourcePosition = 0;
    int64_t m_sourceStop = 0;
    std::unique_ptr<CAudioConverter> m_converter;
    CRenderEngine *m_engine = nullptr;
    MediaGraph *m_graph = nullptr;
    bool m_controlTaken = false;
    std::vector<uint8_t> m_ring;
    int m_highMark = 0;
    int m_refillMark = 0;
    int m_lowMark = 0;
    int m_read = 0;
    int m_fill = 0;
    int m_write = 0;
    AudioFormat m_format;
    bool m_atStart = true;
    bool m_mute = false;
    int64_t m_enginePosition = 0;
    int64_t m_startOffset = 0;
    int64_t m_timeOffset = 0;
    float m_volumeFactor = 1.0f;
};

class CVideoAudioFilter : public CAudioFilter
{
public:
    const wchar_t *GetFilterName() const override { return L"ZenoloVideoAudioCaptureFilter"; }
    HRESULT PullAudio(int64_t time) override;
    HRESULT ReleaseSourceControl() override;
    void StoreSample(MediaSample &sample) override;
};

} // namespace zenolo
