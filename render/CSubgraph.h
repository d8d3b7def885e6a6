#pragma once
// CSubgraph: the base of every render node (scene, video, text, image and audio nodes). A node
// has a time window inside its parent's timeline, a placement (centre, size, depth and
// justification in fractions of the target), settings and image-filter flags, an ordered list
// of child nodes (not owned: the style elements own the nodes) and an ordered list of effects
// (owned). This class holds what every node shares: time arithmetic, play state, the child and
// effect lists, the quad's geometry and matrices, the running of vertex-stage effects, the smooth
// edge, and the CPU texture builders and filters of the image and text nodes.
//
// Attributes of a "Render" element (SetAttribute):
//   timeMeasurement  "seconds" | "frames" (stored only; times are read as seconds)
//   startTime, endTime, duration, overlapTime  seconds, held as whole ms
//   centerX, centerY, centerZ, width, height, depth  percent of the target
//   addSetting, removeSetting  words of the render-setting table
//   addFilter, removeFilter    words of the filter table
//   justify, alignment         words of the alignment table
//
// Everything here except Initialize and Render works without a graphics device, so the style
// model can build and time nodes with no context.

#include "platform/gfx/GfxMatrix.h"
#include "platform/gfx/GfxTexture.h"
#include "platform/gfx/GfxTypes.h"
#include "platform/gfx/GfxVertexBuffer.h"
#include "render/RenderTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class CEffect;
class CRenderEngine;
class GfxDevice;
class Image;
class XmlAttribute;
class XmlDocument;
class XmlElement;

class CSubgraph
{
public:
    CSubgraph();
    // The copy every Clone makes: settings, placement, times, source and effects (cloned); no
    // children, engine, device, buffers or parent; state 0x10.
    CSubgraph(const CSubgraph &source);
    CSubgraph &operator=(const CSubgraph &) = delete;
    virtual ~CSubgraph();

    // ---- identity --------------------------------------------------------------------------
    virtual std::unique_ptr<CSubgraph> Clone() const;
    virtual uint32_t GetTypeCode() const;
    virtual const wchar_t *GetElementName() const;
    virtual bool IsElementName(std::wstring_view name, bool acceptBase) const;
    virtual bool IsType(uint32_t code, bool acceptBase) const;

    // ---- times (ms relative to the parent's start) -----------------------------------------
    int GetStart(int unit, int parentUnit) const;
    virtual int GetEnd(int unit, int parentUnit) const;
    int GetDuration(int parentUnit) const;
    void SetStart(int ms);
    void SetEnd(int ms) { m_end = ms; }
    int GetOverlap() const { return m_overlap; }
    int GetSourceDuration() const { return m_sourceDuration; }
    virtual float GetPlayRate() const;

    // ---- state -----------------------------------------------------------------------------
    bool IsState(int mask) const;
    void SetState(int value);
    int GetState() const { return m_state; }

    // ---- tree --------------------------------------------------------------------------------
    HRESULT AddChild(CSubgraph *node);
    HRESULT RemoveChild(CSubgraph *node);
    // Effects are applied by ascending order key; among effects of one class by ascending start
    // (equal starts keep the order they were added in). An effect read from a style is added
    // before its times are read: its XmlRead places it again once they are (ReorderEffect).
    HRESULT AddEffect(std::unique_ptr<CEffect> effect);
    // Moves an effect of this node to its place by its current times.
    void ReorderEffect(const CEffect *effect);
    const std::vector<CSubgraph *> &GetChildren() const { return m_children; }
    const std::vector<std::unique_ptr<CEffect>> &GetEffects() const { return m_effects; }
    CSubgraph *GetParent() const { return m_parent; }
    void SetParent(CSubgraph *parent) { m_parent = parent; }
    CRenderEngine *GetEngine() const { return m_engine; }
    GfxDevice *GetDevice() const { return m_device; }

    // ---- virtual operations ------------------------------------------------------------------
    virtual std::shared_ptr<GfxTexture> GetTexture();
    virtual void SetSource(std::wstring_view path);
    virtual void SetRate(float factor);
    // Runs the vertex-stage effects of the parents, then this node's own.
    virtual std::shared_ptr<GfxTexture> ApplyEffects(CSubgraph *node,
                                                     std::shared_ptr<GfxTexture> texture,
                                                     GfxMatrix *transforms, int transformCount,
                                                     GfxVertex *vertices, int vertexCount, int time,
                                                     int width, int height);
    virtual HRESULT InsertAudioCapture();
    virtual HRESULT Initialize(CRenderEngine *engine, GfxDevice *device);
    virtual HRESULT SetTransforms(GfxMatrix *transforms, int count, int time, int width,
                                  int height);
    virtual HRESULT BuildVertices(GfxVertex *vertices, int count, int time, int width, int height);
    virtual HRESULT Render(int time, int width, int height) = 0;
    virtual HRESULT Rewind();
    virtual HRESULT Uninitialize(int reason);
    virtual bool IsActive(int time) const;
    virtual bool IsVisible(int width, int height) const;
    virtual int TogglePause();
    virtual int Seek(int time);
    virtual int Step(int time, int frames);
    virtual int Stop();
    virtual bool SetAttribute(XmlAttribute *attribute);
    virtual int XmlRead(XmlDocument *document, XmlElement *element);

    // ---- chain tests -------------------------------------------------------------------------
    bool IsRender3D() const;
    bool HasMipmap() const;
    bool HasBlur() const;
    bool HasAnyBlur() const;
    bool HasGrayscale() const;
    bool HasCompressTexture() const;
    bool NeedsSmoothEdge() const;

    // ---- geometry ------------------------------------------------------------------------------
    // The 12-vertex strip of the picture moved two pixels inward with a ring fading out around
    // it, from the node's quad (vertices 0 to 3 of its buffer or of quad).
    void BuildSmoothEdge(GfxVertex *edge, const GfxVertex *quad, int width, int height) const;
    HRESULT BuildSmoothEdge(GfxVertexBuffer *edgeBuffer, int width, int height);
    GfxMatrix GetWorld2D() const;
    GfxVector3 GetSize2D() const;
    GfxMatrix *GetTransforms() { return m_transforms; }
    int GetTransformCount() const { return m_transformCount; }

    // Renders a texture once through an effect file and writes the result back. Nothing in
    // the system calls it and its file naming contradicts itself, so it does nothing and
    // returns E_NOTIMPL.
    HRESULT ApplyPermanentEffect(GfxTexture *texture, std::wstring_view effectName);

    // ---- CPU texture builders and filters (no device context needed) --------------------------
    // A texture of width x height (all mip levels) filled from the picture, straight when the
    // sizes agree, else sampled bilinearly. nullptr (and a warning) when it cannot be made.
    static std::shared_ptr<GfxTexture>
    AllocateFrom8bppIndexed(GfxDevice *device, const Image &bitmap, int width, int height);
    static std::shared_ptr<GfxTexture> AllocateFrom24bppRGB(GfxDevice *device, const Image &bitmap,
                                                            int width, int height);
    static std::shared_ptr<GfxTexture> AllocateFrom32bppARGB(GfxDevice *device, const Image &bitmap,
                                                             int width, int height);
    static void ApplyColorKey(GfxTexture *texture, uint32_t minColor, uint32_t maxColor);
    static void SoftenTexture(GfxTexture *texture);
    static void GrayscaleTexture(GfxTexture *texture);

    // ---- fields the subclasses and the style model read and set ------------------------------
    uint32_t GetSettings() const { return m_settings; }
    void SetSettings(uint32_t settings) { m_settings = settings; }
    uint32_t GetJustify() const { return m_justify; }
    void SetJustify(uint32_t justify) { m_justify = justify; }
    uint32_t GetAlignment() const { return m_alignment; }
    uint32_t GetFilters() const { return m_filters; }
    void SetFilters(uint32_t filters) { m_filters = filters; }
    uint32_t GetEffectMask() const { return m_effectMask; }
    int GetTimeMeasurement() const { return m_timeMeasurement; }
    const std::wstring &GetSource() const { return m_source; }
    int GetSourceWidth() const { return m_sourceWidth; }
    int GetSourceHeight() const { return m_sourceHeight; }
    void SetSourceSize(int width, int height)
    {
        m_sourceWidth = width;
        m_sourceHeight = height;
    }

    float centerX = 0.5f;
    float centerY = 0.5f;
    float centerZ = 0.95f;
    float width = 1.0f;
    float height = 1.0f;
    float depth = 0.0f;

    static constexpr size_t kPathLimit = 1024;

    // ---- class registry ------------------------------------------------------------------------
    using CreateFunction = std::unique_ptr<CSubgraph> (*)();
    struct ClassRecord
    {
        uint32_t typeCode = 0;
        const wchar_t *elementName = nullptr;
        CreateFunction create = nullptr;
    };
    static void RegisterClass(uint32_t typeCode, const wchar_t *name, CreateFunction create);
    static void RegisterNames();
    static void ClassTerminate();
    static std::vector<ClassRecord> GetRegisteredClasses();
    // A new default node of the first registered class with that element name (without regard
    // to case); nullptr for an unknown name or a base name.
    static std::unique_ptr<CSubgraph> Create(std::wstring_view elementName);

    // Start made absolute within the parent when negative.
    int RelativeStart() const;

protected:
    // The parent's duration, or at the top the engine's end.
    int ParentDuration(int parentUnit) const;
    // A media node's position (100 ns) for an offset into its play range [start, end): the
    // range repeats beyond its end, as a looping clip does, and an offset before the range's
    // start is its start. Without a known end (0) the offset is not wrapped.
    static int64_t ClipPosition(int64_t offset, int64_t start, int64_t end);

    uint32_t m_settings = SETTING_OPTIMIZE;
    uint32_t m_justify = 0;
    uint32_t m_alignment = ALIGNMENT_USE_JUSTIFY;
    uint32_t m_filters = 0;
    uint32_t m_effectMask = 0;
    int m_counter = 0;
    CSubgraph *m_self = nullptr;
    mutable std::recursive_mutex m_nodeLock; // for the subclasses' streaming callbacks
    // Read by the clock and the loader while the UI thread changes the play state.
    std::atomic<int> m_state{RENDER_STATE_NOT_READY};
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    std::vector<CSubgraph *> m_children;
    std::vector<std::unique_ptr<CEffect>> m_effects;
    CRenderEngine *m_engine = nullptr;
    GfxDevice *m_device = nullptr;
    int m_transformCount = 3;
    GfxMatrix m_transforms[3];
    int m_vertexCount = 0;
    std::shared_ptr<GfxVertexBuffer> m_vertexBuffer;
    std::wstring m_source;
    std::string m_text; // the narrow text buffer of the subclasses
    CSubgraph *m_parent = nullptr;
    int m_timeMeasurement = 1;
    int m_start = 0;
    int m_end = 0;
    int m_overlap = 0;
    int m_sourceDuration = 0;
};

} // namespace zenolo
