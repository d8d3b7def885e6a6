/*
 * Implements the behaviour every effect shares: matching by type code and element name, the time
 * attributes, resolving start and end against the owner's duration, the activity and progress
 * tests, and a process-wide registry of effect classes. XmlRead passes the element's attributes
 * through ReadAttributes and then has the owner reorder the effect, since its times may have
 * changed. GetStart and GetEnd feed IsActive and GetProgress, which subclasses use from Apply.
 * RegisterClass adds a class to the element-type registry and to the class list. Create searches
 * that list under a lock, and ClassTerminate empties it.
 */
#include "render/CEffect.h"

#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "render/CSubgraph.h"
#include "render/ReadAttributes.h"

#include <mutex>

namespace zenolo {

namespace {

// The registry's lock serialises the walks of the UI and preview-loader threads.
std::mutex &RegistryLock()
{
    // A function-local static is built on first use, so classes registered from other static
    // initialisers never meet an unconstructed lock; the registry below works the same way.
    static std::mutex lock;
    return lock;
}

std::vector<CEffect::ClassRecord> &EffectClassRegistry()
{
    static std::vector<CEffect::ClassRecord> registry;
    return registry;
}

} // namespace

// Only the times are copied. The device and owner stay null, so a clone must be given an owner and
// initialised again before it draws.
CEffect::CEffect(const CEffect &source)
    : m_start(source.m_start)
    , m_end(source.m_end)
{}

CEffect::~CEffect() = default;

uint32_t CEffect::GetTypeCode() const
{
    return EFFECT_TYPE_BASE;
}

const wchar_t *CEffect::GetElementName() const
{
    return L"Effect";
}

float CEffect::GetOrderKey() const
{
    return 0.0f;
}

bool CEffect::IsElementName(std::wstring_view name, bool acceptBase) const
{
    // The subclass's own name is compared ignoring case; "Effect" matches only when acceptBase is
    // set.
    const wchar_t *own = GetElementName();
    if (own && EqualsNoCase(name, own))
        return true;
    return acceptBase && EqualsNoCase(name, L"Effect");
}

bool CEffect::IsType(uint32_t code, bool acceptBase) const
{
    const uint32_t own = GetTypeCode();
    // A subclass matches when all of its own bits are in code, so a mask naming several types
    // matches each of them: own 0x4 against code 0x6 matches. The base code matches only itself,
    // and only when acceptBase is set or the effect is the base itself.
    if ((code & own) == own && own != EFFECT_TYPE_BASE)
        return true;
    return (acceptBase || own == EFFECT_TYPE_BASE) && code == EFFECT_TYPE_BASE;
}

bool CEffect::SetAttribute(XmlAttribute *attribute)
{
    if (!attribute)
        return false;
    switch (unsigned(attribute->GetTokenId())) {
    // A time beyond a day either way is refused (XmlRead reports it) and changes nothing.
    case tok::startTime:
    case tok::endTime:
    // duration sets the end from the start read so far. startTime 2 s then duration 3 s gives an
    // end of 5000 ms, but a duration read before startTime counts from the old start, so attribute
    // order matters.
    case tok::duration: {
        int t = 0;
        // A value GetTimeValue refuses returns false before either time is touched.
        if (!attribute->GetTimeValue(t))
            return false;
        if (attribute->GetTokenId() == int(tok::startTime))
            m_start = t;
        else if (attribute->GetTokenId() == int(tok::endTime))
            m_end = t;
        else
            m_end = m_start + t;
        return true;
    }
    default:
        return false;
    }
}

int CEffect::XmlRead(XmlDocument *document, XmlElement *element)
{
    const int taken = ReadAttributes(*this, "CEffect::XmlRead", document, element);
    // The owner placed this effect when it was added, before its times were known.
    if (m_owner)
        m_owner->ReorderEffect(this);
    return taken;
}

bool CEffect::SetPercentRange(const XmlAttribute *attribute,
                              std::initializer_list<PercentRange> ranges)
{
    if (!attribute)
        return false;
    const unsigned id = unsigned(attribute->GetTokenId());
    // Ranges are tried in the order given and the first token that matches wins; an attribute
    // matching none is left to the caller.
    for (const PercentRange &range : ranges) {
        if (id == range.startToken) {
            *range.start = *range.end = attribute->GetPercentValue();
            return true;
        }
        if (id == range.endToken) {
            *range.end = attribute->GetPercentValue();
            return true;
        }
    }
    return false;
}

HRESULT CEffect::Initialize(CRenderEngine *, GfxDevice *device)
{
    m_device = device;
    return S_OK;
}

HRESULT CEffect::Uninitialize()
{
    return S_OK;
}

int CEffect::GetStart(int, int) const
{
    // A start of 0 or more is used as it stands; a negative start counts back from the owner's
    // duration, so -2000 on a 10000 ms owner gives 8000. Without an owner the raw value comes
    // back.
    if (m_start >= 0 || !m_owner)
        return m_start;
    return m_owner->GetDuration(TIME_ABSOLUTE_MS) + m_start;
}

int CEffect::GetEnd(int, int) const
{
    // The end tests > 0, so an end of 0 means the owner's end: 0 on a 10000 ms owner gives 10000
    // and -500 gives 9500.
    if (m_end > 0 || !m_owner)
        return m_end;
    return m_owner->GetDuration(TIME_ABSOLUTE_MS) + m_end;
}

bool CEffect::IsActive(int t) const
{
    const int s = GetStart(), e = GetEnd();
    // The interval is (s, e], so an effect is off at its first instant and on at its last: with s
    // 1000 and e 3000, t 1000 is inactive and t 3000 is active. A zero-length effect is active
    // only at that one instant.
    return (s < t && t <= e) || (t == s && t == e);
}

float CEffect::GetProgress(int t) const
{
    const int s = GetStart(), e = GetEnd();
    const float span = float(e - s);
    const float elapsed = float(t - s);
    // Past the end, or with a zero span, progress is 1. Otherwise it is elapsed over span: s 1000,
    // e 3000, t 2000 gives 0.5. A time before the start gives a negative value.
    if (span < elapsed || span == 0.0f)
        return 1.0f;
    return elapsed / span;
}

bool CEffect::IsInView(const GfxMatrix *transforms, const GfxVertex *vertices) const
{
    // Without matrices or vertices the node counts as in view.
    if (!transforms || !vertices)
        return true;
    // The x translation of transforms[1] is compared with the x of the first two vertices, with a
    // margin of 1.5 on either side.
    const float viewX = transforms[1].m[3][0];
    return viewX - vertices[0].x <= 1.5f && vertices[1].x + viewX >= -1.5f;
}

// ---- registry --------------------------------------------------------------------------------

void CEffect::RegisterClass(const ClassRecord &record)
{
    // A null name is registered with the element-type registry as the empty string, and the record
    // is then appended under the lock. Duplicates are kept, and Create uses the first that
    // matches.
    RegisterElementType(int(record.typeCode), record.elementName ? record.elementName : L"");
    std::scoped_lock lock(RegistryLock());
    EffectClassRegistry().push_back(record);
}

void CEffect::RegisterNames()
{
    RegisterElementType(int(EFFECT_TYPE_BASE), L"Effect");
}

std::unique_ptr<CEffect> CEffect::Create(std::wstring_view elementName, uint32_t typeMask)
{
    CreateFunction create = nullptr;
    {
        std::scoped_lock lock(RegistryLock());
        for (const ClassRecord &record : EffectClassRegistry()) {
            // A record matches when its type code shares any bit with typeMask and its name equals
            // elementName ignoring case; records with no name never match.
            if ((record.typeCode & typeMask) != 0 && record.elementName &&
                EqualsNoCase(elementName, record.elementName)) {
                create = record.create;
                break;
            }
        }
    }
    // The create function runs after the lock is released. The result is null when no record
    // matched.
    return create ? create() : nullptr;
}

void CEffect::ClassTerminate()
{
    std::scoped_lock lock(RegistryLock());
    // After this, Create returns null until classes register again. The element-type registry is
    // not touched.
    EffectClassRegistry().clear();
}

size_t CEffect::RegisteredClassCount()
{
    std::scoped_lock lock(RegistryLock());
    return EffectClassRegistry().size();
}

} // namespace zenolo
