#pragma once
// QORCategory: a read-only group of a style's content (see QORThemeClass). Attributes: the
// element's.

#include "model/QORThemeClass.h"

namespace zenolo {

class QORCategory : public QORThemeClass<QORCategory>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Category;
    static constexpr const wchar_t *kElementName = L"Category";
    using QORThemeClass::QORThemeClass;
    const Image *LoadClassIcon() override { return ClassIcon(L"CATEGORY_PALETTE"); }
};

} // namespace zenolo
