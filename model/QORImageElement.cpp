/*
 * The image slot. Its probe goes by file type, and it accepts only image elements and image (or
 * generic bag and patch) data. Paths come from the shared media helpers, with output under an
 * "Images" folder. Load reads the picture for its size, title and a one-time thumbnail. The
 * preview checks the source before attaching the "ImageSubgraph" node, and export writes an
 * ImageData entry.
 */
#include "model/QORImageElement.h"

#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORMediaElement.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "render/CSubgraph.h"

namespace zenolo {

QORImageElement::QORImageElement(const QORImageElement &source, bool deep)
    : QORElementClass(source, deep)
    , m_width(source.m_width)
    , m_height(source.m_height)
{
    // The clone also takes the source's render node state, so a copy previews like the original.
    CopySubgraphFrom(source);
}

bool QORImageElement::Probe(std::wstring_view path)
{
    return IsSupportedImageFile(path);
}

bool QORImageElement::DropElement(QORElement *element)
{
    // acceptBases is false, so only another Image element passes, not a subclass's base or any
    // other kind.
    return element && element->IsType(kTypeCode, false) && QORElement::DropElement(element);
}

bool QORImageElement::Drop(QORData *data)
{
    return media::AcceptsData(data, dcode::ImageData) && QORElement::Drop(data);
}

std::wstring QORImageElement::GetOutputPath(bool, bool) const
{
    return media::OutputInFolder(*this, L"Images");
}

std::wstring QORImageElement::GetSourcePath(bool withName, bool withExtension) const
{
    return media::SourceByRefId(*this, withName, withExtension);
}

std::wstring QORImageElement::GetThumbnailPath() const
{
    const wchar_t *thumbnail = GetAttributeValue(tok::thumbnail);
    // A present but empty thumbnail attribute falls back to the full source path, the same as a
    // missing one.
    return thumbnail && *thumbnail ? std::wstring(thumbnail) : GetSourcePath(true, true);
}

int QORImageElement::Load()
{
    const std::wstring path = GetSourcePath(true, true);
    // No source, or a bitmap that fails to load, returns 0 and leaves size, title and thumbnail
    // untouched.
    if (path.empty())
        return 0;
    std::unique_ptr<Image> picture = QORMediaServer::LoadBitmap(path);
    if (!picture)
        return 0;
    // The thumbnail is built only on the first successful load; later loads keep it and refresh
    // only the size and title.
    if (!m_thumbnail) {
        m_thumbnail = QORMediaServer::MakeThumbnail(picture.get());
        ClearFlags(eflag::ThumbnailStale);
    }
    // The title a person gave the photo in their file manager names it in the style as well.
    if (!picture->title().empty())
        SetAttributeValue(tok::title, picture->title());
    m_width = picture->width();
    m_height = picture->height();
    return 1;
}

bool QORImageElement::BeginPresentation(CRenderEngine *engine)
{
    CSubgraph *node = GetSubgraph();
    if (!node)
        return false;
    media::SourceCheck check{"QORImageElement::BeginPresentation", L"EMPTY.TIF",
                             L"No image file was assigned to image element %s.",
                             L"The file: %s\n does not exist for image element %s."};
    // With the sequence setting the source names a numbered series, so the single-file existence
    // test is skipped.
    check.skipExistence = (node->GetSettings() & SETTING_SEQUENCE) != 0;
    return BeginWithSource(engine, *node, check);
}

int QORImageElement::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    XmlElement *data = media::ExportSource(
        *this, request, element,
        {L"ImageData", L"Input\\Images", L"MediaServer", L"QORClientMedia", /*withCaption*/ true});
    // Adds 1 for the data element itself on top of what the base export writes under it; 0 when
    // ExportSource wrote nothing.
    return data ? QORElement::ExportToBuildRequest(request, data) + 1 : 0;
}

} // namespace zenolo
