#pragma once
// The one resource database of the program: every resource the user interface and the
// production code look up by name, held as XML element trees. Looks of buttons and windows
// (palettes), images, strings and files are keyed by `id`; audio resources, build resources and
// build requirements by `sku`; keys compare without regard to case.
//
// A process-wide singleton: ClassInitialize creates it, ClassTerminate deletes it. Every
// operation is static and works on the singleton under one lock, because the preview loader
// thread looks up (and lazily loads) build resources and requirements while the UI thread uses
// the database. Returned elements and texts stay valid while their entry lives: entries are only
// added, and a build-requirements stub is replaced once, on its first lookup.
//
// The lock is never held across slow work. A load looks up under the lock, reads its files
// without it, and takes it again to publish; a load that finds that another load of the same
// catalogues, style folder or stub published meanwhile throws its own copy away, so two threads
// that miss the same entry at once both get the one entry. A caller that already holds the lock
// (to walk a list) keeps it held: its loads then run under it, as before.

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlElement.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zenolo {

class Image;
class QORBuildRequirements;

// The application object's part in the database's work. The program start fills it (the
// configuration loaders of the application object and its application configuration document);
// tests fill it with their own.
struct DatabaseHost
{
    std::function<void()> loadAppConfiguration;
    std::function<void()> loadClientConfiguration;
    std::function<void()> loadServerConfiguration;
    // The root of the application configuration document (owned by the application object).
    std::function<XmlElement *()> appConfigurationRoot;
    // Called on the loading thread, without the database lock, just before a catalogue, style
    // file or build-requirements file is read (tests hold a load half-way with it).
    std::function<void(const std::wstring &path)> readingFile;
};

struct LoadTicket;

class QORDatabase
{
public:
    enum MatrixKind { ProductMatrixKind = 0, ShippingMatrixKind = 1, MusicMatrixKind = 2 };

    virtual ~QORDatabase();

    // The ten lists, owned (null until InitResourceLists or a test creates them).
    std::unique_ptr<XmlElement> AudioResourceList;
    std::unique_ptr<XmlElement> ImageResourceList;
    std::unique_ptr<XmlElement> StringResourceList;
    std::unique_ptr<XmlElement> PaletteResourceList;
    std::unique_ptr<XmlElement> ButtonResourceList;
    std::unique_ptr<XmlElement> FileResourceList;
    std::unique_ptr<XmlElement> VideoResourceList;
    std::unique_ptr<XmlElement> BuildResourceList;
    std::unique_ptr<XmlElement> BuildRequirementsList;
    std::unique_ptr<XmlElement> BuildAssemblyList;
    // Borrowed from the application configuration document.
    XmlElement *ProductMatrix = nullptr;
    XmlElement *ShippingMatrix = nullptr;
    XmlElement *MusicMatrix = nullptr;

    // ---- life cycle
    // Registers the data classes and names, then creates the database with ten empty lists.
    static void ClassInitialize();
    // Deletes the database, then empties the data-class registry.
    static void ClassTerminate();
    // The singleton, or null outside ClassInitialize..ClassTerminate.
    static QORDatabase *Instance();
    // The lock every operation takes; callers that walk a list or a matrix hold it too.
    static std::recursive_mutex &Mutex();

    static void SetHost(DatabaseHost host);
    static const DatabaseHost &Host();

    // Reads the application configuration, renews the lists from it (entries already merged
    // from the base catalogues are kept) and fetches the three matrices: LoadResourceLists,
    // then FetchResourceMatrices.
    static void InitResourceLists();
    // The lists and the matrices as the application configuration has them; the matrices are
    // remembered for FetchResourceMatrices.
    static void LoadResourceLists();
    // Replaces the options of each matrix LoadResourceLists read by its service's answer, once
    // (a matrix whose service fails keeps the configuration's options). A database made since
    // is left alone. True when the product matrix was replaced.
    static bool FetchResourceMatrices();
    static void LoadClientConfiguration();
    // Appends deep copies of the source's resource elements to target; with flatten, nested
    // lists are merged into the same target. A null target or source does nothing.
    static void MergeResourceList(XmlElement *target, const XmlElement *source, bool flatten);

    // ---- lookups (key compared without regard to case; null when not found; with report, a
    // miss is reported and out is left unwritten, else out receives the entry or null)
    static XmlElement *FindButtonResource(std::wstring_view id, XmlElement **out = nullptr,
                                          bool report = true);
    static const wchar_t *FindFileResource(std::wstring_view id, XmlElement **out = nullptr,
                                           bool report = true);
    static XmlElement *FindPaletteResource(std::wstring_view id, XmlElement **out = nullptr,
                                           bool report = true);
    static const wchar_t *FindStringResource(std::wstring_view id, XmlElement **out = nullptr,
                                             bool report = true);
    // A new picture loaded from the entry's `src`; the caller owns it.
    static std::unique_ptr<Image> FindImageResource(std::wstring_view id,
                                                    XmlElement **out = nullptr,
                                                    bool report = true);
    static XmlElement *FindAudioResource(std::wstring_view sku, XmlElement **out = nullptr,
                                         bool report = true);
    static QORBuildRequirements *FindBuildRequirements(std::wstring_view sku,
                                                       XmlElement **out = nullptr,
                                                       bool report = true);
    // A miss reported here is fatal (severity 10).
    static XmlElement *FindBuildResource(std::wstring_view sku, XmlElement **out = nullptr,
                                         bool report = true);

    // ---- catalogues, style folders, matrices
    static bool LoadServerLists(std::wstring_view key);
    static void LoadBaseServer();
    static bool LoadStyleFolder(std::wstring_view sku);
    static bool LoadAudioServerStyle(std::wstring_view sku);
    // 0, or E_FAIL when the request failed; the target is left unchanged on any failure.
    static HRESULT FetchMatrix(int kind, QORMediaServer *server, XmlElement *target);
    // The matrix of the service's answer (its element named after the kind), or null when the
    // request, the answer or its reading fails; requestFailed tells a failed request apart.
    static std::unique_ptr<XmlElement> ReadMatrixAnswer(int kind, QORMediaServer *server,
                                                        bool *requestFailed = nullptr);
    // Replaces the target's options by the fetched ones (an option of the product matrix the
    // target did not list is flagged new).
    static void PlaceMatrix(int kind, XmlElement *target, XmlElement &fetched);
    // True when the style of the cabinet is installed afterwards; sku receives its sku. A style
    // whose folder is not whole (IsStyleWhole) is unpacked again. The cabinet is unpacked beside
    // the installed styles and its folders are renamed into place only once all of it is out,
    // so a failed or interrupted unpacking leaves the installation as it was.
    // cancel (when given) is heard until the style's last folder is put in place: the unpacking
    // ends, what it wrote goes, and the installed styles stay as they were (false, no report).
    static bool InstallStyle(std::wstring_view cabinet, std::wstring &sku, bool deleteCabinet,
                             const std::atomic<bool> *cancel = nullptr);
    // Whether a style folder ("<server root>\<prefix>MediaServer\<sku>") and the folders of
    // the products its "BuildAssembly.xml" names that lie beside it are whole: each has its
    // "BuildRequirements.xml" and either the mark an installation left in it (every file it
    // lists there, at its size) or, without one (laid out by the installer), every XML
    // document in it read to its end.
    static bool IsStyleWhole(std::wstring_view styleFolder);

    // The sku prefix (text before the first "-") and the style folders of a sku; empty when the
    // sku may not name a folder.
    static std::wstring SkuPrefix(std::wstring_view sku);
    static std::wstring StyleFolder(std::wstring_view sku);
    static std::wstring AudioStyleFolder(std::wstring_view sku);

    // ---- output-name endings (render-format flags of BurnFormatTokens)
    static std::wstring GetVideoOutputSuffix(std::uint32_t flags);
    static std::wstring GetAudioOutputSuffix(std::uint32_t flags, int chapter);
    static std::wstring GetThumbnailSuffix();

private:
    QORDatabase();
    static XmlElement *FindByKey(XmlElement *list, int attributeId, std::wstring_view key);
    // Searches, and on a miss loads the server lists and then the style's own files with the
    // lock released, searching again after each. Called and returns with the lock held.
    static XmlElement *FindWithLoads(std::unique_lock<std::recursive_mutex> &lock,
                                     std::unique_ptr<XmlElement> QORDatabase::*list,
                                     std::wstring_view sku, bool buildResource, bool audio);
    // The loaders with the ticket a lookup took when it missed (null: take one now).
    static bool LoadServerLists(std::wstring_view key, const LoadTicket *ticket);
    static bool LoadStyleFolder(std::wstring_view sku, const LoadTicket *ticket);
    static bool LoadAudioServerStyle(std::wstring_view sku, const LoadTicket *ticket);
    static void CreateEmptyLists(QORDatabase &db);
};

} // namespace zenolo
