/*
 * Implements the base render node. Times are stored relative to the parent: a non-negative start
 * counts from the parent's start, while a negative start or a non-positive end counts back from
 * the parent's end. GetStart and GetEnd resolve these up the chain to the engine. Initialize links
 * children to their parent and effects to their owner; children stay sorted by descending centerZ
 * and effects by order key. The file also builds the quad and matrices, turns bitmaps into
 * textures, filters texels on the CPU, and keeps a mutex-guarded factory registry keyed by element
 * name.
 */
#include "render/CSubgraph.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportError.h"
#include "framework/imaging/Resample.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "render/CEffect.h"
#include "render/CRenderEngine.h"
#include "render/ReadAttributes.h"

#include <algorithm>
#include <cmath>

namespace zenolo {

namespace {

// The registry and its lock are function-local statics, so they exist on first use whatever order
// static initializers run in.
std::mutex &RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<CSubgraph::ClassRecord> &Registry()
{
    static std::vector<CSubgraph::ClassRecord> registry;
    return registry;
}

int64_t ToFrames(int64_t ms, int unit)
{
    // Computed in 64 bits so ms * unit cannot overflow; the division truncates toward zero.
    return ms * unit / 100000;
}

} // namespace

CSubgraph::CSubgraph()
{
    for (auto &t : m_transforms)
        t = GfxMatrix::Identity();
}

CSubgraph::CSubgraph(const CSubgraph &source)
    : centerX(source.centerX)
    , centerY(source.centerY)
    , centerZ(source.centerZ)
    , width(source.width)
    , height(source.height)
    , depth(source.depth)
    , m_settings(source.m_settings)
    , m_justify(source.m_justify)
    , m_alignment(source.m_alignment)
    , m_filters(source.m_filters)
    , m_effectMask(source.m_effectMask)
    , m_sourceWidth(source.m_sourceWidth)
    , m_sourceHeight(source.m_sourceHeight)
    , m_source(source.m_source)
    , m_text(source.m_text)
    , m_timeMeasurement(source.m_timeMeasurement)
    , m_start(source.m_start)
    , m_end(source.m_end)
    , m_overlap(source.m_overlap)
{
    // The clone's matrices start fresh; children, parent, engine, device and state are not copied.
    for (auto &t : m_transforms)
        t = GfxMatrix::Identity();
    // The clone applies its effects in the original's order: sorting them again here would
    // resolve negative starts against a node that has no parent yet.
    for (const auto &effect : source.m_effects)
        if (auto copy = effect->Clone()) {
            copy->SetOwner(this);
            m_effects.push_back(std::move(copy));
        }
}

CSubgraph::~CSubgraph() = default;

// ---- identity --------------------------------------------------------------------------------

std::unique_ptr<CSubgraph> CSubgraph::Clone() const
{
    // The base node answers no clone, type code 0 and no element name.
    return nullptr;
}

uint32_t CSubgraph::GetTypeCode() const
{
    return 0;
}

const wchar_t *CSubgraph::GetElementName() const
{
    return nullptr;
}

bool CSubgraph::IsElementName(std::wstring_view name, bool) const
{
    return EqualsNoCase(name, L"Subgraph");
}

bool CSubgraph::IsType(uint32_t code, bool) const
{
    return code == SUBGRAPH_TYPE_BASE;
}

// ---- times -----------------------------------------------------------------------------------

int CSubgraph::ParentDuration(int parentUnit) const
{
    // The parent's length in the given unit. A root uses the engine's end in milliseconds whatever
    // the unit, and 0 without an engine.
    if (m_parent)
        return m_parent->GetDuration(parentUnit);
    return m_engine ? m_engine->GetEnd(TIME_ABSOLUTE_MS) : 0;
}

int CSubgraph::RelativeStart() const
{
    // Example: start -3000 inside a 10000 ms parent gives 7000.
    return m_start < 0 ? m_start + ParentDuration(TIME_ABSOLUTE_MS) : m_start;
}

int CSubgraph::GetStart(int unit, int parentUnit) const
{
    if (unit == TIME_RAW)
        return m_start;
    if (unit == TIME_ABSOLUTE_MS) {
        // Example: parent absolute start 4000 and end 14000: start 2000 gives 6000, and start
        // -3000 gives 11000.
        if (m_start >= 0)
            return m_start + (m_parent ? m_parent->GetStart(TIME_ABSOLUTE_MS, parentUnit)
                                       : (m_engine ? m_engine->GetStart(TIME_ABSOLUTE_MS) : 0));
        return m_start + (m_parent ? m_parent->GetEnd(TIME_ABSOLUTE_MS, parentUnit)
                                   : (m_engine ? m_engine->GetEnd(TIME_ABSOLUTE_MS) : 0));
    }
    if (unit == RATE_NTSC || unit == RATE_PAL) {
        // Frame units follow the same rules, with the stored milliseconds converted to frames.
        int frames = int(ToFrames(m_start, unit));
        if (m_start >= 0)
            return frames + (m_parent ? m_parent->GetStart(unit, parentUnit)
                                      : (m_engine ? m_engine->GetStart(unit) : 0));
        return frames + (m_parent ? m_parent->GetEnd(unit, parentUnit)
                                  : (m_engine ? m_engine->GetEnd(unit) : 0));
    }
    // Any other unit is relative to the parent: the start as stored, or counted back from the
    // parent's duration.
    return m_start >= 0 ? m_start : m_start + ParentDuration(parentUnit);
}

int CSubgraph::GetEnd(int unit, int parentUnit) const
{
    if (unit == TIME_RAW)
        return m_end;
    if (unit == TIME_ABSOLUTE_MS) {
        // Unlike the start, an end of 0 counts from the parent's end, so a zero end means the node
        // ends with its parent; -1000 ends a second before it.
        if (m_end > 0)
            return m_end + (m_parent ? m_parent->GetStart(TIME_ABSOLUTE_MS, parentUnit)
                                     : (m_engine ? m_engine->GetStart(TIME_ABSOLUTE_MS) : 0));
        return m_end + (m_parent ? m_parent->GetEnd(TIME_ABSOLUTE_MS, parentUnit)
                                 : (m_engine ? m_engine->GetEnd(TIME_ABSOLUTE_MS) : 0));
    }
    if (unit == RATE_NTSC || unit == RATE_PAL) {
        int frames = int(ToFrames(m_end, unit));
        if (m_end > 0)
            return frames + (m_parent ? m_parent->GetStart(unit, parentUnit)
                                      : (m_engine ? m_engine->GetStart(unit) : 0));
        return frames + (m_parent ? m_parent->GetEnd(unit, parentUnit)
                                  : (m_engine ? m_engine->GetEnd(unit) : 0));
    }
    return m_end > 0 ? m_end : m_end + ParentDuration(parentUnit);
}

int CSubgraph::GetDuration(int parentUnit) const
{
    // Example: start 2000 and end 0 in a 10000 ms parent gives 10000 - 2000 = 8000.
    return GetEnd(TIME_RELATIVE, parentUnit) - GetStart(TIME_RELATIVE, parentUnit);
}

void CSubgraph::SetStart(int ms)
{
    // A nonzero end moves with the start, keeping the length: start 1000, end 4000, then
    // SetStart(3000) gives end 6000. An end of 0 stays tied to the parent's end.
    if (m_end != 0)
        m_end += ms - m_start;
    m_start = ms;
}

int64_t CSubgraph::ClipPosition(int64_t offset, int64_t start, int64_t end)
{
    // Negative offsets clamp to 0, and an offset beyond the span wraps modulo the span when end is
    // positive. Example: start 1000, end 5000: offset 9000 gives 2000, while offset 4000 stays and
    // gives 5000.
    if (offset < 0)
        offset = 0;
    const int64_t span = end - start;
    if (end > 0 && span > 0 && offset > span)
        offset %= span;
    return start + offset;
}

float CSubgraph::GetPlayRate() const
{
    return 0.0f;
}

// ---- state -----------------------------------------------------------------------------------

bool CSubgraph::IsState(int mask) const
{
    // Mask 0 asks whether the low byte of the state is clear. Any other mask is true when any of
    // its bits is set.
    if (mask == 0)
        return (m_state & 0xff) == 0;
    return (m_state & mask) != 0;
}

void CSubgraph::SetState(int value)
{
    // A value with bits in 0xf00 replaces the high group and ORs into the old low byte. Any other
    // value replaces the low byte and keeps the 0xf00 bits. 0 clears everything.
    if (value == 0)
        m_state = 0;
    else if (value & 0xf00)
        m_state = value | (m_state & 0xff);
    else
        m_state = value | (m_state & 0xf00);
}

// ---- tree ------------------------------------------------------------------------------------

HRESULT CSubgraph::AddChild(CSubgraph *node)
{
    // A null node is refused, and one already present is left where it is.
    if (!node)
        return E_POINTER;
    for (CSubgraph *child : m_children)
        if (child == node)
            return S_OK;
    // Children stay sorted by descending centerZ, and a new one goes after existing ones of equal
    // depth. Example: depths 0.5 and 0.2 plus a new 0.3 give 0.5, 0.3, 0.2. AddChild does not set
    // the parent link, and later changes to centerZ don't re-sort.
    auto at = std::find_if(m_children.begin(), m_children.end(),
                           [&](CSubgraph *child) { return child->centerZ < node->centerZ; });
    m_children.insert(at, node);
    return S_OK;
}

HRESULT CSubgraph::RemoveChild(CSubgraph *node)
{
    auto at = std::find(m_children.begin(), m_children.end(), node);
    if (at == m_children.end())
        return E_FAIL;
    // The list holds plain pointers: removal detaches the node and clears its engine and device
    // but does not delete it.
    m_children.erase(at);
    node->Uninitialize(UNINIT_DETACH);
    return S_OK;
}

namespace {

// Where an effect goes: before the first effect with a larger order key or, among effects of its
// class, before the first that starts later.
template<class List>
typename List::iterator EffectPlace(List &effects, const CEffect &effect)
{
    // Example: keys -0.81, -0.61, -0.21 and a new -0.71 goes before -0.61. Two effects of the same
    // class starting at 0 and 2000 take a new one starting at 1000 between them, and an equal
    // start goes after.
    const float key = effect.GetOrderKey();
    const uint32_t code = effect.GetTypeCode();
    const int start = effect.GetStart(0, 1);
    return std::find_if(effects.begin(), effects.end(), [&](const auto &e) {
        return e->GetOrderKey() > key || (e->GetTypeCode() == code && e->GetStart(0, 1) > start);
    });
}

} // namespace

HRESULT CSubgraph::AddEffect(std::unique_ptr<CEffect> effect)
{
    if (!effect)
        return E_POINTER;
    // The owner is set before EffectPlace reads the effect's start.
    effect->SetOwner(this);
    const uint32_t code = effect->GetTypeCode();
    auto at = EffectPlace(m_effects, *effect);
    CEffect *added = m_effects.insert(at, std::move(effect))->get();
    // The type code bits are ORed into the mask that NeedsSmoothEdge reads.
    m_effectMask |= code;
    // An effect added after the node was initialized is initialized here; before that, Initialize
    // does it.
    if (!(m_state & RENDER_STATE_NOT_READY) && m_device)
        added->Initialize(m_engine, m_device);
    return S_OK;
}

void CSubgraph::ReorderEffect(const CEffect *effect)
{
    auto at = std::find_if(m_effects.begin(), m_effects.end(),
                           [&](const auto &e) { return e.get() == effect; });
    if (at == m_effects.end())
        return;
    // Taken out and put back where EffectPlace now places it, for an effect whose start has
    // changed. A pointer not in the list is ignored.
    std::unique_ptr<CEffect> moved = std::move(*at);
    m_effects.erase(at);
    auto place = EffectPlace(m_effects, *moved);
    m_effects.insert(place, std::move(moved));
}

// ---- virtual operations ----------------------------------------------------------------------

std::shared_ptr<GfxTexture> CSubgraph::GetTexture()
{
    return nullptr;
}

void CSubgraph::SetSource(std::wstring_view path)
{
    // Paths longer than kPathLimit are cut to it.
    m_source = Truncated(path, kPathLimit);
}

void CSubgraph::SetRate(float factor)
{
    for (CSubgraph *child : m_children)
        child->SetRate(factor);
}

std::shared_ptr<GfxTexture> CSubgraph::ApplyEffects(CSubgraph *node,
                                                    std::shared_ptr<GfxTexture> texture,
                                                    GfxMatrix *transforms, int transformCount,
                                                    GfxVertex *vertices, int vertexCount, int time,
                                                    int width, int height)
{
    if (!m_engine)
        return texture;
    // Ancestors act first, because the recursion reaches the root before any list runs. Each
    // parent gets the time in its own frame, the node's time plus its relative start: start 2000
    // and time 500 give the parent 2500.
    if (m_parent)
        texture =
            m_parent->ApplyEffects(node, std::move(texture), transforms, transformCount, vertices,
                                   vertexCount, time + RelativeStart(), width, height);
    for (const auto &effect : m_effects) {
        // Only effects with order key -0.1 or below apply on this path, in the list's ascending
        // key order.
        if (effect->GetOrderKey() <= -0.1f && effect->IsActive(time))
            texture = effect->Apply(std::move(texture), transforms, transformCount, vertices,
                                    vertexCount, time, width, height);
    }
    return texture;
}

HRESULT CSubgraph::InsertAudioCapture()
{
    for (CSubgraph *child : m_children)
        child->InsertAudioCapture();
    return S_OK;
}

HRESULT CSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    m_engine = engine;
    m_device = device;
    // A chapter node registers with the engine on each call.
    if ((m_settings & SETTING_CHAPTER) && engine)
        engine->AddChapter(this);
    for (CSubgraph *child : m_children) {
        // The parent link is set here, not in AddChild, so until a child is initialized its times
        // resolve as if it were a root.
        child->SetParent(this);
        child->Initialize(engine, device);
    }
    for (const auto &effect : m_effects) {
        effect->SetOwner(this);
        effect->Initialize(engine, device);
    }
    return S_OK;
}

HRESULT CSubgraph::SetTransforms(GfxMatrix *transforms, int count, int, int width, int height)
{
    // Needs three matrices, in this order: world, view and projection.
    if (!transforms || count < 3)
        return E_POINTER;
    if (IsRender3D()) {
        transforms[0] = GfxMatrix::Translation(centerX, centerY, centerZ);
        // The camera sits 1.2 units toward negative z from the node's depth and looks at the
        // origin. It uses a 45-degree field and the target's aspect, or 1 when height is 0.
        transforms[1] = GfxMatrix::LookAtLH({0, 0, centerZ - 1.2f}, {0, 0, 0}, {0, 1, 0});
        transforms[2] = GfxMatrix::PerspectiveFovLH(
            float(M_PI / 4), height > 0 ? float(width) / float(height) : 1.0f, 0.0f, 100.0f);
    } else {
        // In 2-D the world matrix alone places the node; view and projection are identity.
        transforms[0] = GetWorld2D();
        transforms[1] = GfxMatrix::Identity();
        transforms[2] = GfxMatrix::Identity();
    }
    if (m_device) {
        // Texture stages 0 and 1 and the pixel shader are cleared, so nothing bound earlier
        // carries into this node's drawing.
        m_device->SetTexture(0, nullptr);
        m_device->SetTexture(1, nullptr);
        m_device->SetPixelShader(nullptr);
    }
    return S_OK;
}

HRESULT CSubgraph::BuildVertices(GfxVertex *v, int count, int, int targetWidth, int targetHeight)
{
    if (!v || count < 4)
        return E_POINTER;
    // Corners are 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right, as kU and kV show. u2
    // and v2 keep the full 0 to 1 range, while u and v are cropped below.
    const uint32_t J = m_justify;
    static const float kU[4] = {0, 1, 0, 1}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        v[i].diffuse = 0xffffffff;
        v[i].u = v[i].u2 = kU[i];
        v[i].v = v[i].v2 = kV[i];
    }
    const float sw = float(m_sourceWidth), sh = float(m_sourceHeight);
    const bool hasSource = m_sourceWidth != 0 && m_sourceHeight != 0;
    const bool natural = (J & JUSTIFY_NATURAL) != 0;
    float w, h, d, ex = 1, ey = 1;
    // In 3-D, ex and ey compare the source's pixel size with the node's size.
    if (IsRender3D()) {
        w = width;
        h = height;
        d = depth;
        if (hasSource) {
            ex = sw / w;
            ey = sh / h;
        }
        // Natural justification shrinks one side to the source's aspect and shows all of the
        // texture. Example: a 1 by 1 node with a 1600x900 source has ey < ex, so h becomes
        // 900/1600 = 0.5625.
        if (natural && hasSource) {
            if (ey < ex)
                h = h * ey / ex;
            if (ey > ex)
                w = w * ex / ey;
            ex = ey = 1;
        }
    } else {
        const float W = float(targetWidth), H = float(targetHeight);
        // In 2-D the fractions of the target double into clip units, where the target spans 2.
        w = width * 2;
        h = height * 2;
        d = depth * 2;
        // Natural fit: pw and ph are the source's size in clip units, and k is the largest scale
        // that fits the node. Example: target 1920x1080, node 0.5 by 0.5 (w = h = 1), source
        // 960x960: pw 1, ph 1.778, k 0.5625, so w becomes 0.5625 and h stays 1.
        if (natural && hasSource && W > 0 && H > 0) {
            float pw = sw * 2 / W, ph = sh * 2 / H;
            float k = std::min(w / pw, h / ph);
            w = pw * k;
            h = ph * k;
        }
        // ex and ey are target pixels per source pixel on each axis. After a natural fit they are
        // equal (1.125 in the example), so all of the texture shows.
        if (hasSource) {
            ex = W * w / sw;
            ey = H * h / sh;
        }
    }
    // Spans of the texture; a node that does not know its source size yet shows all of it.
    float su = 1, sv = 1;
    // Otherwise the texture is cropped on one axis so the picture fills the quad without
    // stretching. Example: w = h = 1 on 1920x1080 with a 960x960 source gives ex 2 and ey 1.125,
    // so sv = 0.5625. The 960x540 quad then shows the full width and 56 percent of the height.
    // JUSTIFY_FULL stretches instead.
    if (!hasSource || ex == ey || (J & JUSTIFY_FULL) || !std::isfinite(ex) || !std::isfinite(ey) ||
        ex <= 0 || ey <= 0) {
        su = sv = 1;
    } else if (ey < ex) {
        sv = ey / ex;
    } else {
        su = ex / ey;
    }

    float x0, x1, u0, u1;
    // Horizontal justification puts the quad's left or right edge at the node's position, or
    // centres it, and takes the matching slice of the texture.
    if (J & JUSTIFY_HZ_LEFT) {
        x0 = 0, x1 = w, u0 = 0, u1 = su;
    } else if (J & JUSTIFY_HZ_RIGHT) {
        x0 = -w, x1 = 0, u0 = 1 - su, u1 = 1;
    } else {
        x0 = -w / 2, x1 = w / 2, u0 = 0.5f - su / 2, u1 = 0.5f + su / 2;
    }
    float yTop, yBottom, vTop, vBottom;
    if (J & JUSTIFY_VT_TOP) {
        yTop = 0, yBottom = -h, vTop = 0, vBottom = sv;
    } else if (J & JUSTIFY_VT_BOTTOM) {
        yTop = h, yBottom = 0, vTop = 1 - sv, vBottom = 1;
    } else {
        yTop = h / 2, yBottom = -h / 2;
        if (J & JUSTIFY_VT_PHOTO) {
            // The visible part keeps the upper third of a photo, where faces usually are.
            vTop = std::max(0.0f, 0.333f - sv / 2);
            // Example: sv 0.5 gives v from 0.083 to 0.583.
            vBottom = vTop + sv;
        } else {
            vTop = 0.5f - sv / 2, vBottom = 0.5f + sv / 2;
        }
    }
    float zLeft, zRight;
    // Depth justification tilts the quad: the left corners take zLeft and the right ones zRight.
    if (J & JUSTIFY_DT_FRONT) {
        zLeft = 0, zRight = d;
    } else if (J & JUSTIFY_DT_BACK) {
        zLeft = -d, zRight = 0;
    } else {
        zLeft = -d / 2, zRight = d / 2;
    }
    v[0].x = x0, v[0].y = yTop, v[0].z = zLeft, v[0].u = u0, v[0].v = vTop;
    v[1].x = x1, v[1].y = yTop, v[1].z = zRight, v[1].u = u1, v[1].v = vTop;
    v[2].x = x0, v[2].y = yBottom, v[2].z = zLeft, v[2].u = u0, v[2].v = vBottom;
    v[3].x = x1, v[3].y = yBottom, v[3].z = zRight, v[3].u = u1, v[3].v = vBottom;
    return S_OK;
}

HRESULT CSubgraph::Rewind()
{
    // A node flagged not ready can't rewind; children rewind before the node itself becomes ready.
    if (m_state & RENDER_STATE_NOT_READY)
        return E_FAIL;
    for (CSubgraph *child : m_children)
        child->Rewind();
    SetState(RENDER_STATE_READY);
    return S_OK;
}

HRESULT CSubgraph::Uninitialize(int reason)
{
    for (CSubgraph *child : m_children)
        child->Uninitialize(reason);
    for (const auto &effect : m_effects)
        effect->Uninitialize();
    // UNINIT_RESOURCES frees the resources of children and effects but leaves the node's engine
    // and device set. This is how CSceneSubgraph::Render releases ended children.
    if (reason != UNINIT_RESOURCES) {
        m_engine = nullptr;
        m_device = nullptr;
    }
    return S_OK;
}

bool CSubgraph::IsActive(int t) const
{
    if (m_state & RENDER_STATE_NOT_READY)
        return false;
    // The window is (start, end] in the parent's time, so start 1000 and end 3000 are active from
    // 1001 to 3000. A zero-length window is active only at its one instant.
    int s = RelativeStart();
    int e = GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    return (s < t && t <= e) || (t == s && s == e);
}

bool CSubgraph::IsVisible(int, int) const
{
    return true;
}

int CSubgraph::TogglePause()
{
    // Only children in the opposite state are toggled, so a child already paused or stopped is
    // left as it is; the new state is returned.
    if (IsState(RENDER_STATE_PLAYING)) {
        SetState(RENDER_STATE_PAUSED);
        for (CSubgraph *child : m_children)
            if (child->IsState(RENDER_STATE_PLAYING))
                child->TogglePause();
    } else if (IsState(RENDER_STATE_PAUSED)) {
        SetState(RENDER_STATE_PLAYING);
        for (CSubgraph *child : m_children)
            if (child->IsState(RENDER_STATE_PAUSED))
                child->TogglePause();
    }
    return m_state;
}

int CSubgraph::Seek(int t)
{
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return 0;
    int start = GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    if (t < start)
        return 0;
    int result = 0;
    for (CSubgraph *child : m_children)
        result |= child->Seek(t - start);
    return result;
}

int CSubgraph::Step(int t, int frames)
{
    // Stepping needs PLAYING, so a paused base node does not step its children.
    if (!IsState(RENDER_STATE_PLAYING))
        return 0;
    int start = GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    if (t < start)
        return 0;
    int result = 0;
    for (CSubgraph *child : m_children)
        result |= child->Step(t - start, frames);
    return result;
}

int CSubgraph::Stop()
{
    if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED)) {
        // Stopping clears every state bit, the 0xf00 group included, and happens only from playing
        // or paused.
        m_state = 0;
        for (CSubgraph *child : m_children)
            child->Stop();
    }
    return m_state;
}

bool CSubgraph::SetAttribute(XmlAttribute *attribute)
{
    // Null and unknown tokens give false, so subclasses can fall back here last.
    if (!attribute)
        return false;
    switch (unsigned(attribute->GetTokenId())) {
    case tok::timeMeasurement:
        m_timeMeasurement = attribute->GetFormatValue(TimeMeasurementTokens);
        return true;
    // A time beyond a day either way is refused (XmlRead reports it) and changes nothing.
    case tok::startTime: {
        int t = 0;
        if (!attribute->GetTimeValue(t))
            return false;
        // Goes through SetStart, so an end or duration read earlier moves with the new start.
        SetStart(t);
        return true;
    }
    case tok::endTime: {
        int t = 0;
        if (!attribute->GetTimeValue(t))
            return false;
        m_end = t;
        return true;
    }
    case tok::duration: {
        int t = 0;
        if (!attribute->GetTimeValue(t))
            return false;
        // Duration counts from the start read so far, and a later startTime keeps the length
        // because SetStart moves a nonzero end. A zero duration read before the start leaves end
        // 0, which ties the end to the parent's.
        m_end = t + m_start;
        return true;
    }
    case tok::overlapTime: {
        int t = 0;
        if (!attribute->GetTimeValue(t))
            return false;
        m_overlap = t;
        return true;
    }
    case tok::centerX:
        // Centre, size and depth are fractions of the target, read as percentages.
        centerX = attribute->GetPercentValue();
        return true;
    case tok::centerY:
        centerY = attribute->GetPercentValue();
        return true;
    case tok::centerZ:
        centerZ = attribute->GetPercentValue();
        return true;
    case tok::width:
        width = attribute->GetPercentValue();
        return true;
    case tok::height:
        height = attribute->GetPercentValue();
        return true;
    case tok::depth:
        depth = attribute->GetPercentValue();
        return true;
    case tok::addSetting:
        m_settings |= uint32_t(attribute->GetBitwiseValue(RenderSettingTokens));
        return true;
    case tok::removeSetting:
        m_settings &= ~uint32_t(attribute->GetBitwiseValue(RenderSettingTokens));
        return true;
    case tok::addFilter:
        m_filters |= uint32_t(attribute->GetBitwiseValue(FilterTokens));
        return true;
    case tok::removeFilter:
        m_filters &= ~uint32_t(attribute->GetBitwiseValue(FilterTokens));
        return true;
    case tok::justify:
        // justify and alignment both use the alignment tokens, and each replaces its field rather
        // than adding bits.
        m_justify = uint32_t(attribute->GetBitwiseValue(AlignmentTokens));
        return true;
    case tok::alignment:
        m_alignment = uint32_t(attribute->GetBitwiseValue(AlignmentTokens));
        return true;
    default:
        return false;
    }
}

int CSubgraph::XmlRead(XmlDocument *document, XmlElement *element)
{
    return ReadAttributes(*this, "CSubgraph::XmlRead", document, element);
}

// ---- chain tests -----------------------------------------------------------------------------

bool CSubgraph::IsRender3D() const
{
    const CSubgraph *node = this;
    // Any node up the chain with SETTING_RENDER_3D makes the node 3-D; otherwise the root's engine
    // mode decides. The break keeps node at the root for that test.
    for (; node; node = node->m_parent) {
        if (node->m_settings & SETTING_RENDER_3D)
            return true;
        if (!node->m_parent)
            break;
    }
    return node && node->m_engine && (node->m_engine->GetEngineMode() & RENDER_MODE_3D);
}

namespace {
bool ChainHasFilter(const CSubgraph *node, uint32_t bits)
{
    for (; node; node = node->GetParent())
        if (node->GetFilters() & bits)
            return true;
    return false;
}
} // namespace

bool CSubgraph::HasMipmap() const
{
    return ChainHasFilter(this, FILTER_MIPMAP);
}

bool CSubgraph::HasBlur() const
{
    return ChainHasFilter(this, FILTER_BLUR);
}

bool CSubgraph::HasAnyBlur() const
{
    return ChainHasFilter(this, FILTER_BLUR | 0x40000);
}

bool CSubgraph::HasGrayscale() const
{
    return ChainHasFilter(this, FILTER_GRAYSCALE);
}

bool CSubgraph::HasCompressTexture() const
{
    // Settings, not filters, are searched here, with the same walk to the root.
    for (const CSubgraph *node = this; node; node = node->m_parent)
        if (node->m_settings & SETTING_COMPRESS_TEXTURE)
            return true;
    return false;
}

bool CSubgraph::NeedsSmoothEdge() const
{
    // Any filter-class effect bit rules the smooth edge out. Otherwise the node's smooth-edge
    // filter, or one of the effect bits in 0x4d, asks for it.
    if (m_effectMask & (EFFECT_TYPE_FILTER & ~EFFECT_TYPE_BASE))
        return false;
    return (m_filters & FILTER_SMOOTH_EDGE) || (m_effectMask & 0x4d);
}

// ---- geometry --------------------------------------------------------------------------------

void CSubgraph::BuildSmoothEdge(GfxVertex *edge, const GfxVertex *quad, int W, int H) const
{
    // Two pixels in clip units.
    const float dx = W > 0 ? 4.0f / float(W) : 0.0f;
    const float dy = H > 0 ? 4.0f / float(H) : 0.0f;
    static const float kSx[4] = {1, -1, 1, -1}; // left corners move right
    static const float kSy[4] = {-1, -1, 1, 1}; // top corners move down
    // The first four vertices are the quad inset by dx and dy on each side, with texture
    // coordinates moved half as far in the same direction.
    for (int i = 0; i < 4; ++i) {
        edge[i] = quad[i];
        edge[i].x += kSx[i] * dx;
        edge[i].y += kSy[i] * dy;
        edge[i].u += kSx[i] * dx / 2;
        edge[i].v -= kSy[i] * dy / 2;
    }
    // The rim's outer colour is white at an eighth of the quad's alpha: 255 gives 31.
    const uint32_t outerColor = 0x00ffffffu | ((quad[3].diffuse >> 24) >> 3) << 24;
    auto outer = [&](int corner) {
        GfxVertex v = quad[corner];
        v.diffuse = outerColor;
        return v;
    };
    // Vertices 4 to 11 mostly alternate the original corners, at that faint colour, with the inset
    // ones, going round through corners 3, 1, 0 and 2.
    edge[4] = outer(3);
    edge[5] = edge[1];
    edge[6] = outer(1);
    edge[7] = edge[0];
    edge[8] = outer(0);
    edge[9] = edge[2];
    edge[10] = outer(2);
    edge[11] = outer(3);
}

HRESULT CSubgraph::BuildSmoothEdge(GfxVertexBuffer *edgeBuffer, int W, int H)
{
    // Needs a 12-vertex edge buffer and a node quad of at least four vertices; the edge buffer
    // stays locked while it is written.
    if (!edgeBuffer || edgeBuffer->VertexCount() < 12 || !m_vertexBuffer ||
        m_vertexBuffer->VertexCount() < 4)
        return E_FAIL;
    BuildSmoothEdge(edgeBuffer->Lock(), m_vertexBuffer->Data(), W, H);
    edgeBuffer->Unlock();
    return S_OK;
}

GfxMatrix CSubgraph::GetWorld2D() const
{
    // Centre fractions map to clip space: (0, 0) becomes the top-left at (-1, 1) and (0.5, 0.5)
    // the centre at (0, 0). y is flipped because clip space points up.
    return GfxMatrix::Translation(centerX * 2 - 1, 1 - centerY * 2, centerZ);
}

GfxVector3 CSubgraph::GetSize2D() const
{
    return {width * 2, height * 2, depth * 2};
}

HRESULT CSubgraph::ApplyPermanentEffect(GfxTexture *, std::wstring_view)
{
    return E_NOTIMPL;
}

// ---- CPU texture builders and filters --------------------------------------------------------

namespace {

uint32_t SourceTexel(const Image &bitmap, int x, int y)
{
    // Indexed pixels go through the palette, 24-bit ones become opaque and 32-bit ones are taken
    // as stored; any other format yields 0.
    const uint8_t *row = bitmap.scanLine(y);
    switch (bitmap.format()) {
    case PixelFormat::Indexed8:
        return bitmap.paletteColor(row[x]);
    case PixelFormat::Bgr24: {
        const uint8_t *p = row + 3 * x;
        return 0xff000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    case PixelFormat::Bgra32:
        return reinterpret_cast<const uint32_t *>(row)[x];
    }
    return 0;
}

std::shared_ptr<GfxTexture> AllocateFromBitmap(const char *operation, GfxDevice *device,
                                               const Image &bitmap, int W, int H)
{
    std::shared_ptr<GfxTexture> texture;
    // With a device the texture is managed; without one it lives in memory. hr then stays S_OK, so
    // a null result is reported as GFXERR_INVALIDCALL.
    HRESULT hr = device ? device->CreateTexture(W, H, 0, GfxUsage::None, GfxFormat::A8R8G8B8,
                                                GfxPool::Managed, &texture)
                        : S_OK;
    if (!device)
        texture = GfxTexture::Create(W, H, 0, GfxUsage::None, GfxFormat::A8R8G8B8);
    if (FAILED(hr) || !texture) {
        ReportError(operation, 3, L"Unable to create the texture.\nError code:0x%x",
                    uint32_t(FAILED(hr) ? hr : GFXERR_INVALIDCALL));
        return nullptr;
    }
    const int bw = bitmap.width(), bh = bitmap.height();
    GfxLockedRect rect = texture->LockRect();
    // A same-size bitmap is copied texel by texel.
    if (bw == W && bh == H) {
        for (int y = 0; y < H; ++y) {
            uint32_t *out = rect.Row(y);
            for (int x = 0; x < W; ++x)
                out[x] = SourceTexel(bitmap, x, y);
        }
        return texture;
    }
    for (int y = 0; y < H; ++y) {
        // Otherwise each channel, alpha included, is blended bilinearly from the four nearest
        // source texels, and neighbours past the last row or column repeat it. Example: 100 wide
        // to 200 wide: x 3 gives sx 1.5, columns 1 and 2, and fx 0.5.
        float sy = float(y) * float(bh) / float(H);
        int y0 = std::min(int(sy), bh - 1);
        int y1 = y0 + 1 < bh ? y0 + 1 : y0;
        float fy = sy - float(y0);
        uint32_t *out = rect.Row(y);
        for (int x = 0; x < W; ++x) {
            float sx = float(x) * float(bw) / float(W);
            int x0 = std::min(int(sx), bw - 1);
            int x1 = x0 + 1 < bw ? x0 + 1 : x0;
            float fx = sx - float(x0);
            uint32_t tl = SourceTexel(bitmap, x0, y0), tr = SourceTexel(bitmap, x1, y0);
            uint32_t bl = SourceTexel(bitmap, x0, y1), br = SourceTexel(bitmap, x1, y1);
            uint32_t texel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint8_t c =
                    BilinearSample(uint8_t(tl >> shift), uint8_t(tr >> shift), uint8_t(bl >> shift),
                                   uint8_t(br >> shift), fx, 1.0f - fx, fy, 1.0f - fy);
                texel |= uint32_t(c) << shift;
            }
            out[x] = texel;
        }
    }
    return texture;
}

} // namespace

std::shared_ptr<GfxTexture> CSubgraph::AllocateFrom8bppIndexed(GfxDevice *device,
                                                               const Image &bitmap, int W, int H)
{
    // The three Allocate functions differ only in the name they report errors under.
    return AllocateFromBitmap("CSubgraph::AllocateFrom8bppIndexed", device, bitmap, W, H);
}

std::shared_ptr<GfxTexture> CSubgraph::AllocateFrom24bppRGB(GfxDevice *device, const Image &bitmap,
                                                            int W, int H)
{
    return AllocateFromBitmap("CSubgraph::AllocateFrom24bppRGB", device, bitmap, W, H);
}

std::shared_ptr<GfxTexture> CSubgraph::AllocateFrom32bppARGB(GfxDevice *device, const Image &bitmap,
                                                             int W, int H)
{
    return AllocateFromBitmap("CSubgraph::AllocateFrom32bppARGB", device, bitmap, W, H);
}

void CSubgraph::ApplyColorKey(GfxTexture *texture, uint32_t minColor, uint32_t maxColor)
{
    if (!texture)
        return;
    GfxLockedRect rect = texture->LockRect();
    if (!rect)
        return;
    // Texels are keyed by the sum of their red, green and blue bytes, so any colour whose sum lies
    // between those of minColor and maxColor becomes 0. Example: 0x000000 to 0x101010 keys sums 0
    // to 48, so both 0x0a0a0a (30) and 0x300000 (48) are cleared.
    auto sum = [](uint32_t c) { return (c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff); };
    const uint32_t low = sum(minColor), high = sum(maxColor);
    for (int y = 0; y < rect.height; ++y) {
        uint32_t *row = rect.Row(y);
        for (int x = 0; x < rect.width; ++x) {
            uint32_t s = sum(row[x]);
            if (s >= low && s <= high)
                row[x] = 0;
        }
    }
}

void CSubgraph::SoftenTexture(GfxTexture *texture)
{
    if (!texture)
        return;
    GfxLockedRect rect = texture->LockRect();
    // Needs at least 2 by 2 so every texel has a right and a lower neighbour; the last column and
    // row borrow the left and upper ones instead.
    if (!rect || rect.width < 2 || rect.height < 2)
        return;
    const int W = rect.width, H = rect.height;
    for (int y = 0; y < H; ++y) {
        uint32_t *row = rect.Row(y);
        uint32_t *below = rect.Row(y + 1 < H ? y + 1 : y - 1);
        for (int x = 0; x < W; ++x) {
            int xr = x + 1 < W ? x + 1 : x - 1;
            uint32_t self = row[x], right = row[xr], down = below[x], diag = below[xr];
            uint32_t texel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                // Per channel, alpha included, the texel counts twice against once each for right,
                // below and diagonal: 100, 50, 50, 50 gives 70.
                uint32_t c = (2 * ((self >> shift) & 0xff) + ((right >> shift) & 0xff) +
                              ((down >> shift) & 0xff) + ((diag >> shift) & 0xff)) /
                             5;
                texel |= c << shift;
            }
            row[x] = texel;
        }
    }
}

void CSubgraph::GrayscaleTexture(GfxTexture *texture)
{
    if (!texture)
        return;
    GfxLockedRect rect = texture->LockRect();
    if (!rect)
        return;
    for (int y = 0; y < rect.height; ++y) {
        uint32_t *row = rect.Row(y);
        for (int x = 0; x < rect.width; ++x) {
            uint32_t p = row[x];
            // Grey is the plain mean of red, green and blue, with alpha kept: 0x80ff0000 becomes
            // 0x80555555.
            uint32_t g = ((p & 0xff) + ((p >> 8) & 0xff) + ((p >> 16) & 0xff)) / 3;
            row[x] = (p & 0xff000000u) | (g << 16) | (g << 8) | g;
        }
    }
}

// ---- class registry --------------------------------------------------------------------------

void CSubgraph::RegisterClass(uint32_t typeCode, const wchar_t *name, CreateFunction create)
{
    // The name also goes to the element-type table, as an empty string when null. The record keeps
    // the null, which Create then skips.
    RegisterElementType(int(typeCode), name ? name : L"");
    std::scoped_lock lock(RegistryLock());
    Registry().push_back({typeCode, name, create});
}

void CSubgraph::RegisterNames()
{
    // Both names map to the base type code.
    RegisterElementType(int(SUBGRAPH_TYPE_BASE), L"Render");
    RegisterElementType(int(SUBGRAPH_TYPE_BASE), L"Subgraph");
}

void CSubgraph::ClassTerminate()
{
    std::scoped_lock lock(RegistryLock());
    Registry().clear();
}

std::vector<CSubgraph::ClassRecord> CSubgraph::GetRegisteredClasses()
{
    std::scoped_lock lock(RegistryLock());
    // A copy is returned, so callers can walk it without holding the lock.
    return Registry();
}

std::unique_ptr<CSubgraph> CSubgraph::Create(std::wstring_view elementName)
{
    CreateFunction create = nullptr;
    {
        std::scoped_lock lock(RegistryLock());
        // The first record whose name matches, ignoring case, wins, so a duplicate registered
        // later is never used.
        for (const ClassRecord &record : Registry()) {
            if (record.create && record.elementName && EqualsNoCase(elementName, record.elementName)) {
                create = record.create;
                break;
            }
        }
    }
    // The factory runs after the lock is released, so a factory that itself touches the registry
    // does not deadlock on the non-recursive mutex.
    return create ? create() : nullptr;
}

} // namespace zenolo
