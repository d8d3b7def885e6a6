/*
 * Turns a caption into a textured quad and draws it. SetText and SetAttribute store the caption,
 * font, colours and background settings. LayoutText wraps the text and steps the font size down
 * until the block fits. AllocateTexture rasterises that layout into an ARGB texture and applies
 * double strike, blur and grayscale. Render builds these lazily on its first active frame, or
 * again after SetText or Uninitialize drop the texture. It then fills the four vertices, runs the
 * parent's and its own effects, and draws the background and then the text. The font factory and
 * screen DPI are shared by all nodes; m_nodeLock guards each node's caption and textures.
 */
#include "render/CTextSubgraph.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "platform/text/TextFont.h"
#include "platform/ui/Screen.h"
#include "render/CEffect.h"
#include "render/CRenderEngine.h"
#include "render/CShadowEffect.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

namespace zenolo {

namespace {

// SetText cuts every caption to this many characters before it is stored.
constexpr size_t kTextLimit = 2048;
// LayoutText cuts the face name to this before asking for a font.
constexpr size_t kFaceLimit = 31; // what a font's face name holds

// FontPixelSize reads this on every layout, so it is atomic. Values of 96 or less leave font sizes
// unscaled.
std::atomic<int> g_screenDpi{96};

// A function-local static exists before its first use, whatever order the statics are initialised
// in.
std::mutex &FactoryLock()
{
    static std::mutex lock;
    return lock;
}

// Empty until SetFontFactory installs a callable. It is read or written only while FactoryLock is
// held.
CTextSubgraph::FontFactory &Factory()
{
    static CTextSubgraph::FontFactory factory;
    return factory;
}

// The factory is copied under the lock and called outside it. A slow factory then never blocks
// SetFontFactory, and a concurrent replacement cannot destroy the callable during the call. With
// no factory installed, TextFont::Create is used.
std::unique_ptr<TextFont> MakeFont(std::wstring_view face, int pixels)
{
    CTextSubgraph::FontFactory factory;
    {
        std::scoped_lock lock(FactoryLock());
        factory = Factory();
    }
    if (factory)
        return factory(face, pixels);
    return TextFont::Create(face, pixels);
}

// The product is formed in 64 bits so large values cannot overflow, and the result rounds half
// away from zero. MulDiv(20, 96, 72) = (1920 + 36) / 72 = 27; MulDiv(-20, 96, 72) = -27. Its only
// caller passes 72 as the denominator.
int MulDiv(int value, int numerator, int denominator)
{
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// Finds the smallest power of two not below side, but stops doubling once kMaxSide is reached. So
// 300 gives 512, and 0 or 1 gives 1.
int PowerOfTwo(int side)
{
    if (side < 2)
        return 1;
    int p = 1;
    while (p < side && p < GfxTexture::kMaxSide)
        p *= 2;
    return p;
}

// Walks from node up through its parents. Only one node holding every requested bit in its own
// filters counts; bits spread over several nodes do not.
bool ChainHasAllBits(const CSubgraph *node, uint32_t bits)
{
    for (; node; node = node->GetParent())
        if ((node->GetFilters() & bits) == bits)
            return true;
    return false;
}

} // namespace

CTextSubgraph::CTextSubgraph() = default;

// Only the style settings are copied. Caption, textures, vertex buffer and the cached layout
// results keep their defaults, so a clone rasterises anew on its first Render.
CTextSubgraph::CTextSubgraph(const CTextSubgraph &source)
    : CSubgraphClass(source)
    , m_fontName(source.m_fontName)
    , m_fontSize(source.m_fontSize)
    , m_fontBoldness(source.m_fontBoldness)
    , m_fontColor(source.m_fontColor)
    , m_backgroundColor(source.m_backgroundColor)
    , m_backgroundPath(source.m_backgroundPath)
    , m_backgroundAlpha(source.m_backgroundAlpha)
{}

CTextSubgraph::~CTextSubgraph() = default;

// Registers the node's create function through CSubgraphClass, then records the screen DPI once
// for all text nodes.
void CTextSubgraph::RegisterClass()
{
    CSubgraphClass::RegisterClass();
    // Fonts keep their size on screens of more than 96 dots per inch.
    const int dpi = GetLogicalDpiX();
    if (dpi > 96)
        SetScreenDotsPerInch(dpi);
}

void CTextSubgraph::SetScreenDotsPerInch(int dpi)
{
    // Zero or negative input restores 96 rather than letting FontPixelSize divide by it.
    g_screenDpi = dpi > 0 ? dpi : 96;
}

int CTextSubgraph::GetScreenDotsPerInch()
{
    return g_screenDpi;
}

void CTextSubgraph::SetFontFactory(FontFactory factory)
{
    // An empty factory puts MakeFont back onto TextFont::Create.
    std::scoped_lock lock(FactoryLock());
    Factory() = std::move(factory);
}

// ---- values ----------------------------------------------------------------------------------

void CTextSubgraph::SetText(const wchar_t *text)
{
    // A null pointer becomes an empty caption, and AllocateTexture then draws m_source instead.
    SetText(text ? std::wstring_view(text) : std::wstring_view());
}

void CTextSubgraph::SetText(std::wstring_view text)
{
    std::scoped_lock lock(m_nodeLock);
    m_caption = Truncated(text, kTextLimit);
    m_textTexture.reset(); // the next Render rasterises again
}

void CTextSubgraph::SetFontName(const wchar_t *name)
{
    // A null name selects the default face. Any other name is cut to kPathLimit here, and later to
    // kFaceLimit in LayoutText.
    m_fontName = name ? Truncated(std::wstring_view(name), kPathLimit) : L"Times Roman";
}

void CTextSubgraph::SetBackgroundColor(uint32_t colour)
{
    // Swaps the low and high bytes and forces full alpha: 0x00112233 becomes 0xFF332211. Because
    // the alpha byte is always set, Draw's test of m_backgroundColor against 0xffffff passes for
    // any colour set here.
    m_backgroundColor = 0xFF000000u | ((colour & 0xff) << 16) | (colour & 0xff00) |
                        ((colour >> 16) & 0xff);
}

bool CTextSubgraph::SetAttribute(XmlAttribute *attribute)
{
    // A null attribute switches on 0 instead of reading a token id.
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::backgroundColor:
        SetBackgroundColor(attribute->GetColorValue());
        return true;
    case tok::foregroundColor:
    case tok::fontColor: {
        const uint32_t c = attribute->GetColorValue();
        // Both foreground and font colour tokens set the same field, using the same byte swap and
        // full alpha as SetBackgroundColor.
        m_fontColor = 0xFF000000u | ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff);
        return true;
    }
    case tok::backgroundImage:
        m_backgroundPath = Truncated(attribute->GetValue(), kPathLimit);
        return true;
    case tok::backgroundAlpha:
        // The percent is scaled to a byte and clamped: 0.5 gives 127, and anything above 1 gives
        // 255.
        m_backgroundAlpha = uint32_t(std::clamp(attribute->GetPercentValue() * 255.0f, 0.0f, 255.0f));
        return true;
    case tok::fontName:
        m_fontName = Truncated(attribute->GetValue(), kPathLimit);
        return true;
    case tok::fontSize:
        SetFontSize(attribute->GetFloatValue());
        return true;
    case tok::fontBoldness:
        m_fontBoldness = attribute->GetPercentValue();
        return true;
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

// ---- layout ----------------------------------------------------------------------------------

int CTextSubgraph::FontPixelSize(int fontSize, int viewportWidth)
{
    // Each step truncates. At 120 DPI a size of 20 becomes 20 * 96 / 120 = 16, and with a
    // 1440-pixel viewport 16 * 1440 / 720 = 32.
    const int dpi = g_screenDpi;
    if (dpi > 96)
        fontSize = fontSize * 96 / dpi;
    return int(int64_t(fontSize) * viewportWidth / 720);
}

int CTextSubgraph::EmHeight(int d)
{
    // LayoutText passes FontPixelSize's result through here; 32 becomes 43 and 20 becomes 27.
    return MulDiv(d, 96, 72);
}

// If any CR is present, lines break only at CR, and a lone LF stays inside a line. So "a\nb\rc"
// gives {"a\nb", "c"}, and "a\r\n" gives {"a"}. Without CR, "a\n\nb" gives {"a", "", "b"}. An
// empty text gives one empty line.
std::vector<std::wstring> CTextSubgraph::SplitLines(std::wstring_view text)
{
    std::vector<std::wstring> lines;
    const bool byReturn = text.find(L'\r') != std::wstring_view::npos;
    std::wstring line;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (byReturn ? c == L'\r' : c == L'\n') {
            lines.push_back(line);
            line.clear();
            // A CR LF pair ends one line; a lone CR keeps the character after it.
            if (byReturn && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            continue;
        }
        line += c;
    }
    // A trailing terminator adds no empty line. An empty input still yields one empty line, so the
    // layout always has at least one line.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// Tries the requested size first, then smaller sizes, until the wrapped block fits the texture
// limits (and the box height if bounded) or the 1-pixel floor is reached.
CTextSubgraph::Layout CTextSubgraph::LayoutText(const LayoutRequest &request)
{
    Layout layout;
    const std::wstring face = Truncated(request.face, kFaceLimit);
    // Either setting turns on wrapping; only the bounded one also demands that the height fits the
    // box.
    const bool wrap = (request.settings & (SETTING_WORD_WRAP | SETTING_BOUNDED_WRAP)) != 0;
    const bool bounded = (request.settings & SETTING_BOUNDED_WRAP) != 0;
    const std::vector<std::wstring> paragraphs = SplitLines(request.text);
    int size = request.fontSize;
    for (;;) {
        const int pixels = EmHeight(FontPixelSize(size, request.viewportWidth));
        // The smallest font: the text is drawn at 1 pixel and cut to the box if it still
        // does not fit.
        const bool atFloor = pixels <= 1;
        // If the font cannot be made, the returned layout has no font, and AllocateTexture reports
        // that.
        std::unique_ptr<TextFont> font = MakeFont(face, std::max(pixels, 1));
        if (!font)
            return layout;
        const int a = font->AverageCharWidth();
        const int lh = font->LineHeight();
        std::vector<std::wstring> lines;
        std::vector<int> widths;
        for (const std::wstring &paragraph : paragraphs) {
            std::wstring pending = paragraph;
            for (;;) {
                std::wstring line = pending;
                std::wstring rest;
                bool cut = false;
                int w = font->Width(line);
                // A line is too wide when its width plus a margin of two average characters
                // exceeds the box. It is cut at its last space, and rest takes the text after that
                // space from pending. Since line is always a prefix of pending, the index holds. A
                // word with no space before it stays whole and may overflow.
                while (wrap && w + 2 * a > request.boxWidth) {
                    const size_t blank = line.rfind(L' ');
                    if (blank == std::wstring::npos)
                        break;
                    rest = pending.substr(blank + 1);
                    line.resize(blank);
                    cut = true;
                    w = font->Width(line);
                }
                lines.push_back(line);
                widths.push_back(w);
                // Each cut line is followed by its remainder until a piece fits without cutting.
                if (!cut)
                    break;
                pending = rest;
            }
        }
        int widest = 0;
        for (int w : widths)
            widest = std::max(widest, w);
        // The width adds one average character of margin on each side; the height adds 2 pixels to
        // the stacked line heights.
        int W = widest + 2 * a;
        int H = int(lines.size()) * lh + 2;
        const bool fits = (!bounded || H <= request.boxHeight) && W <= request.maxWidth &&
                          H <= request.maxHeight;
        // At the floor, text that still does not fit is accepted anyway and clipped to the texture
        // limits.
        if (fits || atFloor) {
            if (!fits) {
                layout.clipped = true;
                W = std::min(W, request.maxWidth);
                H = std::min(H, request.maxHeight);
                if (bounded)
                    H = std::min(H, std::max(request.boxHeight, 1));
            }
            layout.lines = std::move(lines);
            layout.widths = std::move(widths);
            layout.fontSize = size;
            layout.pixelHeight = std::max(pixels, 1);
            layout.averageWidth = a;
            layout.lineHeight = lh;
            layout.width = W;
            layout.height = H;
            layout.font = std::move(font);
            break;
        }
        // The next smaller size that makes a different font.
        do {
            --size;
        } while (size > 0 && EmHeight(FontPixelSize(size, request.viewportWidth)) == pixels);
    }

    const uint32_t align = request.alignment;
    // Top or bottom alignment widens the block to at least the box, so BuildVertices can crop rows
    // from one edge.
    if (align & (JUSTIFY_VT_TOP | JUSTIFY_VT_BOTTOM)) {
        layout.width = std::max(layout.width, request.boxWidth);
        layout.height = std::max(layout.height, request.boxHeight);
    }
    const int W = layout.width, a = layout.averageWidth;
    // For W = 216, line width 180 and a = 8: right alignment gives x = 28, centring gives 18, and
    // the left margin gives 8. Without any bit of 0xff00, lines are centred.
    for (int w : layout.widths) {
        int x;
        if (align & JUSTIFY_HZ_RIGHT)
            x = W - w - a;
        else if (align & 0xff00)
            x = (align & JUSTIFY_HZ_FULL) ? (W - w) / 2 : a;
        else
            x = (W - w) / 2;
        layout.x.push_back(x);
    }
    return layout;
}

// ---- textures --------------------------------------------------------------------------------

void CTextSubgraph::Warn(const char *source, const wchar_t *format, const std::wstring &value)
{
    // Only the first failure per node is reported; later ones stay silent so a failing node that
    // is retried each frame does not flood the log.
    if (m_warned)
        return;
    m_warned = true;
    ReportError(source, 3, format, value);
}

// Drops both textures, lays out the text, and rasterises it into a new texture. The background
// image, if any, is loaded last.
HRESULT CTextSubgraph::AllocateTexture()
{
    std::scoped_lock lock(m_nodeLock);
    m_backgroundTexture.reset();
    m_textTexture.reset();
    LayoutRequest request;
    request.text = m_caption.empty() ? m_source : m_caption;
    request.face = m_fontName;
    request.fontSize = m_fontSize;
    // With no engine, a 720 by 480 viewport is assumed.
    const int vw = m_engine ? m_engine->GetViewportWidth() : 720;
    const int vh = m_engine ? m_engine->GetViewportHeight() : 480;
    request.viewportWidth = vw;
    request.boxWidth = int(float(vw) * width);
    request.boxHeight = int(float(vh) * height);
    // Without a device, the texture limits keep LayoutRequest's own defaults.
    if (m_device) {
        request.maxWidth = m_device->MaxTextureWidth();
        request.maxHeight = m_device->MaxTextureHeight();
    }
    request.settings = m_settings;
    request.alignment = EffectiveAlignment();
    Layout layout = LayoutText(request);
    if (!layout.font) {
        Warn("CTextSubgraph::AllocateTexture", L"Unable to create the texture for %s.", m_source);
        return E_FAIL;
    }
    // The texture sides are powers of two, so 300 by 90 pixels of text sit in a 512 by 128
    // texture, with the rest as padding.
    int W = std::max(layout.width, 1), H = std::max(layout.height, 1);
    const int tw = PowerOfTwo(W), th = PowerOfTwo(H);
    std::shared_ptr<GfxTexture> texture;
    HRESULT hr = S_OK;
    if (m_device)
        hr = m_device->CreateTexture(tw, th, 1, GfxUsage::None, GfxFormat::A8R8G8B8,
                                     GfxPool::Managed, &texture);
    else
        texture = GfxTexture::Create(tw, th, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    if (FAILED(hr) || !texture) {
        Warn("CTextSubgraph::AllocateTexture", L"Unable to create the texture for %s.", m_source);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The texture may come back smaller than asked; cutting W and H keeps the coverage copy inside
    // it.
    W = std::min(W, texture->Width());
    H = std::min(H, texture->Height());

    // Coverage of the glyphs, white on black.
    std::vector<uint8_t> coverage(size_t(W) * size_t(H), 0);
    for (size_t i = 0; i < layout.lines.size(); ++i)
        layout.font->Draw(layout.lines[i], layout.x[i], int(i) * layout.lineHeight,
                          coverage.data(), W, H, W);
    {
        // The whole locked area is cleared first, so the padding beyond W and H stays transparent.
        GfxLockedRect rect = texture->LockRect();
        if (!rect)
            return E_FAIL;
        for (int y = 0; y < rect.height; ++y)
            std::fill(rect.Row(y), rect.Row(y) + rect.width, 0u);
        const bool doubleStrike = (m_filters & FILTER_DOUBLE_STRIKE) != 0;
        for (int y = 0; y < H; ++y) {
            const uint8_t *in = coverage.data() + size_t(y) * size_t(W);
            uint32_t *out = rect.Row(y);
            uint32_t *below = y + 1 < rect.height ? rect.Row(y + 1) : nullptr;
            for (int x = 0; x < W; ++x) {
                if (!in[x])
                    continue;
                // Glyph pixels become white with coverage as alpha, so Draw's Modulate stage tints
                // them with the vertex colour. OR-ing merges them with a row already struck from
                // the line above.
                const uint32_t alpha = uint32_t(in[x]) << 24;
                out[x] |= alpha | 0x00FFFFFFu;
                if (doubleStrike && below)
                    below[x] |= alpha | 0x00FFFFFFu;
            }
        }
    }
    // Two soften passes run when any node in the chain carries all the blur-more bits; otherwise
    // one pass runs if HasBlur.
    if (ChainHasAllBits(this, FILTER_BLUR_MORE)) {
        SoftenTexture(texture.get());
        SoftenTexture(texture.get());
    } else if (HasBlur()) {
        SoftenTexture(texture.get());
    }
    if (HasGrayscale())
        GrayscaleTexture(texture.get());

    // BuildVertices compares this source size with the texture size to find the texture
    // coordinates.
    SetSourceSize(W, H);
    m_lastFontSize = layout.fontSize;
    m_lastLines = layout.lines;
    m_textTexture = std::move(texture);
    // A background failure does not fail the text; the method still returns S_OK.
    if (!m_backgroundPath.empty())
        AllocateBackgroundTexture();
    return S_OK;
}

HRESULT CTextSubgraph::AllocateBackgroundTexture()
{
    // Indexed 8-bit and BGRA 32-bit images have their own converters; every other format goes
    // through the 24-bit path. A load failure is reported every time, not through Warn.
    std::unique_ptr<Image> picture = QORMediaServer::LoadBitmap(m_backgroundPath);
    if (!picture) {
        ReportError("CTextSubgraph::AllocateBackgroundTexture", 3,
                    L"Unable to render the image file %s.", m_backgroundPath);
        return E_FAIL;
    }
    const int w = picture->width(), h = picture->height();
    switch (picture->format()) {
    case PixelFormat::Indexed8:
        m_backgroundTexture = AllocateFrom8bppIndexed(m_device, *picture, w, h);
        break;
    case PixelFormat::Bgra32:
        m_backgroundTexture = AllocateFrom32bppARGB(m_device, *picture, w, h);
        break;
    default:
        m_backgroundTexture = AllocateFrom24bppRGB(m_device, *picture, w, h);
        break;
    }
    return m_backgroundTexture ? S_OK : E_FAIL;
}

HRESULT CTextSubgraph::AllocateVertexBuffer()
{
    // An existing buffer is kept, so one is made per initialisation until Uninitialize releases
    // it.
    m_vertexCount = 4;
    if (m_vertexBuffer)
        return S_OK;
    HRESULT hr = E_FAIL;
    // Success is judged by the buffer pointer. Without a device hr stays E_FAIL, which is returned
    // only when no buffer results.
    if (m_device)
        hr = m_device->CreateVertexBuffer(4, &m_vertexBuffer);
    else
        m_vertexBuffer = GfxVertexBuffer::Create(4);
    if (!m_vertexBuffer) {
        ReportError("CTextSubgraph::AllocateVertexBuffer", 3,
                    L"Unable to create the vertex buffer for %s.", m_source);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

// ---- drawing ---------------------------------------------------------------------------------

HRESULT CTextSubgraph::BuildVertices(GfxVertex *v, int count, int, int targetWidth,
                                     int targetHeight)
{
    // A quad needs four vertices.
    if (!v || count < 4)
        return E_POINTER;
    const int W = m_sourceWidth, H = m_sourceHeight;
    const int texW = m_textTexture ? m_textTexture->Width() : std::max(W, 1);
    const int texH = m_textTexture ? m_textTexture->Height() : std::max(H, 1);
    // The fraction of the texture the text occupies: 300 pixels in a 512-wide texture gives u up
    // to about 0.586.
    const float fu = float(W) / float(texW), fv = float(H) / float(texH);
    const GfxVector3 box = GetSize2D();
    // Text size in units where the target spans 2. The quad takes the smaller of that and the
    // node's box, so it never exceeds either.
    const float tw = targetWidth > 0 ? 2.0f * float(W) / float(targetWidth) : 0.0f;
    const float th = targetHeight > 0 ? 2.0f * float(H) / float(targetHeight) : 0.0f;
    const float qw = std::min(box.x, tw), qh = std::min(box.y, th);

    // The box in target pixels. When the box is narrower than the text, its height is scaled by W
    // / bx: a 0.5 box on an 800 target gives bx = 200, and with W = 300 a by of 100 becomes 150.
    const int bx = int(box.x * float(targetWidth) / 2);
    int by = int(float(targetHeight) * box.y / 2);
    if (bx < W && bx > 0)
        by = int(int64_t(by) * W / bx);
    // With top or bottom alignment and a box shorter than the text, only by rows are sampled: the
    // first rows when top-aligned, the last when bottom-aligned.
    float kv = fv;
    if (by < H && H > 0 && (m_justify & (JUSTIFY_VT_TOP | JUSTIFY_VT_BOTTOM)))
        kv = float(by) * fv / float(H);

    float x0, x1;
    if (m_justify & JUSTIFY_HZ_LEFT)
        x0 = 0, x1 = qw;
    else if (m_justify & JUSTIFY_HZ_RIGHT)
        x0 = -qw, x1 = 0;
    else
        x0 = -qw / 2, x1 = qw / 2;
    float yTop, yBottom, vTop, vBottom;
    if (m_justify & JUSTIFY_VT_TOP)
        yTop = 0, yBottom = -qh, vTop = 0, vBottom = kv;
    else if (m_justify & JUSTIFY_VT_BOTTOM)
        yTop = qh, yBottom = 0, vTop = fv - kv, vBottom = fv;
    else
        yTop = qh / 2, yBottom = -qh / 2, vTop = (fv - kv) / 2, vBottom = (fv + kv) / 2;

    // Triangle strip order is top-left, top-right, bottom-left, bottom-right. The diffuse font
    // colour tints the white glyphs.
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {yTop, yTop, yBottom, yBottom};
    const float us[4] = {0, fu, 0, fu}, vs[4] = {vTop, vTop, vBottom, vBottom};
    for (int i = 0; i < 4; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].z = 0;
        v[i].u = v[i].u2 = us[i];
        v[i].v = v[i].v2 = vs[i];
        v[i].diffuse = m_fontColor;
    }
    return S_OK;
}

std::shared_ptr<GfxTexture> CTextSubgraph::ApplyEffects(CSubgraph *node,
                                                        std::shared_ptr<GfxTexture> texture,
                                                        GfxMatrix *transforms, int transformCount,
                                                        GfxVertex *vertices, int vertexCount,
                                                        int time, int width, int height)
{
    // Without an engine, no effects run and the texture is returned unchanged.
    if (!m_engine)
        return texture;
    // Parent effects run first, with the time moved by this node's RelativeStart into the parent's
    // timeline.
    if (m_parent)
        texture = m_parent->ApplyEffects(node, std::move(texture), transforms, transformCount,
                                         vertices, vertexCount, time + RelativeStart(), width,
                                         height);
    for (const auto &effect : m_effects) {
        if (!effect->IsActive(time))
            continue;
        // The shadow is an extra draw before Render's own: it is shifted in the view matrix and
        // drawn black, with each vertex alpha scaled by the shadow's alpha. A vertex alpha of 255
        // with shadow alpha 0x80 gives 128. The matrix and colours are restored afterwards.
        if (effect->IsType(EFFECT_TYPE_SHADOW, false)) {
            auto *shadow = static_cast<CShadowEffect *>(effect.get());
            if (!transforms || transformCount < 3 || !vertices || vertexCount < 4 || !m_device)
                continue;
            const GfxVector3 offset = shadow->GetOffset(time, width, height);
            const uint32_t s = shadow->GetAlpha(time) >> 24;
            const GfxMatrix savedView = transforms[1];
            uint32_t saved[4];
            transforms[1].m[3][0] += offset.x;
            transforms[1].m[3][1] -= offset.y;
            for (int i = 0; i < 4; ++i) {
                saved[i] = vertices[i].diffuse;
                vertices[i].diffuse = ((saved[i] >> 24) * s / 255) << 24;
            }
            Draw(m_device, texture);
            for (int i = 0; i < 4; ++i)
                vertices[i].diffuse = saved[i];
            transforms[1] = savedView;
        } else if (effect->GetOrderKey() <= -0.1f) {
            texture = effect->Apply(std::move(texture), transforms, transformCount, vertices,
                                    vertexCount, time, width, height);
        }
    }
    return texture;
}

void CTextSubgraph::Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture)
{
    // Nothing is drawn without a device or a vertex buffer.
    if (!device || !m_vertexBuffer)
        return;
    device->SetTransform(GfxTransformType::World, m_transforms[0]);
    device->SetTransform(GfxTransformType::View, m_transforms[1]);
    device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
    device->SetStreamSource(m_vertexBuffer);
    GfxVertex *quad = m_vertexBuffer->Lock();
    if (m_backgroundTexture) {
        DrawBackground(device);
    } else if (m_backgroundColor > 0xffffff) {
        uint32_t saved[4];
        for (int i = 0; i < 4; ++i) {
            saved[i] = quad[i].diffuse;
            quad[i].diffuse = (saved[i] & 0xff000000u) | (m_backgroundColor & 0x00ffffffu);
        }
        device->SetTexture(0, nullptr);
        device->SetStageOp(GfxStageOp::Modulate);
        device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
        for (int i = 0; i < 4; ++i)
            quad[i].diffuse = saved[i];
    }
    // The text is drawn last so it sits over any background.
    device->SetTexture(0, texture);
    device->SetStageOp(GfxStageOp::Modulate);
    device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
    device->SetStreamSource(nullptr);
    device->SetTexture(0, nullptr);
}

void CTextSubgraph::DrawBackground(GfxDevice *device)
{
    // The vertices get full 0 to 1 texture coordinates and white with the background alpha. All
    // four are restored afterwards, so the text draw keeps its own coordinates and colour.
    GfxVertex *quad = m_vertexBuffer->Lock();
    GfxVertex saved[4];
    std::copy(quad, quad + 4, saved);
    static const float kU[4] = {0, 1, 0, 1}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        quad[i].diffuse = (m_backgroundAlpha << 24) | 0x00ffffffu;
        quad[i].u = quad[i].u2 = kU[i];
        quad[i].v = quad[i].v2 = kV[i];
    }
    device->SetStageOp(GfxStageOp::Modulate);
    device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
    device->SetTexture(0, m_backgroundTexture);
    device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 2);
    std::copy(saved, saved + 4, quad);
}

HRESULT CTextSubgraph::Render(int t, int width, int height)
{
    // An inactive node stops if it was playing or paused and draws nothing.
    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    std::scoped_lock lock(m_nodeLock);
    // The texture is built lazily. After a failure it stays null and is retried on the next frame.
    if (!m_textTexture) {
        AllocateTexture();
        AllocateVertexBuffer();
    }
    if (!m_textTexture || !m_vertexBuffer)
        return S_OK;
    GfxVertex *quad = m_vertexBuffer->Lock();
    // Transforms and vertices must be in place before ApplyEffects, because a shadow effect draws
    // with them.
    SetTransforms(m_transforms, m_transformCount, t, width, height);
    BuildVertices(quad, 4, t, width, height);
    std::shared_ptr<GfxTexture> drawn = ApplyEffects(this, m_textTexture, m_transforms,
                                                     m_transformCount, quad, 4,
                                                     t - RelativeStart(), width, height);
    // Effects may fade the quad; when both sampled corners are fully transparent, nothing is
    // drawn.
    const uint32_t alphaBottomRight = quad[3].diffuse >> 24, alphaTopLeft = quad[0].diffuse >> 24;
    m_vertexBuffer->Unlock();
    if (alphaBottomRight == 0 && alphaTopLeft == 0)
        return S_OK;
    if (!IsVisible(width, height)) {
        if (IsState(RENDER_STATE_PLAYING))
            Stop();
        return S_OK;
    }
    // The first visible frame moves a ready node to playing; drawing happens only while playing or
    // paused.
    if (IsState(RENDER_STATE_READY))
        SetState(RENDER_STATE_PLAYING);
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;
    Draw(m_device, drawn);
    return S_OK;
}

HRESULT CTextSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    HRESULT hr = CSubgraph::Initialize(engine, device);
    if (FAILED(hr))
        return hr;
    SetState(RENDER_STATE_READY);
    // Preview mode builds the texture at once instead of on the first frame.
    if (engine && (engine->GetEngineMode() & RENDER_MODE_PREVIEW)) {
        AllocateTexture();
        AllocateVertexBuffer();
    }
    return S_OK;
}

HRESULT CTextSubgraph::Uninitialize(int reason)
{
    {
        std::scoped_lock lock(m_nodeLock);
        // The new state keeps the 0xf00 bits of the old one and takes the rest from reason.
        // Dropping the texture makes the next Render rebuild everything.
        m_state = reason | (m_state & 0xf00);
        m_textTexture.reset();
        m_backgroundTexture.reset();
        m_vertexBuffer.reset();
    }
    return CSubgraph::Uninitialize(reason);
}

} // namespace zenolo
