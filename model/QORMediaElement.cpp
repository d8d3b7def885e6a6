/*
 * The helpers the media slots share, plus QORElement::BeginWithSource. They resolve a source
 * through `refId` (with a depth cap), build kind-folder output paths, filter drops, measure clips
 * through the render node, and check a source before the preview. For an order they export the
 * source entry and copy the file into the input folder under a name that does not collide. A text
 * file is decoded as UTF-8, or byte by byte as Windows-1252 when that fails, and a text is placed
 * into a format.
 */
#include "model/QORMediaElement.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "render/CSubgraph.h"
#include "render/MediaNodeOps.h"

namespace zenolo::media {

namespace {

// A `refId` chain of sources that leads round again ends here.
thread_local int t_refDepth = 0;
// Each nested SourceByRefId call raises the depth, and at 16 the chain stops and the element's own
// base path is used.
constexpr int kMaxRefDepth = 16;

// Windows-1252's characters 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Accepts lead bytes C2–DF, E0–EF and F0–F4 followed by 1, 2 or 3 continuation bytes. For example,
// C3 A9 gives extra 1, its second byte masks to 0x80, and i moves to 2. A truncated sequence at
// the end fails.
bool IsValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int extra = (c >= 0xC2 && c <= 0xDF)   ? 1
                          : (c >= 0xE0 && c <= 0xEF) ? 2
                          : (c >= 0xF0 && c <= 0xF4) ? 3
                                                     : -1;
        if (extra < 0 || i + extra >= bytes.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += size_t(extra) + 1;
    }
    return true;
}

bool SameContent(const std::wstring &a, const std::wstring &b)
{
    // Differing sizes settle it without reading either file; a failed read counts as different.
    if (GetFileSize(a) != GetFileSize(b))
        return false;
    std::string x, y;
    return ReadFileBytes(a, x) && ReadFileBytes(b, y) && x == y;
}

} // namespace

std::wstring SourceByRefId(const QORElement &element, bool withName, bool withExtension)
{
    const wchar_t *refId = element.GetAttributeValue(tok::refId);
    // An empty refId, or depth at the cap, skips the lookup.
    if (refId && *refId && t_refDepth < kMaxRefDepth) {
        QORElement *node = const_cast<QORElement &>(element).FindByPath(refId);
        // A refId naming the element itself falls through to the base rule rather than calling
        // itself.
        if (node && node != &element) {
            ++t_refDepth;
            std::wstring path = node->GetSourcePath(withName, withExtension);
            --t_refDepth;
            return path;
        }
    }
    return element.QORElement::GetSourcePath(withName, withExtension);
}

std::wstring OutputInFolder(const QORElement &element, std::wstring_view kindFolder)
{
    // Example: base output "C:\Out", kind "Images", name "Beach" and extension "jpg" give
    // "C:\Out\Images\Beach.jpg".
    std::wstring path = element.QORElement::GetOutputPath(false, false);
    path += L"\\";
    path += kindFolder;
    path += L"\\" + element.GetRawName() + L"." + element.GetExtension();
    return path;
}

bool AcceptsData(const QORData *data, std::uint32_t dataCode)
{
    if (!data)
        return false;
    const std::uint32_t code = TypeCodeOf(data);
    // The kind test is exact (no bases). A metadata bag or a change patch passes for every kind.
    return data->IsType(dataCode, false) || code == dcode::MetaData || code == dcode::ChangeData;
}

HRESULT ProbeClip(QORElement &element)
{
    CSubgraph *node = element.GetSubgraph();
    const std::wstring path = ExpandPath(element.GetSourcePath(true, true));
    HRESULT hr;
    // Video is tried before audio. A null or other node fails both casts and yields E_NOTIMPL
    // without probing.
    if (auto *video = dynamic_cast<IVideoClipProbe *>(node))
        hr = video->SetVideoParameters(path);
    else if (auto *audio = dynamic_cast<IAudioFileDuration *>(node))
        hr = audio->GetFileDuration(path);
    else
        return E_NOTIMPL;
    if (SUCCEEDED(hr) && element.HasFlags(eflag::TimeDynamic))
        node->SetEnd(node->GetStart(TIME_RAW, TIME_RAW) + node->GetSourceDuration());
    return hr;
}

bool CheckSource(const QORElement &element, const SourceCheck &check, std::wstring &path)
{
    path = element.GetSourcePath(true, true);
    // The placeholder check runs first and reports nothing. An empty path cannot contain a
    // non-empty placeholder, so it reaches the next check.
    if (FindNoCase(path, check.placeholder) != std::wstring::npos)
        return false;
    if (path.empty()) {
        ReportError(check.source, 3, check.noFileText, element.GetRawName());
        return false;
    }
    if (!check.skipExistence && !QORMediaServer::FileExists(path)) {
        ReportError(check.source, 3, check.missingText, path, element.GetRawName());
        return false;
    }
    return true;
}

XmlElement *ExportSource(const QORElement &element, XmlDocument *request, XmlElement *parent,
                         const SourceExport &how)
{
    // Writes nothing for an unmodified slot or one whose source comes through `refId`.
    if (!parent || !element.HasFlags(eflag::Modified) || element.GetAttributeValue(tok::refId))
        return nullptr;
    std::wstring path = element.GetSourcePath(true, true);
    const auto onServer = [&path](const wchar_t *folder) {
        return folder && FindNoCase(path, folder) != std::wstring::npos;
    };
    // A path containing either server folder name (case-insensitive) is kept as is. Any other file
    // is copied and replaced by its relative input path.
    if (!onServer(how.serverFolder) && !onServer(how.otherServerFolder))
        path = CopyToInput(request, path, how.inputFolder);
    XmlElement *data = parent->AddChild(how.dataName);
    if (!element.GetId().empty() && element.IsStockMedia()) {
        const QORElement *owner = element.GetParent();
        data->AddAttribute(tok::refId,
                           (owner ? owner->GetId() : std::wstring()) + L"/" + element.GetId());
    }
    data->AddAttribute(tok::src, path);
    if (how.withCaption) {
        if (const wchar_t *caption = element.GetAttributeValue(tok::caption))
            data->AddAttribute(tok::caption, caption, true);
    }
    return data;
}

std::wstring CopyToInput(const XmlDocument *request, const std::wstring &file,
                         std::wstring_view inputFolder)
{
    const std::wstring source = ExpandPath(file);
    std::wstring name = GetFileName(source);
    std::wstring folder = request ? request->GetFolder() : std::wstring();
    std::wstring stem = name, extension;
    // Splits at the last dot, so "a.b.mp4" keeps "a.b" as the stem. A name with no dot gets no
    // extension.
    if (size_t dot = name.rfind(L'.'); dot != std::wstring::npos) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::wstring relative = std::wstring(inputFolder) + L"\\" + name;
    // Example: "clip.avi" already holding other bytes becomes "Input\Video\clip-2.avi", then
    // "clip-3.avi", and so on. A target with the same content is reused under its name.
    for (int n = 2; n < 10000; ++n) {
        const std::wstring target = folder.empty() ? relative : folder + L"\\" + relative;
        if (!IsFile(target) || SameContent(source, target)) {
            QORMediaServer::CopyFile(source, target);
            return relative;
        }
        relative = std::wstring(inputFolder) + L"\\" + stem + L"-" + std::to_wstring(n) + extension;
    }
    return relative;
}

std::unique_ptr<Image> TextPicture(std::wstring_view text)
{
    std::unique_ptr<Image> picture = RenderTextThumbnail(text);
    return picture ? QORMediaServer::MakeThumbnail(picture.get()) : nullptr;
}

std::wstring DecodeTextFile(std::string_view bytes)
{
    // A leading UTF-8 byte order mark is dropped before validation.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (IsValidUtf8(bytes))
        return FromUtf8(bytes);
    std::wstring text;
    text.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80–0x9F go through the table; every other byte becomes the code point of the
        // same value.
        text += (c >= 0x80 && c < 0xA0) ? wchar_t(kCp1252High[c - 0x80]) : wchar_t(c);
    }
    return text;
}

std::wstring ApplyTextFormat(std::wstring_view format, std::wstring_view text)
{
    std::wstring result;
    // Example: format "Title: %s!" with text "Sun" gives "Title: Sun!". A format without "%s" is
    // returned unchanged, and the text is discarded.
    const size_t at = format.find(L"%s");
    if (at == std::wstring_view::npos) {
        result = format;
    } else {
        result = format.substr(0, at);
        result += text;
        result += format.substr(at + 2);
    }
    return Truncated(result, 512);
}

} // namespace zenolo::media

namespace zenolo {

// Check, set source, attach, then begin children. A failed check leaves the node without a source
// and nothing attached.
bool QORElement::BeginWithSource(CRenderEngine *engine, CSubgraph &node,
                                 const media::SourceCheck &check)
{
    std::wstring path;
    if (!media::CheckSource(*this, check, path))
        return false;
    node.SetSource(path);
    AttachSubgraph(engine);
    BeginChildren(nullptr);
    return true;
}

} // namespace zenolo
