/*
 * Implements the audio slot on top of the shared media helpers. Probe and DropElement decide what
 * the slot accepts, and Drop adds the data and then lines up the generated songs that follow it.
 * ReadAttribute stores descriptive fields and resolves a catalogue song into a source file. Load
 * and the presentation hook work through the render node that GetSubgraph makes. Glyph and
 * thumbnail are cached and rebuilt only when a stale flag is set.
 */
#include "model/QORAudioElement.h"

#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "model/QORMediaElement.h"
#include "model/StyleDocuments.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "render/CSubgraph.h"

namespace zenolo {

QORAudioElement::QORAudioElement(std::wstring_view path) : QORElementClass(path) {}

QORAudioElement::~QORAudioElement() = default;

QORAudioElement::QORAudioElement(const QORAudioElement &source, bool deep)
    : QORElementClass(source, deep)
{
    // The render node is copied from the source, and the glyph is cloned so each copy owns its own
    // image.
    CopySubgraphFrom(source);
    if (source.m_glyph)
        m_glyph = source.m_glyph->clone();
}

bool QORAudioElement::Probe(std::wstring_view path)
{
    // Only the end of the path is checked, ignoring case, so "Track.MP3" is accepted.
    for (const wchar_t *ext : {L"wav", L"mpa", L"mp2", L"mp3", L"au", L"aif", L"aiff", L"snd",
                               L"mid", L"midi", L"rmi", L"m3u", L"wma"})
        if (EndsWithNoCase(path, ext))
            return true;
    return false;
}

bool QORAudioElement::DropElement(QORElement *element)
{
    // A null element is refused. Only another audio slot of exactly this type (bases not accepted)
    // goes on to the base's own test.
    return element && element->IsType(kTypeCode, false) && QORElement::DropElement(element);
}

bool QORAudioElement::Drop(QORData *data)
{
    // Data not accepted as audio data is refused before the base sees it.
    if (!media::AcceptsData(data, dcode::AudioData))
        return false;
    const bool taken = QORElement::Drop(data);
    CSubgraph *node = m_subgraph.get();
    // For a generated slot holding a catalogue song, the end is set to start plus the file's
    // length: start 10 with a 180 long source gives end 190. This runs whatever the base answered.
    if (node && HasFlags(eflag::Temporary) && data->GetAttributeValue(tok::refId)) {
        node->SetEnd(node->GetStart(TIME_RAW, TIME_RAW) + node->GetSourceDuration());
        // The songs generated after this one follow it, each where the previous one ends.
        QORElement *previous = this;
        // Siblings that are not generated audio slots are skipped without breaking the chain:
        // previous stays the last generated song seen. A slot without a render node still becomes
        // previous.
        for (QORElement *s = GetNextSibling(); s; s = s->GetNextSibling()) {
            if (!s->IsType(kTypeCode, false) || !s->HasFlags(eflag::Temporary))
                continue;
            CSubgraph *prev = previous->GetRenderNode();
            CSubgraph *next = s->GetRenderNode();
            // Each song starts where the previous one ends, less its overlap: an end of 190 with
            // overlap 2 gives a start of 188.
            if (prev && next)
                next->SetStart(prev->GetEnd(TIME_RELATIVE, TIME_RELATIVE) - prev->GetOverlap());
            previous = s;
        }
    }
    return taken;
}

std::wstring QORAudioElement::GetOutputPath(bool, bool) const
{
    return media::OutputInFolder(*this, L"Audio");
}

std::wstring QORAudioElement::GetLabel() const
{
    // A non-empty title wins; otherwise the base's label is used.
    std::wstring title = GetAttributeText(tok::title);
    return title.empty() ? QORElement::GetLabel() : title;
}

std::wstring QORAudioElement::GetSourcePath(bool withName, bool withExtension) const
{
    return media::SourceByRefId(*this, withName, withExtension);
}

bool QORAudioElement::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    case tok::glyph:
        // The value is cut to 1024 characters. The cached image is dropped and marked stale so the
        // next GetGlyph loads the new picture.
        SetAttributeValue(tok::glyph, Truncated(attribute.GetValue(), 1024));
        SetFlags(eflag::GlyphStale);
        m_glyph.reset();
        return true;
    case tok::title:
    case tok::duration:
    case tok::albumTitle:
    case tok::artist:
    case tok::genre:
    case tok::style:
    case tok::writer:
    case tok::composer:
    case tok::publisher:
    case tok::organization:
    case tok::contact:
    case tok::credits:
    case tok::sample:
        // These go into the attribute bag and are consumed here, so the base never reads them.
        GetBag().ReadAttribute(attribute);
        return true;
    case tok::refSku: {
        // The song's catalogue entry is looked up. Without an entry or an xlink the attribute is
        // consumed and nothing changes; refSku itself is not stored by this branch.
        XmlElement *resource = QORDatabase::FindAudioResource(attribute.GetValue(), nullptr, true);
        const XmlAttribute *xlink = resource ? resource->GetAttribute(tok::xlink) : nullptr;
        if (!xlink)
            return true;
        // The style document is read only when the guard allows it; otherwise the attribute is
        // consumed without effect.
        StyleDocumentGuard guard(xlink->GetValue(), "QORAudioElement::ReadAttribute");
        if (!guard.Allowed())
            return true;
        std::unique_ptr<XmlDocument> document = LoadStyleDocument(xlink->GetValue(), false);
        const XmlAttribute *src =
            document && document->GetRoot() ? document->GetRoot()->GetAttribute(tok::src) : nullptr;
        // The document root's src becomes this slot's source, and also its path when the slot has
        // no name yet.
        if (src && !src->GetValue().empty()) {
            SetAttributeValue(tok::src, src->GetValue());
            if (GetRawName().empty())
                SetPath(src->GetValue());
        }
        // The slot is marked as not loaded whenever the style document was reached, even if it
        // gave no src.
        SetFlags(eflag::NotLoaded);
        return true;
    }
    default:
        return QORElement::ReadAttribute(attribute);
    }
}

int QORAudioElement::ReadChildElement(XmlDocument *document, const XmlElement &element)
{
    // A time-dynamic slot measures its clip right after its children are read, so its length
    // follows the file.
    const int read = QORElement::ReadChildElement(document, element);
    if (HasFlags(eflag::TimeDynamic))
        Load();
    return read;
}

int QORAudioElement::Load()
{
    return media::ProbeClip(*this);
}

const Image *QORAudioElement::GetGlyph()
{
    // The stale flag is cleared before the attempt, so a missing file is not retried until a new
    // glyph value is read.
    if (HasFlags(eflag::GlyphStale)) {
        ClearFlags(eflag::GlyphStale);
        const std::wstring glyph = GetAttributeText(tok::glyph);
        // An image already cached is kept; loading needs a non-empty glyph that names an existing
        // file.
        if (!m_glyph && !glyph.empty() && QORMediaServer::FileExists(glyph))
            m_glyph = QORMediaServer::LoadThumbnail(glyph);
    }
    return m_glyph.get();
}

const Image *QORAudioElement::GetThumbnail()
{
    if (!HasFlags(eflag::ThumbnailStale))
        return QORElement::GetThumbnail();
    if (HasFlags(eflag::NotLoaded)) {
        // Expanding may clear Modified. A flag that was set before is set again, so fetching a
        // thumbnail never drops it.
        const bool modified = HasFlags(eflag::Modified);
        Expand(false);
        if (modified)
            SetFlags(eflag::Modified);
    }
    // When the base has no picture, one is drawn from the slot's name and kept in m_thumbnail.
    if (!QORElement::GetThumbnail())
        m_thumbnail = media::TextPicture(GetName());
    return m_thumbnail.get();
}

bool QORAudioElement::BeginPresentation(CRenderEngine *engine)
{
    CSubgraph *node = GetSubgraph();
    // Nothing starts without a node, when the raw start equals the raw end (no length), or when
    // the node's settings mute audio.
    if (!node || node->GetEnd(TIME_RAW, TIME_RAW) == node->GetStart(TIME_RAW, TIME_RAW)
        || (node->GetSettings() & SETTING_MUTE_AUDIO))
        return false;
    return BeginWithSource(engine, *node,
                           {"QORAudioElement::BeginPresentation", L"EMPTY.WAV",
                            L"No audio file was assigned to audio element %s.",
                            L"The file: %s\n does not exist for audio element %s."});
}

int QORAudioElement::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    XmlElement *data = media::ExportSource(
        *this, request, element,
        {L"AudioData", L"Input\\Audio", L"AudioServer", nullptr, /*withCaption*/ true});
    // An AudioData item is made under "Input\\Audio" with its caption. The count is the base's
    // export into that item plus one for the item itself, and 0 when no item was made.
    return data ? QORElement::ExportToBuildRequest(request, data) + 1 : 0;
}

} // namespace zenolo
