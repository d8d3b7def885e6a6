#include "render/CImageSubgraph.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxSurface.h"
#include "platform/imaging/Image.h"
#include "render/CRenderEngine.h"
#include "render/RenderCache.h"

#include <algorithm>
#include <cwctype>

namespace zenolo {

namespace {

// Preview modes that render print pages (book pages, poster): full-size textures.
constexpr int kPrintModes = 0x8c0000;
// Preview modes that magnify with the nearest texel.
constexpr int kPointMagnifyModes = 0x880000;

} // namespace

CImageSubgraph::CImageSubgraph() = default;

CImageSubgraph::CImageSubgraph(const CImageSubgraph &source)
    : CSubgraphClass(source)
    , m_colorKeyMin(source.m_colorKeyMin)
    , m_colorKeyMax(source.m_colorKeyMax)
    , m_index(source.m_index)
    , m_inFrame(source.m_inFrame)
    , m_outFrame(source.m_outFrame)
{}

CImageSubgraph::~CImageSubgraph()
{
    ReleaseTexture();
}

void CImageSubgraph::ClassTerminate()
{
    TheImageTextureCache().Clear();
}

void CImageSubgraph::SetSource(std::wstring_view path)
{
    if (EqualsNoCase(path, m_source))
        return;
    CSubgraph::SetSource(path);
    ReleaseTexture();
}

bool CImageSubgraph::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::colorKeyMin:
        m_colorKeyMin = m_colorKeyMax = attribute->GetColorValue();
        return true;
    case tok::colorKeyMax:
        m_colorKeyMax = attribute->GetColorValue();
        return true;
    case tok::inFrame:
        m_inFrame = int(attribute->GetLongValue());
        return true;
    case tok::outFrame:
        m_outFrame = int(attribute->GetLongValue());
        return true;
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

bool CImageSubgraph::Previewing() const
{
    return m_engine && (m_engine->GetEngineMode() & RENDER_MODE_PREVIEW);
}

bool CImageSubgraph::BookOrPosterMode() const
{
    return m_engine && (m_engine->GetPreviewMode() & kPrintModes);
}

int CImageSubgraph::TextureSide(int requested, int cap)
{
    int side = 1;
    while (side < requested && side < cap)
        side *= 2;
    return side;
}

void CImageSubgraph::TextureSize(int w, int h, int *tw, int *th) const
{
    int capX = 2048, capY = 2048;
    if (Previewing() && !(m_settings & SETTING_STOCK_MEDIA)) {
        w = std::max(w, 512);
        h = std::max(h, 512);
        capX = capY = 1024;
    } else if (BookOrPosterMode() && m_device) {
        capX = std::min(m_device->MaxTextureWidth(), 4096);
        capY = std::min(m_device->MaxTextureHeight(), 4096);
    }
    *tw = TextureSide(w, capX);
    *th = TextureSide(h, capY);
}

std::wstring CImageSubgraph::SequencePath(std::wstring_view format, int index)
{
    std::wstring out;
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        // %[0][width](d|i|u)
        size_t j = i + 1;
        bool zero = false;
        if (j < format.size() && format[j] == L'0') {
            zero = true;
            ++j;
        }
        int width = 0;
        while (j < format.size() && std::iswdigit(format[j]) && width < 100)
            width = width * 10 + int(format[j++] - L'0');
        if (!filled && j < format.size() &&
            (format[j] == L'd' || format[j] == L'i' || format[j] == L'u')) {
            std::wstring number = std::to_wstring(index < 0 ? -int64_t(index) : int64_t(index));
            std::wstring sign = index < 0 ? L"-" : L"";
            const size_t room = size_t(std::min(width, 64));
            while (sign.size() + number.size() < room) {
                if (zero)
                    number.insert(number.begin(), L'0');
                else
                    sign.insert(sign.begin(), L' ');
            }
            out += sign + number;
            filled = true;
            i = j;
            continue;
        }
        out += L'%';
    }
    return out;
}

std::wstring CImageSubgraph::CurrentPath() const
{
    if (m_settings & SETTING_SEQUENCE)
        return SequencePath(m_source, m_index);
    return m_source;
}

std::wstring CImageSubgraph::CacheKey(std::wstring_view path) const
{
    // The key names everything that changes the texture's pixels or size, so two nodes share a
    // texture only when they would have made the same one.
    std::wstring key(path);
    if (HasGrayscale())
        key += L"-G";
    if (HasBlur())
        key += L"|soft";
    if (m_colorKeyMin != 0xffffff || m_colorKeyMax != 0)
        key += Format(L"|key %06x-%06x", m_colorKeyMin, m_colorKeyMax);
    if (m_settings & SETTING_STOCK_MEDIA)
        key += L"|stock";
    return key;
}

void CImageSubgraph::WarnOnce(std::wstring_view path, const wchar_t *format)
{
    if (!m_warned.insert(std::wstring(path)).second)
        return;
    ReportError("CImageSubgraph::AllocateTexture", 3, format, std::wstring(path));
}

HRESULT CImageSubgraph::AllocateTexture()
{
    if (m_texture)
        return S_OK;
    const std::wstring path = CurrentPath();
    if (path.empty())
        return E_FAIL;
    const bool sequence = (m_settings & SETTING_SEQUENCE) != 0;
    const bool cacheable = Previewing() && !sequence;
    const std::wstring key = CacheKey(path);

    if (cacheable) {
        int w = 0, h = 0;
        if (auto cached = TheImageTextureCache().Find(key, &w, &h)) {
            m_texture = std::move(cached);
            m_fromCache = true;
            m_loadedPath = path;
            SetSourceSize(w, h);
            return S_OK;
        }
    }

    std::unique_ptr<Image> picture = QORMediaServer::LoadBitmap(path);
    if (!picture) {
        WarnOnce(path, L"Unable to render the image file %s.");
        return E_FAIL;
    }
    const int pw = picture->width(), ph = picture->height();
    SetSourceSize(pw, ph);
    int tw = 0, th = 0;
    TextureSize(pw, ph, &tw, &th);

    const bool printMode = BookOrPosterMode();
    std::shared_ptr<GfxTexture> texture;
    if (!printMode && picture->format() == PixelFormat::Indexed8) {
        texture = AllocateFrom8bppIndexed(m_device, *picture, tw, th);
    } else {
        if (picture->format() == PixelFormat::Indexed8) {
            // Palette pictures are read as 24-bit RGB here.
            auto rgb = Image::Create(pw, ph, PixelFormat::Bgr24);
            if (!rgb) {
                WarnOnce(path, L"Image file: %s.\nHas an error and may be corrupt!");
                return E_FAIL;
            }
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    rgb->setPixel(x, y, picture->pixel(x, y));
            picture = std::move(rgb);
        }
        HRESULT hr = m_device ? m_device->CreateTexture(tw, th, 0, GfxUsage::None,
                                                        GfxFormat::A8R8G8B8, GfxPool::Managed,
                                                        &texture)
                              : S_OK;
        if (!m_device)
            texture = GfxTexture::Create(tw, th, 0, GfxUsage::None, GfxFormat::A8R8G8B8);
        if (FAILED(hr) || !texture) {
            ReportError("CImageSubgraph::AllocateTexture", 3,
                        L"Unable to create the texture.\nError code:0x%x",
                        uint32_t(FAILED(hr) ? hr : GFXERR_OUTOFVIDEOMEMORY));
            return E_FAIL;
        }
        GfxLockedRect rect = texture->LockRect();
        if (!rect) {
            ReportError("CImageSubgraph::AllocateTexture", 3,
                        L"Unable to create the texture.\nError code:0x%x",
                        uint32_t(GFXERR_INVALIDCALL));
            return E_FAIL;
        }
        for (int y = 0; y < rect.height; ++y)
            std::fill(rect.Row(y), rect.Row(y) + rect.width, 0u);
        int dw = tw, dh = th;
        if (printMode && !(m_settings & SETTING_STOCK_MEDIA) && pw <= tw && ph <= th) {
            dw = pw;
            dh = ph;
        }
        ResampleRequest request;
        request.source = {const_cast<uint8_t *>(picture->bits()), pw, ph, picture->stride(),
                          picture->bytesPerPixel()};
        request.destination = {rect.bits, dw, dh, rect.pitch, 4};
        QORMediaServer::ResampleBitmap(request);
    }
    if (!texture)
        return E_FAIL;
    // Plain photos outside print pages are mip-mapped when the chain asks for it.
    if (!printMode && picture->format() == PixelFormat::Bgr24 && HasMipmap())
        m_settings |= SETTING_MIPMAPPED;

    if (m_colorKeyMin != 0xffffff || m_colorKeyMax != 0)
        ApplyColorKey(texture.get(), m_colorKeyMin, m_colorKeyMax);
    if (HasBlur())
        SoftenTexture(texture.get());
    if (HasGrayscale())
        GrayscaleTexture(texture.get());

    if (HasCompressTexture() && !Previewing()) {
        const int levels = (m_settings & SETTING_MIPMAPPED) && texture->LevelCount() > 1 ? 0 : 1;
        if (auto packed = GfxTexture::Create(texture->Width(), texture->Height(), levels,
                                             GfxUsage::None, GfxFormat::DXT5)) {
            GfxLockedRect from = texture->LockRect(0, true);
            GfxLockedRect to = packed->LockRect();
            if (from && to) {
                for (int y = 0; y < to.height; ++y)
                    std::copy(from.Row(y), from.Row(y) + to.width, to.Row(y));
                from.Unlock();
                to.Unlock();
                texture = std::move(packed);
            }
        }
    }

    if (cacheable) {
        // Another node may have loaded the same picture meanwhile: share the first one.
        int w = 0, h = 0;
        if (auto cached = TheImageTextureCache().Find(key, &w, &h)) {
            texture = std::move(cached);
        } else {
            TheImageTextureCache().Add(key, texture, pw, ph,
                                       (m_settings & SETTING_STOCK_MEDIA) != 0);
        }
        m_fromCache = true;
    }
    m_texture = std::move(texture);
    m_loadedPath = path;
    return S_OK;
}

void CImageSubgraph::ReleaseTexture()
{
    if (!m_texture)
        return;
    if (m_fromCache)
        TheImageTextureCache().Release(m_texture.get());
    m_texture.reset();
    m_fromCache = false;
    m_loadedPath.clear();
}

HRESULT CImageSubgraph::AllocateVertexBuffer()
{
    m_vertexCount = 4;
    if (!m_vertexBuffer) {
        HRESULT hr = m_device ? m_device->CreateVertexBuffer(4, &m_vertexBuffer) : E_FAIL;
        if (!m_device)
            m_vertexBuffer = GfxVertexBuffer::Create(4);
        if (!m_vertexBuffer) {
            ReportError("CImageSubgraph::AllocateVertexBuffer", 3,
                        L"Unable to create vertex buffer for %s.", m_source);
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    if (NeedsSmoothEdge() && !m_edgeBuffer) {
        if (m_device)
            m_device->CreateVertexBuffer(12, &m_edgeBuffer);
        else
            m_edgeBuffer = GfxVertexBuffer::Create(12);
    }
    return S_OK;
}

HRESULT CImageSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    HRESULT hr = CSubgraph::Initialize(engine, device);
    if (FAILED(hr))
        return hr;
    m_index = m_inFrame;
    SetState(RENDER_STATE_READY);
    if (Previewing() && (m_settings & SETTING_STOCK_MEDIA)) {
        AllocateTexture();
        AllocateVertexBuffer();
    }
    return S_OK;
}

HRESULT CImageSubgraph::BuildVertices(GfxVertex *v, int count, int time, int width, int height)
{
    HRESULT hr = CSubgraph::BuildVertices(v, count, time, width, height);
    if (FAILED(hr) || !BookOrPosterMode() || (m_settings & SETTING_STOCK_MEDIA) || !m_texture)
        return hr;
    const int tw = m_texture->Width(), th = m_texture->Height();
    if (tw < m_sourceWidth || th < m_sourceHeight || tw <= 0 || th <= 0)
        return hr;
    const float fu = float(m_sourceWidth) / float(tw), fv = float(m_sourceHeight) / float(th);
    v[0].u = v[2].u = 0;
    v[1].u = v[3].u = fu;
    v[0].v = v[1].v = 0;
    v[2].v = v[3].v = fv;
    return hr;
}

HRESULT CImageSubgraph::Render(int t, int width, int height)
{
    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    if (!m_texture) {
        AllocateTexture();
        if (!m_vertexBuffer)
            AllocateVertexBuffer();
    }
    // A sequence shows its next picture on every rendered frame (Step waits for playing, so the
    // first frame shows the first picture).
    if (m_texture && m_vertexBuffer && (m_settings & SETTING_SEQUENCE) && m_engine &&
        !m_engine->IsState(RENDER_STATE_AUDIO_ONLY_CAPTURE))
        Step(t, 1);
    if (!m_vertexBuffer || m_vertexBuffer->VertexCount() < 4)
        return S_OK;

    GfxVertex *quad = m_vertexBuffer->Lock();
    SetTransforms(m_transforms, m_transformCount, t, width, height);
    BuildVertices(quad, 4, t, width, height);
    std::shared_ptr<GfxTexture> drawn = ApplyEffects(this, m_texture, m_transforms,
                                                     m_transformCount, quad, 4,
                                                     t - RelativeStart(), width, height);
    const uint32_t alphaBottomRight = quad[3].diffuse >> 24;
    const uint32_t alphaTopLeft = quad[0].diffuse >> 24;
    m_vertexBuffer->Unlock();
    if ((alphaBottomRight == 0 && alphaTopLeft == 0) || !drawn)
        return S_OK;

    if (!IsVisible(width, height)) {
        if (IsState(RENDER_STATE_PLAYING))
            Stop();
        return S_OK;
    }
    if (IsState(RENDER_STATE_READY))
        SetState(RENDER_STATE_PLAYING);
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;
    if (NeedsSmoothEdge()) {
        if (!m_edgeBuffer)
            AllocateVertexBuffer();
        BuildSmoothEdge(m_edgeBuffer.get(), width, height);
    }
    if (m_device)
        Draw(m_device, drawn);
    return S_OK;
}

void CImageSubgraph::Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture)
{
    device->SetTransform(GfxTransformType::World, m_transforms[0]);
    device->SetTransform(GfxTransformType::View, m_transforms[1]);
    device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
    if (m_settings & SETTING_LOOP)
        device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Wrap));
    if (m_settings & SETTING_MIPMAPPED)
        device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::Linear));
    if (m_engine && (m_engine->GetPreviewMode() & kPointMagnifyModes))
        device->SetSamplerState(0, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Point));
    device->SetTexture(0, texture);
    device->SetStageOp(GfxStageOp::Modulate);
    const bool edge = NeedsSmoothEdge() && m_edgeBuffer && m_edgeBuffer->VertexCount() >= 12;
    device->SetStreamSource(edge ? m_edgeBuffer : m_vertexBuffer);
    device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, edge ? 10 : 2);
    device->SetStreamSource(nullptr);
    device->SetSamplerState(0, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Linear));
    device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::None));
    device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Border));
    device->SetTexture(0, nullptr);
}

int CImageSubgraph::Step(int t, int count)
{
    if (!IsState(RENDER_STATE_PLAYING) || !(m_settings & SETTING_SEQUENCE) ||
        t < RelativeStart() || m_index < m_inFrame || m_index > m_outFrame)
        return 0;
    m_index += count;
    if (m_index > m_outFrame || !QORMediaServer::FileExists(SequencePath(m_source, m_index)))
        m_index = (m_settings & SETTING_LOOP) ? m_inFrame : -1;
    if (m_index >= m_inFrame) {
        ReleaseTexture();
        AllocateTexture();
    }
    return 0;
}

HRESULT CImageSubgraph::Uninitialize(int reason)
{
    m_state = reason | (m_state & 0xf00);
    ReleaseTexture();
    m_vertexBuffer.reset();
    m_edgeBuffer.reset();
    return CSubgraph::Uninitialize(reason);
}

} // namespace zenolo
