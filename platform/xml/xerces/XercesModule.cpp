// The parser module (XercesModule_p.h): the XML layer's parse on Xerces-C, built as
// "libzenolo_xerces.so" and loaded by the layer when it is first needed. This module alone links
// the library.

#include "platform/xml/XercesModule_p.h"

#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlCommon_p.h"
#include "platform/xml/XmlPlatform.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <type_traits>

namespace fs = std::filesystem;
using namespace xercesc;

namespace zenolo::xml {

static_assert(std::is_same_v<XMLCh, char16_t>, "the text below is handed over as UTF-16 XMLCh");

namespace {

using detail::HasUrlScheme;
using detail::ReadWholeFile;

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

// Every allocation of one parse, counted: the most held at once and all allocated. Past either
// limit an allocation fails, which ends the parse; a little more is granted after that, so the
// parser can unwind. Whatever the parser leaves behind is freed with this object, so a parse
// ended half-way loses nothing.
class ParseMemory : public MemoryManager
{
public:
    ParseMemory(std::size_t heldLimit, std::size_t totalLimit)
        : m_heldLimit(heldLimit)
        , m_totalLimit(totalLimit)
    {}
    ParseMemory(const ParseMemory &) = delete;
    ParseMemory &operator=(const ParseMemory &) = delete;
    ~ParseMemory() override
    {
        while (m_blocks.next != &m_blocks)
            Release(m_blocks.next);
    }

    MemoryManager *getExceptionMemoryManager() override
    {
        return XMLPlatformUtils::fgMemoryManager;
    }

    void *allocate(XMLSize_t size) override
    {
        // Once refused, the parse is unwinding: what it needs for that is granted, within a
        // reserve.
        const std::size_t reserve = m_exhausted ? kUnwindReserve : 0;
        if (size > m_heldLimit + reserve - std::min(m_held, m_heldLimit + reserve) ||
            size > m_totalLimit + reserve - std::min(m_total, m_totalLimit + reserve)) {
            m_exhausted = true;
            throw OutOfMemoryException();
        }
        auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
        if (!block)
            throw OutOfMemoryException();
        block->size = size;
        block->next = m_blocks.next;
        block->prev = &m_blocks;
        m_blocks.next->prev = block;
        m_blocks.next = block;
        m_held += size;
        m_total += size;
        m_peak = std::max(m_peak, m_held);
        return block + 1;
    }

    void deallocate(void *p) override
    {
        if (p)
            Release(static_cast<Block *>(p) - 1);
    }

    bool exhausted() const { return m_exhausted; }
    std::size_t peak() const { return m_peak; }
    std::size_t total() const { return m_total; }

private:
    // A header that keeps the block behind it aligned as malloc aligns.
    struct alignas(std::max_align_t) Block
    {
        Block *next;
        Block *prev;
        std::size_t size;
    };
    static constexpr std::size_t kUnwindReserve = 1u << 20;

    void Release(Block *block)
    {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        m_held -= block->size;
        std::free(block);
    }

    std::size_t m_heldLimit;
    std::size_t m_totalLimit;
    std::size_t m_held = 0;
    std::size_t m_total = 0;
    std::size_t m_peak = 0;
    bool m_exhausted = false;
    Block m_blocks{&m_blocks, &m_blocks, 0};
};

// Resolves the external ids of one parse. Files are read once and held here for the parse; the
// sources handed to the parser live in the parse's memory, so a parse ended half-way (out of
// its memory while it took a source) leaves nothing behind.
class Resolver : public XMLEntityResolver
{
public:
    Resolver(std::string folder, bool allowExternal, ParseMemory &memory, std::size_t fileLimit)
        : m_folder(std::move(folder))
        , m_allowExternal(allowExternal)
        , m_memory(memory)
        , m_fileLimit(fileLimit)
    {}

    InputSource *resolveEntity(XMLResourceIdentifier *id) override
    {
        const XMLCh *systemId = id->getSystemId();
        if (!m_allowExternal || !systemId || !*systemId) {
            // Without validation nothing from outside the document is loaded: an external
            // entity expands to nothing.
            static const XMLByte empty[1] = {0};
            return Source(empty, 0, systemId ? systemId : u"");
        }
        std::string folder = FolderOfBase(id->getBaseURI(), m_folder);
        std::string file = ResolveSystemId(FromUtf16(systemId), folder);
        if (file.empty())
            return nullptr; // default resolution is off: the parser reports it, never fetches
        auto known = m_files.find(file);
        if (known == m_files.end()) {
            // Files are read within what the parse may hold, all of them together; one past
            // that is not read (the parser reports it).
            std::string bytes;
            if (!ReadWholeFile(file, bytes, m_fileLimit - std::min(m_fileLimit, m_read)))
                return nullptr;
            m_read += bytes.size();
            known = m_files.emplace(file, std::move(bytes)).first;
        }
        const std::u16string source = ToUtf16(FromUtf8(file));
        return Source(reinterpret_cast<const XMLByte *>(known->second.data()),
                      known->second.size(), source.c_str());
    }

private:
    InputSource *Source(const XMLByte *bytes, std::size_t size, const XMLCh *id)
    {
        return new (&m_memory) MemBufInputSource(bytes, size, id, false, &m_memory);
    }

    std::string m_folder;
    bool m_allowExternal;
    ParseMemory &m_memory;
    std::size_t m_fileLimit;
    std::size_t m_read = 0;
    std::map<std::string, std::string> m_files;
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

// The parser with the system's limits on what a document may declare and expand. A document
// past its entity-expansion limit ("billion laughs": entities nested ten deep that expand to
// gigabytes), one with an entity or an attribute default longer than entityTextLimit, or one
// that carries a DTD of its own where none may be, is ended as a fatal error at once: the parse stops there, and nothing
// of the document is returned.
class LimitedDOMParser : public XercesDOMParser
{
public:
    LimitedDOMParser(MemoryManager *memory, const XmlParseSettings &settings)
        : XercesDOMParser(nullptr, memory)
        , m_settings(settings)
    {}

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

    void doctypeDecl(const DTDElementDecl &elemDecl, const XMLCh *const publicId,
                     const XMLCh *const systemId, const bool hasIntSubset,
                     const bool hasExtSubset) override
    {
        // Told before the internal subset is read: nothing of it is looked at.
        if (hasIntSubset && !m_settings.internalSubset)
            Refuse(L"A DTD of its own (declarations of entities or attributes) is not accepted "
                   L"in this document");
        XercesDOMParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
    }

    void entityDecl(const DTDEntityDecl &decl, const bool isPEDecl,
                    const bool isIgnored) override
    {
        if (!decl.isExternal() && decl.getValueLen() > m_settings.entityTextLimit)
            Refuse(L"The entity " + FromUtf16(decl.getName()) + L" stands for " +
                   std::to_wstring(decl.getValueLen()) + L" characters; at most " +
                   std::to_wstring(m_settings.entityTextLimit) + L" are allowed");
        // A second declaration of a name is ignored, as its entity is.
        if (!isPEDecl && !isIgnored)
            CountExpansions(decl);
        XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
    }

    void attDef(const DTDElementDecl &elemDecl, const DTDAttDef &def,
                const bool ignoring) override
    {
        // A default is given to every element that lacks the attribute: it holds no more than
        // one value may.
        const XMLCh *value = def.getValue();
        const XMLSize_t length = value ? XMLString::stringLen(value) : 0;
        if (length > m_settings.entityTextLimit)
            Refuse(L"The default of the attribute " + FromUtf16(def.getFullName()) + L" has " +
                   std::to_wstring(length) + L" characters; at most " +
                   std::to_wstring(m_settings.entityTextLimit) + L" are allowed");
        XercesDOMParser::attDef(elemDecl, def, ignoring);
    }

private:
    // The expansions one reference to a general entity costs: itself and, through its text, every
    // entity that text names (one for a name not declared yet). An entity that alone takes more
    // than the whole document may make is refused at its declaration, before anything is
    // expanded: nested entities ("billion laughs") end at their declaration instead of after the
    // limit's count of expansions, each of which builds a reader with buffers of its own. What
    // the declarations cannot tell (names declared later, an entity named many times) the
    // scanner's own count of expansions still bounds.
    void CountExpansions(const DTDEntityDecl &decl)
    {
        const std::uint64_t most = std::uint64_t(m_settings.entityExpansionLimit) + 1;
        std::uint64_t count = 1;
        if (!decl.isExternal() && decl.getValue()) {
            const std::u16string_view text(decl.getValue(), decl.getValueLen());
            for (size_t at = text.find(u'&'); at != text.npos && count < most;
                 at = text.find(u'&', at + 1)) {
                const size_t end = text.find(u';', at + 1);
                if (end == text.npos)
                    break;
                const std::u16string name(text.substr(at + 1, end - at - 1));
                // Character references and the predefined entities expand in place.
                if (name.empty() || name[0] == u'#' || name == u"lt" || name == u"gt" ||
                    name == u"amp" || name == u"apos" || name == u"quot")
                    continue;
                const auto known = m_expansions.find(name);
                count = std::min(most, count + (known == m_expansions.end() ? 1 : known->second));
            }
        }
        if (count >= most)
            Refuse(L"The entity " + FromUtf16(decl.getName()) + L" takes more than " +
                   std::to_wstring(m_settings.entityExpansionLimit) +
                   L" entity expansions; at most that many are allowed in one document");
        m_expansions.emplace(decl.getName(), count);
    }

    [[noreturn]] void Refuse(const std::wstring &message)
    {
        const std::u16string text = ToUtf16(message);
        const Locator *where = getScanner() ? getScanner()->getLocator() : nullptr;
        XercesDOMParser::error(XMLErrs::EntityExpansionLimitExceeded, XMLUni::fgXMLErrDomain,
                               XMLErrorReporter::ErrType_Fatal, text.c_str(),
                               where ? where->getSystemId() : u"",
                               where ? where->getPublicId() : u"",
                               where ? where->getLineNumber() : 0,
                               where ? where->getColumnNumber() : 0);
        throw XMLErrs::EntityExpansionLimitExceeded;
    }

    XmlParseSettings m_settings;
    std::map<std::u16string, std::uint64_t> m_expansions; // of the general entities declared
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

// The most bytes a parse of a document of size bytes may hold (see XmlParseSettings).
std::size_t MemoryLimit(const XmlParseSettings &settings, std::size_t size)
{
    if (settings.memoryLimit)
        return settings.memoryLimit;
    constexpr std::size_t kBase = 64u << 20, kPerByte = 64;
    const std::size_t most = std::numeric_limits<std::size_t>::max() / 8;
    return size > (most - kBase) / kPerByte ? most : kBase + kPerByte * size;
}

// Parses bytes whose system id is id; folder anchors relative external ids.
XmlParseResult ParseBytes(std::string_view bytes, const std::string &id, const std::string &folder,
                          const XmlParseSettings &settings, XmlParseErrorSink *sink)
{
    XmlParseResult result;
    const std::size_t memoryLimit = MemoryLimit(settings, bytes.size());
    // Declared first: it outlives the parser and everything the parser allocated.
    ParseMemory memory(memoryLimit, 4 * memoryLimit);
    Resolver resolver(folder, settings.validate, memory, memoryLimit);
    ErrorAdapter errors(sink);
    SecurityManager security;
    security.setEntityExpansionLimit(settings.entityExpansionLimit);

    try {
        LimitedDOMParser parser(&memory, settings);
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
        } else if (const DOMElement *root = doc ? doc->getDocumentElement() : nullptr) {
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
        result.status = memory.exhausted() ? XmlParseStatus::XmlException
                                           : XmlParseStatus::OtherException;
        if (memory.exhausted())
            result.message = L"Reading the document needs more than " +
                             std::to_wstring(memoryLimit >> 20) + L" MB";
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
    result.memoryPeak = memory.peak();
    result.memoryTotal = memory.total();
    return result;
}

bool Start(std::wstring *error)
{
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException &e) {
        if (error)
            *error = FromUtf16(e.getMessage());
        return false;
    } catch (...) {
        if (error)
            *error = L"unknown error";
        return false;
    }
    return true;
}

void Stop()
{
    XMLPlatformUtils::Terminate();
}

bool IsValidName(std::u16string_view name)
{
    const std::u16string text(name);
    return XMLChar1_0::isValidName(text.c_str());
}

const detail::XercesModule kModule{&Start, &Stop, &IsValidName, &ParseBytes};

} // namespace

} // namespace zenolo::xml

extern "C" __attribute__((visibility("default"))) const zenolo::xml::detail::XercesModule *
ZenoloXerces()
{
    return &zenolo::xml::kModule;
}
