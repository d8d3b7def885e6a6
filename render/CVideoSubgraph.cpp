/*
 * Plays a video clip as a textured quad in the render tree. SetVideoParameters probes the clip for
 * frame rate, size, length and stream kind, and AllocateGraph uses those results to check decoders
 * and build a MediaGraph that feeds the engine's presenter. The graph is built at Initialize in
 * preview mode, otherwise on the first active Render. Each Render then draws the quad with its
 * effects, derives the volume from the quad's alpha, starts the graph, and loops or holds at the
 * end position. Every state change is followed by SyncPresenting, which mirrors it into
 * m_presenting for the graph's threads. Uninitialize stops presenting and releases the graph
 * before freeing the texture under the node lock.
 */
#include "render/CVideoSubgraph.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaProbe.h"
#include "render/CAudioFilter.h"
#include "render/CCustomWizard.h"
#include "render/CRenderEngine.h"

#include <cmath>

namespace zenolo {

namespace {

constexpr HRESULT kClassNotRegistered = HRESULT(0x80040154u);
// AllocateGraph treats this like VFW_S_PARTIAL_RENDER: the graph is kept and a warning shown.
constexpr HRESULT kPartialRenderOther = HRESULT(0x00040242u);
// AllocateGraph treats this like VFW_E_CANNOT_RENDER: the graph is dropped.
constexpr HRESULT kCannotRenderOther = HRESULT(0x80040241u);

// A case-sensitive substring search; the clip's kind is picked by an extension appearing anywhere
// in the path.
bool Contains(const std::wstring &text, const wchar_t *part)
{
    return text.find(part) != std::wstring::npos;
}

} // namespace

CVideoSubgraph::CVideoSubgraph()
{
    // A new node loops its clip at the end unless its settings clear SETTING_LOOP.
    m_settings |= SETTING_LOOP;
}

// Copies only the authored values; graph, buffers, textures, stream kind, play range and volume
// start at their defaults.
CVideoSubgraph::CVideoSubgraph(const CVideoSubgraph &source)
    : CSubgraphClass(source)
    , m_trackType(source.m_trackType)
    , m_playRate(source.m_playRate)
    , m_inTime(source.m_inTime)
    , m_outTime(source.m_outTime)
    , m_frameRate(source.m_frameRate)
{}

CVideoSubgraph::~CVideoSubgraph()
{
    // The graph is stopped and destroyed before the capture filter it was connected to.
    ReleaseGraph();
    m_captureFilter.reset();
}

std::shared_ptr<GfxTexture> CVideoSubgraph::GetTexture()
{
    // The presenter reaches the texture under this same lock from the graph's threads; the caller
    // receives its own reference.
    std::scoped_lock lock(m_nodeLock);
    return m_videoTexture;
}

std::wstring CVideoSubgraph::LocalPath() const
{
    std::wstring local;
    // Falls back to the source as written when the fetch fails or yields an empty path.
    if (FetchVideoFile(m_source, local) && !local.empty())
        return local;
    return m_source;
}

void CVideoSubgraph::SyncPresenting()
{
    // Atomic, so the graph's threads can read it without the node lock.
    m_presenting = IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED);
}

// ---- probing ---------------------------------------------------------------------------------

void CVideoSubgraph::VideoWarning(const std::string &text)
{
    // The decoder's own lines ("[mpeg @ 0x...] ...") mean nothing to the person and come by the
    // dozen for one damaged clip: they go to the session log; the node reports the clip once.
    std::string message = text.size() > 2047 ? text.substr(0, 2047) : text;
    LogInformation("CVideoSubgraph::VideoWarning", FromUtf8(message));
}

HRESULT CVideoSubgraph::SetVideoParameters(std::wstring_view path)
{
    const std::wstring file(path);
    SetVideoParameters(&file);
    // Judged only by the length left in m_sourceDuration after the probe.
    return m_sourceDuration > 0 ? S_OK : E_FAIL;
}

void CVideoSubgraph::SetVideoParameters(const std::wstring *path)
{
    const std::wstring local = path ? *path : LocalPath();
    // Recorded even when the probe fails, so AllocateGraph does not probe the same path on every
    // frame.
    m_probedPath = local;
    if (Contains(local, L".wmv") || Contains(local, L".avi")) {
        const int64_t duration = ProbeDuration(local);
        // The result is in 100 ns units, like the graph's positions: 50,000,000 becomes 5000 ms.
        // Frame rate, size and stream kind stay as they were.
        if (duration >= 0)
            m_sourceDuration = int(duration / 10000);
        return;
    }
    const VideoProbe probe = ProbeVideo(local, &CVideoSubgraph::VideoWarning);
    if (!probe.opened) {
        // An unreadable .mp4 or .mov is still marked kind 2, so AllocateGraph checks the "mov"
        // demuxer and h264 decoder for it.
        if (Contains(local, L".mp4") || Contains(local, L".mov"))
            m_streamKind = 2;
        return;
    }
    // An exact float comparison; any difference is reported.
    if (probe.frameRate != probe.actualFrameRate)
        ReportError("CVideoSubgraph::SetVideoParameters", 3,
                    L"The frame rate: %f, does not match the actual frame rate: %f\nThe video will "
                    L"render fast!",
                    probe.frameRate, probe.actualFrameRate);
    // Hundredths of a frame per second, truncated: 25.0 fps gives 2500.
    m_frameRate = int(probe.frameRate * 100);
    // A clip without pictures has no length (rather than a negative one).
    if (m_frameRate != 0 && probe.frames > 0)
        m_sourceDuration = int((double(probe.frames) * 1000 - 1000) / probe.frameRate);
    else
        m_sourceDuration = 0;
    SetSourceSize(probe.width, probe.height);
    // Checked in this order: container 2, h264 3, mpeg2 1, otherwise 0. Kind 2 also keeps the
    // probed length from capping the end position.
    m_streamKind = probe.mp4Container ? 2 : probe.h264 ? 3 : probe.mpeg2 ? 1 : 0;
}

// ---- the graph -------------------------------------------------------------------------------

HRESULT CVideoSubgraph::AllocateGraph(CRenderEngine *engine, GfxDevice *device)
{
    if (!engine)
        return E_POINTER;
    CCustomWizard *presenter = engine->GetPresenter();
    if (!presenter)
        return E_FAIL;
    // The presenter receives the device before the graph opens and begins sending it pictures.
    presenter->SetDevice(device);
    const std::wstring local = LocalPath();
    // Only these extensions have their demuxer and decoders checked; any other file goes straight
    // to Open.
    const bool kitPath = Contains(local, L".mpg") || Contains(local, L".mpeg") ||
                         Contains(local, L".m1v") || Contains(local, L".m2v") ||
                         Contains(local, L".mp4");
    if (kitPath) {
        // A clip the probe could not read is not probed again on every frame.
        if (m_sourceDuration == 0 && m_probedPath != local)
            SetVideoParameters(nullptr);
        // Kinds 2 and 3 need the "mov" demuxer and the h264 decoder; kinds 0 and 1 need the mpeg
        // demuxer and both mpeg decoders.
        if (m_streamKind == 2 || m_streamKind == 3) {
            if (!HasMediaDemuxer("mov")) {
                ReportError("CVideoSubgraph::AllocateGraph", 10,
                            L"Was unable to create the Main Concept Demuxer for %s.\nError code: 0x%X",
                            m_source, uint32_t(kClassNotRegistered));
                return kClassNotRegistered;
            }
            if (!HasMediaDecoder("h264")) {
                ReportError("CVideoSubgraph::AllocateGraph", 10,
                            L"Was unable to create the Main Concept H.264 Decoder for %s.\nError "
                            L"code: 0x%X",
                            m_source, uint32_t(kClassNotRegistered));
                return kClassNotRegistered;
            }
        } else {
            if (!HasMediaDemuxer("mpeg")) {
                ReportError("CVideoSubgraph::AllocateGraph", 10,
                            L"Was unable to create the Main Concept Demuxer for %s.\nError code: 0x%X",
                            m_source, uint32_t(kClassNotRegistered));
                return kClassNotRegistered;
            }
            if (!HasMediaDecoder("mpeg1video") || !HasMediaDecoder("mpeg2video")) {
                ReportError("CVideoSubgraph::AllocateGraph", 10,
                            L"Was unable to create the Main Concept Decoder for %s.\nError code: 0x%X",
                            m_source, uint32_t(kClassNotRegistered));
                return kClassNotRegistered;
            }
        }
    }
    auto graph = std::make_unique<MediaGraph>();
    MediaGraph::Options options;
    options.videoSink = presenter;
    // The node pointer travels with the graph so the presenter can find the node that owns the
    // pictures.
    options.user = this;
    const HRESULT hr = graph->Open(local, options);
    // A graph that cannot be built is tried again on every Render; it is reported once.
    const bool report = !m_graphFailureReported;
    switch (uint32_t(hr)) {
    case uint32_t(S_OK):
        break;
    // These codes keep the graph, and their warnings are not gated by the flag. A kept graph is
    // not opened again, because Render only allocates when m_graph is empty.
    case uint32_t(VFW_S_PARTIAL_RENDER):
    case uint32_t(kPartialRenderOther):
    case uint32_t(VFW_S_VIDEO_NOT_RENDERED):
        ReportError("CVideoSubgraph::AllocateGraph", 3,
                    L"There is a minor problem rendering %s.\nThe file will still be rendered but "
                    L"it may have problems.\nError code: 0x%X",
                    local, uint32_t(hr));
        break;
    case uint32_t(VFW_S_AUDIO_NOT_RENDERED):
        ReportError("CVideoSubgraph::AllocateGraph", 3,
                    L"Unable to play the audio for the video file:\n %s.", local);
        break;
    case uint32_t(E_POINTER):
    case uint32_t(E_ABORT):
    case uint32_t(E_FAIL):
    case uint32_t(E_OUTOFMEMORY):
    case uint32_t(E_INVALIDARG):
        // Only the first failure is shown. The unused graph is destroyed by its unique_ptr on
        // return.
        if (report)
            ReportError("CVideoSubgraph::AllocateGraph", 3,
                        L"Unable to render the video file %s.\nBecause of a major error.\nError "
                        L"code: 0x%X",
                        local, uint32_t(hr));
        m_graphFailureReported = true;
        return hr;
    case uint32_t(VFW_E_CANNOT_CONNECT):
    case uint32_t(VFW_E_CANNOT_RENDER):
    case uint32_t(kCannotRenderOther):
        if (report)
            ReportError("CVideoSubgraph::AllocateGraph", 3,
                        L"Unable to render the video file %s.\nBecause a filter could not be "
                        L"created.\nError code: 0x%X",
                        local, uint32_t(hr));
        m_graphFailureReported = true;
        return hr;
    // Any other code, whether success or failure, counts as an unsupported format and drops the
    // graph.
    default:
        if (report)
            ReportError("CVideoSubgraph::AllocateGraph", 3,
                        L"Unable to render the video file %s.\nBecause the file type or format is "
                        L"not supported.\nError code: 0x%X",
                        local, uint32_t(hr));
        m_graphFailureReported = true;
        return hr;
    }
    // The play range in 100 ns.
    if (!graph->CanSeek()) {
        // With a zero range, Render's end check never fires, so the clip neither loops nor holds.
        m_startPosition = m_endPosition = 0;
    } else {
        // m_inTime is taken in milliseconds here.
        m_startPosition = int64_t(m_inTime) * kMediaUnitsPerMs;
        m_endPosition = graph->GetDuration();
        const int64_t source = int64_t(m_sourceDuration) * kMediaUnitsPerMs;
        // The end is the least of the graph's duration, the probed length (except kind 2) and a
        // positive out time. For example, 100,000,000, 99,600,000 and 50,000,000 give 50,000,000.
        if (m_streamKind != 2 && source > 0 && source < m_endPosition)
            m_endPosition = source;
        const int64_t out = int64_t(m_outTime) * kMediaUnitsPerMs;
        if (m_outTime > 0 && out < m_endPosition)
            m_endPosition = out;
    }
    m_graph = std::move(graph);
    m_self = this;
    // The capture's result is ignored, so the graph is kept even when rewiring the sound fails.
    if (engine->GetState() & RENDER_STATE_AUDIO_CAPTURE)
        InsertAudioCapture();
    return S_OK;
}

void CVideoSubgraph::ReleaseGraph()
{
    // No node lock here: the presenter may be waiting for it inside the graph's thread.
    std::unique_ptr<MediaGraph> graph = std::move(m_graph);
    if (!graph)
        return;
    // m_graph is already empty here, so the node sees no graph while this one stops and aborts.
    graph->Stop();
    graph->Abort();
}

HRESULT CVideoSubgraph::InsertAudioCapture()
{
    // Without that named renderer there is no sound to reroute, and the graph is left as built.
    if (!m_graph || !m_graph->FindFilterByName(L"Default DirectSound Device"))
        return S_OK;
    auto filter = std::make_unique<CVideoAudioFilter>();
    filter->SetEngine(m_engine);
    // The node's absolute start, so captured sound lands at the node's place in the timeline.
    filter->SetTimeOffset(GetStart(TIME_ABSOLUTE_MS, TIME_ABSOLUTE_MS));
    filter->SetMute((m_settings & SETTING_MUTE_AUDIO) != 0);
    const HRESULT hr = m_graph->ConnectAudioSink(filter.get(), filter->GetFilterName());
    if (FAILED(hr)) {
        // The device's input was given up for the capture; without it the sound goes nowhere.
        m_graph->DisconnectAudio();
        ReportError("CVideoSubgraph::InsertAudioCapture", 3,
                    L"Unable to play the audio for the video file:\n %s.", LocalPath());
        return hr;
    }
    // Kept only after a successful connection; on failure the filter is destroyed on return.
    m_captureFilter = std::move(filter);
    return S_OK;
}

HRESULT CVideoSubgraph::AllocateVertexBuffer(GfxDevice *device)
{
    if (!device)
        return E_POINTER;
    // One quad: four vertices, drawn by Draw as a two-triangle strip.
    m_vertexCount = 4;
    HRESULT hr = device->CreateVertexBuffer(4, &m_vertexBuffer);
    if (FAILED(hr) || !m_vertexBuffer) {
        ReportError("CVideoSubgraph::AllocateVertexBuffer", 3,
                    L"Unable to create vertex buffer for %s.", m_source);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (NeedsSmoothEdge()) {
        // Twelve vertices, drawn as a ten-triangle strip. If this fails, the quad buffer is kept.
        hr = device->CreateVertexBuffer(12, &m_edgeBuffer);
        if (FAILED(hr) || !m_edgeBuffer) {
            ReportError("CVideoSubgraph::AllocateVertexBuffer", 3,
                        L"Unable to create vertex buffer for %s.", m_source);
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    return S_OK;
}

void CVideoSubgraph::AllocateSurfaces(int count)
{
    // Empty slots, none for a negative count.
    m_surfaces.assign(size_t(std::max(count, 0)), nullptr);
    m_surfaceCount = count;
}

void CVideoSubgraph::FreeSurfaces()
{
    m_surfaces.clear();
}

int CVideoSubgraph::WaitForEvent(long code)
{
    MediaGraph *graph = m_graph.get();
    if (!graph)
        return RENDER_RESULT_BUSY;
    // At most five waits of kEventWaitMs each. A timed-out look only uses up a try, and other
    // events are read and ignored.
    for (int tries = 0; tries < 5; ++tries) {
        long event = 0;
        if (!graph->GetEvent(&event, kEventWaitMs))
            continue;
        if (event == EC_COMPLETE || event == code)
            return 0;
        if (event == EC_USERABORT || event == EC_ERRORABORT)
            return RENDER_RESULT_BUSY;
    }
    return RENDER_RESULT_BUSY;
}

// ---- life cycle ------------------------------------------------------------------------------

HRESULT CVideoSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    // The base's result is returned; a missing file returns before the node becomes READY.
    const HRESULT hr = CSubgraph::Initialize(engine, device);
    if (!FileExists(LocalPath()))
        return VFW_E_NOT_FOUND;
    SetState(RENDER_STATE_READY);
    // Outside preview, both are built on the first active Render. Failures here are ignored, and
    // Render retries the graph while it is missing.
    if (engine && (engine->GetEngineMode() & RENDER_MODE_PREVIEW)) {
        AllocateGraph(engine, device);
        AllocateVertexBuffer(device);
    }
    return hr;
}

void CVideoSubgraph::StartGraph()
{
    m_ratePending = false;
    // Every start seeks to the in point.
    m_graph->SetPositions(&m_startPosition, nullptr);
    m_graph->SetVolume((m_settings & SETTING_MUTE_AUDIO) ? kVolumeSilent : m_volume);
    // A node that starts while the engine does not play shows its first picture and waits
    // paused, so the engine's next resume finds it.
    if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_ONLY_CAPTURE)) {
        // In audio-only capture the graph stays paused while the node counts as playing, as
        // TogglePause and the loop in Render also do.
        m_graph->Pause();
        SetState(RENDER_STATE_PLAYING);
    } else if (m_engine && m_engine->IsState(RENDER_STATE_PLAYING)) {
        m_graph->Run();
        SetState(RENDER_STATE_PLAYING);
    } else {
        m_graph->Pause();
        SetState(RENDER_STATE_PAUSED);
    }
    SyncPresenting();
    // Applied after the start; a rate between -0.5 and 0.5 pauses a playing node again.
    SetRate(m_playRate);
}

HRESULT CVideoSubgraph::Render(int t, int W, int H)
{
    // An inactive node stops its graph but keeps it allocated for later.
    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    // Allocation is retried on each frame until it succeeds.
    if (!m_graph) {
        AllocateGraph(m_engine, m_device);
        if (!m_vertexBuffer)
            AllocateVertexBuffer(m_device);
    }
    if (!m_vertexBuffer)
        return S_OK; // nothing to draw with
    const int start = RelativeStart();
    std::shared_ptr<GfxTexture> drawn;
    uint32_t a0, a3;
    {
        // Transforms, vertices and effects are computed straight into the locked buffer. The
        // effects get time relative to the node's start.
        GfxVertex *quad = m_vertexBuffer->Lock();
        SetTransforms(m_transforms, 3, t, W, H);
        BuildVertices(quad, 4, t, W, H);
        drawn = ApplyEffects(this, GetTexture(), m_transforms, 3, quad, 4, t - start, W, H);
        // The alphas of the first and last corners are read before unlocking; they drive the
        // volume and the skip below.
        a0 = quad[0].diffuse >> 24;
        a3 = quad[3].diffuse >> 24;
        m_vertexBuffer->Unlock();
    }
    // Corner 0's alpha sets the volume: 255 gives 0, 0 gives -6000, and 128 gives floor(3011.76) -
    // 6000 = -2989.
    const int volume = int(std::floor(6000.0 * double(a0) / 255.0)) - 6000;
    // A muted node keeps its last volume; an unchanged one causes no calls.
    if (volume != m_volume && !(m_settings & SETTING_MUTE_AUDIO)) {
        m_volume = volume;
        if (m_graph)
            m_graph->SetVolume(volume);
        if (m_captureFilter)
            m_captureFilter->SetVolume(volume);
    }
    // With both corners transparent nothing is drawn, but the graph keeps its state.
    if (a0 == 0 && a3 == 0)
        return S_OK;
    if (!IsVisible(W, H)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    if (!m_graph)
        return S_OK;
    // The first visible frame starts a READY graph.
    if (IsState(RENDER_STATE_READY))
        StartGraph();
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;
    if (NeedsSmoothEdge() && m_edgeBuffer)
        BuildSmoothEdge(m_edgeBuffer.get(), W, H);
    // Draws the effects' result, not the raw video texture.
    Draw(m_device, drawn);
    if (m_captureFilter && !(m_settings & SETTING_MUTE_AUDIO))
        m_captureFilter->PullAudio(int64_t(t - start));
    // Within kEndSlack of the end counts as the end: with an end of 50,000,000, a position of
    // 49,750,000 gives 50,050,000 and triggers it.
    if (m_endPosition > 0 && m_graph->GetCurrentPosition() + kEndSlack >= m_endPosition) {
        if (m_settings & SETTING_LOOP) {
            // A loop seeks back to the in point. Only an engine that plays runs the graph again
            // and raises m_counter; otherwise the graph keeps its current state.
            m_graph->SetPositions(&m_startPosition, nullptr);
            if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_ONLY_CAPTURE)) {
                m_graph->Pause();
            } else if (m_engine && m_engine->IsState(RENDER_STATE_PLAYING)) {
                m_graph->Run();
                ++m_counter;
            }
        } else if (!IsState(RENDER_STATE_PAUSED)) {
            // Holds the last picture.
            m_graph->Pause();
            SetState(RENDER_STATE_PAUSED);
            SyncPresenting();
        }
    }
    return S_OK;
}

void CVideoSubgraph::Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture)
{
    if (!device)
        return;
    // The three matrices SetTransforms filled in Render.
    device->SetTransform(GfxTransformType::World, m_transforms[0]);
    device->SetTransform(GfxTransformType::View, m_transforms[1]);
    device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
    device->SetTexture(0, texture);
    // Texture times vertex colour, so the vertices' alpha fades the picture.
    device->SetStageOp(GfxStageOp::Modulate);
    if (NeedsSmoothEdge() && m_edgeBuffer) {
        device->SetStreamSource(m_edgeBuffer);
        device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 10);
    } else {
        device->SetStreamSource(m_vertexBuffer);
        device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
    }
    // Unbinding keeps the device from holding the node's buffer and texture afterwards.
    device->SetStreamSource(nullptr);
    device->SetTexture(0, nullptr);
}

void CVideoSubgraph::SetRate(float rate)
{
    // Stored even without a graph, so StartGraph applies it later.
    m_playRate = rate;
    m_ratePending = false;
    if (!m_graph || !m_graph->CanSeek())
        return;
    if (rate >= 0.5f) {
        float r = rate;
        // Steps down by 0.5 until the graph accepts a rate or the next would fall below 0.5. For
        // example, 3.2 tries 3.2, 2.7, 2.2, 1.7, 1.2 and 0.7.
        while (FAILED(m_graph->SetRate(r)) && r - 0.5f >= 0.5f)
            r -= 0.5f;
    } else if (rate <= -0.5f) {
        float r = rate;
        while (FAILED(m_graph->SetRate(r)) && r + 0.5f <= -0.5f)
            r += 0.5f;
    } else {
        // Rates near zero pause a playing node instead of setting a rate, except in audio-only
        // capture.
        if (m_engine && (m_engine->GetState() & RENDER_STATE_AUDIO_ONLY_CAPTURE))
            return;
        if (IsState(RENDER_STATE_PLAYING))
            TogglePause();
    }
    // Read back from the graph, so this holds the rate the graph kept.
    m_playRate = float(m_graph->GetRate());
}

int CVideoSubgraph::TogglePause()
{
    if (IsState(RENDER_STATE_PLAYING)) {
        SetState(RENDER_STATE_PAUSED);
        if (m_graph)
            m_graph->Pause();
    } else if (IsState(RENDER_STATE_PAUSED)) {
        // Without an engine the graph is not resumed, but the node still becomes PLAYING.
        if (m_graph && m_engine) {
            if (m_engine->GetState() & RENDER_STATE_AUDIO_ONLY_CAPTURE)
                m_graph->Pause();
            else
                m_graph->Run();
        }
        SetState(RENDER_STATE_PLAYING);
    }
    SyncPresenting();
    return m_state;
}

int CVideoSubgraph::Seek(int t)
{
    // Only a started, seekable graph can be sought.
    if (!m_graph || !m_graph->CanSeek() || !IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return 0;
    // Converts node-relative milliseconds to graph units and passes them through ClipPosition with
    // the play range.
    int64_t position = ClipPosition(int64_t(t - RelativeStart()) * kMediaUnitsPerMs,
                                    m_startPosition, m_endPosition);
    m_graph->SetPositions(&position, nullptr);
    return RENDER_RESULT_BUSY;
}

int CVideoSubgraph::Step(int, int frames)
{
    // A zero rate or an unstarted node takes no step.
    if (!m_graph || !m_graph->CanStep() || !IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED) ||
        m_playRate == 0.0f)
        return 0;
    // Only forward steps before the end. The result is whatever WaitForEvent reports for the step.
    if (frames > 0 && m_graph->GetCurrentPosition() < m_endPosition &&
        SUCCEEDED(m_graph->Step(frames)))
        return WaitForEvent(EC_STEP_COMPLETE);
    return 0;
}

int CVideoSubgraph::Stop()
{
    if (m_graph && m_graph->CanSeek() && !IsState(0)) {
        // Paused first, then stopped through StopWhenReady. The node's state follows the graph's,
        // with a stopped graph becoming 0.
        m_graph->Pause();
        m_graph->StopWhenReady();
        const int state = m_graph->GetState();
        SetState(state == MEDIA_STATE_STOPPED ? 0 : state);
    } else if (!m_graph) {
        // A node with a graph that cannot seek keeps its state; only a node with no graph falls
        // back to the base's Stop.
        CSubgraph::Stop();
    }
    SyncPresenting();
    return m_state;
}

HRESULT CVideoSubgraph::Rewind()
{
    // The base rewinds first. The graph is then stopped at the in point with its volume restored,
    // ready for StartGraph.
    const HRESULT hr = CSubgraph::Rewind();
    if (m_graph) {
        m_graph->Stop();
        m_graph->SetPositions(&m_startPosition, nullptr);
        m_graph->SetVolume((m_settings & SETTING_MUTE_AUDIO) ? kVolumeSilent : m_volume);
    }
    SyncPresenting();
    return hr;
}

HRESULT CVideoSubgraph::Uninitialize(int reason)
{
    // Keeps the 0xf00 bits of the old state and adds the reason.
    m_state = reason | (m_state & 0xf00);
    m_presenting = false;
    // The filter gives up its source control before the graph goes.
    if (m_captureFilter)
        m_captureFilter->ReleaseSourceControl();
    ReleaseGraph();
    m_captureFilter.reset();
    {
        // The presenter reaches the surfaces and texture under this lock, so they are freed only
        // after the graph has stopped.
        std::scoped_lock lock(m_nodeLock);
        FreeSurfaces();
        m_videoTexture.reset();
    }
    m_vertexBuffer.reset();
    m_edgeBuffer.reset();
    return CSubgraph::Uninitialize(reason);
}

bool CVideoSubgraph::SetAttribute(XmlAttribute *attribute)
{
    if (!attribute)
        return false;
    // The four clip attributes are read here; all others go to the base.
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
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

} // namespace zenolo
