#include "model/QORDatabase.h"
#include "model/QORDatabaseLoad_p.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/QORBuildRequirements.h"
#include "model/QORChangeData.h"
#include "model/QORDropData.h"
#include "model/QORImageData.h"
#include "model/QORMetaData.h"
#include "model/QORPresentationData.h"
#include "model/QORSceneData.h"
#include "model/QORTextData.h"
#include "model/QORVideoData.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"

#include <map>
#include <vector>

namespace zenolo {

namespace {

QORDatabase *g_database = nullptr;
// Counts the databases made, so a load that outlived its database never publishes into the next
// one. Both under QORDatabase::Mutex().
std::uint64_t g_databaseInstance = 0;
std::map<std::wstring, std::uint64_t> g_publishedLoads;

DatabaseHost &HostStorage()
{
    static DatabaseHost host;
    return host;
}

bool IsListId(int id)
{
    switch (id) {
    case etype::ButtonResourceList:
    case etype::ImageResourceList:
    case etype::PaletteResourceList:
    case etype::StringResourceList:
    case etype::AudioResourceList:
    case etype::FileResourceList:
    case etype::BuildResourceList:
    case etype::BuildRequirementsList:
    case etype::VideoResourceList:
    case etype::ServerResourceList:
        return true;
    default:
        return false;
    }
}

bool IsResourceId(int id)
{
    switch (id) {
    case etype::ButtonResource:
    case etype::ImageResource:
    case etype::PaletteResource:
    case etype::StringResource:
    case etype::AudioResource:
    case etype::FileResource:
    case etype::BuildResource:
    case etype::BuildRequirements:
    case etype::VideoResource:
        return true;
    default:
        return false;
    }
}

// The text of an entry's attribute, or null when the entry lacks it.
const wchar_t *AttributeText(XmlElement *entry, int id)
{
    if (!entry)
        return nullptr;
    const XmlAttribute *attribute = entry->GetAttribute(id);
    return attribute ? attribute->GetValue().c_str() : nullptr;
}

template<class T>
T Miss(const char *source, int severity, const wchar_t *message, std::wstring_view key,
       XmlElement **out, bool report)
{
    if (report)
        ReportError(source, severity, message, std::wstring(key));
    else if (out)
        *out = nullptr;
    return T{};
}

template<class T>
T Hit(XmlElement *entry, XmlElement **out, T result)
{
    if (out)
        *out = entry;
    return result;
}

// The data classes and the data names without a class of their own, in the order the element
// readers expect them. "StockMedia", "Soundtrack" and the five requirement names are entered
// too: without them a style's requirements and soundtracks would read as untyped elements and
// expansion would skip every requirement.
void QORDataRegistration()
{
    RegisterElementType(static_cast<int>(dcode::Data), L"Data");
    QORDropData::Register();
    QORChangeData::Register();
    QORMetaData::Register();
    QORAudioData::Register();
    QORImageData::Register();
    QORTextData::Register();
    QORVideoData::Register();
    QORSceneData::Register();
    QORPresentationData::Register();
    struct Name
    {
        std::uint32_t code;
        const wchar_t *name;
    };
    static const Name names[] = {
        {dcode::DropZone, L"DropZone"},
        {dcode::ContactInfo, L"ContactInfo"},
        {dcode::CueCard, L"CueCard"},
        {dcode::DvdCollateralPreview, L"DVD_COLLATERAL_PREVIEW"},
        {dcode::BookCollateralPreview, L"BOOK_COLLATERAL_PREVIEW"},
        {dcode::BuildRequest, L"BuildRequest"},
        {dcode::BuildRequirements, L"BuildRequirements"},
        {dcode::BatchRequest, L"BatchRequest"},
        {dcode::SceneData, L"StockMedia"},
        {dcode::SceneData, L"Soundtrack"},
        {dcode::AudioRequirements, L"AudioRequirements"},
        {dcode::ImageRequirements, L"ImageRequirements"},
        {dcode::TextRequirements, L"TextRequirements"},
        {dcode::VideoRequirements, L"VideoRequirements"},
        {dcode::SceneRequirements, L"SceneRequirements"},
    };
    for (const Name &n : names)
        RegisterElementType(static_cast<int>(n.code), n.name);
}

} // namespace

LoadTicket TakeLoadTicket(std::wstring key)
{
    LoadTicket ticket;
    ticket.instance = CurrentDatabaseInstance();
    auto it = g_publishedLoads.find(key);
    ticket.published = it == g_publishedLoads.end() ? 0 : it->second;
    ticket.key = std::move(key);
    return ticket;
}

bool ClaimLoadTicket(const LoadTicket &ticket)
{
    if (ticket.instance == 0 || ticket.instance != CurrentDatabaseInstance())
        return false;
    std::uint64_t &published = g_publishedLoads[ticket.key];
    if (published != ticket.published)
        return false;
    ++published;
    return true;
}

std::uint64_t CurrentDatabaseInstance()
{
    return g_database ? g_databaseInstance : 0;
}

std::wstring ServerListsLoadKey(std::wstring_view key)
{
    size_t dash = key.find(L'-');
    return L"lists|" + ToUpper(dash == std::wstring_view::npos ? key : key.substr(0, dash));
}

std::wstring StyleFolderLoadKey(std::wstring_view sku)
{
    return L"style|" + ToUpper(sku);
}

std::wstring AudioStyleLoadKey(std::wstring_view sku)
{
    return L"audio|" + ToUpper(sku);
}

void NoticeReadingFile(const std::wstring &path)
{
    if (QORDatabase::Host().readingFile)
        QORDatabase::Host().readingFile(path);
}

namespace {

// The first entry of a list whose `sku` is the key.
XmlElement *FindBySku(XmlElement *list, std::wstring_view sku)
{
    if (!list)
        return nullptr;
    for (const auto &child : list->GetChildren()) {
        const XmlAttribute *key = child->GetAttribute(tok::sku);
        if (key && EqualsNoCase(key->GetValue(), sku))
            return child.get();
    }
    return nullptr;
}

std::wstring AttributeCopy(const XmlElement *entry, int id)
{
    const XmlAttribute *attribute = entry ? entry->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

} // namespace

QORDatabase::QORDatabase() = default;
QORDatabase::~QORDatabase() = default;

std::recursive_mutex &QORDatabase::Mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

QORDatabase *QORDatabase::Instance()
{
    return g_database;
}

void QORDatabase::SetHost(DatabaseHost host)
{
    std::scoped_lock lock(Mutex());
    HostStorage() = std::move(host);
}

const DatabaseHost &QORDatabase::Host()
{
    return HostStorage();
}

void QORDatabase::CreateEmptyLists(QORDatabase &db)
{
    // Lists that already hold entries (the base catalogues are merged before the application
    // configuration is read) are kept; only missing ones are made.
    struct Row
    {
        std::unique_ptr<XmlElement> QORDatabase::*list;
        const wchar_t *name;
    };
    static const Row rows[] = {
        {&QORDatabase::AudioResourceList, L"AudioResourceList"},
        {&QORDatabase::ImageResourceList, L"ImageResourceList"},
        {&QORDatabase::StringResourceList, L"StringResourceList"},
        {&QORDatabase::PaletteResourceList, L"PaletteResourceList"},
        {&QORDatabase::VideoResourceList, L"VideoResourceList"},
        {&QORDatabase::ButtonResourceList, L"ButtonResourceList"},
        {&QORDatabase::FileResourceList, L"FileResourceList"},
        {&QORDatabase::BuildAssemblyList, L"BuildAssemblyList"},
        {&QORDatabase::BuildResourceList, L"BuildResourceList"},
        {&QORDatabase::BuildRequirementsList, L"BuildRequirementsList"},
    };
    for (const Row &row : rows) {
        if (!(db.*row.list))
            (db.*row.list) = std::make_unique<XmlElement>(row.name);
    }
}

void QORDatabase::ClassInitialize()
{
    QORDataRegistration();

    std::scoped_lock lock(Mutex());
    delete g_database;
    g_database = new QORDatabase();
    ++g_databaseInstance;
    g_publishedLoads.clear();
    // Empty lists from the start: the base catalogues are merged into them before the
    // application configuration is read, and no lookup ever meets a missing list.
    CreateEmptyLists(*g_database);
}

void QORDatabase::ClassTerminate()
{
    {
        std::scoped_lock lock(Mutex());
        delete g_database;
        g_database = nullptr;
        g_publishedLoads.clear();
    }
    QORData::ClearRegistry();
}

void QORDatabase::LoadClientConfiguration()
{
    if (Host().loadClientConfiguration)
        Host().loadClientConfiguration();
}

void QORDatabase::MergeResourceList(XmlElement *target, const XmlElement *source, bool flatten)
{
    if (!target || !source)
        return;
    for (const auto &child : source->GetChildren()) {
        int id = child->GetTypeId();
        if (IsListId(id) && flatten) {
            MergeResourceList(target, child.get(), flatten);
        } else if (IsListId(id) || IsResourceId(id)) {
            target->AppendChild(child->Clone(true));
        }
    }
}

namespace {

struct MatrixSlot
{
    int id;
    const wchar_t *server;
    int kind;
    const wchar_t *child;
    XmlElement *QORDatabase::*field;
};

const MatrixSlot kMatrixSlots[] = {
    {etype::ProductMatrix, L"ProductMatrixServer", QORDatabase::ProductMatrixKind,
     L"ProductMatrix", &QORDatabase::ProductMatrix},
    {etype::ShippingMatrix, L"ShippingMatrixServer", QORDatabase::ShippingMatrixKind,
     L"ShippingMatrix", &QORDatabase::ShippingMatrix},
    {etype::MusicMatrix, L"MusicMatrixServer", QORDatabase::MusicMatrixKind, L"MusicMatrix",
     &QORDatabase::MusicMatrix},
};

// The matrices of the configuration last read, still to be fetched from their services, and
// the database they belong to. Under QORDatabase::Mutex().
struct PendingMatrix
{
    const MatrixSlot *slot;
    XmlElement *element;
};
std::vector<PendingMatrix> g_pendingMatrices;
std::uint64_t g_pendingInstance = 0;

// The matrix a slot's field points at: the configuration element's child of the matrix's own
// name where it has one, else the element itself.
XmlElement *MatrixOptions(const MatrixSlot &slot, XmlElement *element)
{
    XmlElement *inner = element->GetChildByName(slot.child, false);
    return inner ? inner : element;
}

} // namespace

void QORDatabase::InitResourceLists()
{
    LoadResourceLists();
    FetchResourceMatrices();
}

void QORDatabase::LoadResourceLists()
{
    if (Host().loadAppConfiguration)
        Host().loadAppConfiguration();

    std::scoped_lock lock(Mutex());
    g_pendingMatrices.clear();
    QORDatabase *db = g_database;
    if (!db)
        return;
    g_pendingInstance = CurrentDatabaseInstance();
    CreateEmptyLists(*db);

    XmlElement *root = Host().appConfigurationRoot ? Host().appConfigurationRoot() : nullptr;
    if (!root)
        return;

    for (const auto &childPtr : root->GetChildren()) {
        XmlElement *child = childPtr.get();
        switch (child->GetTypeId()) {
        case etype::AudioResourceList:
            MergeResourceList(db->AudioResourceList.get(), child, true);
            continue;
        case etype::ImageResourceList:
            MergeResourceList(db->ImageResourceList.get(), child, true);
            continue;
        case etype::StringResourceList:
            MergeResourceList(db->StringResourceList.get(), child, true);
            continue;
        case etype::PaletteResourceList:
            MergeResourceList(db->PaletteResourceList.get(), child, true);
            continue;
        case etype::ButtonResourceList:
            MergeResourceList(db->ButtonResourceList.get(), child, true);
            continue;
        case etype::FileResourceList:
            MergeResourceList(db->FileResourceList.get(), child, true);
            continue;
        case etype::BuildResourceList:
            MergeResourceList(db->BuildResourceList.get(), child, true);
            continue;
        case etype::BuildRequirementsList:
            MergeResourceList(db->BuildRequirementsList.get(), child, true);
            continue;
        case etype::VideoResourceList:
            MergeResourceList(db->VideoResourceList.get(), child, true);
            continue;
        default:
            break;
        }
        // Until its service answers, a matrix is the configuration's own.
        for (const MatrixSlot &slot : kMatrixSlots)
            if (child->GetTypeId() == slot.id) {
                db->*slot.field = MatrixOptions(slot, child);
                g_pendingMatrices.push_back({&slot, child});
            }
    }
}

bool QORDatabase::FetchResourceMatrices()
{
    bool productsReplaced = false;
    std::vector<PendingMatrix> pending;
    std::uint64_t instance = 0;
    {
        std::scoped_lock lock(Mutex());
        pending.swap(g_pendingMatrices);
        instance = g_pendingInstance;
    }
    // Fetched without the lock, so lookups on other threads never wait for the network; the
    // answer is put in place, and the field pointed at it, in one step under the lock.
    for (const PendingMatrix &fetch : pending) {
        {
            std::scoped_lock lock(Mutex());
            if (!g_database || CurrentDatabaseInstance() != instance)
                return productsReplaced;
        }
        QORMediaServer *server = FindMediaServer(L"HttpServerResource", fetch.slot->server);
        if (!server)
            continue;
        std::unique_ptr<XmlElement> fetched = ReadMatrixAnswer(fetch.slot->kind, server);
        if (!fetched)
            continue;
        std::scoped_lock lock(Mutex());
        if (!g_database || CurrentDatabaseInstance() != instance)
            return productsReplaced;
        PlaceMatrix(fetch.slot->kind, fetch.element, *fetched);
        g_database->*fetch.slot->field = MatrixOptions(*fetch.slot, fetch.element);
        productsReplaced = productsReplaced || fetch.slot->kind == ProductMatrixKind;
    }
    return productsReplaced;
}

// ---- lookups -----------------------------------------------------------------------------------
//
// Each lookup searches under the lock and reports a miss after releasing it: a report may show a
// warning box, which no other thread's lookup must wait for.

XmlElement *QORDatabase::FindByKey(XmlElement *list, int attributeId, std::wstring_view key)
{
    if (!list)
        return nullptr;
    for (const auto &child : list->GetChildren()) {
        const XmlAttribute *attribute = child->GetAttribute(attributeId);
        if (attribute && EqualsNoCase(attribute->GetValue(), key))
            return child.get();
    }
    return nullptr;
}

namespace {

XmlElement *FindUnderLock(std::unique_ptr<XmlElement> QORDatabase::*list, std::wstring_view id)
{
    std::scoped_lock lock(QORDatabase::Mutex());
    QORDatabase *db = QORDatabase::Instance();
    if (!db || !(db->*list))
        return nullptr;
    for (const auto &child : (db->*list)->GetChildren()) {
        const XmlAttribute *attribute = child->GetAttribute(tok::id);
        if (attribute && EqualsNoCase(attribute->GetValue(), id))
            return child.get();
    }
    return nullptr;
}

} // namespace

XmlElement *QORDatabase::FindButtonResource(std::wstring_view id, XmlElement **out, bool report)
{
    XmlElement *entry = FindUnderLock(&QORDatabase::ButtonResourceList, id);
    if (!entry)
        return Miss<XmlElement *>("QORDatabase::FindButtonResource", 3,
                                  L"Could not find the specified button resource: %s.", id, out,
                                  report);
    return Hit(entry, out, entry);
}

XmlElement *QORDatabase::FindPaletteResource(std::wstring_view id, XmlElement **out, bool report)
{
    XmlElement *entry = FindUnderLock(&QORDatabase::PaletteResourceList, id);
    if (!entry)
        return Miss<XmlElement *>("QORDatabase::FindPaletteResource", 3,
                                  L"Could not find the specified palette resource: %s.", id, out,
                                  report);
    return Hit(entry, out, entry);
}

const wchar_t *QORDatabase::FindFileResource(std::wstring_view id, XmlElement **out, bool report)
{
    XmlElement *entry = FindUnderLock(&QORDatabase::FileResourceList, id);
    const wchar_t *text = AttributeText(entry, tok::src);
    if (!text)
        return Miss<const wchar_t *>("QORDatabase::FindFileResource", 3,
                                     L"Could not find the specified file resource: %s.", id, out,
                                     report);
    return Hit(entry, out, text);
}

const wchar_t *QORDatabase::FindStringResource(std::wstring_view id, XmlElement **out,
                                               bool report)
{
    XmlElement *entry = FindUnderLock(&QORDatabase::StringResourceList, id);
    const wchar_t *text = AttributeText(entry, tok::label);
    if (!text)
        return Miss<const wchar_t *>("QORDatabase::FindStringResource", 3,
                                     L"Could not find the specified string resource: %s.", id,
                                     out, report);
    return Hit(entry, out, text);
}

std::unique_ptr<Image> QORDatabase::FindImageResource(std::wstring_view id, XmlElement **out,
                                                      bool report)
{
    XmlElement *entry = nullptr;
    std::wstring src;
    {
        std::scoped_lock lock(Mutex());
        entry = g_database ? FindByKey(g_database->ImageResourceList.get(), tok::id, id)
                           : nullptr;
        if (const wchar_t *text = AttributeText(entry, tok::src))
            src = text;
    }
    // The picture is decoded outside the lock: other threads' lookups need not wait for it.
    std::unique_ptr<Image> image;
    if (!src.empty())
        image = QORMediaServer::LoadBitmap(src);
    if (!image)
        return Miss<std::unique_ptr<Image>>("QORDatabase::FindImageResource", 3,
                                            L"Could not find the specified image resource: %s.",
                                            id, out, report);
    if (out)
        *out = entry;
    return image;
}

XmlElement *QORDatabase::FindWithLoads(std::unique_lock<std::recursive_mutex> &lock,
                                       std::unique_ptr<XmlElement> QORDatabase::*list,
                                       std::wstring_view sku, bool buildResource, bool audio)
{
    auto search = [&](bool skipSamples) -> XmlElement * {
        if (!g_database)
            return nullptr;
        XmlElement *l = (g_database->*list).get();
        if (!l)
            return nullptr;
        for (const auto &child : l->GetChildren()) {
            const XmlAttribute *key = child->GetAttribute(tok::sku);
            if (!key || !EqualsNoCase(key->GetValue(), sku))
                continue;
            if (skipSamples) {
                const XmlAttribute *tier = child->GetAttribute(tok::tier);
                if (tier && EqualsNoCase(tier->GetValue(), L"SAMPLE"))
                    continue;
            }
            return child.get();
        }
        return nullptr;
    };

    // The first search of a build resource passes over samples: a style's storyboard wins over
    // its sample when both are listed.
    if (XmlElement *entry = search(buildResource))
        return entry;
    if (!g_database)
        return nullptr;

    // Each load is ticketed at the miss, while the lock is still held: a load of the same files
    // that another thread publishes from now on makes this one throw its copy away.
    LoadTicket lists = TakeLoadTicket(ServerListsLoadKey(sku));
    lock.unlock();
    LoadServerLists(sku, &lists);
    lock.lock();
    if (XmlElement *entry = search(false))
        return entry;
    if (!g_database)
        return nullptr;

    LoadTicket own = TakeLoadTicket(audio ? AudioStyleLoadKey(sku) : StyleFolderLoadKey(sku));
    lock.unlock();
    if (audio)
        LoadAudioServerStyle(sku, &own);
    else
        LoadStyleFolder(sku, &own);
    lock.lock();
    return search(false);
}

XmlElement *QORDatabase::FindAudioResource(std::wstring_view sku, XmlElement **out, bool report)
{
    std::unique_lock lock(Mutex());
    XmlElement *entry = FindWithLoads(lock, &QORDatabase::AudioResourceList, sku, false, true);
    lock.unlock();
    if (!entry)
        return Miss<XmlElement *>("QORDatabase::FindAudioResource", 3,
                                  L"Could not find the specified audio resource: %s.", sku, out,
                                  report);
    return Hit(entry, out, entry);
}

XmlElement *QORDatabase::FindBuildResource(std::wstring_view sku, XmlElement **out, bool report)
{
    std::unique_lock lock(Mutex());
    XmlElement *entry = FindWithLoads(lock, &QORDatabase::BuildResourceList, sku, true, false);
    lock.unlock();
    if (!entry)
        // Named by style data from outside (a downloaded or installed style): a missing one
        // fails that style, never the whole program.
        return Miss<XmlElement *>("QORDatabase::FindBuildResource", 3,
                                  L"Could not find the specified build resource: %s.", sku, out,
                                  report);
    return Hit(entry, out, entry);
}

QORBuildRequirements *QORDatabase::FindBuildRequirements(std::wstring_view sku, XmlElement **out,
                                                         bool report)
{
    std::unique_lock lock(Mutex());
    // A stub from the catalogue is completed from the file it points to. The file is read
    // without the lock; meanwhile another thread may complete the same stub, whose object then
    // wins and ours is dropped. A stub that changed under us is looked at afresh (a few times at
    // most: each round means another thread published).
    for (int round = 0; round < 4; ++round) {
        XmlElement *entry =
            FindWithLoads(lock, &QORDatabase::BuildRequirementsList, sku, false, false);
        if (!entry)
            break;
        if (auto *complete = dynamic_cast<QORBuildRequirements *>(entry)) {
            lock.unlock();
            return Hit<QORBuildRequirements *>(entry, out, complete);
        }

        // A file that cannot be read leaves the stub as it is, so a later lookup (after the
        // style was repaired or downloaded) can try again.
        const std::wstring xlink = AttributeCopy(entry, tok::xlink);
        const std::wstring stubSku = AttributeCopy(entry, tok::sku);
        if (xlink.empty())
            break;
        const std::uint64_t instance = CurrentDatabaseInstance();
        lock.unlock();

        std::unique_ptr<QORBuildRequirements> built;
        NoticeReadingFile(xlink);
        {
            XmlDocument document;
            if (document.Open(xlink, XmlReadOptions::Outside()) && document.Read()
                && document.GetRoot())
                built = std::make_unique<QORBuildRequirements>(*document.GetRoot());
            document.ReleaseParser();
        }
        // Keep what the stub knew that the file does not say (its sku and where it came from).
        if (built) {
            if (!stubSku.empty() && !built->GetAttribute(tok::sku))
                built->AddAttribute(tok::sku, stubSku);
            if (!built->GetAttribute(tok::xlink))
                built->AddAttribute(tok::xlink, xlink);
        }

        lock.lock();
        if (!g_database || CurrentDatabaseInstance() != instance)
            break;
        XmlElement *list = g_database->BuildRequirementsList.get();
        XmlElement *now = FindBySku(list, sku);
        if (auto *complete = dynamic_cast<QORBuildRequirements *>(now)) {
            lock.unlock();
            return Hit<QORBuildRequirements *>(now, out, complete);
        }
        if (!now || AttributeCopy(now, tok::xlink) != xlink)
            continue; // the list changed while the file was read: look again
        if (!built)
            break;
        list->RemoveChild(now);
        auto *result = static_cast<QORBuildRequirements *>(list->InsertChildById(std::move(built)));
        lock.unlock();
        return Hit<QORBuildRequirements *>(result, out, result);
    }
    if (lock.owns_lock())
        lock.unlock();
    return Miss<QORBuildRequirements *>("QORDatabase::FindBuildRequirements", 3,
                                        L"Could not find the specified build resource: %s.", sku,
                                        out, report);
}

} // namespace zenolo
