#pragma once
// QORPackage: a style's presentations and productions, loaded from its build resources. A
// "BuildResource" child names (`xlink`) a storyboard, presentation, layout or production
// document; a "BuildResourceList" names a list of them (or holds them itself). Children with the
// `id` "QORThemeTree" stay ahead of the others. Its clone is a plain directory, and it does not
// count as a directory when a source folder is looked for.
//
// Attributes: `jobNumber` (stored), then the element's.

#include "model/QORDirectory.h"

namespace zenolo {

class QORPackage : public QORElementClass<QORPackage, QORDirectory>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Package;
    static constexpr const wchar_t *kElementName = L"Package";

    explicit QORPackage(std::wstring_view path = {}) : QORElementClass(path) {}
    QORPackage(const QORPackage &source, bool deep) : QORElementClass(source, deep) {}
    static bool Probe(std::wstring_view path);
    // Its own code, then "Element": never a directory.
    static bool TypeTest(std::uint32_t code, bool acceptBases)
    {
        return ElementTypeTest(code, kTypeCode) || (acceptBases && QORElement::TypeTest(code, true));
    }
    static bool NameTest(std::wstring_view name, bool acceptBases)
    {
        return EqualsNoCase(name, kElementName) || (acceptBases && QORElement::NameTest(name, true));
    }

    std::unique_ptr<QORElement> Clone(bool deep = true) const override;
    bool ReadAttribute(const XmlAttribute &attribute) override;
    int ReadChildElement(XmlDocument *document, const XmlElement &element) override;
    QORElement *InsertChild(std::unique_ptr<QORElement> child,
                            QORElement *before = nullptr) override;

private:
    void ReadBuildResource(const XmlElement &element);
};

} // namespace zenolo
