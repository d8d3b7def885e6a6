/*
 * Writes the configuration DTDs for the client, host and server roots, copies the install set's
 * Client.xml and Server.xml templates into place, and on a reinstall merges a person's own client
 * configuration into the new template. The constructor keeps only those entity-set rows whose
 * folder holds an entities.dtd under the server root, and ServerDtdText declares entities for just
 * those rows. CreateServerConfiguration reads the server's old Client.xml into
 * m_previousClientTemplate before replacing it, and InstallOverPersonsConfiguration uses that as
 * the baseline for the merge. That baseline is therefore empty unless CreateServerConfiguration
 * ran first on the same object. Every failure is collected through NoteFailure rather than
 * stopping the other steps, and m_keptSettings holds the message describing what became of a
 * person's settings.
 */
#include "framework/install/InstallManager.h"

#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/install/KeptClientSettings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlErrorReporter.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/SpecialFolders.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlParser.h"

#include <cerrno>
#include <mutex>

namespace zenolo {

namespace {

constexpr wchar_t kDtdName[] = L"configuration.dtd";
constexpr wchar_t kConfigurationName[] = L"Configuration.xml";
constexpr wchar_t kPreviousConfigurationName[] = L"Configuration.previous.xml";
// A client configuration is a few kilobytes; one larger than this is not read as one.
constexpr size_t kLargestConfiguration = 4u << 20;

// Guards g_schemaNamespace, which all instances share; SchemaNamespace hands out a copy taken
// under the lock.
std::mutex g_namespaceLock;
// Becomes the zelm_namespace entity of the server DTD; SetSchemaNamespace changes it for every
// later ServerDtdText call.
std::wstring g_schemaNamespace = L"http://schemas.zenolo.example/zelm/2.18";

// An entity value is a quoted literal in which "%" and "&" start references and '"' ends it;
// "<" is not allowed in the values the parser expands into attributes. A root holding one of
// them cannot be written without changing what the DTD means.
bool FitsEntityLiteral(std::wstring_view text)
{
    // Example: a root of C:\A&B is refused because of the "&"; an empty text fits.
    return text.find_first_of(L"%&\"<") == std::wstring_view::npos;
}

// Callers follow this report by noting the root as a failure and returning before any folder or
// file is written.
void ReportUnfitRoot(const char *source, std::wstring_view root)
{
    ReportError(source, 3,
                L"The folder '%s' cannot be written into a configuration DTD because it holds "
                L"one of the characters %% & \" <. Please install into another folder.",
                std::wstring(root));
}

// DTD text is stored as UTF-8, the encoding DeclarationPiece declares.
std::string Piece(std::wstring_view text)
{
    return ToUtf8(text);
}

std::string DeclarationPiece()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
}

// The client DTD declares its own root entity and then pulls in the server DTD through
// ServerReferencePiece, so the server's entities are also visible in client documents.
std::string ClientEntityPiece(std::wstring_view clientRoot)
{
    return Piece(Format(L"<!-- client -->\r\n<!ENTITY qor_localclient \"%s\" >\r\n\r\n",
                        std::wstring(clientRoot)));
}

std::string HostEntityPiece(std::wstring_view hostRoot)
{
    return Piece(Format(L"<!-- host -->\r\n<!ENTITY qor_localhost \"%s\" >\r\n\r\n",
                        std::wstring(hostRoot)));
}

// "%%" in the format yields a literal "%": a parameter entity is declared and referenced at once,
// so the server's configuration.dtd is included at that point. A server root of D:/Srv gives
// SYSTEM "D:/Srv/configuration.dtd".
std::string ServerReferencePiece(std::wstring_view serverRoot)
{
    return Piece(Format(L"<!-- server -->\r\n<!ENTITY %% server_configuration_dtd SYSTEM "
                        L"\"%s/configuration.dtd\">\r\n%%server_configuration_dtd;\r\n",
                        std::wstring(serverRoot)));
}

std::string ServerEntityPiece(std::wstring_view serverRoot)
{
    return Piece(Format(L"<!-- server -->\r\n<!ENTITY qor_localserver \"%s\" >\r\n\r\n",
                        std::wstring(serverRoot)));
}

// For a row with folder "media" and entity "ent", this declares ent as "root/media" and the
// parameter entity ent_dtd for root/media/entities.dtd; the parameter entity is declared here but
// not referenced.
std::string ServerFolderPiece(const EntitySetRow &row, std::wstring_view serverRoot)
{
    const std::wstring root(serverRoot);
    return Piece(Format(L"<!-- %s -->\r\n\r\n<!ENTITY %s \"%s/%s\">\r\n<!ENTITY %% %s_dtd SYSTEM "
                        L"\"%s/%s/entities.dtd\">\r\n\r\n",
                        row.folder, row.entity, root, row.folder, row.entity, root, row.folder));
}

// Builds the whole head as wide text and converts it once; the five schema locations all sit under
// root/ZELMSchema.
std::string ServerHeadPiece(std::wstring_view serverRoot, std::wstring_view schemaNamespace)
{
    const std::wstring root(serverRoot);
    std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    auto entity = [&text](const wchar_t *name, const std::wstring &value) {
        text += Format(L"<!ENTITY %s \"%s\" >\r\n", name, value);
    };
    entity(L"xsi_namespace", L"http://www.w3.org/2001/XMLSchema-instance");
    entity(L"zelm_namespace", std::wstring(schemaNamespace));
    entity(L"zelm_schema", Format(L"%s/ZELMSchema/zelm.xsd", root));
    entity(L"data_schema", Format(L"%s/ZELMSchema/data.xsd", root));
    entity(L"resource_schema", Format(L"%s/ZELMSchema/resource.xsd", root));
    entity(L"requirements_schema", Format(L"%s/ZELMSchema/requirements.xsd", root));
    entity(L"product_schema", Format(L"%s/ZELMSchema/product.xsd", root));
    text += L"\r\n";
    return Piece(text);
}

// Only these errno values count as a lack of permission; a read-only file system is included.
bool IsAccessError(int code)
{
    return code == EACCES || code == EPERM || code == EROFS;
}

// True when the file parses as XML (reported like any document from outside when it does not).
bool ParsesAsXml(const std::wstring &path)
{
    XmlErrorReporter reporter(path, true);
    xml::XmlParseSettings settings;
    // Only well-formedness is checked; the document is not validated against a DTD.
    settings.validate = false;
    const xml::XmlParseResult parsed =
        xml::ParseXmlFile(ResolveNativePath(path), settings, &reporter);
    // Only the exception statuses are reported; any other status that is not Ok fails silently.
    if (parsed.status == xml::XmlParseStatus::XmlException ||
        parsed.status == xml::XmlParseStatus::DomException ||
        parsed.status == xml::XmlParseStatus::OtherException)
        ReportError("InstallManager::CreateClientConfiguration", 3,
                    L"The configuration template %s cannot be read: %s", path, parsed.message);
    // Success needs an Ok status, a root element and no errors seen by the reporter.
    return parsed.status == xml::XmlParseStatus::Ok && parsed.root && !reporter.getSawErrors();
}

// True when an existing file could not be replaced because we may not write there: creating the
// temporary file beside it fails for lack of access.
// A folder where the file must go can never be replaced by the file, whoever runs us.
bool CannotReplace(std::wstring_view path)
{
    // A file that does not exist yet can simply be created, so nothing blocks it.
    if (!FileExists(path))
        return false;
    if (IsFolder(path))
        return true;
    // The probe creates the temporary file beside the target, and Abort discards it so the target
    // stays untouched.
    AtomicFile probe;
    if (probe.Open(path)) {
        probe.Abort();
        return false;
    }
    // Any other failure returns false so that the real write goes ahead and reports its own error.
    return IsAccessError(LastErrorCode());
}

} // namespace

// With a null table, m_rows stays empty. A row with an empty folder ends the table like a
// sentinel, and rows whose entities.dtd is missing are skipped.
InstallManager::InstallManager(const std::vector<EntitySetRow> *table, int mode, int options)
    : m_mode(mode)
    , m_options(options)
{
    if (!table)
        return;
    const std::wstring serverRoot = GetServerRoot();
    for (const EntitySetRow &row : *table) {
        if (row.folder.empty())
            break;
        if (FileExists(Format(L"%s\\%s\\entities.dtd", serverRoot, row.folder)))
            m_rows.push_back(row);
    }
}

InstallManager::~InstallManager() = default;

std::wstring InstallManager::SchemaNamespace()
{
    std::scoped_lock guard(g_namespaceLock);
    return g_schemaNamespace;
}

void InstallManager::SetSchemaNamespace(std::wstring_view uri)
{
    std::scoped_lock guard(g_namespaceLock);
    g_schemaNamespace = uri;
}

// Failures pile up, one per line; m_failed is never reset here.
void InstallManager::NoteFailure(std::wstring_view what)
{
    m_failed = true;
    m_failures += what;
    m_failures += L"\n";
}

// Returns an empty string when either root would break the entity literal.
std::string InstallManager::ClientDtdText(std::wstring_view clientRoot) const
{
    const std::wstring serverRoot = GetServerRoot();
    if (!FitsEntityLiteral(clientRoot) || !FitsEntityLiteral(serverRoot))
        return {};
    return DeclarationPiece() + ClientEntityPiece(clientRoot) + ServerReferencePiece(serverRoot);
}

std::string InstallManager::HostDtdText(std::wstring_view hostRoot) const
{
    const std::wstring serverRoot = GetServerRoot();
    if (!FitsEntityLiteral(hostRoot) || !FitsEntityLiteral(serverRoot))
        return {};
    return DeclarationPiece() + HostEntityPiece(hostRoot) + ServerReferencePiece(serverRoot);
}

std::string InstallManager::ServerDtdText() const
{
    const std::wstring serverRoot = GetServerRoot();
    const std::wstring hostRoot = GetHostRoot();
    if (!FitsEntityLiteral(serverRoot) || !FitsEntityLiteral(hostRoot))
        return {};
    std::string text = ServerHeadPiece(serverRoot, SchemaNamespace());
    // The host entity is added only when the server and host roots are the same folder, compared
    // without regard to case.
    if (EqualsNoCase(serverRoot, hostRoot))
        text += HostEntityPiece(hostRoot);
    text += ServerEntityPiece(serverRoot);
    for (const EntitySetRow &row : m_rows) {
        // An unfit row is left out, and the rest of the DTD is still written.
        if (!FitsEntityLiteral(row.folder) || !FitsEntityLiteral(row.entity))
            continue;
        text += ServerFolderPiece(row, serverRoot);
    }
    return text;
}

// The Create methods ignore this result, so a failed write shows only through m_failures and any
// report.
bool InstallManager::WriteDtd(const char *source, std::wstring_view path, const std::string &text)
{
    if (CannotReplace(path)) {
        ReportError(source, 10,
                    L"Unable to overwrite file:\n%s\nPlease remove this file and re-run the "
                    L"installation.",
                    std::wstring(path));
        NoteFailure(path);
        return false;
    }
    std::wstring error;
    if (!WriteFileAtomically(path, text, &error)) {
        NoteFailure(Format(L"%s: %s", std::wstring(path), error));
        return false;
    }
    return true;
}

bool InstallManager::CopyConfiguration(const char *source, std::wstring_view from,
                                       std::wstring_view to)
{
    if (CannotReplace(to)) {
        ReportError(source, 10,
                    L"Unable to overwrite file:\n%s\nPlease remove this file and rerun the "
                    L"installation.",
                    std::wstring(to));
        NoteFailure(to);
        return false;
    }
    // A missing source fails without a report; the copy goes through a temporary file.
    if (!IsFile(from) || !CopyFile(from, to, false)) {
        NoteFailure(Format(L"%s -> %s: %s", std::wstring(from), std::wstring(to),
                           IsFile(from) ? LastErrorText() : std::wstring(L"missing")));
        return false;
    }
    return true;
}

void InstallManager::CreateClientConfiguration()
{
    const char *source = "InstallManager::CreateClientConfiguration";
    std::wstring clientRoot = GetClientRoot();
    // An empty client root defaults to the user's application-data folder plus \Zenolo and is
    // saved as a setting, so later runs find the same root.
    if (clientRoot.empty()) {
        clientRoot = GetSpecialFolder(SpecialFolder::UserAppData) + L"\\Zenolo";
        SetSetting(Setting::ClientRoot, clientRoot);
    }
    const std::wstring serverRoot = GetServerRoot();
    for (const std::wstring &root : {clientRoot, serverRoot})
        if (!FitsEntityLiteral(root)) {
            ReportUnfitRoot(source, root);
            NoteFailure(root);
            return;
        }
    CreateFolders(clientRoot);
    WriteDtd(source, CombinePath(clientRoot, kDtdName), ClientDtdText(clientRoot));

    std::wstring from;
    // The repair mode draws its template from the server root, while the install mode draws it
    // from the install set folder.
    if (m_mode == CopyClientFromServerRoot) {
        // A repair at start-up: the person's own configuration is kept whenever it is there
        // (only the DTD was missing), and a template is copied only when it parses, so a broken
        // one never leaves a per-user copy that would stop every later start.
        if (FileExists(CombinePath(clientRoot, kConfigurationName)))
            return;
        from = CombinePath(serverRoot, L"Client.xml");
        if (!IsFile(from))
            return; // nothing to repair from: the DTD alone is written
        if (!ParsesAsXml(from)) {
            NoteFailure(Format(L"%s: not a readable configuration", from));
            return;
        }
    } else {
        // The set folder is named after the branding and locale, as in
        // <install>\Install.<branding>_<locale>\Client.xml.
        from = Format(L"%s\\Install.%s_%s\\Client.xml", GetInstallFolder(), GetBranding(),
                      GetLocale());
        // A later run over a used installation: the person's settings are kept.
        const std::wstring to = CombinePath(clientRoot, kConfigurationName);
        if (IsFile(to)) {
            InstallOverPersonsConfiguration(source, from, to);
            return;
        }
    }
    // Reached for a repair whose template parses, or for an install where the person has no
    // configuration yet.
    CopyConfiguration(source, from, CombinePath(clientRoot, kConfigurationName));
}

void InstallManager::CreateHostConfiguration()
{
    const char *source = "InstallManager::CreateHostConfiguration";
    const std::wstring installFolder = GetInstallFolder();
    std::wstring folder = GetHostRoot();
    // The host DTD goes into the parent of the install folder, e.g. C:\Apps\Zenolo\bin gives
    // C:\Apps\Zenolo; an install folder without a separator leaves the folder empty, which fails
    // below.
    if (!installFolder.empty()) {
        const size_t cut = installFolder.find_last_of(L"\\/");
        folder = cut == std::wstring::npos ? std::wstring() : installFolder.substr(0, cut);
    }
    const std::wstring hostRoot = GetHostRoot();
    // The roots are checked before the folder, so an unfit root is reported even when there is no
    // folder.
    for (const std::wstring &root : {hostRoot, GetServerRoot()})
        if (!FitsEntityLiteral(root)) {
            ReportUnfitRoot(source, root);
            NoteFailure(root);
            return;
        }
    if (folder.empty()) {
        NoteFailure(L"host configuration: no folder");
        return;
    }
    CreateFolders(folder);
    WriteDtd(source, CombinePath(folder, kDtdName), HostDtdText(hostRoot));
}

void InstallManager::CreateServerConfiguration()
{
    const char *source = "InstallManager::CreateServerConfiguration";
    const std::wstring serverRoot = GetServerRoot();
    for (const std::wstring &root : {serverRoot, GetHostRoot()})
        if (!FitsEntityLiteral(root)) {
            ReportUnfitRoot(source, root);
            NoteFailure(root);
            return;
        }
    if (serverRoot.empty()) {
        NoteFailure(L"server configuration: no server root");
        return;
    }
    CreateFolders(serverRoot);
    // The session logs of unattended runs are written here.
    CreateFolders(CombinePath(serverRoot, L"QORReportServer"));
    WriteDtd(source, CombinePath(serverRoot, kDtdName), ServerDtdText());

    const std::wstring set =
        Format(L"%s\\Install.%s_%s", GetInstallFolder(), GetBranding(), GetLocale());
    CopyConfiguration(source, CombinePath(set, L"Server.xml"),
                      CombinePath(serverRoot, kConfigurationName));
    // The template the people's configurations were made from, before it is replaced: what
    // they still share with it was never their choice.
    m_previousClientTemplate.clear();
    // Cleared first so that nothing from an earlier call remains, and read before the copy below
    // replaces the file.
    ReadFileHead(CombinePath(serverRoot, L"Client.xml"), m_previousClientTemplate,
                 kLargestConfiguration);
    CopyConfiguration(source, CombinePath(set, L"Client.xml"),
                      CombinePath(serverRoot, L"Client.xml"));
}

std::wstring InstallManager::PreviousClientConfigurationPath()
{
    return CombinePath(GetClientRoot(), kPreviousConfigurationName);
}

void InstallManager::InstallOverPersonsConfiguration(const char *source, const std::wstring &from,
                                                     const std::wstring &to)
{
    // What cannot be replaced or has no template fails as any copy does.
    if (CannotReplace(to) || !IsFile(from)) {
        CopyConfiguration(source, from, to);
        return;
    }
    std::string person, newTemplate;
    // Reading one byte past the limit lets ParseQuietly, given the limit, tell an oversized file
    // apart from one exactly at the limit; the heads are then compared byte for byte.
    ReadFileHead(to, person, kLargestConfiguration + 1);
    ReadFileHead(from, newTemplate, kLargestConfiguration + 1);
    // Byte-identical files mean the person changed nothing, so a plain copy loses nothing.
    if (person == newTemplate) {
        // Nothing of the person's: the template as it comes.
        CopyConfiguration(source, from, to);
        return;
    }
    const std::wstring previous = PreviousClientConfigurationPath();
    // The person's file as it was stays beside the new one whatever comes of it; without that
    // copy it is not replaced.
    if (!CopyFile(to, previous, false)) {
        NoteFailure(Format(L"%s -> %s: %s", to, previous, LastErrorText()));
        return;
    }
    std::wstring why;
    const ParsedDocument personTree = ParseQuietly(person, kLargestConfiguration, why);
    const ParsedDocument templateTree = ParseQuietly(newTemplate, kLargestConfiguration, why);
    if (!personTree || !templateTree) {
        if (!CopyConfiguration(source, from, to))
            return;
        m_keptSettings = Format(L"The settings in %s could not be read (%s); they are kept as %s, "
                                L"and the configuration starts anew from the installation's "
                                L"template.",
                                to, why, previous);
        return;
    }
    std::wstring ignored;
    const ParsedDocument previousTree =
        ParseQuietly(m_previousClientTemplate, kLargestConfiguration, ignored);

    // The merge starts from a copy of the new template, and CarryClientSettings writes the
    // person's values into it.
    std::unique_ptr<XmlElement> merged = ElementFromNode(*templateTree);
    const KeptClientSettings kept = CarryClientSettings(*personTree, *merged, previousTree.get());
    // When nothing was carried over, the template is installed unchanged, though the person's file
    // is still kept as the previous copy.
    if (kept.carried.empty()) {
        if (!CopyConfiguration(source, from, to))
            return;
        m_keptSettings = Format(L"The configuration in %s held no settings of its own; it was "
                                L"replaced by the installation's template and is kept as %s.",
                                to, previous);
        return;
    }
    XmlDocument document;
    // The DTD is named by a relative path, which resolves to the configuration.dtd that
    // CreateClientConfiguration wrote into the same client folder.
    document.SetDocType(L"<!DOCTYPE %s SYSTEM \"configuration.dtd\">");
    document.SetRoot(std::move(merged));
    // Written as it is: the person's paths stay the text they wrote.
    XmlWriteOptions options;
    options.contractPath = false;
    if (!document.WriteTo(to, options)) {
        NoteFailure(Format(L"%s: %s", to, LastErrorText()));
        return;
    }
    std::wstring names;
    // The carried settings are joined with "; ", e.g. "a; b" for two of them.
    for (const std::wstring &line : kept.carried)
        names += (names.empty() ? L"" : L"; ") + line;
    m_keptSettings = Format(L"Your settings in %s were kept: %s carried into the new "
                            L"configuration (%s). The file as it was is kept as %s.",
                            to, std::to_wstring(kept.carried.size()), names, previous);
}

// The client needs both the DTD and the configuration, the host only the DTD, and the server both;
// an empty root always counts as missing.
bool InstallManager::ClientConfigurationExists()
{
    const std::wstring root = GetClientRoot();
    return !root.empty() && IsFile(CombinePath(root, kDtdName)) &&
           IsFile(CombinePath(root, kConfigurationName));
}

bool InstallManager::HostConfigurationExists()
{
    const std::wstring root = GetHostRoot();
    return !root.empty() && IsFile(CombinePath(root, kDtdName));
}

bool InstallManager::ServerConfigurationExists()
{
    const std::wstring root = GetServerRoot();
    return !root.empty() && IsFile(CombinePath(root, kDtdName)) &&
           IsFile(CombinePath(root, kConfigurationName));
}

} // namespace zenolo
