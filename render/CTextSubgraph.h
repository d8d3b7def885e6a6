#pragma once
// CTextSubgraph: the render node of a caption or title. Its text is rasterised once into an alpha
// texture (white glyphs, alpha from their coverage), placed relative to the node's centre by the
// justify word, tinted with the font colour, optionally over a background panel or picture, and a
// ShadowEffect draws a darkened, offset copy of the text.
//
// Attributes besides the base's (SetAttribute):
//   backgroundColor              colour of a panel under the text (none by default)
//   foregroundColor, fontColor   colour of the text
//   backgroundImage              picture drawn under the text
//   backgroundAlpha              percent; the picture's opacity
//   fontName                     face name (the first 31 characters reach the font)
//   fontSize                     size in units of a 720-pixel-wide target
//   fontBoldness                 percent; kept and copied, the drawing does not use it
//
// The settings "word-wrap" and "bounded-wrap" wrap lines at blanks; "bounded-wrap" also lowers
// the font size until the text fits the node's box. The alignment word (or the justify word when
// it is unset) aligns the lines inside the block.

#include "render/CSubgraphClass.h"
#include "render/MediaNodeOps.h"

#include <functional>
#include <string>
#include <vector>

namespace zenolo {

class TextFont;

class CTextSubgraph : public CSubgraphClass<CTextSubgraph>, public ITextNodeText
{
public:
    static constexpr uint32_t kTypeCode = SUBGRAPH_TYPE_TEXT;
    static constexpr const wchar_t *kElementName = L"TextSubgraph";

    CTextSubgraph();
    // Font, colours and background values and path; no text, no textures.
    CTextSubgraph(const CTextSubgraph &source);
    ~CTextSubgraph() override;

    static void RegisterClass();

    // The screen's dots per inch; above 96 font sizes are scaled by 96 / dpi (set once at start,
    // before any tree exists; 96 means no scaling).
    static void SetScreenDotsPerInch(int dpi);
    static int GetScreenDotsPerInch();
    // Where fonts come from (tests give measured stand-ins); nullptr restores the system's fonts.
    using FontFactory = std::function<std::unique_ptr<TextFont>(std::wstring_view face, int pixels)>;
    static void SetFontFactory(FontFactory factory);

    std::shared_ptr<GfxTexture> GetTexture() override { return m_textTexture; }
    std::shared_ptr<GfxTexture> ApplyEffects(CSubgraph *node, std::shared_ptr<GfxTexture> texture,
                                             GfxMatrix *transforms, int transformCount,
                                             GfxVertex *vertices, int vertexCount, int time,
                                             int width, int height) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT BuildVertices(GfxVertex *vertices, int count, int time, int width,
                          int height) override;
    HRESULT Render(int time, int width, int height) override;
    HRESULT Uninitialize(int reason) override;
    bool SetAttribute(XmlAttribute *attribute) override;

    // The text (at most 2048 characters; null: none). The next Render rasterises it again.
    void SetText(const wchar_t *text);
    void SetText(std::wstring_view text) override;
    void SetFontName(const wchar_t *name);
    void SetFontSize(float size) { m_fontSize = int(size); }
    // colour is 0x00BBGGRR.
    void SetBackgroundColor(uint32_t colour);

    HRESULT AllocateTexture();
    HRESULT AllocateBackgroundTexture();
    HRESULT AllocateVertexBuffer();
    void Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture);
    void DrawBackground(GfxDevice *device);

    // ---- the layout, free of any device -------------------------------------------------------
    // The font's pixel size d for a font size at a viewport width (screen scaling included).
    static int FontPixelSize(int fontSize, int viewportWidth);
    // The em height in pixels of a font of pixel size d (d points at 96 dpi, rounded).
    static int EmHeight(int d);
    // Lines of a text: at "\r" (a following "\n" belongs to it) when the text holds one, else at
    // "\n".
    static std::vector<std::wstring> SplitLines(std::wstring_view text);

    struct Layout
    {
        std::vector<std::wstring> lines;
        std::vector<int> widths;
        std::vector<int> x; // each line's left edge in the block
        int fontSize = 0;   // after any shrinking
        int pixelHeight = 0;
        int averageWidth = 0;
        int lineHeight = 0;
        int width = 0;  // W
        int height = 0; // H
        bool clipped = false; // the smallest font did not fit: the block was cut to the box
        std::unique_ptr<TextFont> font;
    };
    struct LayoutRequest
    {
        std::wstring text;
        std::wstring face;
        int fontSize = 240;
        int viewportWidth = 720;
        int boxWidth = 0, boxHeight = 0;
        int maxWidth = 4096, maxHeight = 4096; // the device's largest texture
        uint32_t settings = 0;
        uint32_t alignment = 0; // the effective alignment
    };
    // Measure, wrap and shrink. An empty font means no font could be made.
    static Layout LayoutText(const LayoutRequest &request);

    const std::wstring &GetText() const { return m_caption; }
    const std::wstring &GetFontName() const { return m_fontName; }
    int GetFontSize() const { return m_fontSize; }
    float GetFontBoldness() const { return m_fontBoldness; }
    uint32_t GetFontColor() const { return m_fontColor; }
    uint32_t GetBackgroundColor() const { return m_backgroundColor; }
    uint32_t GetBackgroundAlpha() const { return m_backgroundAlpha; }
    const std::wstring &GetBackgroundPath() const { return m_backgroundPath; }
    // The layout of the last rasterised texture.
    int GetLastFontSize() const { return m_lastFontSize; }
    const std::vector<std::wstring> &GetLastLines() const { return m_lastLines; }

private:
    uint32_t EffectiveAlignment() const
    {
        return m_alignment == ALIGNMENT_USE_JUSTIFY ? m_justify : m_alignment;
    }
    void Warn(const char *source, const wchar_t *format, const std::wstring &value);

    std::wstring m_fontName = L"Arial";
    int m_fontSize = 240;
    float m_fontBoldness = 0;
    uint32_t m_fontColor = 0xFFFFFFFF;
    uint32_t m_backgroundColor = 0xffffff;
    std::wstring m_backgroundPath;
    uint32_t m_backgroundAlpha = 255;
    std::shared_ptr<GfxTexture> m_backgroundTexture;
    std::wstring m_caption;
    std::shared_ptr<GfxTexture> m_textTexture;
    int m_lastFontSize = 0;
    std::vector<std::wstring> m_lastLines;
    bool m_warned = false; // a texture that cannot be made is reported once per node
};

} // namespace zenolo
