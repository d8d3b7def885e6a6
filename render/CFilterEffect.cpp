/*
 * Implements the pixel-shader filter. SetAttribute turns the filter word into shader and texture
 * paths under the media-server folder, or keeps the word pending while no folder is known.
 * ResolvePendingPaths fills those paths in once a folder exists. LoadShader and LoadTexture each
 * make one attempt, look in the shared caches by file name first, and add to them only when the
 * engine previews. Initialize loads at once in preview mode; otherwise Apply loads on first use.
 * Apply then binds the shader and the stage-1 texture on the device.
 */
#include "render/CFilterEffect.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

namespace zenolo {

// Settings and paths are copied, but the loaded shader and texture, the tried flags and
// m_cacheAllowed are not, so a clone loads again after Initialize.
CFilterEffect::CFilterEffect(const CFilterEffect &source)
    : CEffectClass<CFilterEffect>(source)
    , m_flags(source.m_flags)
    , m_shaderPath(source.m_shaderPath)
    , m_texturePath(source.m_texturePath)
    , m_textureFromSource(source.m_textureFromSource)
    , m_pendingName(source.m_pendingName)
{}

void CFilterEffect::ClassTerminate()
{
    ThePixelShaderCache().Clear();
    TheShaderTextureCache().Clear();
}

bool CFilterEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::addFilter:
    case tok::filterType: {
        // The flags are taken from the value's words before the name is checked, so they stand
        // even when the name is refused.
        m_flags = uint32_t(attribute->GetBitwiseValue(FilterTokens));
        const std::wstring &name = attribute->GetValue();
        // A refused name clears the shader path, so no shader loads. The attribute still counts as
        // taken.
        if (!IsPlainResourceName(name)) {
            ReportError("CFilterEffect::SetAttribute", 3,
                        L"The filter name \"%s\" is not a plain file name; the filter is not used.",
                        name);
            m_shaderPath.clear();
            m_pendingName.clear();
            return true;
        }
        // The folder of a src picture given first, else the style's: computed here, so reading
        // one effect never moves the folder every other reader uses.
        const std::wstring folder =
            m_textureFromSource ? MediaServerFolderOf(m_texturePath) : GetMediaServerFolder();
        m_pendingName.clear();
        if (folder.empty()) {
            // Read before any storyboard named the style's folder: looked up when loaded.
            m_pendingName = name;
            m_shaderPath.clear();
            m_texturePath.clear();
            return true;
        }
        // A src given earlier keeps its texture path; otherwise both files share the filter word,
        // so Blur gives <folder>\PixelShaders\Blur.tif and Blur.psh.
        if (!m_textureFromSource)
            m_texturePath = Truncated(Format(L"%s\\PixelShaders\\%s.tif", folder, name), 1024);
        m_shaderPath = Truncated(Format(L"%s\\PixelShaders\\%s.psh", folder, name), 1024);
        return true;
    }
    case tok::src:
        m_texturePath = Truncated(attribute->GetValue(), 1024);
        // An src after the filter word replaces the texture path. An empty src clears the path and
        // the flag.
        m_textureFromSource = !m_texturePath.empty();
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::wstring CFilterEffect::GetShaderPath() const
{
    if (m_pendingName.empty())
        return m_shaderPath;
    return Truncated(
        Format(L"%s\\PixelShaders\\%s.psh", GetMediaServerFolder(), m_pendingName), 1024);
}

std::wstring CFilterEffect::GetTexturePath() const
{
    if (m_pendingName.empty() || m_textureFromSource)
        return m_texturePath;
    return Truncated(
        Format(L"%s\\PixelShaders\\%s.tif", GetMediaServerFolder(), m_pendingName), 1024);
}

void CFilterEffect::ResolvePendingPaths()
{
    // Until a folder is known this returns at once and the paths stay empty, so each load call
    // below returns before setting its tried flag and will try again later.
    if (m_pendingName.empty() || GetMediaServerFolder().empty())
        return;
    m_shaderPath = GetShaderPath();
    if (!m_textureFromSource)
        m_texturePath = GetTexturePath();
    m_pendingName.clear();
}

void CFilterEffect::LoadShader()
{
    ResolvePendingPaths();
    if (m_shader || m_shaderTried || m_shaderPath.empty())
        return;
    // Set before the cache lookup and compile, so a shader that fails to compile is tried only
    // once.
    m_shaderTried = true;
    const std::wstring name = GetFileName(m_shaderPath);
    // The cache key is the bare file name, so the same filter word in two folders shares one
    // cached shader.
    if (auto cached = ThePixelShaderCache().Find(name)) {
        m_shader = std::move(cached);
        return;
    }
    std::string messages;
    m_shader = GfxPixelShader::CompileFromFile(ResolvePath(m_shaderPath), "Main", "ps_2_0",
                                               &messages);
    // Outside preview the compiled shader belongs to this effect alone.
    if (m_shader && m_cacheAllowed)
        ThePixelShaderCache().Add(name, m_shader);
}

void CFilterEffect::LoadTexture()
{
    ResolvePendingPaths();
    // A shader texture is loaded only when the flags hold FILTER_GRADIENT.
    if (m_texture || m_textureTried || !(m_flags & FILTER_GRADIENT) || m_texturePath.empty())
        return;
    m_textureTried = true;
    const std::wstring name = GetFileName(m_texturePath);
    if (auto cached = TheShaderTextureCache().Find(name)) {
        m_texture = std::move(cached);
        return;
    }
    std::unique_ptr<Image> picture = QORMediaServer::LoadBitmap(m_texturePath);
    if (!picture)
        return;
    const int w = picture->width(), h = picture->height();
    // Indexed 8-bit and 32-bit BGRA pictures have their own allocators; every other format goes
    // through the 24-bit RGB path.
    switch (picture->format()) {
    case PixelFormat::Indexed8:
        m_texture = CSubgraph::AllocateFrom8bppIndexed(m_device, *picture, w, h);
        break;
    case PixelFormat::Bgra32:
        m_texture = CSubgraph::AllocateFrom32bppARGB(m_device, *picture, w, h);
        break;
    default:
        m_texture = CSubgraph::AllocateFrom24bppRGB(m_device, *picture, w, h);
        break;
    }
    if (m_texture && m_cacheAllowed)
        TheShaderTextureCache().Add(name, m_texture, w, h, true);
}

HRESULT CFilterEffect::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    CEffect::Initialize(engine, device);
    // Caching and eager loading need the preview bit in the engine's mode. A null engine leaves
    // both off.
    m_cacheAllowed = engine && (engine->GetEngineMode() & RENDER_MODE_PREVIEW);
    if (m_cacheAllowed) {
        LoadShader();
        LoadTexture();
    }
    return S_OK;
}

HRESULT CFilterEffect::Uninitialize()
{
    // Cached shaders and textures live until the caches are flushed.
    return S_OK;
}

std::shared_ptr<GfxTexture> CFilterEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                 GfxMatrix *, int, GfxVertex *vertices,
                                                 int vertexCount, int, int, int)
{
    if (!m_device)
        return texture;
    LoadShader();
    LoadTexture();
    // The shader and the stage-1 texture stay bound after Apply returns, so the node's next draw
    // uses them.
    if (m_shader)
        m_device->SetPixelShader(m_shader);
    if (m_texture) {
        m_device->SetTexture(1, m_texture);
        m_device->SetSamplerState(1, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Clamp));
        m_device->SetSamplerState(1, GfxSamplerStateType::AddressV, uint32_t(GfxAddress::Clamp));
        if (vertices && vertexCount >= 4) {
            // The first four vertices get stage-1 coordinates (0,0), (1,0), (0,1) and (1,1),
            // stretching the texture over the whole quad.
            static const float kU[4] = {0, 1, 0, 1}, kV[4] = {0, 0, 1, 1};
            for (int i = 0; i < 4; ++i) {
                vertices[i].u2 = kU[i];
                vertices[i].v2 = kV[i];
            }
        }
    }
    return texture;
}

} // namespace zenolo
