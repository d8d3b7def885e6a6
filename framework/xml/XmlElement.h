#pragma once
// The in-memory form of every XML document of the system: an element owns its children and its
// attributes. Names and text are wide; a line feed in the text is stored as backslash and n.

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlFlags.h"
#include "framework/xml/XmlText.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class XmlElement
{
public:
    using ChildList = std::vector<std::unique_ptr<XmlElement>>;
    using AttributeList = std::vector<std::unique_ptr<XmlAttribute>>;

    // Type id from the element-type registry (0 when the name is not registered).
    explicit XmlElement(std::wstring_view name = {});
    // Type id, name and text of the source, flags 0, no parent; every attribute copied except
    // the schema attributes (ids 176-178); with deep, every child cloned.
    XmlElement(const XmlElement &source, bool deep);
    XmlElement(const XmlElement &) = delete;
    XmlElement &operator=(const XmlElement &) = delete;
    virtual ~XmlElement();

    virtual std::unique_ptr<XmlElement> Clone(bool deep) const;
    // Replaces every attribute with clones of the source's; returns this element.
    virtual XmlElement *CopyAttributes(const XmlElement *source);
    // This element, then each child from the LAST to the first (searched the same way): with
    // attributeId 0 the name equals text, else an attribute of that id has the value text (both
    // without regard to case). Null when none.
    virtual XmlElement *Find(std::wstring_view text, int attributeId);
    // The same test on this element, then on each direct child from the last to the first.
    virtual XmlElement *FindChild(std::wstring_view text, int attributeId);

    const std::wstring &GetName() const { return m_name; }
    // Renames (at most 255 characters); the type id stays.
    void SetName(std::wstring_view name);
    int GetTypeId() const { return m_typeId; }
    void SetTypeId(int typeId) { m_typeId = typeId; }
    const std::wstring &GetText() const { return m_text; }
    // At most 2047 characters are kept.
    void SetText(std::wstring_view text);
    std::uint32_t GetFlags() const { return m_flags; }
    void SetFlags(std::uint32_t bits, bool recursive = false);
    void ClearFlags(std::uint32_t bits, bool recursive = false);
    XmlElement *GetParent() const { return m_parent; }
    XmlElement *GetRoot();

    const ChildList &GetChildren() const { return m_children; }
    const AttributeList &GetAttributes() const { return m_attributes; }

    // ---- attributes
    // The first attribute with that token id; with create, a new empty one appended when none.
    XmlAttribute *GetAttribute(int id, bool create = false);
    const XmlAttribute *GetAttribute(int id) const;
    XmlAttribute *GetAttributeByName(std::wstring_view name);
    XmlAttribute *AddAttribute(int id, std::wstring_view value, bool raw = false);
    XmlAttribute *AddAttributeByName(std::wstring_view name, std::wstring_view value,
                                     bool raw = false);
    XmlAttribute *AttachAttribute(std::unique_ptr<XmlAttribute> attribute);
    // Puts an attribute at a position of the list (0 = front); returns it.
    XmlAttribute *InsertAttribute(std::unique_ptr<XmlAttribute> attribute, size_t position);
    // True and deletes it when it is in the list.
    bool RemoveAttribute(XmlAttribute *attribute);
    // Removes and deletes it; an attribute that is not in the list is left alone.
    void DeleteAttribute(XmlAttribute *attribute);
    // Takes an attribute out of the list; null when it is not there.
    std::unique_ptr<XmlAttribute> DetachAttribute(XmlAttribute *attribute);

    // ---- children
    // The first child of that type id; with create, a new child named by the registry when none.
    XmlElement *GetChild(int typeId, bool create = false);
    XmlElement *GetChildByName(std::wstring_view name, bool create = false);
    XmlElement *AddChild(std::wstring_view name);
    // Appends an existing element (ownership passes); returns it.
    XmlElement *AppendChild(std::unique_ptr<XmlElement> child);
    // No `after`: first; `after` a child: right behind it; else at the end.
    XmlElement *InsertChildAfter(std::unique_ptr<XmlElement> child, XmlElement *after);
    // key 0xFFFF: before the first child whose name is greater; another non-zero key the child
    // has as an attribute: before the first child whose value of it is greater; else at the end.
    XmlElement *InsertChild(std::unique_ptr<XmlElement> child, int key);
    XmlElement *InsertChildById(std::unique_ptr<XmlElement> child);
    // Removes and deletes a child.
    void RemoveChild(XmlElement *child);
    // Takes a child out of the list (parent cleared); null when it is not a child.
    std::unique_ptr<XmlElement> DetachChild(XmlElement *child);
    // Takes every child (parents cleared) or every attribute out, in order.
    ChildList TakeChildren();
    AttributeList TakeAttributes();

    // Pre-order: this element when it has the type id, then every child's collection.
    void CollectByType(std::vector<XmlElement *> &list, int typeId);
    // The n-th (1-based) element of list for a text "[n]"; null when out of range.
    static XmlElement *GetIndexedElement(const std::vector<XmlElement *> &list,
                                         std::wstring_view text);
    // A path of steps: "/" continues from the root, "../" from the parent (null without one),
    // "./" from here; "step/rest" finds step as an `id` and continues there; a last step
    // "Type[n]" is the n-th element of a registered type below here (pre-order), any other
    // last step is Find(step, attributeId), retried from the root on the first call only.
    XmlElement *FindPath(std::wstring_view path, int depth = 0, int attributeId = 0);

    // Writers: the count of written elements and attributes.
    int Write(XmlOutput &file, int depth, const XmlWriteOptions &options = {}) const;
    int WriteToString(std::wstring &text, int depth) const;

private:
    ChildList m_children;
    AttributeList m_attributes;
    int m_typeId = 0;
    std::uint32_t m_flags = 0;
    std::wstring m_name;
    std::wstring m_text;
    XmlElement *m_parent = nullptr;
};

} // namespace zenolo
