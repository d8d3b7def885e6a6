#pragma once
// The shared caches of the render classes: compiled pixel shaders, shader textures and image
// textures, each found by file name (case-insensitive, the whole name) and reference-counted.
// Loader, clock and UI threads use them, so every cache has its own lock. Records hold shared
// references: a flush drops the records, never a texture a node still draws.

#include "platform/gfx/GfxPixelShader.h"
#include "platform/gfx/GfxTexture.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class PixelShaderCache
{
public:
    // The shader and one more reference, or nullptr.
    std::shared_ptr<GfxPixelShader> Find(std::wstring_view name);
    void Add(std::wstring_view name, std::shared_ptr<GfxPixelShader> shader);
    void Clear();
    size_t Size() const;
    int References(std::wstring_view name) const; // -1 when absent

private:
    struct Record
    {
        int references = 1;
        std::wstring name;
        std::shared_ptr<GfxPixelShader> shader;
    };
    mutable std::mutex m_lock;
    std::vector<Record> m_records;
};

class TextureCache
{
public:
    // The texture (one more reference) and its size; nullptr and 0 x 0 when absent.
    std::shared_ptr<GfxTexture> Find(std::wstring_view name, int *width = nullptr,
                                     int *height = nullptr);
    void Add(std::wstring_view name, std::shared_ptr<GfxTexture> texture, int width, int height,
             bool keep);
    // One reference fewer; at 0 a record without the keep flag is dropped.
    void Release(const GfxTexture *texture);
    void Clear();
    size_t Size() const;
    int References(std::wstring_view name) const; // -1 when absent

private:
    struct Record
    {
        int references = 1;
        bool keep = false;
        std::wstring name;
        std::shared_ptr<GfxTexture> texture;
        int width = 0;
        int height = 0;
    };
    mutable std::mutex m_lock;
    std::vector<Record> m_records;
};

PixelShaderCache &ThePixelShaderCache();
TextureCache &TheShaderTextureCache();
TextureCache &TheImageTextureCache();

// The lookups by the names the render nodes use.
std::shared_ptr<GfxPixelShader> FindCachedPixelShader(PixelShaderCache &cache,
                                                      std::wstring_view name);
std::shared_ptr<GfxTexture> FindCachedTexture(TextureCache &cache, std::wstring_view name,
                                              int *width = nullptr, int *height = nullptr);
void ReleaseCachedTexture(TextureCache &cache, const GfxTexture *texture);

} // namespace zenolo
