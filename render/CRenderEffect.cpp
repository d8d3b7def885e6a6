/*
 * Holds its attributes and acts on the node at each Apply call. Timing attributes go to the base.
 * Every other attribute is copied and kept in the order it was set.
 */
#include "render/CRenderEffect.h"

#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

CRenderEffect::CRenderEffect(const CRenderEffect &source)
    : CEffectClass<CRenderEffect>(source)
{
    // Each kept attribute is copied into a new object, so the copy owns a list apart from the
    // source's.
    for (const auto &attribute : source.m_attributes) {
        auto copy = std::make_unique<XmlAttribute>();
        copy->CopyFrom(*attribute);
        m_attributes.push_back(std::move(copy));
    }
}

bool CRenderEffect::SetAttribute(XmlAttribute *attribute)
{
    if (!attribute)
        return false;
    switch (unsigned(attribute->GetTokenId())) {
    case tok::startTime:
        if (!CEffect::SetAttribute(attribute))
            return false;
        // A switch without an end of its own lasts 500 ms (an unset end would otherwise
        // stretch it to the node's end).
        if (m_end == m_start || m_end == 0)
            m_end = m_start + 500;
        return true;
    case tok::endTime:
    case tok::duration:
        return CEffect::SetAttribute(attribute);
    // Duplicates are all kept. Apply goes through them in order, so with play followed by pause
    // the node ends the call paused.
    default: {
        auto copy = std::make_unique<XmlAttribute>();
        copy->CopyFrom(*attribute);
        m_attributes.push_back(std::move(copy));
        return true;
    }
    }
}

std::shared_ptr<GfxTexture> CRenderEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                                 int, GfxVertex *, int, int, int, int)
{
    if (!m_owner)
        return texture;
    for (const auto &attribute : m_attributes) {
        if (unsigned(attribute->GetTokenId()) != tok::playRate)
            continue;
        // Only playRate attributes act. Any format value other than 1 or 2 leaves the node as it
        // is.
        switch (attribute->GetFormatValue(PlayRateTokens)) {
        case 1: // play, normal
            // Resuming first leaves the paused state, then resets any rate other than 1, such as
            // the 0 set by an earlier pause.
            if (m_owner->IsState(RENDER_STATE_PAUSED))
                m_owner->TogglePause();
            if (m_owner->GetPlayRate() != 1.0f)
                m_owner->SetRate(1.0f);
            break;
        case 2: // pause
            if (m_owner->GetPlayRate() != 0.0f)
                m_owner->SetRate(0.0f);
            break;
        default:
            break;
        }
    }
    return texture;
}

} // namespace zenolo
