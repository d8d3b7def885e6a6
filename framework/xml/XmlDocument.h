#pragma once
// One XML file and its element tree: read through the parser (Open, Read, ReleaseParser) or
// built and written (CreateRoot, build the tree, Write) in the one layout every XML file of the
// system has: declaration, DOCTYPE and an empty line, the comment block, then every element and
// attribute on a line of its own.

#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlErrorReporter.h"
#include "framework/xml/XmlFlags.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument
{
public:
    XmlDocument();
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;
    virtual ~XmlDocument();

    // A root of that name, checked as an XML name; false when it is not one.
    virtual bool CreateDocument(std::wstring_view rootName);
    // Parses the document named by Open and builds the tree. False after a failed Open, on
    // parse errors (no tree) and on exceptions.
    virtual bool Read();
    // The tree as wide text (schema attributes added; no declaration, DOCTYPE or comment).
    virtual bool WriteToString(std::wstring &text);
    // Sets the document path (expanded) and folder, then Write.
    virtual bool WriteTo(std::wstring_view path, const XmlWriteOptions &options = {});
    // Writes the file through a temporary file in the same folder, renamed over the old one
    // only when every write and the close succeeded.
    virtual bool Write(const XmlWriteOptions &options = {});

    // Prepares reading: path expanded, folder taken; false when the file does not exist. The
    // options hold for the Read that follows (validation, sub-documents, path expansion, and
    // whether a broken document is from outside and may only fail, never end the program).
    bool Open(std::wstring_view path, const XmlReadOptions &options = {});
    // Parses a document held in memory (a service's answer, never written to a file) and builds
    // the tree as XmlReadOptions::Answer() reads: never validated, no external DTD or entity, no
    // DTD of its own, no `subdoc` followed, within an answer's memory. False on parse errors
    // (reported at severity 3, as for any document from outside) or without a root.
    bool ReadText(std::string_view bytes);
    // Forgets the parser state; the tree stays.
    bool ReleaseParser();
    bool CreateRoot(std::wstring_view rootName = {}, std::wstring_view path = {});
    // The element-type id of a file's root, parsed without validation; 0 when missing or broken.
    static int GetDocumentType(std::wstring_view path);
    // Puts `xmlns`, `xmlns:xsi` and `xsi:schemaLocation` in front of the root's attributes when
    // the DOCTYPE template is not empty and the root has no `xmlns`.
    void AddSchemaAttributes();

    XmlElement *GetRoot() const { return m_root.get(); }
    void SetRoot(std::unique_ptr<XmlElement> root);
    std::unique_ptr<XmlElement> DetachRoot();

    const std::wstring &GetPath() const { return m_path; }
    const std::wstring &GetFolder() const { return m_folder; }
    void SetPath(std::wstring_view path);

    const std::wstring &GetDeclaration() const { return m_declaration; }
    void SetDeclaration(std::wstring_view text) { m_declaration = text; }
    // "%s" takes the root's name; empty: no DOCTYPE line and no schema attributes.
    const std::wstring &GetDocType() const { return m_docType; }
    void SetDocType(std::wstring_view text) { m_docType = text; }

    static const wchar_t *const kDefaultDeclaration;
    static const wchar_t *const kDefaultDocType;

private:
    std::wstring m_declaration;
    std::wstring m_docType;
    std::wstring m_path;
    std::wstring m_folder;
    std::unique_ptr<XmlElement> m_root;
    // Reading state between Open and ReleaseParser.
    bool m_opened = false;
    XmlReadOptions m_readOptions;
    std::unique_ptr<XmlErrorReporter> m_reporter;
};

// The folder part of a path: the text before the last separator when the last "." comes after
// it, else the whole path.
std::wstring SplitDocumentFolder(std::wstring_view path);

} // namespace zenolo
