#pragma once
// One level of a texture seen as a surface: a render target (standalone or a texture level), the
// back buffer, or a system-memory surface that receives read-backs.

#include "platform/gfx/GfxTexture.h"

#include <memory>

namespace zenolo {

class GfxSurface
{
public:
    GfxSurface(std::shared_ptr<GfxTexture> texture, int level)
        : m_texture(std::move(texture))
        , m_level(level)
    {}

    const std::shared_ptr<GfxTexture> &Texture() const { return m_texture; }
    int Level() const { return m_level; }
    int Width() const;
    int Height() const;
    GfxFormat Format() const { return m_texture->Format(); }

    // System-memory and ordinary texture surfaces (level 0): the CPU pixels.
    GfxLockedRect LockRect(bool readOnly = false) { return m_texture->LockRect(m_level, readOnly); }

private:
    std::shared_ptr<GfxTexture> m_texture;
    int m_level;
};

} // namespace zenolo
