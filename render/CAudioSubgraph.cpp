/*
 * Plays an audio file as a timed node of the render tree. Initialize checks the file and, in
 * preview, builds the graph; otherwise Render builds it. Render turns the node's effect alpha into
 * a volume and starts the graph on the first active frame. It then either pulls sound through a
 * capture filter, which drives the graph itself, or watches the graph's position to pause or loop
 * at the end. While sound is captured, a CAudioFilter or CMP3AudioFilter replaces the default
 * sound device and releases source control before its graph is stopped and freed.
 */
#include "render/CAudioSubgraph.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaProbe.h"
#include "render/CAudioFilter.h"
#include "render/CHardwareCap.h"
#include "render/CMP3AudioFilter.h"
#include "render/CRenderEngine.h"

#include <algorithm>
#include <cmath>

namespace zenolo {

namespace {
constexpr HRESULT kClassNotRegistered = HRESULT(0x80040154u);
}

CAudioSubgraph::CAudioSubgraph()
{
    // Audio nodes loop by default.
    m_settings |= SETTING_LOOP | SETTING_TIME_TRANSPARENT;
    m_overlap = -1;
    m_vertexCount = 1;
}

CAudioSubgraph::CAudioSubgraph(const CAudioSubgraph &source)
    : CSubgraphClass(source)
    , m_trackType(source.m_trackType)
    , m_playRate(source.m_playRate)
    , m_inTime(source.m_inTime)
    , m_outTime(source.m_outTime)
{
    // A copy takes settings only; its graph and capture filter are built when it is initialized or
    // rendered.
    std::copy(std::begin(source.m_reserved), std::end(source.m_reserved), std::begin(m_reserved));
    m_vertexCount = 1;
}

CAudioSubgraph::~CAudioSubgraph()
{
    // Source control is released first; for a CAudioFilter this pauses the graph and sets the
    // resume event a waiting decoding thread needs. The filter is freed only after the graph is
    // stopped and aborted.
    if (m_captureFilter)
        m_captureFilter->ReleaseSourceControl();
    ReleaseGraph();
    m_captureFilter.reset();
}

int CAudioSubgraph::GetEnd(int unit, int parentUnit) const
{
    int end = CSubgraph::GetEnd(unit, parentUnit);
    // A playing clip ends with its parent when the parent ends first.
    if (IsState(RENDER_STATE_PLAYING) && m_parent && unit != TIME_RAW) {
        const int parentEnd = unit == TIME_RELATIVE ? m_parent->GetDuration(parentUnit)
                                                    : m_parent->GetEnd(unit, parentUnit);
        end = std::min(end, parentEnd);
    }
    return end;
}

std::wstring CAudioSubgraph::LocalPath() const
{
    std::wstring local;
    // A fetched local copy is preferred; otherwise the source path is used as is.
    if (FetchAudioFile(m_source, local) && !local.empty())
        return local;
    return m_source;
}

long CAudioSubgraph::AppliedVolume() const
{
    return (m_settings & SETTING_MUTE_AUDIO) ? -6000 : m_volume;
}

// ---- the graph -------------------------------------------------------------------------------

HRESULT CAudioSubgraph::CreateAudioFilterGraph(const std::wstring *path,
                                               std::unique_ptr<MediaGraph> &graph)
{
    const char *source = "CAudioSubgraph::CreateAudioFilterGraph";
    // A graph that cannot be built is tried again while the node is active; it is reported
    // once per node.
    const bool report = !m_failureReported;
    graph = std::make_unique<MediaGraph>();
    const std::wstring local = path ? *path : LocalPath();
    if (!FileExists(local)) {
        if (report)
            ReportError(source, 3, L"Could not find the audio file %s.", local);
        m_failureReported = true;
        graph.reset();
        return E_FAIL;
    }
    const size_t dot = local.rfind(L'.');
    // The extension is compared without regard to case.
    const bool mp3 = dot != std::wstring::npos && EqualsNoCase(local.substr(dot), L".mp3");
    if (mp3) {
        // The splitter and the decoder of MPEG audio: missing ones are fatal.
        if (!HasMediaDemuxer("mp3")) {
            ReportError(source, 10,
                        L"Couuld not create the MPEG-1 Stream Splitter for %s.\nError code: 0x%X",
                        local, uint32_t(kClassNotRegistered));
            graph.reset();
            return kClassNotRegistered;
        }
        if (IsWindowsVistaOrLater()) {
            // On Vista or later either decoder name is enough.
            if (!HasMediaDecoder("mp3float") && !HasMediaDecoder("mp3")) {
                ReportError(source, 10,
                            L"Could not initialize the DMO MP3 Decoder for %s.\nError code: 0x%X",
                            local, uint32_t(kClassNotRegistered));
                graph.reset();
                return kClassNotRegistered;
            }
        } else if (!HasMediaDecoder("mp3")) {
            ReportError(source, 10,
                        L"Could not create the MPEG Layer-3 Decoder for %s.\nError code: 0x%X",
                        local, uint32_t(kClassNotRegistered));
            graph.reset();
            return kClassNotRegistered;
        }
    }
    MediaGraph::Options options;
    options.video = false; // a picture stream is connected to nothing and never shown
    const HRESULT hr = graph->Open(local, options);
    if (FAILED(hr)) {
        if (mp3 && report)
            ReportError(source, 3, L"Did not render output pin.\nErrStr: %s.\nErr Code = 0x%x",
                        FromUtf8(graph->LastErrorText()), uint32_t(hr));
        else if (report)
            ReportError(source, 3, L"Unable to render the audio file %s.\n%s\nError code: 0x%X",
                        local, FromUtf8(graph->LastErrorText()), uint32_t(hr));
        m_failureReported = true;
        graph.reset();
    }
    return hr;
}

HRESULT CAudioSubgraph::AllocateGraph(CRenderEngine *engine)
{
    std::unique_ptr<MediaGraph> graph;
    const HRESULT hr = CreateAudioFilterGraph(nullptr, graph);
    if (FAILED(hr) || !graph)
        return FAILED(hr) ? hr : E_FAIL;
    // Non-seekable sources keep both positions at 0, which turns off the end checks in Render. For
    // seekable ones an out-time of 0, or one past the stream's stop, is ignored.
    m_canSeek = graph->CanSeek();
    if (!m_canSeek) {
        m_startPosition = m_endPosition = 0;
    } else {
        m_startPosition = int64_t(m_inTime) * kMediaUnitsPerMs;
        m_endPosition = graph->GetStopPosition();
        const int64_t out = int64_t(m_outTime) * kMediaUnitsPerMs;
        if (m_outTime > 0 && out < m_endPosition)
            m_endPosition = out;
    }
    m_graph = std::move(graph);
    // Render compares elapsed time with the end position times this counter to count looped
    // passes.
    ++m_counter;
    ResetVolumeVertex();
    m_self = this;
    // The capture filter is attached only while the engine captures sound.
    if (engine && (engine->GetState() & RENDER_STATE_AUDIO_CAPTURE))
        InsertAudioCapture();
    return S_OK;
}

void CAudioSubgraph::ReleaseGraph()
{
    // m_graph is cleared before Stop and Abort, and the graph is freed on return.
    std::unique_ptr<MediaGraph> graph = std::move(m_graph);
    if (!graph)
        return;
    graph->Stop();
    graph->Abort();
}

HRESULT CAudioSubgraph::InsertAudioCapture()
{
    // Without the default sound device in the graph there is nothing to replace: S_OK is returned
    // and no filter is attached.
    if (!m_graph || !m_graph->FindFilterByName(L"Default DirectSound Device"))
        return S_OK;
    // The node's absolute start in ms becomes the filter's time offset, and with it the first byte
    // position on the engine's timeline.
    const int64_t offset = GetStart(TIME_ABSOLUTE_MS, TIME_ABSOLUTE_MS);
    const bool loop = (m_settings & SETTING_LOOP) != 0;
    const std::wstring local = LocalPath();
    // Paths containing ".mp3" (case-sensitive) first try the filter that decodes the file itself;
    // if it fails to start, the generic filter is used.
    if (local.find(L".mp3") != std::wstring::npos) {
        auto mp3 = std::make_unique<CMP3AudioFilter>();
        mp3->SetEngine(m_engine);
        mp3->SetLoop(loop);
        mp3->SetTimeOffset(offset);
        if (SUCCEEDED(mp3->StartMP3Convert(local))) {
            // It decodes the file itself: the graph's own sound goes nowhere.
            m_graph->DisconnectAudio();
            m_captureFilter = std::move(mp3);
            return S_OK;
        }
    }
    auto filter = std::make_unique<CAudioFilter>();
    filter->SetEngine(m_engine);
    filter->SetLoop(loop);
    filter->SetTimeOffset(offset);
    filter->SetSourceGraph(m_graph.get());
    const HRESULT hr = m_graph->ConnectAudioSink(filter.get(), filter->GetFilterName());
    // On failure the unconnected filter is freed on return and the graph's sound left
    // disconnected.
    if (FAILED(hr)) {
        m_graph->DisconnectAudio();
        ReportError("CAudioSubgraph::InsertAudioCapture", 3, L"Unable to render the audio file %s.",
                    local);
        return hr;
    }
    m_captureFilter = std::move(filter);
    return S_OK;
}

HRESULT CAudioSubgraph::GetFileDuration(std::wstring_view path)
{
    const std::wstring fileName(path);
    if (fileName.empty())
        return E_FAIL;
    // A graph built for another file is released, source control first, so the duration comes from
    // the file asked for.
    if (m_graph && !EqualsNoCase(LocalPath(), fileName)) {
        if (m_captureFilter)
            m_captureFilter->ReleaseSourceControl();
        ReleaseGraph();
        m_captureFilter.reset();
    }
    if (m_graph) {
        m_sourceDuration = int(m_graph->GetDuration() / kMediaUnitsPerMs);
        return S_OK;
    }
    std::unique_ptr<MediaGraph> temporary;
    // A temporary graph is built only to read the duration. If it cannot be built,
    // m_sourceDuration keeps its old value and S_OK is still returned.
    if (SUCCEEDED(CreateAudioFilterGraph(&fileName, temporary)) && temporary) {
        m_sourceDuration = int(temporary->GetDuration() / kMediaUnitsPerMs);
        temporary->Abort();
    }
    return S_OK;
}

// ---- life cycle ------------------------------------------------------------------------------

HRESULT CAudioSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    // Refused when the engine is in audio-only capture without sound capture.
    if (engine && (engine->GetState() & RENDER_STATE_AUDIO_ONLY_CAPTURE) &&
        !(engine->GetState() & RENDER_STATE_AUDIO_CAPTURE))
        return E_FAIL;
    const HRESULT hr = CSubgraph::Initialize(engine, device);
    m_vertexCount = 1;
    // A missing file never sets READY, so Render never reaches StartGraph.
    if (!FileExists(LocalPath()))
        return VFW_E_NOT_FOUND;
    SetState(RENDER_STATE_READY);
    // Preview builds the graph now; other modes wait for the first active Render.
    if (engine && (engine->GetEngineMode() & RENDER_MODE_PREVIEW))
        AllocateGraph(engine);
    return hr;
}

void CAudioSubgraph::StartGraph()
{
    m_graph->SetPositions(&m_startPosition, nullptr);
    m_graph->SetVolume(AppliedVolume());
    // While sound is captured the graph stays paused and the capture filter's pulls run it as its
    // ring drains; the node still counts as playing.
    if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_CAPTURE)) {
        m_graph->Pause();
        SetState(RENDER_STATE_PLAYING);
    } else if (m_engine && m_engine->IsState(RENDER_STATE_PLAYING)) {
        m_graph->Run();
        SetState(RENDER_STATE_PLAYING);
    } else {
        // Started while the engine does not play: it waits paused for the engine's resume.
        m_graph->Pause();
        SetState(RENDER_STATE_PAUSED);
    }
    SetRate(m_playRate);
}

HRESULT CAudioSubgraph::Render(int t, int W, int H)
{
    // Leaving the active span stops a playing or paused node.
    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    if (!m_graph)
        AllocateGraph(m_engine);
    const int start = RelativeStart();
    m_volumeVertex.diffuse = 0xffffffffu;
    // Effects act on a white vertex, and its alpha maps to hundredths of a decibel: 255 gives 0,
    // 128 gives floor(3011.76) − 6000 = −2989, and 0 gives −6000.
    ApplyEffects(this, nullptr, nullptr, 0, &m_volumeVertex, 1, t - start, W, H);
    const int alpha = int(m_volumeVertex.diffuse >> 24);
    const int volume = int(std::floor(6000.0 * alpha / 255.0)) - 6000;
    // Volume is pushed only on change; the graph gets the muted value, the capture filter the raw
    // one.
    if (volume != m_volume) {
        m_volume = volume;
        if (m_graph)
            m_graph->SetVolume(AppliedVolume());
        if (m_captureFilter)
            m_captureFilter->SetVolume(volume);
    }
    if (!m_graph)
        return S_OK;
    if (IsState(RENDER_STATE_READY))
        StartGraph();
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;
    const int64_t elapsed = int64_t(t - start) * kMediaUnitsPerMs;
    const bool loop = (m_settings & SETTING_LOOP) != 0;
    if (m_captureFilter) {
        // Pulls with the node's elapsed ms while looping or before the end position. m_counter
        // rises once each time the elapsed time passes another end-length.
        if (loop || elapsed < m_endPosition)
            m_captureFilter->PullAudio(int64_t(t - start));
        if (loop && m_endPosition > 0 && elapsed > m_endPosition * m_counter)
            ++m_counter;
        return S_OK;
    }
    // Without a capture filter the graph's position is watched. Within kEndSlack of the end it
    // pauses, or when looping seeks back to the start and runs again; under capture it stays
    // paused instead.
    if (m_endPosition > 0 && m_graph->GetCurrentPosition() + kEndSlack >= m_endPosition) {
        if (!loop) {
            if (!IsState(RENDER_STATE_PAUSED)) {
                m_graph->Pause();
                SetState(RENDER_STATE_PAUSED);
            }
        } else {
            m_graph->SetPositions(&m_startPosition, nullptr);
            if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_CAPTURE)) {
                m_graph->Pause();
            } else if (m_engine && m_engine->IsState(RENDER_STATE_PLAYING)) {
                m_graph->Run();
                ++m_counter;
            }
        }
    }
    return S_OK;
}

int CAudioSubgraph::TogglePause()
{
    if (IsState(RENDER_STATE_PLAYING)) {
        SetState(RENDER_STATE_PAUSED);
        if (m_graph)
            m_graph->Pause();
    } else if (IsState(RENDER_STATE_PAUSED)) {
        if (m_graph) {
            // Under sound capture, resuming leaves the graph paused for the filter to drive.
            if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_CAPTURE))
                m_graph->Pause();
            else
                m_graph->Run();
        }
        SetState(RENDER_STATE_PLAYING);
    }
    return m_state;
}

HRESULT CAudioSubgraph::Rewind()
{
    const HRESULT hr = CSubgraph::Rewind();
    ResetVolumeVertex();
    if (m_graph) {
        // Stopped, then rewound to the start position and given the current volume.
        m_graph->Stop();
        m_graph->SetPositions(&m_startPosition, nullptr);
        m_graph->SetVolume(AppliedVolume());
    }
    return hr;
}

int CAudioSubgraph::Seek(int t)
{
    // Only a seekable, playing or paused graph moves. The target is the node-relative time in
    // media units, passed through ClipPosition with the start and end positions;
    // RENDER_RESULT_BUSY reports a seek made.
    if (!m_graph || !m_canSeek || !IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return 0;
    int64_t position = ClipPosition(int64_t(t - RelativeStart()) * kMediaUnitsPerMs,
                                    m_startPosition, m_endPosition);
    m_graph->SetPositions(&position, nullptr);
    return RENDER_RESULT_BUSY;
}

int CAudioSubgraph::Stop()
{
    // A seekable graph gives the node its state, with MEDIA_STATE_STOPPED mapped to 0. With no
    // graph the base stops the node, and a non-seekable graph is left untouched.
    if (m_graph && m_canSeek && !IsState(0)) {
        m_graph->Stop();
        const int state = m_graph->GetState();
        SetState(state == MEDIA_STATE_STOPPED ? 0 : state);
    } else if (!m_graph) {
        CSubgraph::Stop();
    }
    return m_state;
}

HRESULT CAudioSubgraph::Uninitialize(int reason)
{
    // reason replaces every bit of m_state outside 0xf00 before the filter and graph are released.
    m_state = reason | (m_state & 0xf00);
    if (m_captureFilter)
        m_captureFilter->ReleaseSourceControl();
    ReleaseGraph();
    m_captureFilter.reset();
    return CSubgraph::Uninitialize(reason);
}

bool CAudioSubgraph::SetAttribute(XmlAttribute *attribute)
{
    if (!attribute)
        return false;
    switch (unsigned(attribute->GetTokenId())) {
    case tok::inTime:
        m_inTime = attribute->GetTimeValue();
        return true;
    case tok::outTime:
        m_outTime = attribute->GetTimeValue();
        return true;
    case tok::trackType:
        m_trackType = attribute->GetFormatValue(TrackTypeTokens);
        return true;
    case tok::playRate:
        m_playRate = attribute->GetFloatValue();
        return true;
    // Other tokens go to the base.
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

} // namespace zenolo
