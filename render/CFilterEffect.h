#pragma once
// CFilterEffect: draws its node through a compiled pixel shader ("PixelShaders\<name>.psh" of the
// media-server folder, HLSL, entry "Main", ps_2_0), with a second texture on stage 1 spanning the
// quad when the filter flags hold "gradient" ("PixelShaders\<name>.tif" or the src path).
// Shaders and shader textures are shared through the render caches by file name while an engine
// previews: forty pictures with one filter compile it once.
// Attributes: addFilter or filterType (filter words; the value also names the files), src.

#include "platform/gfx/GfxPixelShader.h"
#include "render/CEffectClass.h"

#include <string>

namespace zenolo {

class CFilterEffect : public CEffectClass<CFilterEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_FILTER;
    static constexpr const wchar_t *kElementName = L"FilterEffect";
    static constexpr float kOrderKey = -0.9f;

    CFilterEffect() = default;
    CFilterEffect(const CFilterEffect &source);

    // Frees the pixel-shader and shader-texture caches.
    static void ClassTerminate();

    bool SetAttribute(XmlAttribute *attribute) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Uninitialize() override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    void LoadShader();
    void LoadTexture();
    // Fills in the paths of a filter read before the style's folder was known, once it is.
    void ResolvePendingPaths();

    uint32_t GetFlags() const { return m_flags; }
    // "<folder>\PixelShaders\<word>.psh" and ".tif". A style folder not known yet when the
    // effect was read (no storyboard presented since the start) is the one known when it loads.
    std::wstring GetShaderPath() const;
    std::wstring GetTexturePath() const;
    const std::shared_ptr<GfxPixelShader> &GetShader() const { return m_shader; }
    const std::shared_ptr<GfxTexture> &GetShaderTexture() const { return m_texture; }

private:
    uint32_t m_flags = 0;
    std::wstring m_shaderPath;
    std::wstring m_texturePath;
    bool m_textureFromSource = false; // src gave the texture path
    std::wstring m_pendingName;       // the filter word while the style's folder is not known
    std::shared_ptr<GfxPixelShader> m_shader;
    std::shared_ptr<GfxTexture> m_texture;
    bool m_cacheAllowed = false;
    bool m_shaderTried = false;  // a shader that does not compile is not compiled every frame
    bool m_textureTried = false;
};

} // namespace zenolo
