#pragma once
// The data elements: what the user and the order put into a style (media items, scenes, drop and
// change patches, metadata) and the requirements, requests and manifests made from them. Each is
// an XmlElement with a type code and a reading rule; a registry maps XML element names to the
// classes so that a data tree can be read from any XML element.
//
// Type codes are 32-bit masks with 0x10000000 set for data. IsType is a mask test: a code passes
// when it carries every bit of the class's code (bases are tested the same way; "Data" only by
// equality with 0x10000000).
//
// Attributes read by the base rule: every attribute, stored by its token id (values of at most
// 2047 characters).

#include "framework/xml/XmlElement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

namespace dcode {
constexpr std::uint32_t Data = 0x10000000;
constexpr std::uint32_t AudioData = 0x10000001;
constexpr std::uint32_t ImageData = 0x10000002;
constexpr std::uint32_t TextData = 0x10000004;
constexpr std::uint32_t VideoData = 0x10000008;
constexpr std::uint32_t SceneData = 0x10000010;
constexpr std::uint32_t PresentationData = 0x10000020;
constexpr std::uint32_t DropData = 0x10000100;
constexpr std::uint32_t ChangeData = 0x10000200;
constexpr std::uint32_t MetaData = 0x10000800;
constexpr std::uint32_t AudioRequirements = 0x10001000;
constexpr std::uint32_t ImageRequirements = 0x10002000;
constexpr std::uint32_t TextRequirements = 0x10004000;
constexpr std::uint32_t VideoRequirements = 0x10008000;
constexpr std::uint32_t SceneRequirements = 0x10010000;
constexpr std::uint32_t DropZone = 0x10020000;
constexpr std::uint32_t ContactInfo = 0x10040000;
constexpr std::uint32_t CueCard = 0x10080000;
constexpr std::uint32_t DvdCollateralPreview = 0x10100000;
constexpr std::uint32_t BookCollateralPreview = 0x10200000;
constexpr std::uint32_t BuildRequest = 0x11000000;
constexpr std::uint32_t BatchRequest = 0x12000000;
constexpr std::uint32_t BuildManifest = 0x14000000;
constexpr std::uint32_t BuildRequirements = 30;
// Any of the five requirement kinds.
constexpr std::uint32_t RequirementBits = 0x1F000;
} // namespace dcode

class QORData : public XmlElement
{
public:
    using CreateFunction = std::unique_ptr<QORData> (*)();

    QORData();
    // A deep copy of the element's attributes and children.
    explicit QORData(const XmlElement &element);
    QORData(const QORData &source, bool deep);
    ~QORData() override;

    std::unique_ptr<XmlElement> Clone(bool deep) const override;

    virtual std::uint32_t GetTypeCode() const { return dcode::Data; }
    virtual const wchar_t *GetElementName() const { return L"Data"; }
    virtual bool IsElementName(std::wstring_view name, bool acceptBases) const;
    virtual bool IsType(std::uint32_t code, bool acceptBases) const;
    // Stores one attribute; 1 when stored.
    virtual int ReadAttribute(const XmlAttribute &attribute);
    // Creates and reads one child; nonzero when read.
    virtual int ReadChild(const XmlDocument *document, const XmlElement &child);
    // Attributes, then children; the count of attributes stored and children read.
    virtual int XmlRead(const XmlDocument *document, const XmlElement &element);

    // The value of the first attribute with that id, or null.
    const wchar_t *GetAttributeValue(int id) const;
    // A non-empty value replaces or appends; an empty one removes the attribute. Returns the
    // attribute, or null when it was removed or not created.
    XmlAttribute *SetAttributeValue(int id, std::wstring_view value);

    // ---- the data-class registry (process-wide)
    // Enters the name in the element-type registry and appends the record.
    static void RegisterClass(std::uint32_t code, std::wstring_view name, CreateFunction create);
    // The object of the first record whose name equals name (case-insensitive); null when none.
    static std::unique_ptr<QORData> Create(std::wstring_view name);
    static void ClearRegistry();
    static size_t RegistrySize();

protected:
    // Derived constructors: a default element of the class.
    QORData(std::uint32_t code, const wchar_t *name);
    QORData(std::uint32_t code, const XmlElement &element);
    // The base test of IsType and IsElementName, for classes accepting "SceneData" and "Data".
    static bool IsSceneBase(std::uint32_t code);
    // (code AND own) equals own.
    static bool MaskTest(std::uint32_t code, std::uint32_t own) { return (code & own) == own; }
    static bool IsSceneBaseName(std::wstring_view name);
};

// The element's type code: a data element's class code, else the element-type id of its name.
std::uint32_t TypeCodeOf(const XmlElement *element);

// True when sku may name a folder: [A-Za-z0-9._-] only, not empty, no "..", at most 127
// characters. Skus arrive from services, cabinets and saved files.
bool IsSafeSku(std::wstring_view sku);

} // namespace zenolo
