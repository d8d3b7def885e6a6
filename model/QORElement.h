#pragma once
// QORElement: the base of every node of a style's element tree (folders of media, themes,
// packages, presentations, productions, scenes and the video, text, image and audio slots in
// them). A node has an identity (`id`, name, extension), an attribute bag, flags, a use count and
// owned-tree links; it reads itself and its children from XML, resolves element paths, computes
// source, output and thumbnail paths, takes dropped data, loads deferred content (Expand), saves
// itself, and creates and releases the render nodes of a preview.
//
// Attributes read by every element (ReadAttribute): `src`, `xlink`, `refSku` (a document or a
// file), `type`, `tier`, the schema attributes, `lowRes`, `midRes`, `highRes` (ignored), `dst`,
// `extraDst`, `title`, `author`, `caption`, `description`, `comments`, `keywords`, `createData`,
// `modifyDate`, `label`, `jobNumber`, `refId`, `sku` (stored), `thumbnail`, `addSetting`,
// `removeSetting` (words of ElementSettingTokens) and `id`.
//
// A process-wide class registry maps type codes and XML element names to the element classes;
// each class registers in one line (QORElementClass::RegisterClass).
//
// Threads: a tree belongs to one thread at a time (the UI thread, or the preview loader while the
// UI thread waits). The registry is filled at start-up and emptied at exit.

#include "model/QORMetaData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class CRenderEngine;
class CSubgraph;
class Image;
class QORDropQueues;
class XmlAttribute;
class XmlDocument;
class XmlElement;
namespace media {
struct SourceCheck;
}

// Element flags (the element-setting words where they have one).
namespace eflag {
constexpr std::uint32_t ReadOnly = 0x1;       // "read-only"
constexpr std::uint32_t Hidden = 0x2;         // "hidden"
constexpr std::uint32_t StockMedia = 0x4;     // "stock-media"
constexpr std::uint32_t ChapterMark = 0x8;    // "chapter-mark"
constexpr std::uint32_t TimeDynamic = 0x10;   // "time-dynamic"
constexpr std::uint32_t Optional = 0x20;      // "optional"
constexpr std::uint32_t ThumbnailStale = 0x100;
constexpr std::uint32_t NotLoaded = 0x200;
constexpr std::uint32_t GlyphStale = 0x400;
constexpr std::uint32_t Stale = 0x700; // what a new node carries
constexpr std::uint32_t Modified = 0x2000;
constexpr std::uint32_t NoCopy = 0x4000;
constexpr std::uint32_t Temporary = 0x8000; // "temporary": a copy made from a copy template
constexpr std::uint32_t ShownOpen = 0x10000; // a directory shown open
constexpr std::uint32_t EndMenu = 0x10000;   // navigator end actions
constexpr std::uint32_t EndContinue = 0x20000;
constexpr std::uint32_t EndLoop = 0x40000;
} // namespace eflag

// Type codes of the element classes and the masks the tree is searched with.
namespace ecode {
constexpr std::uint32_t Element = 0x80000000;
constexpr std::uint32_t Audio = 0x80000001;
constexpr std::uint32_t Image = 0x80000002;
constexpr std::uint32_t Text = 0x80000004;
constexpr std::uint32_t Video = 0x80000008;
constexpr std::uint32_t Scene = 0x80000010;
constexpr std::uint32_t Storyboard = 0x80000020;
constexpr std::uint32_t Presentation = 0x80000040;
constexpr std::uint32_t Menu = 0x80000080;
constexpr std::uint32_t Navigator = 0x80000100;
constexpr std::uint32_t Layout = 0x80000200;
constexpr std::uint32_t Production = 0x80000400;
constexpr std::uint32_t Package = 0x80000800;
constexpr std::uint32_t Theme = 0x80001000;
constexpr std::uint32_t Category = 0x80002000;
constexpr std::uint32_t File = 0x81000000;
constexpr std::uint32_t Directory = 0x82000000;
constexpr std::uint32_t CopyTemplate = 0x84000000;

constexpr std::uint32_t AnyMedia = 0x8000000f;
constexpr std::uint32_t AnyElement = 0x8fffffff;
constexpr std::uint32_t StoryboardOrPresentation = 0x80000060;
constexpr std::uint32_t LayoutOrProduction = 0x80000600;
constexpr std::uint32_t PresentationOrProduction = 0x80000440;
} // namespace ecode

struct AspectRatio
{
    int x = 4;
    int y = 3;
};

class QORElement
{
public:
    using ProbeFunction = bool (*)(std::wstring_view path);
    using CreateFunction = std::unique_ptr<QORElement> (*)(std::wstring_view path);

    QORElement();
    // Flags 0x700, then SetPath (an empty path changes nothing).
    explicit QORElement(std::wstring_view path);
    QORElement(const QORElement &) = delete;
    QORElement &operator=(const QORElement &) = delete;
    // Deletes the children first (they detach their render nodes from this one), then the
    // render node, the thumbnail and the bag.
    virtual ~QORElement();

    // ---- virtual operations, in the design's order ---------------------------------------------
    virtual std::unique_ptr<QORElement> Clone(bool deep = true) const;
    virtual std::uint32_t GetTypeCode() const { return 0; }
    virtual const wchar_t *GetElementName() const { return nullptr; }
    virtual bool IsElementName(std::wstring_view name, bool acceptBases) const;
    virtual bool IsType(std::uint32_t code, bool acceptBases) const;
    virtual bool DropElement(QORElement *element);
    virtual bool Drop(QORData *data);
    virtual bool FillFromDropQueues(QORDropQueues &queues);
    virtual AspectRatio GetAspectRatio() const;
    virtual std::wstring GetOutputPath(bool withName, bool withExtension) const;
    virtual std::wstring GetLabel() const;
    virtual std::wstring GetName() const;
    virtual std::wstring GetSourcePath(bool withName, bool withExtension) const;
    virtual std::wstring GetOutputFolder() const;
    virtual int Load() { return 0; }
    virtual int Expand(bool deep);
    virtual int Save();
    virtual bool ReadAttribute(const XmlAttribute &attribute);
    virtual int ReadChildElement(XmlDocument *document, const XmlElement &element);
    virtual int XmlRead(XmlDocument *document, const XmlElement &element);
    virtual int ExportToBuildRequest(XmlDocument *request, XmlElement *element);
    virtual void SetFlags(std::uint32_t bits, std::uint32_t typeMask = 0);
    virtual void ClearFlags(std::uint32_t bits, std::uint32_t typeMask = 0);
    virtual QORElement *FindChildByName(std::wstring_view text);
    // Links the child (ownership passes) just before `before`, else last; returns it.
    virtual QORElement *InsertChild(std::unique_ptr<QORElement> child, QORElement *before = nullptr);
    // Unlinks the child and hands it back; null when it is not a child.
    virtual std::unique_ptr<QORElement> RemoveChild(QORElement *child);
    virtual const Image *GetGlyph() { return nullptr; }
    virtual const Image *LoadClassIcon() { return nullptr; }
    virtual const Image *GetThumbnail();
    virtual std::wstring GetThumbnailPath() const;
    virtual bool BeginPresentation(CRenderEngine *engine);
    virtual bool EndPresentation(CRenderEngine *engine);
    virtual QORElement *FindBySubgraph(const CSubgraph *node);
    // Scenes and media elements create their render node on the first call; null in the base
    // and when the node's class is not registered.
    virtual CSubgraph *GetSubgraph() { return nullptr; }

    // The root of every class's type and name tests: 0x80000000 and "Element" only.
    static bool TypeTest(std::uint32_t code, bool) { return code == ecode::Element; }
    static bool NameTest(std::wstring_view name, bool);

    // ---- the class registry ---------------------------------------------------------------------
    // "Element" as a name only, then every class in the design's order. Once per process.
    static void ClassInitialize();
    static void RegisterClass(std::uint32_t code, const wchar_t *name, ProbeFunction probe,
                              CreateFunction create);
    // Frees the cached class icons and empties the registry.
    static void ClassTerminate();
    static size_t RegisteredClassCount();
    // By document (".xml": its root's element name), by element name, else by probe; null when
    // nothing fits. typeMask restricts the classes (ecode::AnyElement: any).
    static std::unique_ptr<QORElement> Create(std::wstring_view pathOrName,
                                              std::uint32_t typeMask = ecode::AnyElement);
    static std::uint32_t ProbeType(std::wstring_view path, std::uint32_t typeMask);

    // ---- identity, bag and flags ------------------------------------------------------------------
    // Sets name, extension, `src` and (for a document) `xlink` from a path; false for a null path.
    bool SetPath(const wchar_t *path);
    bool SetPath(std::wstring_view path) { return SetPath(std::wstring(path).c_str()); }
    const std::wstring &GetId() const { return m_id; }
    void SetId(std::wstring_view id) { m_id = id; }
    const std::wstring &GetRawName() const { return m_name; }
    void SetName(std::wstring_view name) { m_name = name; }
    const std::wstring &GetExtension() const { return m_extension; }
    QORMetaData &GetBag() { return *m_bag; }
    const QORMetaData &GetBag() const { return *m_bag; }
    // The bag's value of the attribute, or null.
    const wchar_t *GetAttributeValue(int id) const { return m_bag->GetAttributeValue(id); }
    // The bag's value, or "" when absent.
    std::wstring GetAttributeText(int id) const;
    // Stores a value as given (no entity decoding); an empty value removes the attribute.
    void SetAttributeValue(int id, std::wstring_view value);
    std::uint32_t GetFlags() const { return m_flags; }
    bool HasFlags(std::uint32_t bits) const { return (m_flags & bits) != 0; }
    int GetUseCount() const { return m_useCount; }
    void AddUse() { ++m_useCount; }
    CSubgraph *GetRenderNode() const { return m_subgraph.get(); }
    void SetThumbnail(std::unique_ptr<Image> image);
    const Image *GetCachedThumbnail() const { return m_thumbnail.get(); }

    // ---- tree ---------------------------------------------------------------------------------
    QORElement *GetParent() const { return m_parent; }
    QORElement *GetFirstChild() const { return m_firstChild.get(); }
    QORElement *GetLastChild() const { return m_lastChild; }
    QORElement *GetNextSibling() const { return m_next.get(); }
    QORElement *GetPrevSibling() const { return m_prev; }
    static QORElement *NextInSubtree(const QORElement *root, const QORElement *node);
    static QORElement *PrevInSubtree(const QORElement *root, const QORElement *node);
    QORElement *GetLastDescendant() const;
    QORElement *GetRoot();
    // Deletes every child.
    void DeleteChildren();

    bool IsHidden(std::uint32_t typeMask) const;
    bool IsStockMedia() const;
    void ResetUseCounts(std::uint32_t typeMask, bool deep);
    int CountChildren(std::uint32_t typeMask) const;
    int CountChapterMarks(const QORElement *first = nullptr) const;
    QORElement *FindByPath(std::wstring_view path);
    QORElement *FindChild(std::wstring_view text);
    // The nearest ancestor (this node included when self) of the type.
    QORElement *FindAncestor(std::uint32_t typeMask, bool self, bool acceptBases = true) const;

    // Timing of render nodes.
    void ChainAfterPrevious();
    void FitToLastChild();

protected:
    // The copy every Clone makes: bag, flags without 0x4000, id, name, extension, thumbnail;
    // no children, links or use count.
    QORElement(const QORElement &source, bool deep);

    // The class icon of that image resource, loaded once per process (no report); may be null.
    static const Image *ClassIcon(const wchar_t *resourceName);
    // Creates a render node of the registered class of that name; null when none is registered.
    // Scenes and media elements keep theirs in m_subgraph.
    CSubgraph *EnsureSubgraph(const wchar_t *className);
    // Replaces the render node (children's render nodes are re-pointed to the new one).
    void ReplaceSubgraph(std::unique_ptr<CSubgraph> node);
    // Detaches this node's render node from the engine or from the parent's render node.
    void DetachSubgraph(CRenderEngine *engine);
    // Attaches this node's render node to the engine or to the parent's render node.
    void AttachSubgraph(CRenderEngine *engine);
    // Every child's BeginPresentation / EndPresentation with the engine given.
    void BeginChildren(CRenderEngine *engine);
    void EndChildren(CRenderEngine *engine);
    // A media slot's start of a preview: the source checked (media::CheckSource) and handed to the
    // render node, the node attached and the children begun. False when the check fails.
    bool BeginWithSource(CRenderEngine *engine, CSubgraph &node, const media::SourceCheck &check);
    // Applies the words of an element-setting attribute and the render-node bits they imply.
    void ApplySettingWords(const XmlAttribute &attribute, bool add);
    // `src`, `xlink` or `refSku`; see ReadAttribute.
    bool ReadSourceAttribute(const XmlAttribute &attribute);
    // Loads a document of the style (see StyleDocuments.h); null when it cannot be read or would
    // read itself again.
    static std::unique_ptr<XmlDocument> LoadDocument(std::wstring_view path, bool validate);
    // Reads a loaded document's root into this node when it accepts the root's type.
    int ReadDocument(XmlDocument *document);
    // Reads the data children (second pass of XmlRead).
    int ReadDataChildren(XmlDocument *document, const XmlElement &element);
    bool AcceptsType(std::uint32_t code) const { return IsType(code, true); }
    // Copies the source's render node into this one (a clone of the source's node class).
    void CopySubgraphFrom(const QORElement &source);
    // Clones every child of the source (deep) and inserts it with InsertChild or appends it.
    void CloneChildrenFrom(const QORElement &source, bool sorted);
    // Appends the name and extension to a folder path, as the path operations do.
    std::wstring AppendName(std::wstring path, bool withName, bool withExtension) const;

    std::unique_ptr<CSubgraph> m_subgraph;
    std::unique_ptr<Image> m_thumbnail;
    // "Render" and effect elements read while no node class was registered: replayed into the
    // render node when it is made, so a style read before the render classes start keeps them.
    std::vector<std::unique_ptr<XmlElement>> m_pendingRender;

    // Gives a node a parent without making it a child (a navigator's target): it finds its root
    // and output folder through that parent, and the parent owns it some other way.
    static void SetDetachedParent(QORElement *node, QORElement *parent) { node->m_parent = parent; }

private:
    // below: the path is the rest of a longer one and names a node under this one only.
    QORElement *FindByPathFrom(std::wstring_view path, bool below);
    void Link(std::unique_ptr<QORElement> child, QORElement *before);

    std::wstring m_id;
    std::wstring m_name;
    std::wstring m_extension;
    std::unique_ptr<QORMetaData> m_bag;
    std::uint32_t m_flags = eflag::Stale;
    int m_useCount = 0;
    QORElement *m_parent = nullptr;
    std::unique_ptr<QORElement> m_next;
    QORElement *m_prev = nullptr;
    std::unique_ptr<QORElement> m_firstChild;
    QORElement *m_lastChild = nullptr;
};

// The element-type test every class answers: (code AND own) equals own, else (with bases) the
// base class's test, down to the root where only 0x80000000 itself passes.
inline bool ElementTypeTest(std::uint32_t code, std::uint32_t own)
{
    return (code & own) == own;
}

} // namespace zenolo
