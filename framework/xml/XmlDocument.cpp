/*
 * Keeps one document's path, folder, DOCTYPE template and element tree. Paths are expanded and cut
 * to 1023 characters, and the folder is derived from the expanded path. Open checks that the file
 * exists and creates the error reporter that Read needs; Read then builds the tree and resolves
 * relative paths against the folder. ReadText parses in-memory bytes with answer settings and a
 * local reporter. Write adds the schema attributes, buffers the declaration, DOCTYPE, header
 * comment and tree, and replaces the file as a whole. GetDocumentType parses a file without
 * validation only to map its root name to an element-type id.
 */
#include "framework/xml/XmlDocument.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlElementBuilder_p.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlParser.h"

namespace zenolo {

namespace {

constexpr size_t kPathLimit = 1023;

std::wstring ExpandedDocumentPath(std::wstring_view path)
{
    std::wstring expanded = ExpandPath(path);
    if (expanded.size() > kPathLimit)
        expanded.resize(kPathLimit);
    return expanded;
}

} // namespace

const wchar_t *const XmlDocument::kDefaultDeclaration =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const wchar_t *const XmlDocument::kDefaultDocType =
    L"<!DOCTYPE %s SYSTEM \"..\\configuration.dtd\">";

// For example, "a\b\c.xml" gives "a\b" and "c.xml" gives an empty folder. "a\b.d\c" and "a\b" have
// no dot after the last separator, so each is returned whole.
std::wstring SplitDocumentFolder(std::wstring_view path)
{
    size_t separator = path.find_last_of(L"\\/");
    size_t dot = path.rfind(L'.');
    if (dot != std::wstring_view::npos && (separator == std::wstring_view::npos || dot > separator))
        return separator == std::wstring_view::npos ? std::wstring()
                                                    : std::wstring(path.substr(0, separator));
    return std::wstring(path);
}

XmlDocument::XmlDocument()
    : m_declaration(kDefaultDeclaration)
    , m_docType(kDefaultDocType)
{}

XmlDocument::~XmlDocument() = default;

void XmlDocument::SetPath(std::wstring_view path)
{
    // The folder is split from the expanded path, so root names in the given path never reach
    // SplitDocumentFolder.
    m_path = ExpandedDocumentPath(path);
    m_folder = SplitDocumentFolder(m_path);
}

void XmlDocument::SetRoot(std::unique_ptr<XmlElement> root)
{
    m_root = std::move(root);
}

std::unique_ptr<XmlElement> XmlDocument::DetachRoot()
{
    return std::move(m_root);
}

bool XmlDocument::Open(std::wstring_view path, const XmlReadOptions &options)
{
    // These are reset first, so that after a failed Open a later Read returns false.
    m_opened = false;
    m_reporter.reset();
    SetPath(path);
    if (!IsFile(m_path))
        return false;
    m_readOptions = options;
    m_reporter = std::make_unique<XmlErrorReporter>(m_path, options.outside);
    m_opened = true;
    return true;
}

bool XmlDocument::Read()
{
    // Read needs the reporter that a successful Open created.
    if (!m_opened || !m_reporter)
        return false;
    // Errors are cleared so that each Read is judged only on its own parse.
    m_reporter->resetErrors();
    detail::SubdocTrail trail;
    // Relative file names in path-typed attributes resolve against the document's folder,
    // passed down explicitly: the process's current folder is never changed.
    std::unique_ptr<XmlElement> root = detail::ReadElementTree(
        m_path, m_folder, m_readOptions, *m_reporter, "XmlDocument::Read", trail);
    // A failed read leaves any earlier tree in place.
    if (!root)
        return false;
    m_root = std::move(root);
    return true;
}

bool XmlDocument::ReadText(std::string_view bytes)
{
    // An answer from a server names no files of this machine to pull in, and carries no DTD.
    const XmlReadOptions options = XmlReadOptions::Answer();
    // The second argument is the one that Open fills from options.outside. True here treats the
    // answer as a document from outside.
    XmlErrorReporter reporter(L"(answer)", true);
    xml::XmlParseResult parsed =
        xml::ParseXmlText(bytes, xml::XmlParseSettings::Answer(), &reporter);
    if (parsed.status != xml::XmlParseStatus::Ok) {
        // A failure without a message returns false and reports nothing.
        if (!parsed.message.empty())
            ReportError("XmlDocument::ReadText", 3,
                        L"An error occured during parsing.\n Error Message: %s.", parsed.message);
        return false;
    }
    // Errors seen by the reporter fail the call even when a root was built, and the old tree is
    // kept.
    if (reporter.getSawErrors() || !parsed.root)
        return false;
    detail::SubdocTrail trail;
    detail::XmlBuildContext context;
    context.options = options;
    context.trail = &trail;
    std::unique_ptr<XmlElement> root = detail::BuildElement(*parsed.root, context);
    if (context.failed || !root)
        return false;
    m_root = std::move(root);
    return true;
}

bool XmlDocument::ReleaseParser()
{
    // This always returns true, and the tree stays.
    m_reporter.reset();
    m_opened = false;
    return true;
}

bool XmlDocument::CreateRoot(std::wstring_view rootName, std::wstring_view path)
{
    // An empty name keeps any existing root. On a fresh document that means there is no root, and
    // Write returns false.
    if (!rootName.empty())
        m_root = std::make_unique<XmlElement>(rootName);
    if (!path.empty())
        SetPath(path);
    return true;
}

bool XmlDocument::CreateDocument(std::wstring_view rootName)
{
    // An invalid name leaves any existing root untouched.
    if (!xml::IsValidXmlName(rootName))
        return false;
    m_root = std::make_unique<XmlElement>(rootName);
    return true;
}

int XmlDocument::GetDocumentType(std::wstring_view path)
{
    // The path is expanded and cut just as in SetPath, but the document's own path is left alone.
    std::wstring expanded = ExpandedDocumentPath(path);
    if (!IsFile(expanded))
        return 0;
    // Only a look at the root's name: a malformed file is reported and has no type, it never
    // ends the process (the caller decides what a file without a type means).
    XmlErrorReporter reporter(expanded, true);
    xml::XmlParseSettings settings;
    settings.validate = false;
    xml::XmlParseResult parsed =
        xml::ParseXmlFile(ResolveNativePath(expanded), settings, &reporter);
    const char *source = "XmlDocument::GetDocumentType";
    switch (parsed.status) {
    case xml::XmlParseStatus::Ok:
        break;
    case xml::XmlParseStatus::Missing:
        return 0;
    case xml::XmlParseStatus::XmlException:
        ReportError(source, 3, L"An error occured during parsing.\n Error Message: %s.",
                    parsed.message);
        return 0;
    case xml::XmlParseStatus::DomException:
        if (!parsed.message.empty())
            ReportError(source, 3,
                        L"DOM Error during parsing\nDOMException code is: 0x%x\nMessage is: %s.",
                        parsed.code, parsed.message);
        else
            ReportError(source, 3, L"DOM Error during parsing.");
        return 0;
    case xml::XmlParseStatus::OtherException:
        ReportError(source, 3, L"Error during parsing.");
        return 0;
    }
    if (reporter.getSawErrors() || !parsed.root)
        return 0;
    // At most 127 characters of the root name are looked up. An unregistered name gives 0.
    return GetElementTypeId(std::wstring_view(parsed.root->name).substr(0, 127));
}

void XmlDocument::AddSchemaAttributes()
{
    // Skipping a root that already has xmlns means repeated writes do not add the three attributes
    // again.
    if (m_docType.empty() || !m_root || m_root->GetAttribute(tok::xmlns, false))
        return;
    // Each goes to the front, so the written order is xmlns, xmlns:xsi, xsi:schemaLocation.
    // The entity references are resolved by the DTD that the DOCTYPE names.
    m_root->InsertAttribute(std::make_unique<XmlAttribute>(tok::xsiSchemaLocation,
                                                           L"&zelm_namespace; &zelm_schema;", true),
                            0);
    m_root->InsertAttribute(std::make_unique<XmlAttribute>(tok::xmlnsXsi, L"&xsi_namespace;", true),
                            0);
    m_root->InsertAttribute(std::make_unique<XmlAttribute>(tok::xmlns, L"&zelm_namespace;", true),
                            0);
}

bool XmlDocument::WriteToString(std::wstring &text)
{
    if (!m_root)
        return false;
    // Writing to a string also changes the tree, because the schema attributes stay on the root
    // afterward.
    AddSchemaAttributes();
    m_root->WriteToString(text, 0);
    return true;
}

bool XmlDocument::WriteTo(std::wstring_view path, const XmlWriteOptions &options)
{
    SetPath(path);
    return Write(options);
}

bool XmlDocument::Write(const XmlWriteOptions &options)
{
    if (!m_root)
        return false;
    AddSchemaAttributes();
    // The folder equals the path when the path has no extension after its last separator, and it
    // is empty for a bare file name. In both cases no folders are created.
    if (!m_folder.empty() && m_folder != m_path)
        CreateFolders(m_folder);

    XmlOutput file;
    file += ToUtf8(m_declaration);
    file += "\r\n";
    if (!m_docType.empty()) {
        // The template is the program's own text; the root's name is put in place of "%s".
        std::wstring docType = m_docType;
        // Only the first "%s" is replaced.
        size_t mark = docType.find(L"%s");
        if (mark != std::wstring::npos)
            docType.replace(mark, 2, m_root->GetName());
        file += ToUtf8(docType);
        file += "\r\n\r\n";
    }
    // The header comment follows the blank line after the DOCTYPE, or directly follows the
    // declaration when there is no DOCTYPE.
    WriteHeaderComment(file);
    m_root->Write(file, 0, options);

    // Whole or not at all: a failed write leaves the old file as it was.
    return WriteFileAtomically(m_path, file);
}

} // namespace zenolo
