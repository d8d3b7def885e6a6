/*
 * Loads a style package. Build-resource children name documents, which are loaded through the
 * style-document guard and become presentations or productions by their root type. Resource lists
 * are read either from their own children or from a linked list document, and each entry goes back
 * through ReadChildElement. InsertChild keeps theme-tree children ahead of the rest.
 */
#include "model/QORPackage.h"

#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORPresentation.h"
#include "model/QORProduction.h"
#include "model/StyleDocuments.h"
#include "platform/base/Text.h"

namespace zenolo {

namespace {

// Empty when the element has no `xlink`, which the callers treat as nothing linked.
std::wstring XlinkOf(const XmlElement &element)
{
    const XmlAttribute *xlink = element.GetAttribute(tok::xlink);
    return xlink ? xlink->GetValue() : std::wstring();
}

} // namespace

bool QORPackage::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

std::unique_ptr<QORElement> QORPackage::Clone(bool deep) const
{
    return std::make_unique<QORDirectory>(*this, deep);
}

bool QORPackage::ReadAttribute(const XmlAttribute &attribute)
{
    if (attribute.GetTokenId() == int(tok::jobNumber)) {
        GetBag().ReadAttribute(attribute);
        return true;
    }
    return QORDirectory::ReadAttribute(attribute);
}

void QORPackage::ReadBuildResource(const XmlElement &element)
{
    const std::wstring path = XlinkOf(element);
    // The guard is created before the path is checked, and reading stops when it refuses the path.
    StyleDocumentGuard guard(path, "QORPackage::ReadChildElement");
    if (path.empty() || !guard.Allowed())
        return;
    std::unique_ptr<XmlDocument> document = LoadStyleDocument(path, XmlValidationFlag.load());
    if (!document)
        return;
    const XmlElement *root = document->GetRoot();
    const auto code = std::uint32_t(root->GetTypeId());
    std::unique_ptr<QORElement> child;
    // Storyboard and presentation roots become presentations, and layout and production roots
    // become productions; any other root is skipped and no child is made.
    if (code == ecode::Storyboard || code == ecode::Presentation)
        child = std::make_unique<QORPresentation>(path);
    else if (code == ecode::Layout || code == ecode::Production)
        child = std::make_unique<QORProduction>(path);
    if (!child)
        return;
    child->XmlRead(document.get(), *root);
    InsertChild(std::move(child));
}

int QORPackage::ReadChildElement(XmlDocument *document, const XmlElement &element)
{
    if (element.GetTypeId() == etype::BuildResource) {
        ReadBuildResource(element);
        // Build resources and lists report 1 whether or not anything was read, so the directory's
        // reader never sees them.
        return 1;
    }
    if (element.GetTypeId() == etype::BuildResourceList) {
        const std::wstring path = XlinkOf(element);
        if (path.empty()) {
            // A list with no link holds its entries itself, and they are read with the current
            // document.
            for (const auto &child : element.GetChildren())
                ReadChildElement(document, *child);
            return 1;
        }
        StyleDocumentGuard guard(path, "QORPackage::ReadChildElement");
        if (!guard.Allowed())
            return 1;
        std::unique_ptr<XmlDocument> list = LoadStyleDocument(path, XmlValidationFlag.load());
        // Entries of a linked list are read against the list's own document, not the package's.
        if (list && list->GetRoot())
            for (const auto &child : list->GetRoot()->GetChildren())
                ReadChildElement(list.get(), *child);
        return 1;
    }
    return QORDirectory::ReadChildElement(document, element);
}

QORElement *QORPackage::InsertChild(std::unique_ptr<QORElement> child, QORElement *before)
{
    if (!child)
        return nullptr;
    // Only appends are rearranged: a theme tree goes in front of the first child that is not one.
    // For children [T1, A, B], a new T2 lands as [T1, T2, A, B]; if every child is a theme tree,
    // at ends null and the child goes after them.
    if (!before && child->GetId() == L"QORThemeTree") {
        QORElement *at = GetFirstChild();
        while (at && at->GetId() == L"QORThemeTree")
            at = at->GetNextSibling();
        return QORElement::InsertChild(std::move(child), at);
    }
    return QORElement::InsertChild(std::move(child), before);
}

} // namespace zenolo
