/*
 * Creates textures, settles their mip chain and hands out locked views and level surfaces. Create
 * checks the sides and picks the level count; the constructor allocates the CPU copy only when the
 * usage is not RenderTarget, which is why LockRect returns an empty result for render targets. A
 * write lock bumps the generation and clears the GPU-only flag under the texture mutex. The
 * destructor passes the context texture name to GfxContextShare's queue instead of deleting it
 * itself.
 */
#include "platform/gfx/GfxTexture.h"

#include "platform/gfx/GfxContextShare_p.h"
#include "platform/gfx/GfxSurface.h"

#include <algorithm>

namespace zenolo {

// Counts levels by halving the longer side until it reaches 1: 300 x 100 goes 300, 150, 75, 37,
// 18, 9, 4, 2, 1, which is nine levels.
static int FullChain(int width, int height)
{
    int levels = 1;
    int side = std::max(width, height);
    while (side > 1) {
        side /= 2;
        ++levels;
    }
    return levels;
}

std::shared_ptr<GfxTexture> GfxTexture::Create(int width, int height, int levels, GfxUsage usage,
                                               GfxFormat format, GfxPool pool)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || levels < 0)
        return nullptr;
    int chain = FullChain(width, height);
    // Zero, or a request longer than the chain, gets the full chain; a shorter request is kept as
    // is.
    if (levels == 0 || levels > chain)
        levels = chain;
    return std::shared_ptr<GfxTexture>(new GfxTexture(width, height, levels, usage, format, pool));
}

GfxTexture::GfxTexture(int width, int height, int levels, GfxUsage usage, GfxFormat format,
                       GfxPool pool)
    : m_width(width)
    , m_height(height)
    , m_levels(levels)
    , m_usage(usage)
    , m_format(format)
    , m_pool(pool)
{
    if (usage != GfxUsage::RenderTarget)
        m_pixels.assign(size_t(width) * size_t(height), 0u);
}

GfxTexture::~GfxTexture()
{
    if (m_glName)
        GfxContextShare::QueueTextureDelete(m_glName);
}

void GfxTexture::GetLevelDesc(int level, int *width, int *height) const
{
    int w = m_width, h = m_height;
    for (int i = 0; i < level; ++i) {
        // Each side halves on its own and stops at 1, so 8 x 2 at level 2 is 2 x 1.
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

GfxLockedRect GfxTexture::LockRect(int level, bool readOnly)
{
    GfxLockedRect rect;
    if (level != 0 || m_usage == GfxUsage::RenderTarget)
        return rect;
    // The returned object keeps the mutex held, so other locks and Generation calls wait until it
    // is unlocked or destroyed.
    rect.m_lock = std::unique_lock<std::mutex>(m_lock);
    rect.bits = reinterpret_cast<uint8_t *>(m_pixels.data());
    rect.pitch = m_width * 4;
    rect.width = m_width;
    rect.height = m_height;
    if (!readOnly) {
        ++m_generation;
        m_gpuOnly = false;
    }
    return rect;
}

std::shared_ptr<GfxSurface> GfxTexture::GetSurfaceLevel(int level)
{
    // Levels outside 0 to LevelCount()-1 give nullptr; the surface shares ownership of this
    // texture.
    if (level < 0 || level >= m_levels)
        return nullptr;
    return std::make_shared<GfxSurface>(shared_from_this(), level);
}

uint64_t GfxTexture::Generation() const
{
    std::scoped_lock lock(m_lock);
    return m_generation;
}

} // namespace zenolo
