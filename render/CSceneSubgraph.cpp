/*
 * Runs a scene node. Render folds looping time and stops an inactive scene, prefetching its
 * pictures shortly before it starts. It then moves the scene from ready to playing and renders the
 * placeholder and the children. The children's time base is t + inTime - start, used alike by
 * Render, Seek and Step. ApplyEffects converts back by subtracting inTime before handing effects
 * to the parent and to the scene's own list. Initialize marks the scene ready, and Uninitialize
 * drops the placeholder before the base releases the children.
 */
#include "render/CSceneSubgraph.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "render/CEffect.h"
#include "render/CFadeEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CRenderEngine.h"
#include "render/RenderClasses.h"

namespace zenolo {

CSceneSubgraph::CSceneSubgraph()
{
    // Scenes sort in front of the media nodes that keep the default depth.
    centerZ = 0.0f;
}

CSceneSubgraph::CSceneSubgraph(const CSceneSubgraph &source)
    : CSubgraphClass(source)
    , m_inTime(source.m_inTime)
    , m_outTime(source.m_outTime)
{}

CSceneSubgraph::~CSceneSubgraph() = default;

bool CSceneSubgraph::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::inTime:
        m_inTime = attribute->GetTimeValue();
        return true;
    case tok::outTime:
        m_outTime = attribute->GetTimeValue();
        return true;
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

HRESULT CSceneSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    HRESULT hr = CSubgraph::Initialize(engine, device);
    m_self = this;
    SetState(RENDER_STATE_READY);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CSceneSubgraph::Uninitialize(int reason)
{
    m_self = nullptr;
    // The reason replaces the low state bits, while bits in the 0xf00 group survive, as SetState
    // also keeps the two groups apart.
    m_state = reason | (m_state & 0xf00);
    if (m_placeholder) {
        m_placeholder->Uninitialize(UNINIT_DETACH);
        m_placeholder.reset();
    }
    return CSubgraph::Uninitialize(reason);
}

int CSceneSubgraph::LoopTime(int t, int start, int end)
{
    if (end <= start || t <= end)
        return t;
    // The span is 64-bit so end - start and t - start cannot overflow int. Example: start 1000,
    // end 5000: t 5001 gives 1001, t 9000 gives 5000, and t 9001 gives 1001 again.
    const int64_t span = int64_t(end) - start;
    return int((int64_t(t) - start - 1) % span + start + 1);
}

std::shared_ptr<GfxTexture> CSceneSubgraph::ApplyEffects(CSubgraph *node,
                                                         std::shared_ptr<GfxTexture> texture,
                                                         GfxMatrix *transforms, int transformCount,
                                                         GfxVertex *vertices, int vertexCount,
                                                         int time, int width, int height)
{
    if (!m_engine)
        return texture;
    // Back from the children's time base to the scene's own.
    const int own = time - m_inTime;
    // The parent receives its own time: the scene's time plus where the scene starts within the
    // parent.
    if (m_parent)
        texture = m_parent->ApplyEffects(node, std::move(texture), transforms, transformCount,
                                         vertices, vertexCount, own + RelativeStart(), width,
                                         height);
    // Only effects with order key -0.1 or below run here. They run in list order, which AddEffect
    // keeps by ascending key, and after all of the ancestors' effects.
    for (const auto &effect : m_effects) {
        if (effect->GetOrderKey() <= -0.1f && effect->IsActive(own))
            texture = effect->Apply(std::move(texture), transforms, transformCount, vertices,
                                    vertexCount, own, width, height);
    }
    return texture;
}

HRESULT CSceneSubgraph::Render(int t, int width, int height)
{
    const int start = GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    const int end = GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    if ((m_settings & SETTING_LOOP) && t > end)
        t = LoopTime(t, start, end);

    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING))
            Stop();
        // Shortly before the scene starts its pictures are decoded on other threads: the frame
        // that starts it would otherwise decode every one of them in turn and come late.
        if (t < start && start - t <= kPrefetchLeadMs && !m_prefetched) {
            // Example: start 10000, t 9000: 1000 ms remain, within 1500, so pictures are
            // prefetched with 500. The flag stops this from repeating on later frames.
            m_prefetched = true;
            for (CSubgraph *child : m_children)
                CImageSubgraph::PrefetchPictures(child, kPrefetchLeadMs - (start - t));
        }
        return S_OK;
    }
    // Reset once the scene is shown, so a scene reached again by looping or seeking back
    // prefetches again.
    m_prefetched = false;

    // Built once, on the first active frame, and not during audio-only capture. It copies the
    // scene's place, size and justification.
    if ((m_settings & SETTING_PLACEHOLDER) && !m_placeholder && m_engine &&
        !m_engine->IsState(RENDER_STATE_AUDIO_ONLY_CAPTURE)) {
        auto placeholder = std::make_unique<CImageSubgraph>();
        placeholder->SetSource(Format(L"%s\\Images\\White.jpg", GetMediaServerFolder()));
        placeholder->centerX = centerX;
        placeholder->centerY = centerY;
        placeholder->centerZ = centerZ;
        placeholder->width = this->width;
        placeholder->height = this->height;
        placeholder->depth = this->depth;
        placeholder->SetJustify(m_justify);
        placeholder->Initialize(m_engine, m_device);
        auto fade = std::make_unique<CFadeEffect>();
        fade->alphaStart = fade->alphaEnd = 51; // 20 percent
        // Added after Initialize, so AddEffect initializes the fade itself when the placeholder
        // has a device and is not flagged not ready.
        placeholder->AddEffect(std::move(fade));
        m_placeholder = std::move(placeholder);
    }

    // A scene entering its window starts playing. It pauses at once if the engine is paused, so
    // that it matches the engine's state.
    if (IsState(RENDER_STATE_READY)) {
        SetState(RENDER_STATE_PLAYING);
        if (m_engine && m_engine->IsState(RENDER_STATE_PAUSED))
            TogglePause();
    }
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;

    // Drawn before the children, so it lies under them.
    if (m_placeholder)
        m_placeholder->Render(t, width, height);

    // Example: start 5000, inTime 2000: at t 5000 the children see 2000, and at t 6500 they see
    // 3500.
    const int local = t + m_inTime - start;
    // A copy is walked, so changes to m_children during the loop don't alter which children are
    // visited.
    for (CSubgraph *child : std::vector<CSubgraph *>(m_children)) {
        child->Render(local, width, height);
        // A child whose low state byte is clear has stopped. Its resources are released, but
        // UNINIT_RESOURCES keeps its engine and device.
        if (child->IsState(0))
            child->Uninitialize(UNINIT_RESOURCES);
    }
    return S_OK;
}

int CSceneSubgraph::Seek(int t)
{
    // Unlike the base Seek, children get the same time base as in Render. The result is 0 when the
    // scene is not running or t is before its start.
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return 0;
    const int start = GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    if (t < start)
        return 0;
    int result = 0;
    for (CSubgraph *child : m_children)
        result |= child->Seek(t + m_inTime - start);
    return result;
}

int CSceneSubgraph::Step(int t, int frames)
{
    // Unlike the base Step, a paused scene steps its children too.
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return 0;
    const int start = GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    if (t < start)
        return 0;
    int result = 0;
    for (CSubgraph *child : m_children)
        result |= child->Step(t + m_inTime - start, frames);
    return result;
}

} // namespace zenolo
