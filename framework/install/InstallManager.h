#pragma once
// Installation of the configuration: the entity DTDs ("configuration.dtd") of the host, server and
// client roots, the configuration documents copied from the installation set, and the media
// catalogues of the server folders (AUD-en_US.xml and .txt, BLD-, BLDR- and BLDA-en_US.xml).
//
// One InstallManager is made for one job and deleted right after: the installer runs the host,
// server, client, audio and build operations in that order; the start-up repair only the client
// operation; a style installation only the build operation.
//
// Every file is written through a temporary file and renamed into place, so a failure leaves the
// old file. Texts are UTF-8.

#include "platform/ui/Message.h"

#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class XmlElement;

// One row of an entity-set table: the server folder below the server root and the entity that
// names it in the DTDs. A table ends at its first row with an empty folder.
struct EntitySetRow
{
    std::wstring group;  // "Base", "QOR": the title of the folder's catalogues
    std::wstring folder; // "BaseMediaServer"
    std::wstring entity; // "base_media_server"
    int spare = 0;
};

class InstallManager
{
public:
    enum Mode {
        CopyClientFromServerRoot = 1, // Client.xml of the server root
        CopyClientFromInstallSet = 2, // Install.<branding>_<locale>\Client.xml
    };
    enum Options {
        BrandedAssembly = 1,  // look for "BuildAssembly-<branding>_<locale>.xml"
        DropPresentation = 2, // presentation items are dropped from the assemblies
        DropFulfillment = 4,  // fulfillment items are dropped from the assemblies
    };

    // Keeps a copy of the rows of table (may be null) whose "<server root>\<folder>\entities.dtd"
    // exists, in their order; the caller's table is never changed.
    InstallManager(const std::vector<EntitySetRow> *table, int mode, int options);
    virtual ~InstallManager();
    InstallManager(const InstallManager &) = delete;
    InstallManager &operator=(const InstallManager &) = delete;

    virtual void CreateClientConfiguration();
    virtual void CreateHostConfiguration();
    virtual void CreateServerConfiguration();
    virtual void CreateAudioConfiguration();
    virtual void CreateBuildConfiguration();

    // Whether the configurations exist; Tovaline repairs a missing client configuration with
    // them. The DTD is looked for under the one name it is written with, "configuration.dtd".
    static bool ClientConfigurationExists();
    static bool HostConfigurationExists();
    static bool ServerConfigurationExists();

    // Receives WM_INSTALL_TICK (sent) while the catalogues are built.
    void SetProgressWindow(WindowHandle window) { m_progressWindow = window; }
    const std::vector<EntitySetRow> &rows() const { return m_rows; }
    // True once a file could not be written or copied (those failures are not reported).
    bool failed() const { return m_failed; }
    // What failed, one line per file.
    const std::wstring &failures() const { return m_failures; }
    // What a run over a used installation did with the person's client configuration (their
    // settings carried into the new template, the file as it was kept beside it); empty when
    // there was none of theirs.
    const std::wstring &keptSettings() const { return m_keptSettings; }
    // "Configuration.previous.xml" of the client root: the person's file as it was before the
    // last run that replaced it.
    static std::wstring PreviousClientConfigurationPath();

    // The catalogues (also used for a single folder after a style download).
    int WriteAudioConfiguration(std::wstring_view title, std::wstring_view folder,
                                XmlElement *list = nullptr);
    void WriteBuildConfiguration(std::wstring_view group, std::wstring_view folder);
    int CollectBuildResources(XmlElement *list, std::wstring_view path, bool base);
    int CollectBuildRequirements(XmlElement *list, std::wstring_view path);
    int CollectBuildAssembly(XmlElement *list, std::wstring_view path);
    static void FlattenResourceList(XmlElement *target, XmlElement *source);
    static void RemoveFulfillmentItems(XmlElement *element);
    static void RemovePresentationItems(XmlElement *element);

    // The namespace URI of the system's schemas, written as the zelm_namespace entity.
    static std::wstring SchemaNamespace();
    static void SetSchemaNamespace(std::wstring_view uri);

    // The DTD texts (UTF-8), as written; empty when a root cannot stand in an entity literal.
    std::string ClientDtdText(std::wstring_view clientRoot) const;
    std::string HostDtdText(std::wstring_view hostRoot) const;
    std::string ServerDtdText() const;

private:
    void NoteFailure(std::wstring_view what);
    bool WriteDtd(const char *source, std::wstring_view path, const std::string &text);
    bool CopyConfiguration(const char *source, std::wstring_view from, std::wstring_view to);
    // The installation set's client template over a configuration the person has used.
    void InstallOverPersonsConfiguration(const char *source, const std::wstring &from,
                                         const std::wstring &to);
    void Tick();

    std::vector<EntitySetRow> m_rows;
    WindowHandle m_progressWindow = 0;
    int m_mode;
    int m_options;
    bool m_failed = false;
    std::wstring m_failures;
    std::wstring m_keptSettings;
    // The server root's client template as it was before this run replaced it: what the
    // person's configuration was made from.
    std::string m_previousClientTemplate;
};

} // namespace zenolo
