/*
 * Implements the three process-wide caches as lists of named records, each list under its own
 * mutex. Find raises a record's count, Add inserts a record counted once, and
 * TextureCache::Release lowers the count by texture pointer and drops records without keep at
 * zero. The search is linear, names compare without regard to case, and the first match wins.
 */
#include "render/RenderCache.h"

#include "platform/base/Text.h"

#include <algorithm>

namespace zenolo {

std::shared_ptr<GfxPixelShader> PixelShaderCache::Find(std::wstring_view name)
{
    std::scoped_lock lock(m_lock);
    // Add does not look for an existing name, so a second record with the same name is never
    // reached by Find.
    for (Record &record : m_records)
        if (EqualsNoCase(record.name, name)) {
            ++record.references;
            return record.shader;
        }
    return nullptr;
}

void PixelShaderCache::Add(std::wstring_view name, std::shared_ptr<GfxPixelShader> shader)
{
    std::scoped_lock lock(m_lock);
    m_records.push_back({1, std::wstring(name), std::move(shader)});
}

void PixelShaderCache::Clear()
{
    // The records are swapped out under the lock and destroyed when the function returns, so the
    // shaders' destructors run outside the lock.
    std::vector<Record> dropped;
    {
        std::scoped_lock lock(m_lock);
        dropped.swap(m_records);
    }
}

size_t PixelShaderCache::Size() const
{
    std::scoped_lock lock(m_lock);
    return m_records.size();
}

int PixelShaderCache::References(std::wstring_view name) const
{
    std::scoped_lock lock(m_lock);
    for (const Record &record : m_records)
        if (EqualsNoCase(record.name, name))
            return record.references;
    return -1;
}

std::shared_ptr<GfxTexture> TextureCache::Find(std::wstring_view name, int *width, int *height)
{
    std::scoped_lock lock(m_lock);
    for (Record &record : m_records)
        if (EqualsNoCase(record.name, name)) {
            ++record.references;
            if (width)
                *width = record.width;
            if (height)
                *height = record.height;
            return record.texture;
        }
    // A miss writes 0 x 0, so callers need not preset the outputs.
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return nullptr;
}

void TextureCache::Add(std::wstring_view name, std::shared_ptr<GfxTexture> texture, int width,
                       int height, bool keep)
{
    std::scoped_lock lock(m_lock);
    m_records.push_back({1, keep, std::wstring(name), std::move(texture), width, height});
}

void TextureCache::Release(const GfxTexture *texture)
{
    if (!texture)
        return;
    // It is declared before the lock, so it is destroyed after the lock is released.
    std::shared_ptr<GfxTexture> dropped; // freed outside the lock
    std::scoped_lock lock(m_lock);
    auto at = std::find_if(m_records.begin(), m_records.end(),
                           [&](const Record &r) { return r.texture.get() == texture; });
    if (at == m_records.end())
        return;
    // A kept record stays in the list at zero and keeps counting below zero on further releases.
    if (--at->references <= 0 && !at->keep) {
        dropped = std::move(at->texture);
        m_records.erase(at);
    }
}

void TextureCache::Clear()
{
    // As in PixelShaderCache::Clear, the textures are freed after unlocking; a texture a node
    // still holds survives through the node's own shared reference.
    std::vector<Record> dropped;
    {
        std::scoped_lock lock(m_lock);
        dropped.swap(m_records);
    }
}

size_t TextureCache::Size() const
{
    std::scoped_lock lock(m_lock);
    return m_records.size();
}

int TextureCache::References(std::wstring_view name) const
{
    std::scoped_lock lock(m_lock);
    for (const Record &record : m_records)
        if (EqualsNoCase(record.name, name))
            return record.references;
    return -1;
}

PixelShaderCache &ThePixelShaderCache()
{
    // Allocated once and never deleted, so the cache outlives every static destructor that might
    // still use it.
    static PixelShaderCache *cache = new PixelShaderCache;
    return *cache;
}

TextureCache &TheShaderTextureCache()
{
    static TextureCache *cache = new TextureCache;
    return *cache;
}

TextureCache &TheImageTextureCache()
{
    static TextureCache *cache = new TextureCache;
    return *cache;
}

std::shared_ptr<GfxPixelShader> FindCachedPixelShader(PixelShaderCache &cache,
                                                      std::wstring_view name)
{
    return cache.Find(name);
}

std::shared_ptr<GfxTexture> FindCachedTexture(TextureCache &cache, std::wstring_view name,
                                              int *width, int *height)
{
    return cache.Find(name, width, height);
}

void ReleaseCachedTexture(TextureCache &cache, const GfxTexture *texture)
{
    cache.Release(texture);
}

} // namespace zenolo
