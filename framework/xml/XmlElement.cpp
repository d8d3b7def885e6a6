/*
 * Implements the XmlElement tree. Each element owns its attributes and children through lists of
 * unique_ptr, and keeps a raw pointer back to its parent. AppendChild and the insert methods set
 * that pointer; DetachChild and TakeChildren clear it. Find searches the whole subtree, trying the
 * last child first, while FindChild tests only direct children. FindPath splits a path into steps
 * that move to the root, the parent, an element found by its id, or the n-th element of a
 * registered type. The two writers walk the tree in order and return how many elements and
 * attributes they emitted.
 */
#include "framework/xml/XmlElement.h"

#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <utility>

namespace zenolo {

namespace {

// Longest text SetText keeps; longer input is cut, not refused.
constexpr size_t kTextLimit = 2047;
// The attribute that FindPath matches for its middle steps, and that InsertChildById orders by.
constexpr int kIdTokenId = tok::id;

// Schema attributes are the token ids from xsiSchemaLocation through xmlns, both ends included;
// the copy constructor leaves them out.
bool IsSchemaAttribute(int id)
{
    return id >= static_cast<int>(tok::xsiSchemaLocation) && id <= static_cast<int>(tok::xmlns);
}

} // namespace

XmlElement::XmlElement(std::wstring_view name)
{
    SetName(name);
    // The type is looked up from the name after SetName has cut it to the size limit.
    m_typeId = GetElementTypeId(m_name);
}

// m_flags and m_parent are not in this list, so the copy keeps their defaults of 0 and null.
XmlElement::XmlElement(const XmlElement &source, bool deep)
    : m_typeId(source.m_typeId)
    , m_name(source.m_name)
    , m_text(source.m_text)
{
    for (const auto &a : source.m_attributes) {
        // Schema attributes are skipped here, whereas CopyAttributes clones every attribute
        // including them.
        if (IsSchemaAttribute(a->GetTokenId()))
            continue;
        auto copy = std::make_unique<XmlAttribute>();
        copy->CopyFrom(*a);
        m_attributes.push_back(std::move(copy));
    }
    // Children go through AppendChild, so each clone gets this element as its parent; Clone(true)
    // recurses, so the whole subtree is copied.
    if (deep) {
        for (const auto &c : source.m_children)
            AppendChild(c->Clone(true));
    }
}

XmlElement::~XmlElement() = default;

std::unique_ptr<XmlElement> XmlElement::Clone(bool deep) const
{
    return std::make_unique<XmlElement>(*this, deep);
}

XmlElement *XmlElement::CopyAttributes(const XmlElement *source)
{
    // Copying from itself returns at once, because the clear below would otherwise destroy the
    // very attributes it is about to copy.
    if (!source || source == this)
        return this;
    m_attributes.clear();
    for (const auto &a : source->m_attributes)
        m_attributes.push_back(a->Clone());
    return this;
}

// Shared test of Find and FindChild. With attributeId 0 it compares the element name; otherwise it
// compares the first attribute with that id. Both comparisons ignore case, and an element lacking
// the attribute never matches.
static bool Matches(XmlElement *element, std::wstring_view text, int attributeId)
{
    if (attributeId == 0)
        return EqualsNoCase(element->GetName(), text);
    const XmlAttribute *a = element->GetAttribute(attributeId, false);
    return a && EqualsNoCase(a->GetValue(), text);
}

XmlElement *XmlElement::Find(std::wstring_view text, int attributeId)
{
    if (Matches(this, text, attributeId))
        return this;
    // Children are tried from the last back, each through its own Find. If children A and B both
    // hold a match somewhere below them, B's match is returned.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if (XmlElement *found = (*it)->Find(text, attributeId))
            return found;
    return nullptr;
}

XmlElement *XmlElement::FindChild(std::wstring_view text, int attributeId)
{
    if (Matches(this, text, attributeId))
        return this;
    // Only direct children are tested, last first; grandchildren are never reached.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if (Matches(it->get(), text, attributeId))
            return it->get();
    return nullptr;
}

void XmlElement::SetName(std::wstring_view name)
{
    // Keeps at most kXmlNameSize - 1 characters; the type id is not recomputed here.
    m_name = name.substr(0, kXmlNameSize - 1);
}

void XmlElement::SetText(std::wstring_view text)
{
    m_text = text.substr(0, kTextLimit);
}

void XmlElement::SetFlags(std::uint32_t bits, bool recursive)
{
    // OR-ing sets only the given bits and leaves the others as they were; with recursive, every
    // element below gets the same bits.
    m_flags |= bits;
    if (recursive)
        for (auto &c : m_children)
            c->SetFlags(bits, true);
}

void XmlElement::ClearFlags(std::uint32_t bits, bool recursive)
{
    m_flags &= ~bits;
    if (recursive)
        for (auto &c : m_children)
            c->ClearFlags(bits, true);
}

XmlElement *XmlElement::GetRoot()
{
    XmlElement *e = this;
    // Follows parent pointers up to the element that has none, so a detached element is its own
    // root.
    while (e->m_parent)
        e = e->m_parent;
    return e;
}

// ---- attributes

XmlAttribute *XmlElement::GetAttribute(int id, bool create)
{
    // Returns the first attribute with the id; a later duplicate is never returned by this lookup.
    for (auto &a : m_attributes)
        if (a->GetTokenId() == id)
            return a.get();
    if (!create)
        return nullptr;
    // The created attribute has an empty value and is appended at the end of the list.
    return AttachAttribute(std::make_unique<XmlAttribute>(id, std::wstring_view()));
}

const XmlAttribute *XmlElement::GetAttribute(int id) const
{
    for (const auto &a : m_attributes)
        if (a->GetTokenId() == id)
            return a.get();
    return nullptr;
}

XmlAttribute *XmlElement::GetAttributeByName(std::wstring_view name)
{
    // The name match ignores case, unlike the id match above.
    for (auto &a : m_attributes)
        if (EqualsNoCase(a->GetName(), name))
            return a.get();
    return nullptr;
}

XmlAttribute *XmlElement::AddAttribute(int id, std::wstring_view value, bool raw)
{
    return AttachAttribute(std::make_unique<XmlAttribute>(id, value, raw));
}

XmlAttribute *XmlElement::AddAttributeByName(std::wstring_view name, std::wstring_view value,
                                             bool raw)
{
    return AttachAttribute(std::make_unique<XmlAttribute>(name, value, raw));
}

XmlAttribute *XmlElement::AttachAttribute(std::unique_ptr<XmlAttribute> attribute)
{
    // A null attribute is not added, and the caller gets null.
    if (!attribute)
        return nullptr;
    m_attributes.push_back(std::move(attribute));
    return m_attributes.back().get();
}

XmlAttribute *XmlElement::InsertAttribute(std::unique_ptr<XmlAttribute> attribute, size_t position)
{
    if (!attribute)
        return nullptr;
    // A position past the end is clamped, so any large value appends; for example, position 9 on a
    // list of 3 inserts at index 3.
    position = std::min(position, m_attributes.size());
    auto it = m_attributes.insert(m_attributes.begin() + static_cast<std::ptrdiff_t>(position),
                                  std::move(attribute));
    return it->get();
}

std::unique_ptr<XmlAttribute> XmlElement::DetachAttribute(XmlAttribute *attribute)
{
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                           [attribute](const auto &a) { return a.get() == attribute; });
    // A pointer that is null or not held by this element yields null and leaves the list
    // unchanged.
    if (!attribute || it == m_attributes.end())
        return nullptr;
    // Ownership moves out before the erase, so the attribute survives its removal and goes to the
    // caller.
    std::unique_ptr<XmlAttribute> taken = std::move(*it);
    m_attributes.erase(it);
    return taken;
}

bool XmlElement::RemoveAttribute(XmlAttribute *attribute)
{
    // The detached attribute is destroyed at once, so a true result means it is gone.
    return DetachAttribute(attribute) != nullptr;
}

void XmlElement::DeleteAttribute(XmlAttribute *attribute)
{
    // Only an attribute of this element is deleted; anything else is not ours to free.
    DetachAttribute(attribute);
}

// ---- children

XmlElement *XmlElement::GetChild(int typeId, bool create)
{
    for (auto &c : m_children)
        if (c->m_typeId == typeId)
            return c.get();
    if (!create)
        return nullptr;
    // The registry may have no name for the id, in which case the child is created with an empty
    // name.
    const wchar_t *name = GetElementTypeName(typeId);
    XmlElement *child = AddChild(name ? std::wstring_view(name) : std::wstring_view());
    // The constructor derives the type from the name, which gives 0 for an empty or unregistered
    // name, so the requested type id is set afterwards.
    child->m_typeId = typeId;
    return child;
}

XmlElement *XmlElement::GetChildByName(std::wstring_view name, bool create)
{
    for (auto &c : m_children)
        if (EqualsNoCase(c->m_name, name))
            return c.get();
    // With create, AddChild appends a new child whose type is looked up from the name.
    return create ? AddChild(name) : nullptr;
}

XmlElement *XmlElement::AddChild(std::wstring_view name)
{
    return AppendChild(std::make_unique<XmlElement>(name));
}

XmlElement *XmlElement::AppendChild(std::unique_ptr<XmlElement> child)
{
    if (!child)
        return nullptr;
    // The parent is set while child still holds the element, because after the move it is null.
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

XmlElement *XmlElement::InsertChildAfter(std::unique_ptr<XmlElement> child, XmlElement *after)
{
    if (!child)
        return nullptr;
    child->m_parent = this;
    auto pos = m_children.begin();
    // A null after inserts at the front. An after that is not a child leaves pos at end, so the
    // new child is appended.
    if (after) {
        pos = std::find_if(m_children.begin(), m_children.end(),
                           [after](const auto &c) { return c.get() == after; });
        if (pos != m_children.end())
            ++pos;
    }
    return m_children.insert(pos, std::move(child))->get();
}

XmlElement *XmlElement::InsertChild(std::unique_ptr<XmlElement> child, int key)
{
    if (!child)
        return nullptr;
    child->m_parent = this;
    auto pos = m_children.end();
    // Names are compared as plain wide strings, case-sensitive unlike the lookups. The child goes
    // before the first greater name, so it lands after any equal ones; with names B and D, a new C
    // goes between them.
    if (key == kUnknownTokenId) {
        pos = std::find_if(m_children.begin(), m_children.end(),
                           [&](const auto &c) { return c->m_name > child->m_name; });
    } else if (key != 0) {
        // A child without the key attribute is appended. Siblings without it never stop the
        // search. Values compare as strings: with 10 and 30, a new 20 goes between them, but a 9
        // goes after both.
        if (const XmlAttribute *mine = std::as_const(*child).GetAttribute(key)) {
            pos = std::find_if(m_children.begin(), m_children.end(), [&](const auto &c) {
                const XmlAttribute *theirs = std::as_const(*c).GetAttribute(key);
                return theirs && theirs->GetValue() > mine->GetValue();
            });
        }
    }
    return m_children.insert(pos, std::move(child))->get();
}

XmlElement *XmlElement::InsertChildById(std::unique_ptr<XmlElement> child)
{
    return InsertChild(std::move(child), kIdTokenId);
}

std::unique_ptr<XmlElement> XmlElement::DetachChild(XmlElement *child)
{
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](const auto &c) { return c.get() == child; });
    if (!child || it == m_children.end())
        return nullptr;
    std::unique_ptr<XmlElement> taken = std::move(*it);
    m_children.erase(it);
    // The parent is cleared, so the detached element reports itself as a root.
    taken->m_parent = nullptr;
    return taken;
}

XmlElement::ChildList XmlElement::TakeChildren()
{
    ChildList taken = std::move(m_children);
    // A moved-from vector is valid but not guaranteed empty, so clear makes the list certainly
    // empty.
    m_children.clear();
    for (auto &c : taken)
        c->m_parent = nullptr;
    return taken;
}

XmlElement::AttributeList XmlElement::TakeAttributes()
{
    AttributeList taken = std::move(m_attributes);
    m_attributes.clear();
    return taken;
}

void XmlElement::RemoveChild(XmlElement *child)
{
    // The detached child and its subtree are destroyed when the returned pointer is dropped.
    DetachChild(child);
}

void XmlElement::CollectByType(std::vector<XmlElement *> &list, int typeId)
{
    // Pre-order, including this element itself, so list positions follow document order.
    if (m_typeId == typeId)
        list.push_back(this);
    for (auto &c : m_children)
        c->CollectByType(list, typeId);
}

XmlElement *XmlElement::GetIndexedElement(const std::vector<XmlElement *> &list,
                                          std::wstring_view text)
{
    if (list.empty())
        return nullptr;
    // Digits start after the first '['; with no '[' they are read from the start of the text.
    size_t pos = text.find(L'[');
    pos = pos == std::wstring_view::npos ? 0 : pos + 1;
    size_t n = 0;
    bool digits = false;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
        digits = true;
        n = n * 10 + static_cast<size_t>(text[pos] - L'0');
        // Stopping as soon as n passes the list size keeps a long run of digits from overflowing
        // n.
        if (n > list.size())
            return nullptr;
    }
    // For example, [2] over a list of three gives list[1], while [0], [] or [4] give null.
    if (!digits || n == 0 || n > list.size())
        return nullptr;
    return list[n - 1];
}

XmlElement *XmlElement::FindPath(std::wstring_view path, int depth, int attributeId)
{
    // A leading slash restarts at the root. Depth grows with each step, so the root retry below
    // applies only to the top call.
    if (path.starts_with(L"/"))
        return GetRoot()->FindPath(path.substr(1), depth + 1, attributeId);
    if (path.starts_with(L"../"))
        return m_parent ? m_parent->FindPath(path.substr(3), depth + 1, attributeId) : nullptr;
    if (path.starts_with(L"./"))
        return FindPath(path.substr(2), depth + 1, attributeId);
    size_t slash = path.find(L'/');
    if (slash != std::wstring_view::npos) {
        // Middle steps match the id attribute whatever attributeId is: for a/b, this finds the
        // element whose id is a, ignoring case, then looks for b from there.
        XmlElement *found = Find(path.substr(0, slash), kIdTokenId);
        return found ? found->FindPath(path.substr(slash + 1), depth + 1, attributeId) : nullptr;
    }
    size_t bracket = path.find(L'[');
    if (bracket != std::wstring_view::npos) {
        std::wstring_view name = path.substr(0, bracket);
        // GetElementTypeId gives 0 for an unregistered name, and then the index is ignored and the
        // name goes to Find.
        if (int typeId = GetElementTypeId(name)) {
            std::vector<XmlElement *> list;
            // The n-th element is counted over this element and its whole subtree in pre-order.
            CollectByType(list, typeId);
            return GetIndexedElement(list, path.substr(bracket));
        }
        return Find(name, attributeId);
    }
    XmlElement *found = Find(path, attributeId);
    // Only the top call retries from the root, so a plain name can also find elements outside this
    // subtree; steps reached through a prefix or a slash do not retry.
    if (!found && depth == 0)
        found = GetRoot()->Find(path, attributeId);
    return found;
}

// ---- writers

int XmlElement::Write(XmlOutput &file, int depth, const XmlWriteOptions &options) const
{
    // The count starts at 1 for this element; each attribute and child adds what its own writer
    // returns.
    int count = 1;
    const std::string name = ToUtf8(m_name);
    // With attributes, the tag spans several lines: the name, then each attribute one level
    // deeper, then either a self-closing /> or a > on its own line.
    if (!m_attributes.empty()) {
        WriteNewLine(file, depth);
        file += '<';
        file += name;
        for (const auto &a : m_attributes)
            count += a->Write(file, depth + 1, options);
        // Text counts as content: an element with attributes and text but no children keeps it.
        if (m_children.empty() && m_text.empty()) {
            WriteNewLine(file, depth);
            file += "/>";
            return count;
        }
        WriteNewLine(file, depth + 1);
        file += '>';
    } else {
        // Without attributes, the tag is always written as an open and a close tag, never
        // self-closed, even when there is no content.
        WriteNewLine(file, depth);
        file += '<';
        file += name;
        file += '>';
    }
    if (!m_text.empty()) {
        WriteNewLine(file, depth + 1);
        // The text goes on its own indented line; entities are encoded first, then the result
        // passes through SpelledOutBytes and is converted to UTF-8.
        file += ToUtf8(SpelledOutBytes(EncodeEntities(m_text)));
    }
    for (const auto &c : m_children)
        count += c->Write(file, depth + 1, options);
    WriteNewLine(file, depth);
    file += "</";
    file += name;
    file += '>';
    return count;
}

int XmlElement::WriteToString(std::wstring &text, int depth) const
{
    // Same layout as Write, but into a wide string, with no options, no SpelledOutBytes step and
    // no UTF-8 conversion.
    int count = 1;
    if (!m_attributes.empty()) {
        AppendNewLine(text, depth);
        text += L'<';
        text += m_name;
        for (const auto &a : m_attributes)
            count += a->WriteToString(text, depth + 1);
        if (m_children.empty() && m_text.empty()) {
            AppendNewLine(text, depth);
            text += L"/>";
            return count;
        }
        AppendNewLine(text, depth + 1);
        text += L'>';
    } else {
        AppendNewLine(text, depth);
        text += L'<';
        text += m_name;
        text += L'>';
    }
    if (!m_text.empty()) {
        AppendNewLine(text, depth + 1);
        text += EncodeEntities(m_text);
    }
    for (const auto &c : m_children)
        count += c->WriteToString(text, depth + 1);
    AppendNewLine(text, depth);
    text += L"</";
    text += m_name;
    text += L'>';
    return count;
}

} // namespace zenolo
