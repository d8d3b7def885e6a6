#pragma once
// QORTheme: a read-only group of a style's content (see QORThemeClass). Attributes: the
// element's.

#include "model/QORThemeClass.h"

namespace zenolo {

class QORTheme : public QORThemeClass<QORTheme>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Theme;
    static constexpr const wchar_t *kElementName = L"Theme";
    using QORThemeClass::QORThemeClass;
    const Image *LoadClassIcon() override { return ClassIcon(L"THEME_PALETTE"); }
};

} // namespace zenolo
