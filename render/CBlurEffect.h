#pragma once
// CBlurEffect: renders its node's texture through the Gaussian blur passes of an effect file
// ("Effects\<filterType>.fx" of the media-server folder) and gives the node the blurred result.
// The file offers the techniques "HorizontalBlur", "VerticalBlur" and, for the flicker filter,
// "VerticalBlurLow" / "VerticalBlurHigh"; each reads the parameter "textureSrcColor", a kernel
// of texel offsets ("texelKernelX" / "texelKernelY", converted from the pixel offsets their
// annotation "ConvertPixelsToTexels" names) and the seven "blurWeights".
// Attributes: startLevel or startBlur (also sets the end), endLevel or endBlur: percent, the blur
// level of "gaussian-blur"; filterType: a filter word, which also names the file; blurDirection:
// "hz", "vt" or "full"; blurLevel: "low" or "high" (the flicker filter's strength).

#include "platform/gfx/GfxEffect.h"
#include "platform/gfx/GfxVertexBuffer.h"
#include "render/CEffectClass.h"

#include <array>
#include <string>
#include <vector>

namespace zenolo {

class CBlurEffect : public CEffectClass<CBlurEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_BLUR;
    static constexpr const wchar_t *kElementName = L"BlurEffect";
    static constexpr float kOrderKey = -0.9f;

    CBlurEffect() = default;
    CBlurEffect(const CBlurEffect &source);
    ~CBlurEffect() override;

    bool SetAttribute(XmlAttribute *attribute) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Uninitialize() override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    // The Gaussian kernel of a blur level (a fraction): its size (3, 5 or 7 taps), sigma and the
    // seven weights of the offsets -3 .. 3 (taps outside the kernel 0), summing to 1.
    struct Kernel
    {
        int size = 0;
        float sigma = 0;
        std::array<float, 7> weights{};
    };
    static Kernel GaussianKernel(float level);

    float levelStart = 0, levelEnd = 0;
    uint32_t filterType = 0;
    uint32_t direction = 3;
    uint32_t quality = 16;
    // "<media-server folder>\Effects\<filterType>.fx". A folder not known yet when the effect was
    // read (no storyboard presented since the start) is the one known when the effect loads.
    std::wstring GetEffectPath() const;
    // The techniques of the passes built, in order.
    std::vector<std::string> GetPassTechniques() const;
    int GetWeightsWritten() const { return m_weightsWritten; }
    const Kernel &GetLastKernel() const { return m_kernel; }

private:
    struct Pass
    {
        int technique = 0;
        int source = 0; // the "textureSrcColor" parameter
        std::shared_ptr<GfxTexture> target;
        std::string techniqueName;
        std::string kernelName;
    };
    void ConvertKernel(const Pass &pass, int width, int height);

    std::wstring m_path;
    std::wstring m_name; // the filterType word that names the file
    std::unique_ptr<GfxEffect> m_effect;
    std::vector<Pass> m_passes;
    std::array<int, 7> m_weightHandles{};
    Kernel m_kernel;
    int m_weightsWritten = 0;
    std::shared_ptr<GfxVertexBuffer> m_quad;
    // What the targets hold: a still picture at an unchanged kernel is not blurred again.
    std::weak_ptr<GfxTexture> m_lastSource; // weak: a new picture at the old address is new
    uint64_t m_lastGeneration = 0;
    bool m_weightsChanged = true;
    int m_renders = 0;

public:
    // How many times the passes ran (tests).
    int GetRenderCount() const { return m_renders; }
};

} // namespace zenolo
