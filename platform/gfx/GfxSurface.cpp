/*
 * Asks the owning texture for this level's size, which halves per level down to 1.
 */
#include "platform/gfx/GfxSurface.h"

namespace zenolo {

int GfxSurface::Width() const
{
    int w = 0;
    m_texture->GetLevelDesc(m_level, &w, nullptr);
    return w;
}

int GfxSurface::Height() const
{
    int h = 0;
    m_texture->GetLevelDesc(m_level, nullptr, &h);
    return h;
}

} // namespace zenolo
