/*
 * Implements the base node of the presentation tree. Each element owns its first child, and each
 * child owns its next sibling; previous, last and parent links are raw. An element also carries an
 * attribute bag, flags and an optional render node (CSubgraph) that is wired under the parent's
 * node. A mutex-guarded registry of element classes lets Create and ReadChildElement build
 * elements from a document root name, a class name or a probed path. XmlRead and Drop both route
 * attributes through ReadAttribute. Expand reads deferred (NotLoaded) content on demand, and Save
 * writes the export beside the source file but never over it.
 */
#include "model/QORElement.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "model/QORDropQueues.h"
#include "model/StyleDocuments.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "render/CEffect.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"
#include "render/RenderClasses.h"

#include <map>
#include <mutex>
#include <unordered_set>

namespace zenolo {

namespace {

// One registered class: its code, the element name matched without case, an optional path probe
// and its factory.
struct ElementClassRecord
{
    std::uint32_t code;
    const wchar_t *name;
    QORElement::ProbeFunction probe;
    QORElement::CreateFunction create;
};

// Function-local statics are built on first use, so registration from other static initialisers
// still finds them.
std::mutex &RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<ElementClassRecord> &Registry()
{
    static std::vector<ElementClassRecord> registry;
    return registry;
}

// A copy is returned so that probes and factories run without the lock held; a factory that
// registered a class while the lock was held would block on this non-recursive mutex.
std::vector<ElementClassRecord> RegistrySnapshot()
{
    std::scoped_lock lock(RegistryMutex());
    return Registry();
}

std::mutex &IconMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Resource name -> icon (null when the resource has none); loaded once per process.
std::map<std::wstring, std::unique_ptr<Image>> &IconCache()
{
    static std::map<std::wstring, std::unique_ptr<Image>> cache;
    return cache;
}

// The "%name%" source-path lookups running on this thread: a name that comes round again is a
// cycle in the style.
thread_local std::vector<const QORElement *> t_sourceLookups;
// Lookups nested deeper than this are treated as a cycle even when no element repeats.
constexpr size_t kMaxSourceLookupDepth = 16;

// A render node takes part in chaining and fitting when it has no negative overlap and is not
// "time-transparent".
bool Chains(const CSubgraph *node)
{
    return node && node->GetOverlap() >= 0 && !(node->GetSettings() & SETTING_TIME_TRANSPARENT);
}

// Marks where a leading "/" in FindByPathFrom stops climbing, and which ancestor an unprefixed
// name falls back to.
bool IsStoryboardLike(const QORElement *node)
{
    return node->IsType(ecode::StoryboardOrPresentation, true)
           || node->IsType(ecode::LayoutOrProduction, true);
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

QORElement::QORElement() : m_bag(std::make_unique<QORMetaData>()) {}

// An empty path leaves the name, extension and src unset.
QORElement::QORElement(std::wstring_view path) : QORElement()
{
    if (!path.empty())
        SetPath(path);
}

QORElement::QORElement(const QORElement &source, bool deep) : QORElement()
{
    // Expanding reads the source's document into it, which is why constness is cast away.
    QORElement &from = const_cast<QORElement &>(source);
    // A folder or document not read yet is read first, so the copy carries its content.
    const bool expand = source.HasFlags(eflag::NotLoaded) && !source.IsType(ecode::AnyMedia, false);
    if (expand)
        from.Expand(false);
    // The bag copy follows the deep flag; this constructor copies neither children nor the render
    // node, which CloneChildrenFrom and CopySubgraphFrom do.
    m_bag = std::make_unique<QORMetaData>(*source.m_bag, deep);
    m_flags = source.m_flags & ~eflag::NoCopy;
    if (expand)
        m_flags &= ~eflag::NotLoaded;
    m_id = source.m_id;
    m_name = source.m_name;
    m_extension = source.m_extension;
    if (source.m_thumbnail) {
        m_thumbnail = source.m_thumbnail->clone();
        // A copied image is current, so no reload from the thumbnail path is needed.
        m_flags &= ~eflag::ThumbnailStale;
    }
    // Deep clones of Render and effect elements read before any node existed, so the copy replays
    // them when its node is made.
    for (const auto &pending : source.m_pendingRender)
        m_pendingRender.push_back(pending->Clone(true));
}

QORElement::~QORElement()
{
    // Children go first; each child's destructor still finds this parent and its node, so it can
    // leave this element's render node.
    DeleteChildren();
    // A node still hanging under the parent's render node leaves it before it is freed.
    if (m_subgraph && m_parent && m_parent->m_subgraph)
        m_parent->m_subgraph->RemoveChild(m_subgraph.get());
}

void QORElement::DeleteChildren()
{
    // Siblings are freed one after the other, not recursively along the chain, so a folder of
    // thousands of files does not use thousands of stack frames.
    std::unique_ptr<QORElement> child = std::move(m_firstChild);
    m_lastChild = nullptr;
    while (child) {
        std::unique_ptr<QORElement> next = std::move(child->m_next);
        // The successor would otherwise keep a previous link to the child about to be freed.
        if (next)
            next->m_prev = nullptr;
        // The child's m_next is already moved out, so its destructor recurses only into its own
        // children, never along the sibling chain.
        child.reset();
        child = std::move(next);
    }
}

std::unique_ptr<QORElement> QORElement::Clone(bool deep) const
{
    // Subclasses override Clone; this base version copies through the copying constructor.
    return std::unique_ptr<QORElement>(new QORElement(*this, deep));
}

bool QORElement::NameTest(std::wstring_view name, bool)
{
    // acceptBases is ignored, because the base class has no base name of its own.
    return EqualsNoCase(name, L"Element");
}

bool QORElement::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return NameTest(name, acceptBases);
}

bool QORElement::IsType(std::uint32_t code, bool acceptBases) const
{
    return TypeTest(code, acceptBases);
}

// ---- registry ----------------------------------------------------------------------------------

void QORElement::RegisterClass(std::uint32_t code, const wchar_t *name, ProbeFunction probe,
                               CreateFunction create)
{
    // The name goes into the element type table that Create consults through GetElementTypeId. A
    // repeated registration is appended rather than replaced, and the lookups return the first
    // match.
    RegisterElementType(int(code), name);
    std::scoped_lock lock(RegistryMutex());
    Registry().push_back({code, name, probe, create});
}

void QORElement::ClassTerminate()
{
    {
        // Each lock is released before the next is taken, so the two mutexes are never held
        // together.
        std::scoped_lock lock(IconMutex());
        IconCache().clear();
    }
    std::scoped_lock lock(RegistryMutex());
    Registry().clear();
}

size_t QORElement::RegisteredClassCount()
{
    std::scoped_lock lock(RegistryMutex());
    return Registry().size();
}

const Image *QORElement::ClassIcon(const wchar_t *resourceName)
{
    std::scoped_lock lock(IconMutex());
    auto &cache = IconCache();
    auto at = cache.find(resourceName);
    if (at == cache.end())
        at = cache.emplace(resourceName, QORDatabase::FindImageResource(resourceName, nullptr, false))
                 .first;
    return at->second.get();
}

std::uint32_t QORElement::ProbeType(std::wstring_view path, std::uint32_t typeMask)
{
    for (const auto &record : RegistrySnapshot()) {
        // The high bit of typeMask is masked off; the first registered class in the mask whose
        // probe accepts the path wins.
        if ((record.code & typeMask & 0x7fffffffu) && record.probe && record.probe(path))
            return record.code;
    }
    return 0;
}

std::unique_ptr<QORElement> QORElement::Create(std::wstring_view text, std::uint32_t typeMask)
{
    // The order of attempts is: an .xml document whose root names a class, then a class name given
    // directly, then a probe of the text as a path.
    typeMask &= 0x7fffffffu;
    const auto records = RegistrySnapshot();
    if (FindNoCase(text, L".xml") != std::wstring_view::npos) {
        StyleDocumentGuard guard(text, "QORElement::Create");
        // A guard refusal or a failed load gives null, and the name and probe passes are not
        // tried.
        if (!guard.Allowed())
            return nullptr;
        std::unique_ptr<XmlDocument> document = LoadStyleDocument(text, XmlValidationFlag.load());
        if (!document)
            return nullptr;
        const XmlElement *root = document->GetRoot();
        for (const auto &record : records) {
            if ((record.code & typeMask) && EqualsNoCase(record.name, root->GetName())) {
                std::unique_ptr<QORElement> element = record.create(text);
                element->XmlRead(document.get(), *root);
                // The element was read from its own document here, so it is not deferred.
                element->ClearFlags(eflag::NotLoaded);
                return element;
            }
        }
    }
    for (const auto &record : records) {
        if ((record.code & typeMask) && EqualsNoCase(record.name, text))
            return record.create({});
    }
    // Text that names a known element type with no registered class in the mask is not mistaken
    // for a file path to probe.
    if (GetElementTypeId(text) != 0)
        return nullptr;
    for (const auto &record : records) {
        if ((record.code & typeMask) && record.probe && record.probe(text))
            return record.create(text);
    }
    return nullptr;
}

// ---- identity ----------------------------------------------------------------------------------

bool QORElement::SetPath(const wchar_t *path)
{
    // With no backslash, or one only at the end, just the name and extension are set. For example,
    // "dog.jpg" gives name "dog" and extension "jpg". "C:\m\dog.jpg" also sets src, and a path
    // containing .xml also sets xlink when none is set.
    if (!path)
        return false;
    std::wstring text = ExpandPath(path);
    if (text.empty())
        text = path;
    const size_t slash = text.rfind(L'\\');
    const size_t dot = text.rfind(L'.');
    // A dot only counts after the last backslash, so "C:\a.b\dog" has no extension.
    const bool dotInName = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    m_extension = dotInName ? text.substr(dot + 1) : std::wstring();
    if (slash == std::wstring::npos || slash + 1 == text.size()) {
        std::wstring name = text;
        if (!name.empty() && name.back() == L'\\')
            name.pop_back();
        if (dotInName)
            name.resize(dot);
        m_name = name;
        return true;
    }
    m_name = text.substr(slash + 1, dotInName ? dot - slash - 1 : std::wstring::npos);
    SetAttributeValue(tok::src, text);
    if (FindNoCase(text, L".xml") != std::wstring::npos && !GetAttributeValue(tok::xlink))
        SetAttributeValue(tok::xlink, text);
    return true;
}

std::wstring QORElement::GetAttributeText(int id) const
{
    const wchar_t *value = m_bag->GetAttributeValue(id);
    return value ? std::wstring(value) : std::wstring();
}

void QORElement::SetAttributeValue(int id, std::wstring_view value)
{
    // Id 0 never finds an existing attribute, so a non-empty value always attaches a new one.
    XmlAttribute *existing = id != 0 ? m_bag->GetAttribute(id, false) : nullptr;
    if (value.empty()) {
        if (existing)
            m_bag->DeleteAttribute(existing);
        return;
    }
    // The value is cut to kXmlValueSize; an empty value deletes the attribute instead of storing
    // an empty one.
    std::wstring text = Truncated(value, kXmlValueSize);
    if (existing) {
        existing->SetValue(text);
        return;
    }
    const wchar_t *name = GetTokenName(unsigned(id));
    auto attribute = std::make_unique<XmlAttribute>(XmlAttribute::Parsed{},
                                                    name ? name : L"", std::move(text));
    attribute->SetTokenId(id);
    m_bag->AttachAttribute(std::move(attribute));
}

void QORElement::SetThumbnail(std::unique_ptr<Image> image)
{
    m_thumbnail = std::move(image);
}

std::wstring QORElement::GetLabel() const
{
    // GetLabel prefers the label attribute and falls back to the name, while GetName prefers the
    // name and falls back to the label.
    std::wstring label = GetAttributeText(tok::label);
    return label.empty() ? m_name : label;
}

std::wstring QORElement::GetName() const
{
    return m_name.empty() ? GetAttributeText(tok::label) : m_name;
}

AspectRatio QORElement::GetAspectRatio() const
{
    // The base class defers to its parent, and the root gives a default-constructed ratio.
    return m_parent ? m_parent->GetAspectRatio() : AspectRatio{};
}

// ---- flags ---------------------------------------------------------------------------------------

void QORElement::SetFlags(std::uint32_t bits, std::uint32_t typeMask)
{
    // With typeMask 0 only this element changes. Any other mask applies to every matching element
    // in the subtree, and the loop below visits every child whether or not this element matched.
    if (typeMask == 0 || IsType(typeMask, false))
        m_flags |= bits;
    // Modified climbs the parents until one already has it, so marking a deep element marks the
    // whole path up to the root once.
    if ((bits & eflag::Modified) && m_parent && !m_parent->HasFlags(eflag::Modified))
        m_parent->SetFlags(eflag::Modified, 0);
    if (typeMask != 0)
        for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
            child->SetFlags(bits, typeMask);
}

void QORElement::ClearFlags(std::uint32_t bits, std::uint32_t typeMask)
{
    // Unlike SetFlags, clearing never climbs to the parents.
    if (typeMask == 0 || IsType(typeMask, false))
        m_flags &= ~bits;
    if (typeMask != 0)
        for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
            child->ClearFlags(bits, typeMask);
}

void QORElement::ApplySettingWords(const XmlAttribute &attribute, bool add)
{
    const auto bits = std::uint32_t(attribute.GetBitwiseValue(ElementSettingTokens));
    if (!add) {
        ClearFlags(bits);
        return;
    }
    // Added setting words are mirrored into an existing render node; EnsureSubgraph does the same
    // when the node is created later.
    SetFlags(bits);
    if (m_subgraph && HasFlags(eflag::ChapterMark))
        m_subgraph->SetSettings(m_subgraph->GetSettings() | SETTING_CHAPTER);
    if (m_subgraph && IsStockMedia())
        m_subgraph->SetSettings(m_subgraph->GetSettings() | SETTING_STOCK_MEDIA);
}

// ---- tree ------------------------------------------------------------------------------------

void QORElement::Link(std::unique_ptr<QORElement> child, QORElement *before)
{
    // Ownership runs through m_firstChild and m_next; m_prev, m_lastChild and m_parent are raw.
    // The child must bring no siblings of its own, which holds for new elements and for those
    // returned by RemoveChild.
    QORElement *raw = child.get();
    raw->m_parent = this;
    // A before element that is not a child of this element is ignored, and the child is appended
    // at the end.
    if (before && before->m_parent == this) {
        raw->m_prev = before->m_prev;
        if (before->m_prev) {
            // The predecessor's m_next owns before, so that ownership moves to the new child and
            // the predecessor then owns the new child.
            raw->m_next = std::move(before->m_prev->m_next);
            before->m_prev->m_next = std::move(child);
        } else {
            raw->m_next = std::move(m_firstChild);
            m_firstChild = std::move(child);
        }
        before->m_prev = raw;
        return;
    }
    raw->m_prev = m_lastChild;
    if (m_lastChild)
        m_lastChild->m_next = std::move(child);
    else
        m_firstChild = std::move(child);
    m_lastChild = raw;
}

QORElement *QORElement::InsertChild(std::unique_ptr<QORElement> child, QORElement *before)
{
    if (!child)
        return nullptr;
    QORElement *raw = child.get();
    Link(std::move(child), before);
    // Only the node's parent is set here; the node joins the parent node's child list in
    // AttachSubgraph.
    if (m_subgraph && raw->m_subgraph)
        raw->m_subgraph->SetParent(m_subgraph.get());
    return raw;
}

std::unique_ptr<QORElement> QORElement::RemoveChild(QORElement *child)
{
    if (!child || child->m_parent != this)
        return nullptr;
    std::unique_ptr<QORElement> owned;
    // The successor is saved because the child's m_next is moved away below.
    QORElement *next = child->m_next.get();
    if (child->m_prev) {
        // The predecessor's m_next owned the child; it takes over the child's successor, which
        // leaves the child's m_next empty.
        owned = std::move(child->m_prev->m_next);
        child->m_prev->m_next = std::move(child->m_next);
    } else {
        owned = std::move(m_firstChild);
        m_firstChild = std::move(child->m_next);
    }
    if (next)
        next->m_prev = child->m_prev;
    else
        m_lastChild = child->m_prev;
    child->m_prev = nullptr;
    child->m_parent = nullptr;
    // The child's render node leaves this element's node with it: a node's child list does not
    // own its nodes, and the caller may free the child (and its node) at once.
    if (child->m_subgraph && m_subgraph) {
        m_subgraph->RemoveChild(child->m_subgraph.get());
        // The node's parent link is only cleared if it still points at this element's node.
        if (child->m_subgraph->GetParent() == m_subgraph.get())
            child->m_subgraph->SetParent(nullptr);
    }
    return owned;
}

// Pre-order inside root. For R with children A (child B) and C, the walk from R gives A, B, C,
// then null, and it never leaves root's subtree.
QORElement *QORElement::NextInSubtree(const QORElement *root, const QORElement *node)
{
    if (!node)
        return nullptr;
    if (node->GetFirstChild())
        return node->GetFirstChild();
    // A root without children ends the walk, so its own siblings are never visited.
    if (node == root)
        return nullptr;
    for (const QORElement *n = node; n && n != root; n = n->m_parent) {
        if (n->GetNextSibling())
            return n->GetNextSibling();
    }
    return nullptr;
}

// Reverse pre-order that never returns root. For the same tree, C gives B, B gives A, and A gives
// null.
QORElement *QORElement::PrevInSubtree(const QORElement *root, const QORElement *node)
{
    if (!node || node == root)
        return nullptr;
    if (QORElement *prev = node->m_prev) {
        QORElement *last = prev->GetLastDescendant();
        return last ? last : prev;
    }
    return node->m_parent == root ? nullptr : node->m_parent;
}

QORElement *QORElement::GetLastDescendant() const
{
    // Follows last-child links down; an element without children gives null rather than itself.
    QORElement *node = m_lastChild;
    if (!node)
        return nullptr;
    while (node->m_lastChild)
        node = node->m_lastChild;
    return node;
}

QORElement *QORElement::GetRoot()
{
    QORElement *node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node;
}

bool QORElement::IsHidden(std::uint32_t typeMask) const
{
    // An element outside the mask counts as hidden; otherwise a Hidden flag on it or on any
    // ancestor hides it.
    if (!IsType(typeMask, true))
        return true;
    for (const QORElement *n = this; n; n = n->m_parent)
        if (n->HasFlags(eflag::Hidden))
            return true;
    return false;
}

bool QORElement::IsStockMedia() const
{
    // Stock media is inherited: the flag on any ancestor applies.
    for (const QORElement *n = this; n; n = n->m_parent)
        if (n->HasFlags(eflag::StockMedia))
            return true;
    return false;
}

void QORElement::ResetUseCounts(std::uint32_t typeMask, bool deep)
{
    // With deep set, the loop below descends through every child, even children outside the mask.
    if (IsType(typeMask, false))
        m_useCount = 0;
    if (deep)
        for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
            child->ResetUseCounts(typeMask, true);
}

int QORElement::CountChildren(std::uint32_t typeMask) const
{
    int count = 0;
    // Only direct children are counted, and base types are not accepted.
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        if (child->IsType(typeMask, false))
            ++count;
    return count;
}

int QORElement::CountChapterMarks(const QORElement *first) const
{
    int count = 0;
    // With no first, only this element and its subtree are counted. With first, that element, its
    // following siblings and all their subtrees are counted.
    for (const QORElement *n = first ? first : this; n; n = n->GetNextSibling()) {
        if (n->HasFlags(eflag::ChapterMark))
            ++count;
        if (n->GetFirstChild())
            count += n->CountChapterMarks(n->GetFirstChild());
        if (!first)
            break; // the node itself: its siblings are not part of its count
    }
    return count;
}

QORElement *QORElement::FindAncestor(std::uint32_t typeMask, bool self, bool acceptBases) const
{
    for (const QORElement *n = self ? this : m_parent; n; n = n->m_parent)
        if (n->IsType(typeMask, acceptBases))
            return const_cast<QORElement *>(n);
    return nullptr;
}

// ---- finding -----------------------------------------------------------------------------------

QORElement *QORElement::FindChild(std::wstring_view text)
{
    // The text is split at its last dot. This element matches by id or name, ignoring the
    // extension. A child matches by id alone, or by name plus the extension when one is given, so
    // "dog" finds "dog.png" but "dog.jpg" does not.
    if (text.empty())
        return nullptr;
    std::wstring_view base = text;
    std::wstring_view extension;
    bool hasExtension = false;
    if (size_t dot = text.rfind(L'.'); dot != std::wstring_view::npos) {
        base = text.substr(0, dot);
        extension = text.substr(dot + 1);
        hasExtension = true;
    }
    // Text such as ".jpg" has an empty base and finds nothing.
    if (base.empty())
        return nullptr;
    if (EqualsNoCase(base, m_id) || EqualsNoCase(base, m_name))
        return this;
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling()) {
        if (EqualsNoCase(base, child->m_id))
            return child;
        if (EqualsNoCase(base, child->m_name)
            && (!hasExtension || EqualsNoCase(extension, child->m_extension)))
            return child;
    }
    return nullptr;
}

QORElement *QORElement::FindChildByName(std::wstring_view text)
{
    // Depth-first: this element and its direct children are checked before any grandchildren, and
    // then each child's subtree is searched in order.
    if (QORElement *found = FindChild(text))
        return found;
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        if (QORElement *found = child->FindChildByName(text))
            return found;
    return nullptr;
}

QORElement *QORElement::FindByPath(std::wstring_view path)
{
    return FindByPathFrom(path, false);
}

QORElement *QORElement::FindByPathFrom(std::wstring_view path, bool below)
{
    // The prefixes are "../" for the parent, "./" for the same node, and "/" to climb to the
    // nearest storyboard-like ancestor (or the root). For example, "../Intro/Title" finds Intro
    // anywhere under the parent and then Title below Intro.
    QORElement *node = this;
    bool prefixed = below;
    for (;;) {
        if (path.starts_with(L"../")) {
            node = node->m_parent;
            if (!node)
                return nullptr;
            path.remove_prefix(3);
        } else if (path.starts_with(L"./")) {
            path.remove_prefix(2);
        } else if (path.starts_with(L"/")) {
            QORElement *n = node;
            while (n->m_parent && !IsStoryboardLike(n))
                n = n->m_parent;
            node = n;
            path.remove_prefix(1);
        } else {
            break;
        }
        prefixed = true;
    }
    if (path.empty())
        return prefixed ? node : nullptr;
    if (size_t slash = path.find(L'/'); slash != std::wstring_view::npos) {
        // The first segment is cut to 127 characters before the search.
        std::wstring_view first = path.substr(0, std::min<size_t>(slash, 127));
        QORElement *step = node->FindChildByName(first);
        if (!step)
            return nullptr;
        // The rest names a node below that one, not anywhere in the presentation.
        return step->FindByPathFrom(path.substr(slash + 1), true);
    }
    if (QORElement *found = node->FindChildByName(path))
        return found;
    // Only an unprefixed single name falls back to the subtree of the nearest storyboard-like
    // ancestor; a miss there is not searched further up.
    if (!prefixed) {
        for (QORElement *a = node->m_parent; a; a = a->m_parent)
            if (IsStoryboardLike(a))
                return a->FindChildByName(path);
    }
    return nullptr;
}

QORElement *QORElement::FindBySubgraph(const CSubgraph *node)
{
    // Nodes are compared by pointer, searching this element and then each child's subtree in
    // order.
    if (!node)
        return nullptr;
    if (GetSubgraph() == node)
        return this;
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        if (QORElement *found = child->FindBySubgraph(node))
            return found;
    return nullptr;
}

// ---- paths -------------------------------------------------------------------------------------

std::wstring QORElement::AppendName(std::wstring path, bool withName, bool withExtension) const
{
    // For example, path "C:\out", name "dog" and extension "jpg" give "C:\out\dog.jpg"; an empty
    // name leaves the path unchanged.
    if (withName && !m_name.empty()) {
        if (!path.empty())
            path += L'\\';
        path += m_name;
        if (withExtension && !m_extension.empty())
            path += L'.' + m_extension;
    }
    return path;
}

std::wstring QORElement::GetSourcePath(bool withName, bool withExtension) const
{
    // The source is taken from src, then xlink, then built from the nearest directory ancestor's
    // folder plus this element's name.
    std::wstring value = GetAttributeText(tok::src);
    if (value.empty())
        value = GetAttributeText(tok::xlink);
    if (value.empty()) {
        // A package does not count: its source is a document, not a folder of media.
        std::wstring folder;
        for (const QORElement *a = m_parent; a; a = a->m_parent) {
            if (a->IsType(ecode::Directory, true) && !a->IsType(ecode::Package, false)) {
                folder = a->GetSourcePath(true, false);
                break;
            }
        }
        return AppendName(folder, withName, withExtension);
    }
    // "%name%" redirects to the source of another element with that name, found through the
    // ancestors nearest first; the size check keeps "%%" from being treated as a lookup.
    if (value.size() > 2 && value.front() == L'%' && value.back() == L'%') {
        const std::wstring name = value.substr(1, value.size() - 2);
        // The thread-local stack holds the lookups in progress. Meeting this element again, or
        // reaching the depth cap, reports the loop and uses the value as written.
        bool cycle = t_sourceLookups.size() >= kMaxSourceLookupDepth;
        for (const QORElement *open : t_sourceLookups)
            cycle = cycle || open == this;
        if (cycle) {
            ReportError("QORElement::GetSourcePath", 3,
                        L"The source %s of %s leads back to itself; it is used as written.",
                        value, m_id.empty() ? m_name : m_id);
        } else {
            t_sourceLookups.push_back(this);
            std::wstring resolved;
            bool found = false;
            for (QORElement *a = m_parent; a && !found; a = a->m_parent) {
                QORElement *named = a->FindChildByName(name);
                if (named && named != this) {
                    resolved = named->GetSourcePath(withName, withExtension);
                    found = true;
                }
            }
            // The entry is popped whether or not a match was found, so the stack stays balanced.
            t_sourceLookups.pop_back();
            if (found)
                return resolved;
        }
    }
    const size_t slash = value.rfind(L'\\');
    // For "C:\m\dog.jpg", no name gives "C:\m", a name without extension gives "C:\m\dog", and
    // both give the whole path. A value without a backslash keeps its name even when no name is
    // asked for.
    if (!withName && slash != std::wstring::npos) {
        value.resize(slash);
    } else if (!withExtension) {
        const size_t dot = value.rfind(L'.');
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
            value.resize(dot);
    }
    return value;
}

std::wstring QORElement::GetOutputPath(bool withName, bool withExtension) const
{
    // dst is a folder. Without one, the root's output folder is used; the root itself uses its
    // source folder, or the expanded "//qor_localclient" when it has none.
    std::wstring path = GetAttributeText(tok::dst);
    if (path.empty()) {
        const QORElement *root = this;
        while (root->m_parent)
            root = root->m_parent;
        if (root != this) {
            path = root->GetOutputPath(false, false);
        } else {
            path = GetSourcePath(false, false);
            if (path.empty())
                path = ExpandPath(L"//qor_localclient");
        }
    }
    return AppendName(path, withName, withExtension);
}

std::wstring QORElement::GetOutputFolder() const
{
    return GetOutputPath(false, false);
}

std::wstring QORElement::GetThumbnailPath() const
{
    std::wstring path = GetAttributeText(tok::thumbnail);
    if (!path.empty())
        return path;
    // Without a thumbnail attribute the source path loses its extension and gains ".jpg", so
    // "C:\m\dog.mp4" gives "C:\m\dog.jpg".
    path = GetSourcePath(true, false);
    return path.empty() ? path : path + L".jpg";
}

const Image *QORElement::GetThumbnail()
{
    if (!m_thumbnail && HasFlags(eflag::ThumbnailStale)) {
        const std::wstring path = GetThumbnailPath();
        if (!path.empty() && QORMediaServer::FileExists(path))
            m_thumbnail = QORMediaServer::LoadThumbnail(path);
        // The stale flag is cleared even when no file exists, so a missing thumbnail is not looked
        // for again and null is returned.
        m_flags &= ~eflag::ThumbnailStale;
    }
    return m_thumbnail.get();
}

// ---- reading -------------------------------------------------------------------------------------

std::unique_ptr<XmlDocument> QORElement::LoadDocument(std::wstring_view path, bool validate)
{
    return LoadStyleDocument(path, validate);
}

int QORElement::ReadDocument(XmlDocument *document)
{
    if (!document || !document->GetRoot())
        return 0;
    const XmlElement *root = document->GetRoot();
    // A missing document or root, or a root type this element does not accept, reads nothing and
    // gives 0.
    if (!AcceptsType(std::uint32_t(root->GetTypeId())))
        return 0;
    return XmlRead(document, *root);
}

bool QORElement::ReadSourceAttribute(const XmlAttribute &attribute)
{
    std::wstring value = Truncated(attribute.GetValue(), kPathSize);
    // A SKU is resolved through the build resource's xlink; an unknown SKU still counts as read
    // but changes nothing.
    if (attribute.GetTokenId() == int(tok::refSku)) {
        XmlElement *resource = QORDatabase::FindBuildResource(value, nullptr, true);
        if (!resource)
            return true;
        const XmlAttribute *xlink = resource->GetAttribute(tok::xlink);
        value = xlink ? xlink->GetValue() : std::wstring();
    }
    // NotLoaded marks content to read later. When an .xml document is read below, XmlRead clears
    // the flag again; for other sources it stays until Expand.
    m_flags |= eflag::NotLoaded;
    if (FindNoCase(value, L".xml") == std::wstring::npos) {
        if (m_name.empty())
            SetPath(value);
        SetAttributeValue(tok::src, value);
        return true;
    }
    bool justSet = false;
    if (m_name.empty()) {
        SetPath(value);
        justSet = true;
    }
    if (!GetAttributeValue(tok::xlink)) {
        SetAttributeValue(tok::xlink, value);
        justSet = true;
    }
    // Old children go before the document is read, so its children replace them rather than being
    // appended.
    DeleteChildren();
    // A value set just now under a theme is left for the theme's expansion, and the document is
    // not read twice.
    if (justSet && m_parent && m_parent->IsType(ecode::Theme, false))
        return true; // the theme reads it when it is expanded
    StyleDocumentGuard guard(value, "QORElement::ReadAttribute");
    if (!guard.Allowed())
        return true;
    std::unique_ptr<XmlDocument> document = LoadDocument(value, XmlValidationFlag.load());
    ReadDocument(document.get());
    return true;
}

bool QORElement::ReadAttribute(const XmlAttribute &attribute)
{
    // True means the attribute was consumed. The ignored tokens return true so that XmlRead does
    // not report them. False lets Drop try the render node and lets XmlRead report the attribute.
    switch (unsigned(attribute.GetTokenId())) {
    case tok::src:
    case tok::xlink:
    case tok::refSku:
        return ReadSourceAttribute(attribute);
    case tok::type:
    case tok::tier:
    case tok::xsiSchemaLocation:
    case tok::xmlnsXsi:
    case tok::xmlns:
    case tok::lowRes:
    case tok::midRes:
    case tok::highRes:
        return true;
    case tok::dst:
    case tok::extraDst:
    case tok::title:
    case tok::author:
    case tok::caption:
    case tok::description:
    case tok::comments:
    case tok::keywords:
    case tok::createData:
    case tok::modifyDate:
    case tok::label:
    case tok::jobNumber:
    case tok::refId:
    case tok::sku:
        m_bag->ReadAttribute(attribute);
        return true;
    case tok::thumbnail:
        m_bag->ReadAttribute(attribute);
        // The cached image is dropped and marked stale, so GetThumbnail reloads from the new path.
        m_flags |= eflag::ThumbnailStale;
        m_thumbnail.reset();
        return true;
    case tok::addSetting:
        ApplySettingWords(attribute, true);
        return true;
    case tok::removeSetting:
        ApplySettingWords(attribute, false);
        return true;
    case tok::id:
        // The id is kept out of the bag, cut to 128 characters; FindChild matches on it.
        m_id = Truncated(attribute.GetValue(), 128);
        return true;
    default:
        return false;
    }
}

int QORElement::XmlRead(XmlDocument *document, const XmlElement &element)
{
    // The count covers consumed attributes plus each child read together with its own content.
    int count = 0;
    ClearFlags(eflag::NotLoaded);
    // The node exists before the children are read, so they can be chained inside it.
    GetSubgraph();
    const std::wstring file = document ? document->GetPath() : std::wstring();
    const wchar_t *className = GetElementName();
    for (const auto &attribute : element.GetAttributes()) {
        if (ReadAttribute(*attribute)) {
            ++count;
            continue;
        }
        ReportError("QORElement::XmlRead", 3,
                    L"XML ATTRIBUTE ERROR - %s (%s class): \n\t(file) %s, \n\t(attribute) \"%s = "
                    L"%s\".",
                    m_name, className ? className : L"", file, attribute->GetName(),
                    attribute->GetValue());
    }
    for (const auto &child : element.GetChildren()) {
        const std::uint32_t code = TypeCodeOf(child.get());
        // A ChangeData without refId applies to this element, so its content is read into this
        // element in place.
        if (code == dcode::ChangeData && !child->GetAttribute(tok::refId)) {
            count += XmlRead(document, *child);
            continue;
        }
        // Data children are skipped in this loop; ReadDataChildren runs after all other children.
        if (code & dcode::Data)
            continue;
        if (int read = ReadChildElement(document, *child)) {
            count += read;
            continue;
        }
        ReportError("QORElement::XmlRead", 3,
                    L"XML ELEMENT ERROR - %s (%s class): \n\t(file) %s, \n\t(element) \"%s\".",
                    m_name, className ? className : L"", file, child->GetName());
    }
    count += ReadDataChildren(document, element);
    // Reading calls Drop, whose SetFlags(Modified) marks elements and their ancestors. Clearing
    // the flag on this subtree keeps a freshly read element from counting as changed.
    ClearFlags(eflag::Modified, ecode::AnyElement);
    return count;
}

int QORElement::ReadChildElement(XmlDocument *document, const XmlElement &element)
{
    // The attempts run in order: a registered element class, a data class, an effect, then a
    // Render element. A name matching none of them gives 0, and XmlRead reports it.
    const std::wstring &name = element.GetName();
    std::unique_ptr<QORElement> created;
    for (const auto &record : RegistrySnapshot()) {
        if (EqualsNoCase(record.name, name)) {
            created = record.create({});
            break;
        }
    }
    if (created) {
        QORElement *child = InsertChild(std::move(created));
        // The child's render node is made before it is chained, so that a child without a time
        // of its own follows its previous sibling; a `startTime` read below still wins.
        child->GetSubgraph();
        child->ChainAfterPrevious();
        const int read = child->XmlRead(document, element);
        // A time-dynamic parent stretches to its new last child after each child has been read.
        if (HasFlags(eflag::TimeDynamic))
            FitToLastChild();
        // The 1 counts the child element itself on top of what it read.
        return read + 1;
    }
    if (std::unique_ptr<QORData> data = QORData::Create(name)) {
        const int read = data->XmlRead(document, element);
        const wchar_t *refId = data->GetAttributeValue(tok::refId);
        // refId is resolved from this element; when it is not found the data is dropped nowhere
        // but is still counted. The data object is freed on return, since Drop only reads its
        // attributes.
        QORElement *target = refId ? FindByPath(refId) : this;
        if (target)
            target->Drop(data.get());
        return read + 1;
    }
    if (std::unique_ptr<CEffect> effect = CEffect::Create(name, EFFECT_CREATE_MASK)) {
        if (CSubgraph *node = GetSubgraph()) {
            CEffect *raw = effect.get();
            node->AddEffect(std::move(effect));
            raw->XmlRead(document, const_cast<XmlElement *>(&element));
        } else {
            // Without a node yet, the element is kept and replayed by EnsureSubgraph.
            m_pendingRender.push_back(element.Clone(true));
        }
        return 1;
    }
    if (EqualsNoCase(name, L"Render")) {
        if (CSubgraph *node = GetSubgraph())
            node->XmlRead(document, const_cast<XmlElement *>(&element));
        else
            m_pendingRender.push_back(element.Clone(true));
        return 1;
    }
    return 0;
}

// ---- render nodes ----------------------------------------------------------------------------------

CSubgraph *QORElement::EnsureSubgraph(const wchar_t *className)
{
    // The node is created once, attached under the parent's node, and made the parent of the nodes
    // children already have. It then takes the chapter and stock-media settings and replays the
    // pending Render and effect elements in the order they were read.
    if (m_subgraph)
        return m_subgraph.get();
    m_subgraph = CreateSubgraph(className);
    if (!m_subgraph)
        return nullptr;
    if (m_parent && m_parent->m_subgraph)
        m_subgraph->SetParent(m_parent->m_subgraph.get());
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        if (child->m_subgraph)
            child->m_subgraph->SetParent(m_subgraph.get());
    if (HasFlags(eflag::ChapterMark))
        m_subgraph->SetSettings(m_subgraph->GetSettings() | SETTING_CHAPTER);
    if (IsStockMedia())
        m_subgraph->SetSettings(m_subgraph->GetSettings() | SETTING_STOCK_MEDIA);
    // What was read before the node class was there.
    std::vector<std::unique_ptr<XmlElement>> pending = std::move(m_pendingRender);
    // Clearing after the move leaves the list in a known empty state for later reads.
    m_pendingRender.clear();
    for (const auto &element : pending) {
        if (EqualsNoCase(element->GetName(), L"Render")) {
            m_subgraph->XmlRead(nullptr, element.get());
        } else if (std::unique_ptr<CEffect> effect =
                       CEffect::Create(element->GetName(), EFFECT_CREATE_MASK)) {
            CEffect *raw = effect.get();
            m_subgraph->AddEffect(std::move(effect));
            raw->XmlRead(nullptr, element.get());
        }
    }
    return m_subgraph.get();
}

void QORElement::ReplaceSubgraph(std::unique_ptr<CSubgraph> node)
{
    // The old node leaves the parent's child list before it is replaced and freed.
    if (m_subgraph && m_parent && m_parent->m_subgraph)
        m_parent->m_subgraph->RemoveChild(m_subgraph.get());
    m_subgraph = std::move(node);
    if (!m_subgraph)
        return;
    if (m_parent && m_parent->m_subgraph)
        m_subgraph->SetParent(m_parent->m_subgraph.get());
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        if (child->m_subgraph)
            child->m_subgraph->SetParent(m_subgraph.get());
}

void QORElement::CopySubgraphFrom(const QORElement &source)
{
    // Unlike ReplaceSubgraph, the clone is not set under the parent's node or made the parent of
    // the children's nodes; without a source node, the current node is kept.
    if (source.m_subgraph)
        m_subgraph = source.m_subgraph->Clone();
}

void QORElement::CloneChildrenFrom(const QORElement &source, bool sorted)
{
    for (QORElement *child = source.GetFirstChild(); child; child = child->GetNextSibling()) {
        std::unique_ptr<QORElement> copy = child->Clone(true);
        // The unqualified call reaches any override a subclass has, while the qualified call runs
        // this base version, which appends in source order.
        if (sorted)
            InsertChild(std::move(copy));
        else
            QORElement::InsertChild(std::move(copy));
    }
}

void QORElement::AttachSubgraph(CRenderEngine *engine)
{
    if (!m_subgraph)
        return;
    // With an engine the node is handed to the engine; otherwise it joins the parent node's child
    // list.
    if (engine) {
        engine->AddSubgraph(m_subgraph.get());
        return;
    }
    if (m_parent && m_parent->m_subgraph) {
        m_subgraph->SetParent(m_parent->m_subgraph.get());
        m_parent->m_subgraph->AddChild(m_subgraph.get());
    }
}

void QORElement::DetachSubgraph(CRenderEngine *engine)
{
    if (!m_subgraph)
        return;
    // Mirrors AttachSubgraph: the engine when given, otherwise the parent node's child list.
    if (engine)
        engine->RemoveSubgraph(m_subgraph.get());
    else if (m_parent && m_parent->m_subgraph)
        m_parent->m_subgraph->RemoveChild(m_subgraph.get());
}

void QORElement::BeginChildren(CRenderEngine *engine)
{
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        child->BeginPresentation(engine);
}

void QORElement::EndChildren(CRenderEngine *engine)
{
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        child->EndPresentation(engine);
}

bool QORElement::BeginPresentation(CRenderEngine *engine)
{
    BeginChildren(engine);
    return true;
}

bool QORElement::EndPresentation(CRenderEngine *engine)
{
    // Children end first, and only then does this element's own node leave the engine or its
    // parent's node.
    EndChildren(engine);
    DetachSubgraph(engine);
    return true;
}

void QORElement::ChainAfterPrevious()
{
    // Nothing changes without a parent node, or when this node does not chain.
    if (!m_parent || !m_parent->m_subgraph || !Chains(m_subgraph.get()))
        return;
    for (QORElement *prev = m_prev; prev; prev = prev->m_prev) {
        CSubgraph *node = prev->m_subgraph.get();
        if (Chains(node)) {
            // The start is the end of the nearest earlier chaining sibling minus its overlap:
            // ending at 10 with overlap 2 gives a start of 8. Siblings that do not chain are
            // passed over, and with none the start is left as it is.
            m_subgraph->SetStart(node->GetEnd(TIME_RELATIVE, TIME_RELATIVE) - node->GetOverlap());
            return;
        }
    }
}

void QORElement::FitToLastChild()
{
    if (!Chains(m_subgraph.get()))
        return;
    for (QORElement *child = m_lastChild; child; child = child->m_prev) {
        CSubgraph *node = child->m_subgraph.get();
        // The end is set to this node's start plus the last chaining child's end. Children whose
        // raw end is 0 are passed over, so with a start of 5 and a child ending at 12 the end
        // becomes 17.
        if (Chains(node) && node->GetEnd(TIME_RAW, TIME_RAW) != 0) {
            m_subgraph->SetEnd(m_subgraph->GetStart(TIME_RELATIVE, TIME_RELATIVE)
                               + node->GetEnd(TIME_RELATIVE, TIME_RELATIVE));
            return;
        }
    }
}

// ---- drops -------------------------------------------------------------------------------------

bool QORElement::Drop(QORData *data)
{
    // refId only addresses the target, so it is skipped. Each other attribute goes to
    // ReadAttribute, then to the render node, and is otherwise reported. Anything taken leads to
    // loading, refitting the parent and setting Modified, which climbs to the ancestors.
    if (!data)
        return false;
    bool taken = false;
    const wchar_t *className = GetElementName();
    // The list is copied: reading `src` may read a document, never this data, but the walk
    // should not depend on that.
    std::vector<const XmlAttribute *> attributes;
    for (const auto &attribute : data->GetAttributes())
        attributes.push_back(attribute.get());
    for (const XmlAttribute *attribute : attributes) {
        const int id = attribute->GetTokenId();
        if (id == int(tok::refId))
            continue;
        if (id == int(tok::src)) {
            taken = ReadAttribute(*attribute) || taken;
            // The thumbnail is dropped and Stale is set even if ReadAttribute did not take src;
            // only a taken src counts.
            m_thumbnail.reset();
            m_flags |= eflag::Stale;
            continue;
        }
        if (ReadAttribute(*attribute)) {
            taken = true;
            continue;
        }
        if (CSubgraph *node = GetSubgraph();
            node && node->SetAttribute(const_cast<XmlAttribute *>(attribute))) {
            taken = true;
            continue;
        }
        ReportError("QORElement::Drop", 3,
                    L"XML ATTRIBUTE ERROR - %s (%s class): \n\t(attribute) \"%s = %s\".", m_name,
                    className ? className : L"", attribute->GetName(), attribute->GetValue());
    }
    if (!taken)
        return false;
    if (HasFlags(eflag::NotLoaded | eflag::TimeDynamic))
        Load();
    if (m_parent && m_parent->HasFlags(eflag::TimeDynamic) && Chains(m_subgraph.get()))
        m_parent->FitToLastChild();
    SetFlags(eflag::Modified);
    return true;
}

bool QORElement::DropElement(QORElement *element)
{
    // A read-only target refuses the drop, and nothing of the dropped element is copied.
    if (!element || HasFlags(eflag::ReadOnly))
        return false;
    const bool taken = Drop(&element->GetBag());
    if (taken && element->m_thumbnail) {
        m_thumbnail = element->m_thumbnail->clone();
        m_flags &= ~eflag::ThumbnailStale;
    }
    return taken;
}

bool QORElement::FillFromDropQueues(QORDropQueues &queues)
{
    // PopNext returns null for element types that are not media kinds, so those elements are never
    // filled.
    QORData *item = queues.PopNext(GetTypeCode());
    if (!item)
        return false;
    Drop(item);
    // The use is counted whether or not Drop took any attribute.
    AddUse();
    return true;
}

// ---- deferred content, export and save -----------------------------------------------------------

int QORElement::Expand(bool deep)
{
    // The count is this element plus every element expanded below it when deep.
    int count = 1;
    // An element that already has children counts as loaded even if NotLoaded is still set, so its
    // source is not read again.
    if (!HasFlags(eflag::NotLoaded) || GetFirstChild()) {
        m_flags &= ~eflag::NotLoaded;
        if (deep)
            for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
                count += child->Expand(true);
        return count;
    }
    m_flags &= ~eflag::NotLoaded;
    const std::wstring path = GetSourcePath(true, true);
    if (FindNoCase(path, L".xml") != std::wstring::npos) {
        // Read without validation, as an option of this read only: the loader thread expands
        // while other threads read documents.
        StyleDocumentGuard guard(path, "QORElement::Expand");
        if (guard.Allowed()) {
            std::unique_ptr<XmlDocument> document = LoadDocument(path, false);
            ReadDocument(document.get());
        }
    } else {
        // Non-document sources go to Load.
        Load();
    }
    if (deep)
        for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
            count += child->Expand(true);
    // Reading marks elements modified through Drop, so the flag is cleared across the expanded
    // subtree.
    ClearFlags(eflag::Modified, ecode::AnyElement);
    return count;
}

int QORElement::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    int count = 0;
    // The base class exports nothing of its own, only the sum of what its children export.
    for (QORElement *child = GetFirstChild(); child; child = child->GetNextSibling())
        count += child->ExportToBuildRequest(request, element);
    return count;
}

int QORElement::Save()
{
    const std::wstring path = GetOutputPath(true, true);
    const std::wstring source = GetSourcePath(true, true);
    // Saving over the document the element was read from would replace the style's own file
    // with the export of the user's changes.
    if (path.empty() || (!source.empty() && IsFile(ExpandPath(path))
                         && IsSameFile(ExpandPath(path), ExpandPath(source)))) {
        ReportError("QORElement::Save", 3, L"The element %s is not saved over its source %s.",
                    m_name, source);
        return 0;
    }
    const wchar_t *rootName = GetElementName();
    XmlDocument document;
    document.CreateRoot(rootName ? rootName : L"Element", path);
    XmlElement *root = document.GetRoot();
    if (!source.empty())
        root->AddAttribute(tok::src, source);
    const int count = ExportToBuildRequest(&document, root);
    if (m_thumbnail) {
        std::wstring thumbnail = path;
        const size_t slash = thumbnail.rfind(L'\\');
        // "C:\out\show.xml" gives the thumbnail "C:\out\show.jpg".
        const size_t dot = thumbnail.rfind(L'.');
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
            thumbnail.resize(dot);
        thumbnail += L".jpg";
        // The thumbnail attribute is only recorded when the bitmap was written.
        if (QORMediaServer::SaveBitmapFile(m_thumbnail.get(), thumbnail) == S_OK)
            root->AddAttribute(tok::thumbnail, thumbnail);
    }
    document.Write();
    // The return value is what the export reported, not whether the write succeeded.
    return count;
}

} // namespace zenolo
