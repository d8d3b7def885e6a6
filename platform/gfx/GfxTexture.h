#pragma once
// A texture whose pixels live in a CPU copy (level 0, BGRA rows from the top) that is uploaded to
// the graphics context the next time the texture is bound. Loader and decoder threads fill the
// copy under the texture's own lock and never touch the context; the lower mip levels are
// regenerated from level 0 whenever level 0 changed.
//
// Render-target textures have no CPU copy: their pixels are drawn by the device and read back
// with GfxDevice::GetRenderTargetData. System-memory textures have only the CPU copy.
//
// Textures are shared (std::shared_ptr): caches and nodes hold references, and the last one to
// let go frees the texture; its context object is deleted the next time a device is current.

#include "platform/gfx/GfxTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zenolo {

class GfxTexture;
class GfxSurface;

// Write (or read) access to level 0's CPU copy. Holds the texture's lock while it lives.
class GfxLockedRect
{
public:
    GfxLockedRect() = default;
    GfxLockedRect(GfxLockedRect &&) = default;
    GfxLockedRect &operator=(GfxLockedRect &&) = default;

    explicit operator bool() const { return bits != nullptr; }
    uint32_t *Row(int y) const { return reinterpret_cast<uint32_t *>(bits + size_t(y) * pitch); }
    void Unlock()
    {
        m_lock = {};
        bits = nullptr;
    }

    uint8_t *bits = nullptr;
    int pitch = 0; // bytes from one row to the next
    int width = 0;
    int height = 0;

private:
    friend class GfxTexture;
    std::unique_lock<std::mutex> m_lock;
};

class GfxTexture : public std::enable_shared_from_this<GfxTexture>
{
public:
    // levels 0 means the whole chain down to 1 x 1. No context is needed. Returns nullptr for a
    // side that is not positive or larger than kMaxSide.
    static std::shared_ptr<GfxTexture> Create(int width, int height, int levels, GfxUsage usage,
                                              GfxFormat format, GfxPool pool = GfxPool::Managed);

    static constexpr int kMaxSide = 8192;

    ~GfxTexture();
    GfxTexture(const GfxTexture &) = delete;
    GfxTexture &operator=(const GfxTexture &) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int LevelCount() const { return m_levels; }
    // Size of a level (halved per level, at least 1).
    void GetLevelDesc(int level, int *width, int *height) const;
    GfxFormat Format() const { return m_format; }
    GfxUsage Usage() const { return m_usage; }
    GfxPool Pool() const { return m_pool; }
    bool IsRenderTarget() const { return m_usage == GfxUsage::RenderTarget; }
    bool HasAlpha() const { return m_format == GfxFormat::A8R8G8B8 || m_format == GfxFormat::DXT5; }

    // Level 0 only (lower levels follow level 0); render targets cannot be locked. An empty
    // result when the level cannot be locked. A write lock marks the copy for upload.
    GfxLockedRect LockRect(int level = 0, bool readOnly = false);

    std::shared_ptr<GfxSurface> GetSurfaceLevel(int level);

    // A counter that grows with every write lock (used by tests and by the upload).
    uint64_t Generation() const;

private:
    friend class GfxDevice;
    friend class GfxContextShare;
    GfxTexture(int width, int height, int levels, GfxUsage usage, GfxFormat format, GfxPool pool);

    const int m_width;
    const int m_height;
    const int m_levels;
    const GfxUsage m_usage;
    const GfxFormat m_format;
    const GfxPool m_pool;

    mutable std::mutex m_lock;          // guards the CPU copy and the fields below
    std::vector<uint32_t> m_pixels;     // level 0, width x height texels, 0xAARRGGBB
    uint64_t m_generation = 0;          // bumped by every write lock
    uint64_t m_uploaded = ~uint64_t(0); // generation last uploaded
    unsigned m_glName = 0;              // context texture, 0 until first bound
    bool m_gpuOnly = false;             // a device drew into it: the CPU copy is stale
};

} // namespace zenolo
