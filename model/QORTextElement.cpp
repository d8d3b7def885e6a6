/*
 * A text slot that reads a text file's lines, resolves the text it shows and hands that text to
 * its render node. Load stores the lines in the bag as nameless attributes with token id 0;
 * GetLines collects them, and ReadAttribute turns such an attribute into a title and caption when
 * one is read. ResolveText looks up the attribute named by `src` or by the name, follows `refId`
 * links and `%name%` references, then applies `format`. BeginPresentation puts that text on the
 * subgraph and attaches it, and ExportToBuildRequest writes the title and caption as TextData.
 */
#include "model/QORTextElement.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORMediaElement.h"
#include "platform/imaging/Image.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/base/TextLines.h"
#include "render/CSubgraph.h"
#include "render/CTextSubgraph.h"
#include "render/MediaNodeOps.h"

#include <unordered_set>

namespace zenolo {

namespace {

// At most this many bytes of a text file are decoded; the rest is dropped before decoding.
constexpr size_t kMaxTextFileBytes = 10239;
// Caps how many `refId` links ResolveText follows; the visited set ends a loop earlier.
constexpr int kMaxRefChain = 32;

void StoreUnescaped(QORElement &element, int id, std::wstring_view value)
{
    // The value is cut to 2048 characters before it is unescaped.
    element.SetAttributeValue(id, UnescapeText(Truncated(value, 2048), true));
}

void AppendLine(QORMetaData &bag, std::wstring line)
{
    // Lines get an empty name and token id 0, the mark that GetLines and case 0 of ReadAttribute
    // look for.
    auto attribute = std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, L"", std::move(line));
    attribute->SetTokenId(0);
    bag.AttachAttribute(std::move(attribute));
}

} // namespace

QORTextElement::QORTextElement(const QORTextElement &source, bool deep)
    : QORElementClass(source, deep)
{
    CopySubgraphFrom(source);
}

bool QORTextElement::Probe(std::wstring_view path)
{
    // Only the ending is tested, with no dot and case ignored: "notes.txt" and "mytxt" both pass.
    return EndsWithNoCase(path, L"txt");
}

bool QORTextElement::DropElement(QORElement *element)
{
    // Only an element of exactly the text type, not one matching only through its bases, is passed
    // on to the base drop.
    return element && element->IsType(kTypeCode, false) && QORElement::DropElement(element);
}

bool QORTextElement::Drop(QORData *data)
{
    return media::AcceptsData(data, dcode::TextData) && QORElement::Drop(data);
}

bool QORTextElement::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    // Token id 0 marks a line: the first fills both title and caption; once a title exists, a line
    // fills only a missing caption, so a file with lines A and B gives title A and caption A.
    case 0: {
        std::wstring line = UnescapeText(Truncated(attribute.GetValue(), 2048), true);
        if (!GetAttributeValue(tok::title)) {
            SetAttributeValue(tok::title, line);
            SetAttributeValue(tok::caption, line);
        } else if (!GetAttributeValue(tok::caption)) {
            SetAttributeValue(tok::caption, line);
        }
        return true;
    }
    case tok::src:
        // A `src` without ".xml" names an attribute or a file and is kept, cut to 1024 characters;
        // one with ".xml" is left to the element's rules.
        if (FindNoCase(attribute.GetValue(), L".xml") == std::wstring::npos) {
            SetAttributeValue(tok::src, Truncated(attribute.GetValue(), 1024));
            return true;
        }
        return QORElement::ReadAttribute(attribute);
    case tok::title:
    case tok::caption:
    case tok::format:
        StoreUnescaped(*this, attribute.GetTokenId(), attribute.GetValue());
        return true;
    default:
        return QORElement::ReadAttribute(attribute);
    }
}

int QORTextElement::Load()
{
    // The not-loaded flag is cleared first, so it stays cleared even when no file is read.
    ClearFlags(eflag::NotLoaded);
    const std::wstring path = ExpandPath(GetSourcePath(true, true));
    // Without a name, a path or an existing file nothing is read and 0 is returned.
    if (GetRawName().empty() || path.empty() || !IsFile(path))
        return 0;
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return 1; // a file that cannot be opened leaves no lines
    if (bytes.size() > kMaxTextFileBytes)
        bytes.resize(kMaxTextFileBytes);
    const std::wstring text = UnescapeText(media::DecodeTextFile(bytes), false);
    // Empty lines are skipped, so GetLines holds fewer entries than the file has lines when it has
    // blank ones.
    for (const std::wstring_view line : TextLines(text))
        if (!line.empty())
            AppendLine(GetBag(), UnescapeText(line, true));
    return 1;
}

std::vector<std::wstring> QORTextElement::GetLines() const
{
    std::vector<std::wstring> lines;
    for (const auto &attribute : GetBag().GetAttributes())
        if (attribute->GetTokenId() == 0)
            lines.push_back(attribute->GetValue());
    return lines;
}

const Image *QORTextElement::GetThumbnail()
{
    // A thumbnail that is not stale comes from the element's rule; a stale one is a picture of the
    // label, made once and then kept.
    if (!HasFlags(eflag::ThumbnailStale))
        return QORElement::GetThumbnail();
    if (!m_thumbnail)
        m_thumbnail = media::TextPicture(GetLabel());
    return m_thumbnail.get();
}

std::wstring QORTextElement::ResolveText()
{
    std::wstring attributeName = GetAttributeText(tok::src);
    if (attributeName.empty())
        attributeName = GetName();
    const unsigned id = GetTokenId(attributeName);
    // An attribute name with no known token gives no text.
    if (id == kTokenIdUnknown)
        return {};
    std::wstring text = GetAttributeText(int(id));
    std::wstring refId = GetAttributeText(tok::refId);
    std::unordered_set<const QORElement *> visited{this};
    // While the text is empty, each step moves to the node that `refId` names and takes its value
    // and its own `refId`: A pointing to an empty B that points to C holding "Hi" gives "Hi" in
    // two steps. A node not found or seen before ends the chain.
    for (int steps = 0; text.empty() && !refId.empty() && steps < kMaxRefChain; ++steps) {
        QORElement *node = FindByPath(refId);
        if (!node || !visited.insert(node).second)
            break;
        text = node->GetAttributeText(int(id));
        refId = node->GetAttributeText(tok::refId);
    }
    if (text.empty())
        return {};
    // A whole value like "%Title%" names a node instead: the nearest ancestor with a child of that
    // name supplies that child's value of the same attribute; "%%" has size 2 and stays as it is.
    if (text.size() > 2 && text.front() == L'%' && text.back() == L'%') {
        const std::wstring name = text.substr(1, text.size() - 2);
        text.clear();
        for (QORElement *a = GetParent(); a; a = a->GetParent()) {
            if (QORElement *named = a->FindChildByName(name)) {
                text = named->GetAttributeText(int(id));
                break;
            }
        }
        if (text.empty())
            return {};
    }
    if (const wchar_t *format = GetAttributeValue(tok::format); format && *format)
        text = media::ApplyTextFormat(format, text);
    return text;
}

bool QORTextElement::BeginPresentation(CRenderEngine *engine)
{
    CSubgraph *node = GetSubgraph();
    // The old source is cleared before the text is resolved, so a slot that ends with no text
    // keeps no source.
    if (node)
        node->SetSource(L"");
    const std::wstring text = ResolveText();
    // With no text or no render node, nothing is attached and false is returned.
    if (text.empty() || !node)
        return false;
    // A text subgraph takes a C string and another node exposing ITextNodeText takes a wstring; a
    // node of neither kind gets no text but is still attached.
    if (auto *textNode = dynamic_cast<CTextSubgraph *>(node))
        textNode->SetText(text.c_str());
    else if (auto *target = dynamic_cast<ITextNodeText *>(node))
        target->SetText(text);
    AttachSubgraph(engine);
    BeginChildren(nullptr);
    return true;
}

int QORTextElement::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    // Only modified elements are exported; 0 means nothing was written.
    if (!element || !HasFlags(eflag::Modified))
        return 0;
    const bool stock = IsStockMedia();
    // Stock media that has a refId is skipped; stock media without one is exported with its id as
    // refId.
    if (stock && GetAttributeValue(tok::refId))
        return 0;
    XmlElement *data = element->AddChild(L"TextData");
    if (!GetId().empty() && stock)
        data->AddAttribute(tok::refId, GetId());
    std::wstring title = GetAttributeText(tok::title);
    std::wstring caption = GetAttributeText(tok::caption);
    const std::wstring name = GetName();
    // Title and caption each fall back to the other and then to the name: with only a caption
    // "Sea", both become "Sea".
    data->AddAttribute(tok::title, !title.empty() ? title : !caption.empty() ? caption : name, true);
    data->AddAttribute(tok::caption, !caption.empty() ? caption : !title.empty() ? title : name,
                       true);
    // The count is the base export's count plus one for this TextData.
    return QORElement::ExportToBuildRequest(request, data) + 1;
}

} // namespace zenolo
