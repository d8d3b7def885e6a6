/*
 * Blurs a node's texture through the passes of a shader effect file. SetAttribute reads the
 * levels, the filter word, the direction and the strength. Initialize loads the file and picks one
 * technique for each wanted direction. Apply builds a render target per pass and a full-screen
 * quad on its first call, rewrites the seven weights when the Gaussian kernel for the current
 * level changes, and chains the passes so each reads the previous one's output. A still source at
 * an unchanged kernel gets the last result back without drawing, and Uninitialize drops the
 * effect, passes, targets and cache so the next Initialize loads again.
 */
#include "render/CBlurEffect.h"

#include "framework/app/ReportError.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxSurface.h"
#include "render/RenderClasses.h"

#include <cmath>

namespace zenolo {

CBlurEffect::CBlurEffect(const CBlurEffect &source)
    : CEffectClass<CBlurEffect>(source)
    , levelStart(source.levelStart)
    , levelEnd(source.levelEnd)
    , filterType(source.filterType)
    , direction(source.direction)
    , quality(source.quality)
    , m_path(source.m_path)
    , m_name(source.m_name)
{}

CBlurEffect::~CBlurEffect() = default;

bool CBlurEffect::SetAttribute(XmlAttribute *attribute)
{
    // Both spellings fill the same two fields, so startBlur and startLevel set the same level.
    if (SetPercentRange(attribute, {{tok::startLevel, tok::endLevel, &levelStart, &levelEnd},
                                    {tok::startBlur, tok::endBlur, &levelStart, &levelEnd}}))
        return true;
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    // The value is kept twice: as a filter code that selects the passes, and as the word that
    // names the effect file.
    case tok::filterType: {
        filterType = uint32_t(attribute->GetFormatValue(FilterTokens));
        const std::wstring &name = attribute->GetValue();
        if (!IsPlainResourceName(name)) {
            ReportError("CBlurEffect::SetAttribute", 3,
                        L"The effect name \"%s\" is not a plain file name; the blur is not used.",
                        name);
            // Clearing both leaves GetEffectPath empty, so Initialize loads nothing and Apply
            // hands the texture back untouched.
            m_path.clear();
            m_name.clear();
            return true;
        }
        m_name = name;
        // While no folder is known the path stays empty, and Initialize builds it later from
        // m_name.
        m_path = GetMediaServerFolder().empty() ? std::wstring() : GetEffectPath();
        return true;
    }
    case tok::blurDirection:
        direction = uint32_t(attribute->GetFormatValue(BlurDirectionTokens));
        return true;
    case tok::blurLevel:
        quality = uint32_t(attribute->GetFormatValue(BlurLevelTokens));
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

CBlurEffect::Kernel CBlurEffect::GaussianKernel(float g)
{
    Kernel kernel;
    // Trace of the size: level 0 gives 3 - 0 = 3 taps, 0.5 gives 3 - (-2) = 5, 1 gives 7, and 0.3
    // gives 3 - (-1) = 4, which the even check bumps to 5. Every size comes out odd. Levels above
    // 1 give sizes past 7, but first then clamps to 0 and all seven taps are used.
    int k = 3 - int(std::trunc(-4.0f * g));
    if (k % 2 == 0)
        ++k;
    kernel.size = k;
    kernel.sigma = g * 6.535f + 0.465f;
    // first is the index of the outermost nonzero tap. Size 3 gives first 2, so only offsets -1, 0
    // and 1 get weights.
    const int first = std::max(0, (7 - k) / 2);
    float sum = 0;
    for (int i = 0; i < 7; ++i) {
        const float offset = float(i - 3);
        const float w = (i >= first && i <= 6 - first)
                            ? std::exp(-offset * offset / (2 * kernel.sigma * kernel.sigma))
                            : 0.0f;
        kernel.weights[size_t(i)] = w;
        sum += w;
    }
    // Dividing by the sum makes the weights add up to 1, so the blur keeps the picture's
    // brightness; a zero sum leaves every weight 0.
    for (float &w : kernel.weights)
        w = sum > 0 ? w / sum : 0.0f;
    return kernel;
}

std::wstring CBlurEffect::GetEffectPath() const
{
    // A path already built is kept as it is, and an empty name gives an empty path, which
    // Initialize treats as nothing to load.
    if (!m_path.empty() || m_name.empty())
        return m_path;
    return Truncated(Format(L"%s\\Effects\\%s.fx", GetMediaServerFolder(), m_name), 1024);
}

HRESULT CBlurEffect::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    CEffect::Initialize(engine, device);
    // An effect that is already loaded is kept, so a second Initialize without an Uninitialize in
    // between builds no more passes.
    if (!device || m_effect)
        return S_OK;
    // The style's folder is known by now: the storyboard being presented set it.
    if (m_path.empty())
        m_path = GetEffectPath();
    if (m_path.empty())
        return S_OK;
    std::string messages;
    m_effect = GfxEffect::CreateFromFile(m_path, &messages);
    // When the effect still loads, the messages are only reported as warnings and the effect is
    // used.
    if (!messages.empty() && m_effect)
        ReportError("CBlurEffect::Initialize", 3, L"Problem loading %s\n%s", m_path,
                    FromUtf8(messages));
    if (!m_effect) {
        // A file that is there but cannot be read comes with a downloaded style: the picture is
        // shown without the blur and the person's work goes on. Only a missing file (a broken
        // installation) ends the program.
        const bool present = FileExists(m_path);
        if (present)
            ReportError("CBlurEffect::Initialize", 3, L"Loading %s failed\n%s", m_path,
                        FromUtf8(messages));
        else
            ReportError("CBlurEffect::Initialize", 10, L"Loading %s failed", m_path);
        return E_FAIL;
    }
    struct Wanted
    {
        std::string technique, kernel;
    };
    std::vector<Wanted> wanted;
    // The flicker filter uses one vertical pass whose technique suffix comes from bit 0x10 of
    // quality; the default 16 picks "VerticalBlurLow". Other filters read direction as bits, 1
    // horizontal and 2 vertical, so the default 3 gives both with horizontal first.
    if (filterType & FILTER_FLICKER) {
        wanted.push_back({std::string("VerticalBlur") + ((quality & 0x10) ? "Low" : "High"),
                          "texelKernelY"});
    } else {
        if (direction & 1)
            wanted.push_back({"HorizontalBlur", "texelKernelX"});
        if (direction & 2)
            wanted.push_back({"VerticalBlur", "texelKernelY"});
    }
    for (const Wanted &w : wanted) {
        Pass pass;
        pass.technique = m_effect->GetTechniqueByName(w.technique);
        if (!pass.technique)
            continue; // a file without this direction blurs in the others
        if (!m_effect->ValidateTechnique(pass.technique)) {
            ReportError("CBlurEffect::Initialize", 3, L"%s : %s failed validation!", m_path,
                        FromUtf8(w.technique));
            return E_FAIL;
        }
        pass.source = m_effect->GetParameterByName("textureSrcColor");
        pass.techniqueName = w.technique;
        pass.kernelName = w.kernel;
        m_passes.push_back(std::move(pass));
    }
    // Handles to the seven array elements; if the file has no "blurWeights", every handle is 0 and
    // Apply writes no weights.
    const int weights = m_effect->GetParameterByName("blurWeights");
    for (int i = 0; i < 7; ++i)
        m_weightHandles[size_t(i)] = weights ? m_effect->GetParameterElement(weights, i) : 0;
    return S_OK;
}

HRESULT CBlurEffect::Uninitialize()
{
    // Without a device, Initialize loaded nothing, so there is nothing to release.
    if (!m_device)
        return S_OK;
    m_passes.clear();
    m_quad.reset();
    m_effect.reset();
    // A reset kernel has size 0, which GaussianKernel never returns, so the next Gaussian Apply
    // writes the weights again; m_weightsChanged makes the passes run once more.
    m_kernel = Kernel();
    m_lastSource.reset();
    m_weightsChanged = true;
    return S_OK;
}

std::vector<std::string> CBlurEffect::GetPassTechniques() const
{
    std::vector<std::string> names;
    for (const Pass &pass : m_passes)
        names.push_back(pass.techniqueName);
    return names;
}

void CBlurEffect::ConvertKernel(const Pass &pass, int width, int height)
{
    // The kernel's "ConvertPixelsToTexels" annotation names a second parameter that holds pixel
    // offsets. If either parameter is missing, the kernel keeps the values the file gave it.
    const int kernel = m_effect->GetParameterByName(pass.kernelName);
    if (!kernel)
        return;
    const int pixels =
        m_effect->GetParameterByName(m_effect->GetAnnotationString(kernel, "ConvertPixelsToTexels"));
    if (!pixels)
        return;
    const std::vector<float> offsets = m_effect->GetFloats(pixels);
    // count assumes 8 bytes per entry, while entries are read with a stride of the component count
    // (at least 2); the loop stops once that stride runs past the end of the floats.
    const int count = m_effect->GetParameterBytes(pixels) / 8;
    const int components = m_effect->GetParameterComponents(pixels);
    std::vector<float> vectors(size_t(count) * 4, 0.0f);
    for (int i = 0; i < count; ++i) {
        const size_t at = size_t(i * std::max(components, 2));
        if (at >= offsets.size())
            break;
        // Pixels become texels by dividing by the texture size: 3 pixels on a 640-wide texture is
        // 3/640 = 0.0046875. Each output is a 4-vector whose z and w stay 0.
        vectors[size_t(4 * i)] = offsets[at] / float(width);
        vectors[size_t(4 * i + 1)] = at + 1 < offsets.size() ? offsets[at + 1] / float(height) : 0;
    }
    m_effect->SetVectorArray(kernel, vectors.data(), count);
}

std::shared_ptr<GfxTexture> CBlurEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *, int, int time, int, int)
{
    // Nothing to blur without a picture (a node whose file is missing) or without passes.
    if (!texture || !m_device || !m_effect || m_passes.empty())
        return texture;
    // The targets and the quad are made once, sized by the first texture seen, and last until
    // Uninitialize resets m_quad.
    if (!m_quad) {
        const int w = texture->Width(), h = texture->Height();
        for (Pass &pass : m_passes) {
            ConvertKernel(pass, w, h);
            m_device->CreateTexture(w, h, 0, GfxUsage::RenderTarget, texture->Format(),
                                    GfxPool::Default, &pass.target);
        }
        // Four clip-space vertices form a two-triangle strip over the whole target. With the
        // identity transforms set below, u and v from 0 to 1 map the whole source onto it, with v
        // 0 at the top.
        m_device->CreateVertexBuffer(4, &m_quad);
        if (!m_quad)
            return texture;
        GfxVertex *v = m_quad->Lock();
        static const float kX[4] = {-1, 1, -1, 1}, kY[4] = {1, 1, -1, -1};
        static const float kU[4] = {0, 1, 0, 1}, kV[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            v[i].x = kX[i];
            v[i].y = kY[i];
            v[i].z = 0;
            v[i].diffuse = 0xff000000;
            v[i].u = v[i].u2 = kU[i];
            v[i].v = v[i].v2 = kV[i];
        }
        m_quad->Unlock();
    }

    // Only the Gaussian filter follows the level over time; the other filters keep the weights the
    // file gave.
    if (filterType == FILTER_GAUSSIAN_BLUR) {
        const Kernel kernel = GaussianKernel(Lerp(levelStart, levelEnd, GetProgress(time)));
        // The weights are written only when the size or sigma changes, so a constant level writes
        // them once.
        if (kernel.size != m_kernel.size || kernel.sigma != m_kernel.sigma) {
            m_kernel = kernel;
            ++m_weightsWritten;
            m_weightsChanged = true;
            for (int i = 0; i < 7; ++i)
                if (m_weightHandles[size_t(i)])
                    m_effect->SetFloat(m_weightHandles[size_t(i)], kernel.weights[size_t(i)]);
        }
    }

    // A drawn target's pixels change without a new generation: those are blurred every frame.
    if (!m_weightsChanged && !texture->IsRenderTarget() && m_lastSource.lock() == texture &&
        m_lastGeneration == texture->Generation() && m_passes.back().target)
        return m_passes.back().target;
    m_weightsChanged = false;
    m_lastSource = texture;
    m_lastGeneration = texture->Generation();
    ++m_renders;

    // The caller's render target is saved and put back after the passes, and the transforms are
    // set to identity for the full-screen quad.
    std::shared_ptr<GfxSurface> saved = m_device->GetRenderTarget();
    m_device->SetTransform(GfxTransformType::World, GfxMatrix::Identity());
    m_device->SetTransform(GfxTransformType::View, GfxMatrix::Identity());
    m_device->SetTransform(GfxTransformType::Projection, GfxMatrix::Identity());
    std::shared_ptr<GfxTexture> current = texture;
    // Each pass reads the previous pass's target, so a horizontal pass followed by a vertical one
    // blurs in both directions. A pass without a target is skipped, and the next pass reads the
    // same input.
    for (Pass &pass : m_passes) {
        if (!pass.target)
            continue;
        m_effect->SetTechnique(pass.technique);
        m_effect->Begin();
        m_effect->SetTexture(pass.source, current);
        m_device->SetRenderTarget(pass.target->GetSurfaceLevel(0));
        m_device->Clear(0);
        m_effect->BeginPass(*m_device, 0);
        m_device->SetStreamSource(m_quad);
        m_device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
        m_device->SetStreamSource(nullptr);
        m_effect->EndPass();
        m_effect->End(*m_device);
        current = pass.target;
    }
    m_device->SetRenderTarget(saved);
    // The returned texture is the last pass's target, which the next call that is not served from
    // the cache draws over.
    return current;
}

} // namespace zenolo
