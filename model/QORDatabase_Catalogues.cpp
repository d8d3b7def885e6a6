// The database's loaders: server catalogues, style folders, audio styles, the matrices fetched
// from their services and the output-name endings. Style installation: QORDatabase_Styles.cpp.

#include "model/QORDatabase.h"
#include "model/QORDatabaseLoad_p.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/Settings.h"
#include "framework/net/AnswerFiles.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

namespace zenolo {

namespace {

// Style documents, catalogues and service answers come from outside the installation (a
// download, a service): read without validation and external entities, and a broken one fails
// alone instead of ending the program.
std::unique_ptr<XmlDocument> ReadOutsideDocument(
    const std::wstring &path, const XmlReadOptions &options = XmlReadOptions::Outside())
{
    auto document = std::make_unique<XmlDocument>();
    if (!document->Open(path, options))
        return nullptr;
    bool ok = document->Read();
    document->ReleaseParser();
    if (!ok || !document->GetRoot())
        return nullptr;
    return document;
}

// Stamps a root loaded from a style folder with the sku it was loaded for and its file.
void Stamp(XmlElement *root, std::wstring_view sku, const std::wstring &path)
{
    if (!root->GetAttribute(tok::sku))
        root->AddAttribute(tok::sku, sku);
    if (!root->GetAttribute(tok::xlink))
        root->AddAttribute(tok::xlink, path);
}

} // namespace

// Returns the part before the first dash, or the whole sku when it has none: "ABC-12" gives "ABC",
// and "ABC" gives "ABC".
std::wstring QORDatabase::SkuPrefix(std::wstring_view sku)
{
    size_t dash = sku.find(L'-');
    return std::wstring(dash == std::wstring_view::npos ? sku : sku.substr(0, dash));
}

// An sku that fails IsSafeSku gives an empty path, which callers treat as no folder; otherwise
// "ABC-12" under server root R gives R\ABCMediaServer\ABC-12.
std::wstring QORDatabase::StyleFolder(std::wstring_view sku)
{
    if (!IsSafeSku(sku))
        return {};
    return Format(L"%s\\%sMediaServer\\%s", GetServerRoot(), SkuPrefix(sku), std::wstring(sku));
}

// Same shape as StyleFolder with AudioServer in place of MediaServer, and the same empty result
// for an sku that fails IsSafeSku.
std::wstring QORDatabase::AudioStyleFolder(std::wstring_view sku)
{
    if (!IsSafeSku(sku))
        return {};
    return Format(L"%s\\%sAudioServer\\%s", GetServerRoot(), SkuPrefix(sku), std::wstring(sku));
}

bool QORDatabase::LoadServerLists(std::wstring_view key)
{
    // Passes no ticket, so the overload takes its own ticket keyed by ServerListsLoadKey(key).
    return LoadServerLists(key, nullptr);
}

bool QORDatabase::LoadServerLists(std::wstring_view key, const LoadTicket *ticket)
{
    // A key beginning with "-" has an empty compared part, which would match every server.
    if (key.empty() || key.front() == L'-')
        return false;
    // Only the part before the first dash is compared with server names: "BASE-x" matches the
    // servers that match "BASE".
    size_t dash = key.find(L'-');
    std::wstring part(dash == std::wstring_view::npos ? key : key.substr(0, dash));

    // Ties a catalogue file to the server type that offers it, to the database list it feeds
    // (through the member pointer), and to whether MergeResourceList flattens it.
    struct Row
    {
        const wchar_t *file;
        std::uint32_t kind;
        std::unique_ptr<XmlElement> QORDatabase::*list;
        bool flatten;
    };
    // Type 0 servers supply the three build catalogues and type 1 servers the audio one; only
    // BLDA-en_US.xml is merged without flattening.
    static const Row rows[] = {
        {L"BLD-en_US.xml", 0, &QORDatabase::BuildResourceList, true},
        {L"BLDR-en_US.xml", 0, &QORDatabase::BuildRequirementsList, true},
        {L"BLDA-en_US.xml", 0, &QORDatabase::BuildAssemblyList, false},
        {L"AUD-en_US.xml", 1, &QORDatabase::AudioResourceList, true},
    };

    // Which catalogues apply is decided under the lock (the server list is the database's
    // company); they are read and copied without it.
    struct Catalogue
    {
        // entries stays null for a catalogue that is missing or unreadable, and the publishing
        // loop skips it.
        const Row *row;
        std::wstring path;
        std::unique_ptr<XmlElement> entries;
    };
    std::vector<Catalogue> catalogues;
    // Filled under the lock below, either with a copy of the caller's ticket or with a fresh one
    // for this key.
    LoadTicket own;
    {
        std::scoped_lock lock(Mutex());
        if (!Instance())
            return false;
        own = ticket ? *ticket : TakeLoadTicket(ServerListsLoadKey(key));
        for (const auto &server : MediaServerList) {
            if (!server->MatchesName(part))
                continue;
            for (const Row &row : rows) {
                // A server with no envReplacement has no folder to read from and is passed over;
                // one matching server may add several catalogues.
                if (server->type != row.kind || server->envReplacement.empty())
                    continue;
                catalogues.push_back(
                    {&row, Format(L"%s\\%s", server->envReplacement, row.file), nullptr});
            }
        }
    }

    bool read = false;
    for (Catalogue &catalogue : catalogues) {
        // A missing file is skipped quietly; only files that were actually read make the call
        // succeed.
        if (!IsFile(catalogue.path))
            continue;
        NoticeReadingFile(catalogue.path);
        std::unique_ptr<XmlDocument> document = ReadOutsideDocument(catalogue.path);
        if (!document)
            continue;
        // Each catalogue is merged into a private ResourceList here, off the lock, so the locked
        // step below only moves children.
        catalogue.entries = std::make_unique<XmlElement>(L"ResourceList");
        MergeResourceList(catalogue.entries.get(), document->GetRoot(), catalogue.row->flatten);
        read = true;
    }
    // When nothing was read the database lists are left untouched and the call reports false.
    if (!read)
        return false;

    std::scoped_lock lock(Mutex());
    QORDatabase *db = Instance();
    // Another thread that loaded the same catalogues meanwhile already put them in.
    if (!db || !ClaimLoadTicket(own))
        return db != nullptr;
    for (Catalogue &catalogue : catalogues) {
        if (!catalogue.entries)
            continue;
        // The row's member pointer picks the database list this catalogue feeds; a list not yet
        // created starts as an empty ResourceList.
        std::unique_ptr<XmlElement> &list = db->*catalogue.row->list;
        if (!list)
            list = std::make_unique<XmlElement>(L"ResourceList");
        // Each merged entry is moved to the end of the database list, after whatever it already
        // holds, in file order.
        for (std::unique_ptr<XmlElement> &entry : catalogue.entries->TakeChildren())
            list->AppendChild(std::move(entry));
    }
    return true;
}

void QORDatabase::LoadBaseServer()
{
    // The host's configuration hook runs first when one is set, before the BASE catalogues are
    // loaded.
    if (Host().loadServerConfiguration)
        Host().loadServerConfiguration();
    LoadServerLists(L"BASE");
}

namespace {

// The roots read from a style's files, each bound for its list.
struct StyleRoot
{
    std::unique_ptr<XmlElement> QORDatabase::*list;
    std::unique_ptr<XmlElement> root;
};

// Reads (without the lock) each file that opens, stamped with the sku and its path.
void ReadStyleRoots(std::vector<std::pair<std::wstring, std::unique_ptr<XmlElement> QORDatabase::*>>
                        files,
                    std::wstring_view sku, std::vector<StyleRoot> &roots)
{
    // Files that are missing or unreadable are skipped; the roots keep the order of files.
    for (auto &[path, list] : files) {
        if (!IsFile(path))
            continue;
        NoticeReadingFile(path);
        std::unique_ptr<XmlDocument> document = ReadOutsideDocument(path);
        if (!document)
            continue;
        // The root is taken out of the document so that it outlives the document at the end of
        // this iteration.
        std::unique_ptr<XmlElement> root = document->DetachRoot();
        Stamp(root.get(), sku, document->GetPath());
        roots.push_back({list, std::move(root)});
    }
}

// Appends the roots under the lock, unless another load of the same files published first.
// True when the files are in the database afterwards.
bool PublishStyleRoots(const LoadTicket &ticket, std::vector<StyleRoot> &roots)
{
    // With nothing read it returns false without taking the lock or claiming the ticket.
    if (roots.empty())
        return false;
    std::scoped_lock lock(QORDatabase::Mutex());
    QORDatabase *db = QORDatabase::Instance();
    if (!db || !ClaimLoadTicket(ticket))
        return db != nullptr;
    for (StyleRoot &r : roots) {
        std::unique_ptr<XmlElement> &list = db->*r.list;
        if (!list)
            list = std::make_unique<XmlElement>(L"ResourceList");
        // Each root becomes one child of its list, so Sample.xml and Storyboard.xml land in
        // BuildResourceList as separate children.
        list->AppendChild(std::move(r.root));
    }
    return true;
}

// A caller's ticket is used as given; otherwise a new one is taken for key under the database
// lock.
LoadTicket TicketFor(const LoadTicket *given, std::wstring key)
{
    if (given)
        return *given;
    std::scoped_lock lock(QORDatabase::Mutex());
    return TakeLoadTicket(std::move(key));
}

} // namespace

bool QORDatabase::LoadStyleFolder(std::wstring_view sku)
{
    return LoadStyleFolder(sku, nullptr);
}

bool QORDatabase::LoadStyleFolder(std::wstring_view sku, const LoadTicket *ticket)
{
    // An unsafe sku or a folder not on disk ends the load before any ticket is taken.
    std::wstring folder = StyleFolder(sku);
    if (folder.empty() || !IsFolder(folder))
        return false;
    const LoadTicket own = TicketFor(ticket, StyleFolderLoadKey(sku));

    // Four fixed files, two of them feeding BuildResourceList; any of them may be absent.
    std::vector<std::pair<std::wstring, std::unique_ptr<XmlElement> QORDatabase::*>> files = {
        {Format(L"%s\\Sample.xml", folder), &QORDatabase::BuildResourceList},
        {Format(L"%s\\Storyboard.xml", folder), &QORDatabase::BuildResourceList},
        {Format(L"%s\\BuildRequirements.xml", folder), &QORDatabase::BuildRequirementsList},
        {Format(L"%s\\BuildAssembly.xml", folder), &QORDatabase::BuildAssemblyList},
    };
    std::vector<StyleRoot> roots;
    ReadStyleRoots(std::move(files), sku, roots);
    return PublishStyleRoots(own, roots);
}

bool QORDatabase::LoadAudioServerStyle(std::wstring_view sku)
{
    return LoadAudioServerStyle(sku, nullptr);
}

bool QORDatabase::LoadAudioServerStyle(std::wstring_view sku, const LoadTicket *ticket)
{
    std::wstring folder = AudioStyleFolder(sku);
    if (folder.empty() || !IsFolder(folder))
        return false;
    const LoadTicket own = TicketFor(ticket, AudioStyleLoadKey(sku));

    std::vector<std::pair<std::wstring, std::unique_ptr<XmlElement> QORDatabase::*>> files;
    // Every .xml entry directly in the folder that is not itself a folder becomes a root for
    // AudioResourceList.
    for (const FolderEntry &entry : ListFolder(folder, L"*.xml")) {
        if (!entry.isFolder)
            files.push_back({Format(L"%s\\%s", folder, entry.name),
                             &QORDatabase::AudioResourceList});
    }
    std::vector<StyleRoot> roots;
    ReadStyleRoots(std::move(files), sku, roots);
    return PublishStyleRoots(own, roots);
}

HRESULT QORDatabase::FetchMatrix(int kind, QORMediaServer *server, XmlElement *target)
{
    // Only kinds 0 to 2 exist, matching the keys and names tables in ReadMatrixAnswer.
    if (kind < 0 || kind > 2 || !server || !target)
        return E_FAIL;
    bool requestFailed = false;
    std::unique_ptr<XmlElement> fetched = ReadMatrixAnswer(kind, server, &requestFailed);
    // A failed request gives E_FAIL; a request that succeeded but yielded no matrix returns 0 and
    // leaves target as it was.
    if (requestFailed)
        return E_FAIL;
    if (!fetched)
        return 0;
    std::scoped_lock lock(Mutex());
    PlaceMatrix(kind, target, *fetched);
    return 0;
}

std::unique_ptr<XmlElement> QORDatabase::ReadMatrixAnswer(int kind, QORMediaServer *server,
                                                          bool *requestFailed)
{
    // Indexed by kind: 0 product, 1 shipping, 2 music.
    static const wchar_t *const keys[] = {L"src_product_matrix", L"src_shipping_matrix",
                                          L"src_music_matrix"};
    static const wchar_t *const names[] = {L"ProductMatrix", L"ShippingMatrix", L"MusicMatrix"};
    // Starts true and is cleared only after PostRequest returns 0, so bad arguments, an overlong
    // address or a failed post count as a failed request, while an unreadable answer does not.
    if (requestFailed)
        *requestFailed = true;
    if (kind < 0 || kind > 2 || !server)
        return nullptr;

    // The form body carries the server's account name and password, each URL-encoded, and a fixed
    // en_US locale.
    std::wstring body = Format(L"username=%s&password=%s&locale=%s&",
                               UrlEncodeFormValue(server->userName),
                               UrlEncodeFormValue(server->userPassword),
                               UrlEncodeFormValue(L"en_US"));
    std::wstring address;
    ResolveServerPath(keys[kind], address);
    // An address of kServerPathSize characters or more is refused before any request is sent.
    if (address.size() >= kServerPathSize)
        return nullptr;

    std::wstring answer;
    if (server->PostRequest(address, body, &answer) != 0)
        return nullptr;
    if (requestFailed)
        *requestFailed = false;

    // The answer goes to the server's cacheOut file when one is set and not empty, otherwise to
    // temp.xml in the work folder.
    std::wstring file = server->cacheOut && !server->cacheOut->empty()
                            ? ExpandPath(*server->cacheOut)
                            : Format(L"%s\\temp.xml", ExpandPath(zenolo::GetWorkFolder()));
    // Kept through the one writer of answers: an answer that echoes the account's password (or
    // does not read) is not written, the old file is gone, and the matrix stays as configured.
    std::unique_ptr<XmlDocument> document = WriteAndReadAnswer(file, answer);
    // The in-memory answer is wiped as soon as it has been written and read back.
    WipeText(answer);
    if (!document)
        return nullptr;
    // The element named for the kind is looked up under the answer's root and cloned deeply, so
    // the result outlives document.
    XmlElement *fetched = document->GetRoot()->GetChildByName(names[kind], false);
    return fetched ? fetched->Clone(true) : nullptr;
}

void QORDatabase::PlaceMatrix(int kind, XmlElement *target, XmlElement &fetched)
{
    std::scoped_lock lock(Mutex());
    // For the product matrix, each fetched option whose refSku the target does not hold yet is
    // flagged 0x10000000 before the target is replaced.
    if (kind == ProductMatrixKind) {
        // An option the configuration did not list is new to this user.
        for (const auto &option : fetched.GetChildren()) {
            const XmlAttribute *refSku = option->GetAttribute(tok::refSku);
            if (refSku && !target->Find(refSku->GetValue(), tok::refSku))
                option->SetFlags(0x10000000);
        }
    }
    // Removing from the back until nothing is left clears every old option.
    while (!target->GetChildren().empty())
        target->RemoveChild(target->GetChildren().back().get());
    for (const auto &option : fetched.GetChildren()) {
        XmlElement *copy = target->AppendChild(option->Clone(true));
        // The flags are copied after cloning so that the mark set above reaches the target.
        copy->SetFlags(option->GetFlags());
    }
}

// The first matching bit wins in this order: flags 0x19 give ".wmv" because bit 0x1 is tested
// first, and flags with none of the listed bits give "-dvd-ntsc.mpg".
std::wstring QORDatabase::GetVideoOutputSuffix(std::uint32_t flags)
{
    if (flags & 0x1)
        return L".wmv";
    if (flags & 0x18)
        return L".mpeg";
    if (flags & 0x6)
        return L".mp4";
    if (flags & 0x300)
        return L"-web.mpg";
    if (flags & 0x3000)
        return L"-pc.mpg";
    if (flags & 0x10000)
        return L"-ntsc.wmv";
    if (flags & 0x20000)
        return L"-web.wmv";
    if (flags & 0x800)
        return L"-dvd-pal.mpg";
    return L"-dvd-ntsc.mpg";
}

// The web and PC bits win over chapter numbering: chapter 3 with neither bit gives "-3.mpa", and
// chapter 0 gives ".mpa".
std::wstring QORDatabase::GetAudioOutputSuffix(std::uint32_t flags, int chapter)
{
    if (flags & 0x300)
        return L"-web.mpg";
    if (flags & 0x3000)
        return L"-pc.mpg";
    if (chapter != 0)
        return Format(L"-%d.mpa", chapter);
    return L".mpa";
}

std::wstring QORDatabase::GetThumbnailSuffix()
{
    return L".jpg";
}

} // namespace zenolo
