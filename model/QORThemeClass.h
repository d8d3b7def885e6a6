#pragma once
// QORThemeClass: what a theme and a category share. Both are read-only directories that group
// a style's content; they never scan a folder (only a document source is expanded), keep their
// `src` exactly as written, and name their thumbnail after themselves inside their source.

#include "model/QORDatabase.h"
#include "model/QORDirectory.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"

namespace zenolo {

template<class Element> class QORThemeClass : public QORElementClass<Element, QORDirectory>
{
    using Base = QORElementClass<Element, QORDirectory>;

public:
    explicit QORThemeClass(std::wstring_view path = {}) : Base(path)
    {
        this->SetFlags(eflag::ReadOnly);
        this->ClearFlags(eflag::NotLoaded);
    }
    QORThemeClass(const QORThemeClass &source, bool deep) : Base(source, deep, false)
    {
        if (deep)
            for (QORElement *child = source.GetFirstChild(); child; child = child->GetNextSibling())
                QORElement::InsertChild(child->Clone(true));
    }

    // A document whose root is of this class.
    static bool Probe(std::wstring_view path)
    {
        return FindNoCase(path, L".xml") != std::wstring_view::npos
               && std::uint32_t(XmlDocument::GetDocumentType(path)) == Element::kTypeCode;
    }

    // Content keeps the order it is written in.
    QORElement *InsertChild(std::unique_ptr<QORElement> child,
                            QORElement *before = nullptr) override
    {
        return QORElement::InsertChild(std::move(child), before);
    }
    int Expand(bool deep) override
    {
        if (this->HasFlags(eflag::NotLoaded)
            && FindNoCase(this->GetSourcePath(true, true), L".xml") != std::wstring::npos)
            return QORElement::Expand(deep);
        return 0;
    }
    std::wstring GetSourcePath(bool withName, bool withExtension) const override
    {
        const wchar_t *src = this->GetAttributeValue(tok::src);
        if (src && *src)
            return src;
        return QORElement::GetSourcePath(withName, withExtension);
    }
    std::wstring GetThumbnailPath() const override
    {
        const wchar_t *thumbnail = this->GetAttributeValue(tok::thumbnail);
        if (thumbnail && *thumbnail)
            return thumbnail;
        return this->GetSourcePath(true, false) + L"\\" + this->GetName()
               + QORDatabase::GetThumbnailSuffix();
    }
};

} // namespace zenolo
