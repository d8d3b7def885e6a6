#pragma once
// CImageSubgraph: the render node of a still picture (a user's photo, a picture of the style or a
// numbered image sequence). The file is loaded once into a texture, shared through the
// image-texture cache while an engine previews, filtered (colour key, soften, grayscale) and drawn
// as the node's quad or smooth-edged strip with the node's effects.
//
// Attributes besides the base's (SetAttribute):
//   colorKeyMin  colour; sets both ends of the keyed range (so one colour alone is keyed)
//   colorKeyMax  colour; the upper end
//   inFrame, outFrame  first and last number of an image sequence (setting "sequence")
//
// A sequence's source path holds one integer conversion ("%d", "%02d", ...), filled with the
// frame number; nothing else in the path is read as a format.

#include "platform/imaging/Image.h"
#include "render/CSubgraphClass.h"

#include <functional>
#include <set>
#include <string>

namespace zenolo {

class CImageSubgraph : public CSubgraphClass<CImageSubgraph>
{
public:
    static constexpr uint32_t kTypeCode = SUBGRAPH_TYPE_IMAGE;
    static constexpr const wchar_t *kElementName = L"ImageSubgraph";

    CImageSubgraph();
    CImageSubgraph(const CImageSubgraph &source);
    ~CImageSubgraph() override;

    // Frees the image-texture cache (textures still drawn by nodes live on with them).
    static void ClassTerminate();

    std::shared_ptr<GfxTexture> GetTexture() override { return m_texture; }
    void SetSource(std::wstring_view path) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT BuildVertices(GfxVertex *vertices, int count, int time, int width,
                          int height) override;
    HRESULT Render(int time, int width, int height) override;
    HRESULT Uninitialize(int reason) override;
    int Step(int time, int frames) override;
    bool SetAttribute(XmlAttribute *attribute) override;

    HRESULT AllocateTexture();
    void ReleaseTexture();
    // The node will show soon: its texture is made (picture decoded, resampled, filtered) on a
    // thread of its own now, so that the frame that first shows it only uploads it. Only while
    // an engine previews a movie.
    void PrefetchPicture();
    // Every image node at or below node that starts within `within` ms of its parent's start
    // prefetches its picture. Later ones are left to their own scenes, which prefetch when they
    // come near: a scene of forty shots would otherwise have forty photos made and uploaded at
    // once, and the frames drawn meanwhile would wait for the shared rasterizer.
    static void PrefetchPictures(CSubgraph *node, int within);
    // Textures made ahead and not taken yet (tests).
    static size_t PrefetchedPictures();
    // Called on the maker's thread as it begins a picture made ahead (tests; empty: none).
    static void SetPrefetchStartHook(std::function<void(const std::wstring &key)> hook);

    // What makes the texture of a picture: copied from the node, so that another thread can
    // make it while the node lives on (or not).
    struct TextureRecipe
    {
        std::wstring path;
        bool printMode = false;
        bool stock = false;
        bool previewing = false;
        int maxTexture = 0; // the device's largest side; 0 without a device
        int maxTextureHeight = 0;
        bool mipmap = false;
        bool wasMipmapped = false; // an earlier texture of the node was
        bool blur = false;
        bool grayscale = false;
        bool compress = false;
        uint32_t colorKeyMin = 0xffffff;
        uint32_t colorKeyMax = 0;
    };
    struct BuiltTexture
    {
        std::shared_ptr<GfxTexture> texture;
        int width = 0, height = 0; // of the picture
        bool mipmapped = false;
        const wchar_t *warning = nullptr; // a picture that could not be read: the report's text
        HRESULT error = S_OK;             // the texture could not be made
        std::unique_ptr<Image> picture;   // read, but only a thread with the device may finish
    };
    // Reads the picture (unless given) and makes its texture; without a device a palette
    // picture comes back unfinished.
    static BuiltTexture BuildTexture(const TextureRecipe &recipe, GfxDevice *device,
                                     std::unique_ptr<Image> picture);
    TextureRecipe Recipe(const std::wstring &path) const;
    HRESULT AllocateVertexBuffer();
    void Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture);

    // The texture side for a requested side: the smallest power of two reaching it, stopping at
    // the cap (a side of 1 stays 1).
    static int TextureSide(int requested, int cap);
    // The path of frame `index` of a sequence: the first integer conversion of the format is
    // filled with the number; "%%" gives "%"; any other "%" stays as written.
    static std::wstring SequencePath(std::wstring_view format, int index);
    // The cache key of the picture as this node would load it now.
    std::wstring CacheKey(std::wstring_view path) const;

    uint32_t GetColorKeyMin() const { return m_colorKeyMin; }
    uint32_t GetColorKeyMax() const { return m_colorKeyMax; }
    int GetSequenceIndex() const { return m_index; }
    int GetFirstFrame() const { return m_inFrame; }
    int GetLastFrame() const { return m_outFrame; }
    bool TextureFromCache() const { return m_fromCache; }
    // The file the texture was made from (empty without one).
    const std::wstring &GetLoadedPath() const { return m_loadedPath; }

private:
    bool Previewing() const;
    bool BookOrPosterMode() const;
    // The requested texture size for a picture of w x h.
    void TextureSize(int w, int h, int *tw, int *th) const;
    std::wstring CurrentPath() const;
    void WarnOnce(std::wstring_view path, const wchar_t *format);
    static bool TakePrefetched(const std::wstring &key, BuiltTexture &built);

    std::shared_ptr<GfxTexture> m_texture;
    bool m_fromCache = false;
    std::shared_ptr<GfxVertexBuffer> m_edgeBuffer;
    uint32_t m_colorKeyMin = 0xffffff;
    uint32_t m_colorKeyMax = 0;
    int m_index = 0;
    int m_inFrame = 0;
    int m_outFrame = 0xfffffff;
    std::wstring m_loadedPath;
    // Paths already warned about, so a missing file is reported once per node, not every frame.
    std::set<std::wstring> m_warned;
};

} // namespace zenolo
