#pragma once
// QORElementClass: what every concrete style element class has in common, written once: its
// create function and registry line, its type code and element name, the type and name tests
// (with its base classes) and Clone. A class derives from QORElementClass<itself, its base> and
// names kTypeCode, kElementName and a static Probe (path) -> bool; registering it is then
//     QORScene::RegisterClass();

#include "model/QORElement.h"

#include "platform/base/Text.h"

namespace zenolo {

template<class Element, class Base> class QORElementClass : public Base
{
public:
    using Base::Base;

    static std::unique_ptr<QORElement> CreateInstance(std::wstring_view path)
    {
        return std::make_unique<Element>(path);
    }
    static void RegisterClass()
    {
        QORElement::RegisterClass(Element::kTypeCode, Element::kElementName, &Element::Probe,
                                  &CreateInstance);
    }
    // The class's own test, then (with bases) its base classes' down to "Element".
    static bool TypeTest(std::uint32_t code, bool acceptBases)
    {
        return ElementTypeTest(code, Element::kTypeCode)
               || (acceptBases && Base::TypeTest(code, true));
    }
    static bool NameTest(std::wstring_view name, bool acceptBases)
    {
        return EqualsNoCase(name, Element::kElementName)
               || (acceptBases && Base::NameTest(name, true));
    }

    std::uint32_t GetTypeCode() const override { return Element::kTypeCode; }
    const wchar_t *GetElementName() const override { return Element::kElementName; }
    bool IsType(std::uint32_t code, bool acceptBases) const override
    {
        return Element::TypeTest(code, acceptBases);
    }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override
    {
        return Element::NameTest(name, acceptBases);
    }
    std::unique_ptr<QORElement> Clone(bool deep = true) const override
    {
        return std::make_unique<Element>(static_cast<const Element &>(*this), deep);
    }
};

} // namespace zenolo
