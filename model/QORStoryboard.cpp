/*
 * The file probe, attribute reading, format lookup and output file naming of a storyboard.
 * Attributes read from XML fill the picture, print and render format fields, and GetRenderFormat
 * falls back to the nearest production and then to a default when none was read. OutputFile joins
 * a folder chosen from this element's or the root's `dst`, the filtered label and a suffix from
 * the database. It may also delete an existing file there. The two public Get*OutputFile methods
 * only choose between audio and video.
 */
#include "model/QORStoryboard.h"

#include <climits>

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "model/QORProduction.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "render/CSubgraph.h"
#include "render/RenderClasses.h"

namespace zenolo {

// Copies every format field as well as what the class template copies, so a clone renders with the
// same settings.
QORStoryboard::QORStoryboard(const QORStoryboard &source, bool deep)
    : QORElementClass(source, deep)
    , m_printDpi(source.m_printDpi)
    , m_printWidth(source.m_printWidth)
    , m_printHeight(source.m_printHeight)
    , m_renderFormat(source.m_renderFormat)
    , m_bitRate(source.m_bitRate)
    , m_frameHeight(source.m_frameHeight)
    , m_frameRate(source.m_frameRate)
    , m_frameWidth(source.m_frameWidth)
    , m_aspect(source.m_aspect)
{
}

bool QORStoryboard::Probe(std::wstring_view path)
{
    // Both tests must pass: ".xml" anywhere in the path, case ignored, and a document type equal
    // to this class's code; any other XML file is refused here.
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

bool QORStoryboard::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    // Each captureFormat attribute is or-ed in rather than replacing the value, so two of them
    // give the union of their bits; while the field stays 0, GetRenderFormat falls back.
    case tok::captureFormat:
        m_renderFormat |= std::uint32_t(attribute.GetBitwiseValue(CaptureFormatTokens));
        return true;
    case tok::frameRate:
        m_frameRate = attribute.GetFloatValue();
        return true;
    case tok::frameHeight:
        m_frameHeight = int(attribute.GetLongValue());
        return true;
    case tok::frameWidth:
        m_frameWidth = int(attribute.GetLongValue());
        return true;
    case tok::bitRate:
        m_bitRate = int(attribute.GetLongValue());
        return true;
    case tok::printDpi:
        m_printDpi = int(attribute.GetLongValue());
        return true;
    case tok::printWidth:
        m_printWidth = attribute.GetFloatValue();
        return true;
    case tok::printHeight:
        m_printHeight = attribute.GetFloatValue();
        return true;
    case tok::aspectRatio: {
        long x = 0, y = 0;
        attribute.GetPairValue(x, y);
        // A number beyond what a picture's side can be is refused; the ratio stays as it was.
        if (x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX)
            return false;
        m_aspect = {int(x), int(y)};
        return true;
    }
    case tok::renderTag:
        // The render tag is kept in the metadata bag, not in a field, and the attribute counts as
        // read.
        GetBag().ReadAttribute(attribute);
        return true;
    default:
        // Anything that is not a storyboard attribute goes to the scene's rules.
        return QORScene::ReadAttribute(attribute);
    }
}

std::uint32_t QORStoryboard::GetRenderFormat() const
{
    if (m_renderFormat)
        return m_renderFormat;
    // Only the low 20 bits of the burn format are used: a burn format of 0x123456 gives 0x23456.
    if (auto *production =
            static_cast<QORProduction *>(FindAncestor(ecode::Production, false, false)))
        return production->GetBurnFormat() & 0xfffff;
    return kDefaultRenderFormat;
}

std::wstring QORStoryboard::GetRenderFormatName() const
{
    // A format with no name in the table gives an empty string rather than a null.
    const wchar_t *name = GetFormatName(int(GetRenderFormat()), CaptureFormatTokens);
    return name ? name : L"";
}

bool QORStoryboard::BeginPresentation(CRenderEngine *engine)
{
    // The tree is expanded and the media server folder is set from `src` before the scene's
    // presentation begins.
    Expand(false);
    SetMediaServerFolder(GetAttributeText(tok::src));
    return QORScene::BeginPresentation(engine);
}

std::wstring QORStoryboard::OutputFile(std::uint32_t renderFormat, bool deleteExisting,
                                       bool audio)
{
    CSubgraph *node = GetSubgraph();
    const QORElement *root = this;
    // Climbs to the topmost ancestor, whose `dst` decides the folder when this storyboard has
    // none.
    while (root->GetParent())
        root = root->GetParent();
    const std::wstring rootDst = root->GetAttributeText(tok::dst);
    std::wstring path;
    // This storyboard's own output path is used when it has a `dst`, when the root has none, or
    // when any bit of 0xf00000 is set in the format; otherwise the file goes under Render in the
    // root's output folder.
    if (!GetAttributeText(tok::dst).empty() || rootDst.empty() || (renderFormat & 0xf00000))
        path = GetOutputPath(false, false);
    else
        path = root->GetOutputFolder() + L"\\Render";
    path += L"\\" + FilterAlphanumeric(GetLabel());
    if (audio) {
        // The length is end minus start divided by 1000 with integer truncation, so a span of
        // 95500 gives 95; with no render node it is 0.
        const int seconds = node ? (node->GetEnd(TIME_RELATIVE, TIME_RELATIVE)
                                    - node->GetStart(TIME_RELATIVE, TIME_RELATIVE))
                                       / 1000
                                 : 0;
        path += QORDatabase::GetAudioOutputSuffix(renderFormat, seconds);
    } else {
        path += QORDatabase::GetVideoOutputSuffix(renderFormat);
    }
    path = ExpandPath(path);
    if (deleteExisting && IsFile(path)) {
        // A style's `dst` decides the folder; only files inside the client root are removed.
        const std::wstring client = ExpandPath(L"//qor_localclient");
        // The path must start with the expanded client root, continue with a backslash and hold no
        // "..": with a root C:\client, C:\clients\a.mp4 is refused because the character after the
        // root is 's'.
        const bool inside = path.compare(0, client.size(), client) == 0
                            && path.size() > client.size() && path[client.size()] == L'\\'
                            && path.find(L"..") == std::wstring::npos;
        if (inside)
            DeleteFile(path);
        else
            ReportError("QORStoryboard::GetOutputFile", 3,
                        L"The file %s lies outside the client folder and is not deleted.", path);
    }
    return path;
}

std::wstring QORStoryboard::GetAudioOutputFile(std::uint32_t renderFormat, bool deleteExisting)
{
    return OutputFile(renderFormat, deleteExisting, true);
}

std::wstring QORStoryboard::GetVideoOutputFile(std::uint32_t renderFormat, bool deleteExisting)
{
    return OutputFile(renderFormat, deleteExisting, false);
}

} // namespace zenolo
