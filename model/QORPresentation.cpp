/*
 * Gives presentations their output folder by render format and adds a PresentationData element for
 * them to a build request. It also resets use counts after each of the three ways media reach a
 * presentation, so every drop starts counting from zero.
 */
#include "model/QORPresentation.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"

namespace zenolo {

bool QORPresentation::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

std::wstring QORPresentation::GetOutputPath(bool withName, bool withExtension) const
{
    std::wstring path = QORElement::GetOutputPath(false, false);
    if (withName) {
        if (!path.empty())
            path += L'\\';
        // Only the alphanumerics of the label are kept in the file name.
        path += FilterAlphanumeric(GetLabel());
        if (withExtension && !GetExtension().empty())
            path += L'.' + GetExtension();
        return path;
    }
    const bool ownDst = !GetAttributeText(tok::dst).empty();
    std::wstring folder;
    // Only the low 24 bits choose the folder, and each case is an exact value, so a format with
    // two of these bits set goes to Render. For 0x80000 the result is path\Output\Photobook, or
    // path\Photobook when `dst` is set.
    switch (GetRenderFormat() & 0xffffff) {
    case 0x40000:
        folder = L"Poster";
        break;
    case 0x80000:
        folder = L"Photobook";
        break;
    case 0x100000:
    case 0x200000:
    case 0x400000:
    case 0x800000:
        folder = L"Collateral";
        break;
    default:
        // The Render folder does not depend on `dst`.
        return path + L"\\Render";
    }
    return path + (ownDst ? L"\\" : L"\\Output\\") + folder;
}

int QORPresentation::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    if (!element)
        return 0;
    if (element->GetName() == L"Presentation") {
        // Only an element named Presentation has its captureFormat rewritten to this
        // presentation's render format name.
        if (XmlAttribute *format = element->GetAttribute(tok::captureFormat, true))
            format->SetValue(GetRenderFormatName());
    }
    XmlElement *data = element->AddChild(L"PresentationData");
    if (!GetId().empty())
        data->AddAttribute(tok::refId, GetId());
    // The added data element is counted on top of what the base export reports.
    return QORElement::ExportToBuildRequest(request, data) + 1;
}

bool QORPresentation::Drop(QORData *data)
{
    const bool taken = QORScene::Drop(data);
    ResetUseCounts(ecode::AnyElement, true);
    return taken;
}

bool QORPresentation::DropElement(QORElement *element)
{
    const bool taken = QORScene::DropElement(element);
    ResetUseCounts(ecode::AnyElement, true);
    return taken;
}

bool QORPresentation::FillFromDropQueues(QORDropQueues &queues)
{
    const bool taken = QORScene::FillFromDropQueues(queues);
    ResetUseCounts(ecode::AnyElement, true);
    return taken;
}

} // namespace zenolo
