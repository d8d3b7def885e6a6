/*
 * Implements the video slot: media helpers find its source by refId, place its output in a "Video"
 * folder, probe the clip and export it, while the slot itself limits what may be dropped on it,
 * reprobes when time-dynamic and refuses to present an empty node.
 */
#include "model/QORVideoElement.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORMediaElement.h"
#include "platform/imaging/Image.h"
#include "platform/base/Text.h"
#include "render/CSubgraph.h"

namespace zenolo {

QORVideoElement::QORVideoElement(const QORVideoElement &source, bool deep)
    : QORElementClass(source, deep)
{
    CopySubgraphFrom(source);
}

bool QORVideoElement::Probe(std::wstring_view path)
{
    // Only the ending is compared, without case, so "clip.MP4" passes but "clip.mp4.txt" does not.
    for (const wchar_t *ext : {L"avi", L"qt", L"mpg", L"mpeg", L"m1v", L"m2v", L"mp4", L"wmv"})
        if (EndsWithNoCase(path, ext))
            return true;
    return false;
}

bool QORVideoElement::DropElement(QORElement *element)
{
    // Only another video element is accepted, and that check runs before the base rule.
    return element && element->IsType(kTypeCode, false) && QORElement::DropElement(element);
}

bool QORVideoElement::Drop(QORData *data)
{
    return media::AcceptsData(data, dcode::VideoData) && QORElement::Drop(data);
}

std::wstring QORVideoElement::GetOutputPath(bool, bool) const
{
    return media::OutputInFolder(*this, L"Video");
}

std::wstring QORVideoElement::GetSourcePath(bool withName, bool withExtension) const
{
    return media::SourceByRefId(*this, withName, withExtension);
}

int QORVideoElement::Load()
{
    // NotLoaded is cleared whatever the probe returns; the result is 1 only when the probe's
    // HRESULT succeeds.
    ClearFlags(eflag::NotLoaded);
    return SUCCEEDED(media::ProbeClip(*this)) ? 1 : 0;
}

int QORVideoElement::ReadChildElement(XmlDocument *document, const XmlElement &element)
{
    const int read = QORElement::ReadChildElement(document, element);
    // A time-dynamic slot reruns the probe after each child element is read.
    if (HasFlags(eflag::TimeDynamic))
        Load();
    return read;
}

const Image *QORVideoElement::GetThumbnail()
{
    // With a current thumbnail the element's own is used; a stale one is replaced by a picture of
    // the label, made once and kept in m_thumbnail.
    if (!HasFlags(eflag::ThumbnailStale))
        return QORElement::GetThumbnail();
    if (!m_thumbnail)
        m_thumbnail = media::TextPicture(GetLabel());
    return m_thumbnail.get();
}

bool QORVideoElement::BeginPresentation(CRenderEngine *engine)
{
    CSubgraph *node = GetSubgraph();
    // A missing node, or one whose raw start equals its raw end, has nothing to present.
    if (!node || node->GetEnd(TIME_RAW, TIME_RAW) == node->GetStart(TIME_RAW, TIME_RAW))
        return false;
    return BeginWithSource(engine, *node,
                           {"QORVideoElement::BeginPresentation", L"EMPTY.AVI",
                            L"No video file was assigned to video element %s.",
                            L"The file: %s\n does not exist for video element %s."});
}

int QORVideoElement::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    XmlElement *data = media::ExportSource(*this, request, element,
                                           {L"VideoData", L"Input\\Video", L"MediaServer"});
    // No data element means 0; otherwise the base's count for what it wrote under the data
    // element, plus one for that element.
    return data ? QORElement::ExportToBuildRequest(request, data) + 1 : 0;
}

} // namespace zenolo
