#include "platform/xml/XmlParser.h"

#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlPlatform.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace xercesc;

namespace zenolo::xml {

namespace {

bool ReadWholeFile(const std::string &path, std::string &bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A URL scheme of two or more letters before ":" (one letter is a drive).
bool HasUrlScheme(std::string_view s)
{
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

std::string FolderOfBase(const XMLCh *base, const std::string &fallback)
{
    if (!base || !*base)
        return fallback;
    std::string s = ToUtf8(FromUtf16(base));
    if (s.rfind("file://", 0) == 0)
        s.erase(0, 7);
    if (HasUrlScheme(s))
        return fallback;
    return fs::path(s).parent_path().string();
}

InputSource *SourceFromFile(const std::string &path)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    auto *buffer = new XMLByte[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), buffer);
    std::u16string id = ToUtf16(FromUtf8(path));
    return new MemBufInputSource(buffer, bytes.size(), id.c_str(), true);
}

class Resolver : public XMLEntityResolver
{
public:
    Resolver(std::string folder, bool allowExternal)
        : m_folder(std::move(folder))
        , m_allowExternal(allowExternal)
    {}

    InputSource *resolveEntity(XMLResourceIdentifier *id) override
    {
        const XMLCh *systemId = id->getSystemId();
        if (!m_allowExternal || !systemId || !*systemId) {
            // Without validation nothing from outside the document is loaded: an external
            // entity expands to nothing.
            static const XMLByte empty[1] = {0};
            return new MemBufInputSource(empty, 0, systemId ? systemId : u"", false);
        }
        std::string folder = FolderOfBase(id->getBaseURI(), m_folder);
        std::string file = ResolveSystemId(FromUtf16(systemId), folder);
        if (file.empty())
            return nullptr; // default resolution is off: the parser reports it, never fetches
        return SourceFromFile(file);
    }

private:
    std::string m_folder;
    bool m_allowExternal;
};

// The file an error is in: the system id of the entity being read (the DTD for an error in a
// DTD), which our sources set to the native path.
std::string FileOf(const SAXParseException &e)
{
    const XMLCh *id = e.getSystemId();
    if (!id || !*id)
        return {};
    std::string file = ToUtf8(FromUtf16(id));
    if (file.rfind("file://", 0) == 0)
        file.erase(0, 7);
    return file;
}

class ErrorAdapter : public ErrorHandler
{
public:
    explicit ErrorAdapter(XmlParseErrorSink *sink)
        : m_sink(sink)
    {}
    void warning(const SAXParseException &e) override
    {
        if (m_sink)
            m_sink->warning(FromUtf16(e.getMessage()), static_cast<long>(e.getLineNumber()),
                         FileOf(e));
    }
    void error(const SAXParseException &e) override
    {
        if (m_sink)
            m_sink->error(FromUtf16(e.getMessage()), static_cast<long>(e.getLineNumber()),
                         FileOf(e));
    }
    void fatalError(const SAXParseException &e) override
    {
        // Remembered whether anyone listens: what the parser built before a fatal error is no
        // document, and is never handed on as one.
        if (!m_fatal) {
            m_fatal = true;
            m_fatalMessage = FromUtf16(e.getMessage());
        }
        if (m_sink)
            m_sink->fatalError(FromUtf16(e.getMessage()), static_cast<long>(e.getLineNumber()),
                         FileOf(e));
    }
    void resetErrors() override
    {
        m_fatal = false;
        m_fatalMessage.clear();
        if (m_sink)
            m_sink->resetErrors();
    }

    bool sawFatal() const { return m_fatal; }
    const std::wstring &fatalMessage() const { return m_fatalMessage; }

private:
    XmlParseErrorSink *m_sink;
    bool m_fatal = false;
    std::wstring m_fatalMessage;
};

// A document past its entity-expansion limit ("billion laughs": entities nested ten deep that
// expand to gigabytes) is ended as a fatal error at once, whatever class the library's version
// gives that error: the parse stops there, and nothing of the document is returned.
class LimitedDOMParser : public XercesDOMParser
{
public:
    void error(const unsigned int code, const XMLCh *const domain,
               const XMLErrorReporter::ErrTypes type, const XMLCh *const text,
               const XMLCh *const systemId, const XMLCh *const publicId,
               const XMLFileLoc line, const XMLFileLoc column) override
    {
        const bool expansionLimit = code == XMLErrs::EntityExpansionLimitExceeded && domain &&
                                    XMLString::equals(domain, XMLUni::fgXMLErrDomain);
        if (!expansionLimit) {
            XercesDOMParser::error(code, domain, type, text, systemId, publicId, line, column);
            return;
        }
        XercesDOMParser::error(code, domain, XMLErrorReporter::ErrType_Fatal, text, systemId,
                               publicId, line, column);
        // The scanner's own way of ending a document at a fatal error.
        throw XMLErrs::EntityExpansionLimitExceeded;
    }
};

// Deeper documents are refused rather than cut: the tree builders above recurse per level.
constexpr int kMaxDepth = 1024;

void Convert(const DOMNode *node, XmlNode &out, int depth, bool &tooDeep)
{
    out.kind = static_cast<XmlNodeKind>(node->getNodeType());
    out.name = FromUtf16(node->getNodeName());
    if (out.kind != XmlNodeKind::Element) {
        out.value = FromUtf16(node->getNodeValue());
    } else if (const DOMNamedNodeMap *map = node->getAttributes()) {
        XMLSize_t n = map->getLength();
        out.attributes.reserve(n);
        for (XMLSize_t i = 0; i < n; ++i) {
            const DOMNode *a = map->item(i);
            out.attributes.emplace_back(FromUtf16(a->getNodeName()), FromUtf16(a->getNodeValue()));
        }
    }
    if (depth >= kMaxDepth) {
        tooDeep = tooDeep || node->getFirstChild() != nullptr;
        return;
    }
    for (const DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling()) {
        out.children.emplace_back();
        Convert(c, out.children.back(), depth + 1, tooDeep);
    }
}

void EnsureStarted()
{
    EnsureXercesStarted();
}

} // namespace

std::string ResolveSystemId(std::wstring_view systemId, const std::string &folder)
{
    std::string s = ToUtf8(systemId);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    if (s.rfind("file://", 0) == 0)
        s.erase(0, 7);
    if (s.empty() || HasUrlScheme(s) || (s.size() >= 2 && s[1] == ':'))
        return {};
    fs::path p = s.front() == '/' ? fs::path(s) : fs::path(folder) / s;
    if (!p.is_absolute())
        p = fs::absolute(p);
    p = p.lexically_normal();
    // Components are matched without regard to case where the exact name is missing.
    std::string found = ResolveNativePath(FromNativePath(p.string()));
    std::error_code ec;
    if (found.empty() || !fs::is_regular_file(found, ec))
        return {};
    return found;
}

bool IsValidXmlName(std::wstring_view name)
{
    if (name.empty())
        return false;
    EnsureStarted();
    std::u16string s = ToUtf16(name);
    return XMLChar1_0::isValidName(s.c_str());
}

namespace {

// Parses bytes whose system id is id; folder anchors relative external ids.
XmlParseResult ParseBytes(std::string_view bytes, const std::string &id, const std::string &folder,
                          const XmlParseSettings &settings, XmlParseErrorSink *sink)
{
    XmlParseResult result;
    EnsureStarted();
    Resolver resolver(folder, settings.validate);
    ErrorAdapter errors(sink);
    SecurityManager security;
    security.setEntityExpansionLimit(settings.entityExpansionLimit);

    try {
        LimitedDOMParser parser;
        if (settings.validate) {
            parser.setDoSchema(true);
            parser.setDoNamespaces(true);
            parser.setValidationScheme(XercesDOMParser::Val_Auto);
        } else {
            parser.setDoSchema(false);
            parser.setDoNamespaces(false);
            parser.setValidationScheme(XercesDOMParser::Val_Never);
            parser.setLoadExternalDTD(false);
            parser.setLoadSchema(false);
        }
        parser.setDisableDefaultEntityResolution(true);
        parser.setXMLEntityResolver(&resolver);
        parser.setSecurityManager(&security);
        parser.setErrorHandler(&errors);
        parser.setCreateEntityReferenceNodes(true);

        std::u16string systemId = ToUtf16(FromUtf8(id));
        MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(),
                                 systemId.c_str(), false);
        parser.parse(source);

        result.status = XmlParseStatus::Ok;
        DOMDocument *doc = parser.getDocument();
        if (errors.sawFatal()) {
            // The sink was told; the caller gets no document.
            result.message = errors.fatalMessage();
            return result;
        }
        if (const DOMElement *root = doc ? doc->getDocumentElement() : nullptr) {
            result.root = std::make_unique<XmlNode>();
            bool tooDeep = false;
            Convert(root, *result.root, 0, tooDeep);
            if (tooDeep) {
                result.root.reset();
                result.status = XmlParseStatus::XmlException;
                result.message = L"The document nests elements deeper than " +
                                 std::to_wstring(kMaxDepth) + L" levels";
            }
        }
    } catch (const OutOfMemoryException &) {
        result.status = XmlParseStatus::OtherException;
    } catch (const XMLException &e) {
        result.status = XmlParseStatus::XmlException;
        result.message = FromUtf16(e.getMessage());
    } catch (const SAXException &e) {
        result.status = XmlParseStatus::XmlException;
        result.message = FromUtf16(e.getMessage());
    } catch (const DOMException &e) {
        result.status = XmlParseStatus::DomException;
        result.code = e.code;
        result.message = FromUtf16(e.getMessage());
    } catch (...) {
        result.status = XmlParseStatus::OtherException;
    }
    return result;
}

} // namespace

XmlParseResult ParseXmlFile(const std::string &path, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return {};
    std::string absolute = fs::absolute(path).lexically_normal().string();
    return ParseBytes(bytes, absolute, fs::path(absolute).parent_path().string(), settings, sink);
}

XmlParseResult ParseXmlText(std::string_view bytes, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink)
{
    // Text has no folder of its own: nothing outside it is ever loaded.
    XmlParseSettings inside = settings;
    inside.validate = false;
    return ParseBytes(bytes, "memory", "/", inside, sink);
}

} // namespace zenolo::xml
