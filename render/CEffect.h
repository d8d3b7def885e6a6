#pragma once
// CEffect: the base of every animated effect a style attaches to a render node. An effect has a
// start and an end in its owner's local time (ms; a negative start and an end of 0 or less count
// back from the owner's end), class-specific start and end values interpolated linearly by its
// progress, and Apply, which the owner calls once per drawn frame while the effect is active.
//
// Attributes every effect takes: startTime, endTime, duration (seconds, held as whole ms).
//
// The effect-class registry maps element names ("ZoomEffect", ...) to create functions; the
// style elements create effects through CEffect::Create.

#include "platform/gfx/GfxMatrix.h"
#include "platform/gfx/GfxTexture.h"
#include "platform/gfx/GfxTypes.h"
#include "render/RenderTypes.h"

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace zenolo {

class CRenderEngine;
class CSubgraph;
class GfxDevice;
class XmlAttribute;
class XmlDocument;
class XmlElement;

class CEffect
{
public:
    CEffect() = default;
    CEffect(const CEffect &source);
    CEffect &operator=(const CEffect &) = delete;
    virtual ~CEffect();

    virtual uint32_t GetTypeCode() const;
    virtual const wchar_t *GetElementName() const;
    virtual float GetOrderKey() const;
    virtual bool IsElementName(std::wstring_view name, bool acceptBase) const;
    virtual bool IsType(uint32_t code, bool acceptBase) const;
    virtual bool SetAttribute(XmlAttribute *attribute);
    virtual int XmlRead(XmlDocument *document, XmlElement *element);
    virtual int Reserved(void *) { return 0; }
    // Returns the texture the node draws.
    virtual std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture,
                                              GfxMatrix *transforms, int transformCount,
                                              GfxVertex *vertices, int vertexCount, int time,
                                              int width, int height) = 0;
    virtual std::unique_ptr<CEffect> Clone() const = 0;
    virtual HRESULT Initialize(CRenderEngine *engine, GfxDevice *device);
    virtual HRESULT Uninitialize();
    virtual bool IsActive(int time) const;
    virtual bool IsInView(const GfxMatrix *transforms, const GfxVertex *vertices) const;

    // Effective times in the owner's local time; the arguments are kept for the callers' shape.
    int GetStart(int unit = 0, int parentUnit = 1) const;
    int GetEnd(int unit = 0, int parentUnit = 1) const;
    float GetProgress(int time) const;
    static float Lerp(float start, float end, float progress)
    {
        return start + (end - start) * progress;
    }

    int GetRawStart() const { return m_start; }
    int GetRawEnd() const { return m_end; }
    void SetTimes(int start, int end)
    {
        m_start = start;
        m_end = end;
    }
    CSubgraph *GetOwner() const { return m_owner; }
    void SetOwner(CSubgraph *owner) { m_owner = owner; }
    GfxDevice *GetDevice() const { return m_device; }

    // ---- registry ---------------------------------------------------------------------------
    using CreateFunction = std::unique_ptr<CEffect> (*)();
    struct ClassRecord
    {
        uint32_t typeCode = 0;
        const wchar_t *elementName = nullptr;
        CreateFunction create = nullptr;
    };
    static void RegisterClass(const ClassRecord &record);
    // The base names ("Effect", 0x20000000) for the element-type registry only.
    static void RegisterNames();
    static std::unique_ptr<CEffect> Create(std::wstring_view elementName, uint32_t typeMask);
    static void ClassTerminate();
    static size_t RegisteredClassCount();

protected:
    // One start/end pair of percentages a subclass reads. A start sets the end too, so that an
    // effect given only a start holds still.
    struct PercentRange
    {
        unsigned startToken;
        unsigned endToken;
        float *start;
        float *end;
    };
    // Takes the attribute if it names one of the ranges; false when it names none.
    static bool SetPercentRange(const XmlAttribute *attribute,
                                std::initializer_list<PercentRange> ranges);

    int m_start = 0;
    int m_end = 0;
    GfxDevice *m_device = nullptr;
    CSubgraph *m_owner = nullptr;
};

} // namespace zenolo
