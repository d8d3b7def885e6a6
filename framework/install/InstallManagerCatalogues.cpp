// The media catalogues of the server folders, built by InstallManager.
//
// AUD-en_US.xml  "AudioResourceList": one "AudioResource" per song document (root "Audio" or
//                "Soundtrack") in a song folder, ordered by category; AUD-en_US.txt lists them.
// BLD-en_US.xml  "BuildResourceList": one "BuildResource" per Sample.xml, Storyboard.xml or
//                Layout.xml of a style (base servers: the styles' own BLD-en_US.xml merged).
// BLDR-en_US.xml "BuildRequirementsList": one "BuildRequirements" per BuildRequirements.xml.
// BLDA-en_US.xml "BuildResourceList": the root of every BuildAssembly.xml, ordered by id.

#include "framework/install/InstallManager.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/Messages.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>

namespace zenolo {

namespace {

// The DTD is named relative to the catalogue, so a catalogue written into a server folder refers
// to the entities.dtd in that same folder, the file whose presence the constructor's row filter
// checks.
constexpr wchar_t kCatalogueDocType[] = L"<!DOCTYPE %s SYSTEM \"entities.dtd\">";
// Each piece added to the text track list is cut to at most 2047 characters.
constexpr size_t kTextLineRoom = 2048;

// The entries of a folder in a stable order that does not depend on letter case, without
// hidden entries. A symbolic link to a folder is left out: following it could leave the server
// folder or walk in a circle.
std::vector<FolderEntry> CatalogueEntries(std::wstring_view folder, bool &entered)
{
    // `entered` lets callers tell a folder that cannot be entered apart from an empty one. The
    // Collect functions ignore it, so for them a missing folder simply yields no entries.
    entered = IsFolder(folder);
    if (!entered)
        return {};
    std::vector<FolderEntry> entries = ListFolder(folder);
    // Drops names that are empty or start with '.', and links to folders; links to files stay in
    // the list.
    std::erase_if(entries, [](const FolderEntry &e) {
        return e.name.empty() || e.name[0] == L'.' || (e.isFolder && e.isSymlink);
    });
    // Sorts case-insensitively and breaks ties by exact comparison, giving a total order. For
    // example, "A.xml" and "a.xml" always come out in that order, whatever order the file system
    // lists them in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FolderEntry &a, const FolderEntry &b) {
                         const int c = CompareNoCase(a.name, b.name);
                         return c != 0 ? c < 0 : a.name < b.name;
                     });
    return entries;
}

// Reads a document of an installation folder. A document that cannot be parsed is reported by
// the XML layer and skipped, never fatal: the catalogue goes on without it.
std::unique_ptr<XmlDocument> ReadCatalogueSource(std::wstring_view path)
{
    XmlReadOptions options;
    options.followSource = false;
    options.outside = true;
    auto document = std::make_unique<XmlDocument>();
    // Open, Read and a root element are all required. On success and failure alike, the parser is
    // released before returning.
    if (!document->Open(path, options) || !document->Read() || !document->GetRoot()) {
        document->ReleaseParser();
        return nullptr;
    }
    document->ReleaseParser();
    return document;
}

// Copies the attribute `from` of source onto target under the token id `to`, keeping the value
// exactly as it was read (no second decoding).
bool CopyAttributeAs(const XmlElement *source, unsigned from, XmlElement *target, unsigned to)
{
    // Token ids are unsigned here but the element interface takes int. Returning false when the
    // attribute is absent lets callers fall back to another attribute or a default.
    const XmlAttribute *attribute = source->GetAttribute(static_cast<int>(from));
    if (!attribute)
        return false;
    // The clone keeps the value exactly as read. When the ids differ, both the token id and the
    // name are changed, so the copy is written under the new name. For example, a song's title is
    // written as the label of its AudioResource.
    std::unique_ptr<XmlAttribute> copy = attribute->Clone();
    if (to != from) {
        copy->SetTokenId(static_cast<int>(to));
        copy->SetName(GetTokenName(to));
    }
    target->AttachAttribute(std::move(copy));
    return true;
}

bool CopyAttribute(const XmlElement *source, XmlElement *target, unsigned id)
{
    return CopyAttributeAs(source, id, target, id);
}

// An absent attribute reads as an empty string, which the text list turns into a placeholder.
std::wstring AttributeValue(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element->GetAttribute(static_cast<int>(id));
    return attribute ? attribute->GetValue() : std::wstring();
}

// The trailing separator is stripped first, so "…\Styles\Modern\" gives "Modern" rather than an
// empty name. This is the fallback sku.
std::wstring LastComponent(std::wstring_view path)
{
    return GetFileName(WithoutTrailingSeparator(path));
}

// The root is created with the catalogue's path, and WriteAudioConfiguration later reads that path
// back through GetPath.
std::unique_ptr<XmlDocument> NewCatalogue(std::wstring_view path, std::wstring_view rootName)
{
    auto document = std::make_unique<XmlDocument>();
    document->SetDocType(kCatalogueDocType);
    document->CreateRoot(rootName, path);
    return document;
}

// Only permission and read-only file system errors count. Any other failure to open the probe lets
// the run continue.
bool IsAccessError(int code)
{
    return code == EACCES || code == EPERM || code == EROFS;
}

} // namespace

// SendMessage is synchronous, so each tick waits until the progress window has handled it. With no
// window set, nothing is sent.
void InstallManager::Tick()
{
    if (m_progressWindow)
        SendMessage(m_progressWindow, WM_INSTALL_TICK, 0, 0);
}

// Each kept row whose folder name contains "AudioServer" in any letter case gets an audio
// catalogue, titled with the row's group.
void InstallManager::CreateAudioConfiguration()
{
    const std::wstring serverRoot = GetServerRoot();
    for (const EntitySetRow &row : m_rows)
        if (FindNoCase(row.folder, L"AudioServer") != std::wstring::npos)
            WriteAudioConfiguration(row.group, CombinePath(serverRoot, row.folder), nullptr);
}

// Each kept row whose folder name contains "MediaServer" in any letter case gets the build
// catalogues; for example, "BaseMediaServer" matches.
void InstallManager::CreateBuildConfiguration()
{
    const std::wstring serverRoot = GetServerRoot();
    for (const EntitySetRow &row : m_rows)
        if (FindNoCase(row.folder, L"MediaServer") != std::wstring::npos)
            WriteBuildConfiguration(row.group, CombinePath(serverRoot, row.folder));
}

// Runs in two roles. The top call (list null) creates the catalogue, walks the folder and writes
// AUD-en_US.xml and AUD-en_US.txt. Nested calls, made for subfolders at any depth, only add songs
// to the caller's list and return how many were added.
int InstallManager::WriteAudioConfiguration(std::wstring_view title, std::wstring_view folder,
                                            XmlElement *list)
{
    const bool top = list == nullptr;
    std::unique_ptr<XmlDocument> catalogue;
    if (top) {
        catalogue = NewCatalogue(CombinePath(folder, L"AUD-en_US.xml"), L"AudioResourceList");
        list = catalogue->GetRoot();
        // If no root could be created there is nothing to collect into, so the failure is noted
        // and nothing is written.
        if (!list) {
            NoteFailure(CombinePath(folder, L"AUD-en_US.xml"));
            return 0;
        }
    }

    int added = 0;
    bool entered = false;
    const std::vector<FolderEntry> entries = CatalogueEntries(folder, entered);
    // Only the top call reports a folder it cannot enter; a nested folder that cannot be entered
    // just adds nothing.
    if (!entered) {
        if (top)
            NoteFailure(Format(L"%s: cannot be entered", std::wstring(folder)));
        return 0;
    }
    for (const FolderEntry &entry : entries) {
        // Configuration.xml is skipped at every depth, whether it is a file or a folder.
        if (EqualsNoCase(entry.name, L"Configuration.xml"))
            continue;
        const std::wstring path = CombinePath(folder, entry.name);
        if (entry.isFolder) {
            // The subfolder name passed as the title goes unused, because only the top call writes
            // the text that uses it.
            added += WriteAudioConfiguration(entry.name, path, list);
            continue;
        }
        // Songs live in song folders: the files of the audio folder itself are not read.
        if (top || FindNoCase(entry.name, L".xml") == std::wstring::npos)
            continue;
        // The folder is set as debug text while the song is parsed and cleared right after.
        SetDebugText(std::wstring(folder).c_str());
        std::unique_ptr<XmlDocument> song = ReadCatalogueSource(path);
        SetDebugText(nullptr);
        if (!song)
            continue;
        const XmlElement *root = song->GetRoot();
        // Only roots named Audio or Soundtrack (any letter case) make songs. Any other XML
        // document in a song folder is passed over.
        if (!EqualsNoCase(root->GetName(), L"Audio") &&
            !EqualsNoCase(root->GetName(), L"Soundtrack"))
            continue;

        auto resource = std::make_unique<XmlElement>(L"AudioResource");
        // The label comes from the song's title, or else from its own label attribute.
        if (!CopyAttributeAs(root, tok::title, resource.get(), tok::label))
            CopyAttribute(root, resource.get(), tok::label);
        CopyAttribute(root, resource.get(), tok::sku);
        CopyAttribute(root, resource.get(), tok::artist);
        // The link is built from the folder's parent, the folder's own name and the file name.
        resource->AddAttribute(tok::xlink, Format(L"%s\\%s\\%s", GetParentFolder(folder),
                                                  GetFileName(folder), entry.name));
        CopyAttribute(root, resource.get(), tok::sample);
        CopyAttribute(root, resource.get(), tok::thumbnail);
        CopyAttribute(root, resource.get(), tok::glyph);
        // A song with no genre gets no category, and the text list puts it under "No Genre".
        CopyAttributeAs(root, tok::genre, resource.get(), tok::category);
        // Every resource carries a theme: the song's type, or an empty value.
        if (!CopyAttributeAs(root, tok::type, resource.get(), tok::theme))
            resource->AddAttribute(tok::theme, L"");
        // The song is placed by its category, so that songs of one genre sit together. The genre
        // grouping of the text list below depends on this order.
        list->InsertChild(std::move(resource), tok::category);
        ++added;
    }

    // Nested calls stop here; only the top call writes files.
    if (!top)
        return added;

    // The readable track list, grouped by genre as the catalogue is ordered.
    std::wstring text;
    auto line = [&text](std::wstring piece) {
        if (piece.size() >= kTextLineRoom)
            piece.resize(kTextLineRoom - 1);
        text += piece;
    };
    const auto &songs = list->GetChildren();
    // The total counts every song, including those without a category.
    line(Format(L"Music Files for %s\r\n\tLocation: %s\r\n\tTotal files: %d\r\n",
                std::wstring(title), std::wstring(folder), static_cast<int>(songs.size())));
    auto trackLine = [&](int number, const XmlElement *song) {
        std::wstring label = AttributeValue(song, tok::label);
        std::wstring artist = AttributeValue(song, tok::artist);
        line(Format(L"\r\n\tTrack #%d: '%s' by %s.", number,
                    label.empty() ? std::wstring(L"<no title>") : label,
                    artist.empty() ? std::wstring(L"<no artist>") : artist));
    };
    std::wstring lastGenre;
    bool anyGenre = false;
    int genre = 0;
    int track = 0;
    for (const auto &song : songs) {
        const XmlAttribute *category = song->GetAttribute(tok::category);
        if (!category)
            continue;
        // A new genre heading starts whenever the category differs, ignoring case, from the
        // previous song's. For example, categories Jazz, jazz, Rock give "Genre #1: Jazz" with
        // tracks 1 and 2, then "Genre #2: Rock" with track 1.
        if (!anyGenre || !EqualsNoCase(category->GetValue(), lastGenre)) {
            anyGenre = true;
            lastGenre = category->GetValue();
            line(Format(L"\r\nGenre #%d: %s", ++genre, lastGenre));
            track = 0;
        }
        trackLine(++track, song.get());
    }
    // The "No Genre" heading is always written, even with no songs under it. Track numbers there
    // start again from 1.
    line(L"\r\nNo Genre:");
    track = 0;
    for (const auto &song : songs)
        if (!song->GetAttribute(tok::category))
            trackLine(++track, song.get());

    const std::wstring textPath = CombinePath(folder, L"AUD-en_US.txt");
    std::wstring error;
    // A failure to write the text list is noted, but the XML catalogue is still written.
    if (!WriteFileAtomically(textPath, ToUtf8(text), &error))
        NoteFailure(Format(L"%s: %s", textPath, error));

    // The artist served the text list only.
    for (const auto &song : songs)
        if (XmlAttribute *artist = song->GetAttribute(tok::artist))
            song->DeleteAttribute(artist);

    // The path is taken before Write. The fallback name is used if the document reports none.
    const std::wstring cataloguePath = catalogue->GetPath();
    if (!catalogue->Write())
        NoteFailure(cataloguePath.empty() ? CombinePath(folder, L"AUD-en_US.xml") : cataloguePath);
    return added;
}

// Builds the three build catalogues of one media server folder. Each subfolder of the folder is a
// style and is walked once per catalogue. A catalogue that gets entries replaces the old one, and
// one that gets none removes the old one.
void InstallManager::WriteBuildConfiguration(std::wstring_view group, std::wstring_view folder)
{
    const char *source = "InstallManager::WriteBuildConfiguration";
    SetDebugText(std::wstring(folder).c_str());

    struct Catalogue
    {
        const wchar_t *file;
        const wchar_t *root;
        std::unique_ptr<XmlDocument> document;
        std::wstring path;
    };
    Catalogue catalogues[] = {{L"BLD-en_US.xml", L"BuildResourceList", nullptr, {}},
                              {L"BLDR-en_US.xml", L"BuildRequirementsList", nullptr, {}},
                              {L"BLDA-en_US.xml", L"BuildResourceList", nullptr, {}}};
    // The probe opens a replacement and aborts it, leaving the old file untouched. This shows
    // early whether the later rename over that file could work.
    for (Catalogue &c : catalogues) {
        c.path = CombinePath(folder, c.file);
        // The old catalogue stays until the new one is complete; but one we could never replace
        // is fatal now, before any work is done.
        if (FileExists(c.path)) {
            AtomicFile probe;
            if (probe.Open(c.path)) {
                probe.Abort();
            } else if (IsAccessError(LastErrorCode())) {
                // A catalogue that cannot be replaced is reported to the person and the whole
                // folder is given up. Because this happens before anything is written, none of its
                // three catalogues change.
                ReportError(source, 10,
                            L"Unable to overwrite file:\n%s\nPlease remove this file and re-run "
                            L"the installation.",
                            c.path);
                NoteFailure(c.path);
                SetDebugText(nullptr);
                return;
            }
        }
        c.document = NewCatalogue(c.path, c.root);
    }

    bool entered = false;
    // Only subfolders count as styles. Files directly in the server folder are not read, but each
    // one still ticks.
    const std::vector<FolderEntry> entries = CatalogueEntries(folder, entered);
    if (!entered) {
        NoteFailure(Format(L"%s: cannot be entered", std::wstring(folder)));
        SetDebugText(nullptr);
        return;
    }
    // The test looks at the whole path, so a parent folder with one of these names also turns on
    // merge mode.
    const bool base = FindNoCase(folder, L"BaseMediaServer") != std::wstring::npos ||
                      FindNoCase(folder, L"DemoMediaServer") != std::wstring::npos;
    for (const FolderEntry &entry : entries) {
        if (entry.isFolder) {
            const std::wstring style = CombinePath(folder, entry.name);
            CollectBuildResources(catalogues[0].document->GetRoot(), style, base);
            CollectBuildRequirements(catalogues[1].document->GetRoot(), style);
            CollectBuildAssembly(catalogues[2].document->GetRoot(), style);
        }
        Tick();
    }

    // A catalogue is written only if it has children. An old one is deleted when the new one would
    // be empty.
    for (Catalogue &c : catalogues) {
        XmlElement *root = c.document->GetRoot();
        if (root && !root->GetChildren().empty()) {
            if (!c.document->Write())
                NoteFailure(c.path);
        } else if (FileExists(c.path)) {
            // A catalogue with nothing in it is not written, and no stale one is left behind.
            DeleteFile(c.path);
        }
    }
    (void)group;
    SetDebugText(nullptr);
}

// Walks a style folder at any depth. In base mode (the base/demo server folders named in
// WriteBuildConfiguration) it merges the resources of every nested BLD-en_US.xml. Otherwise it
// makes one BuildResource for each Sample.xml, Storyboard.xml or Layout.xml.
int InstallManager::CollectBuildResources(XmlElement *list, std::wstring_view path, bool base)
{
    int added = 0;
    bool entered = false;
    for (const FolderEntry &entry : CatalogueEntries(path, entered)) {
        const std::wstring file = CombinePath(path, entry.name);
        if (entry.isFolder) {
            added += CollectBuildResources(list, file, base);
        } else if (base) {
            if (EqualsNoCase(entry.name, L"BLD-en_US.xml")) {
                SetDebugText(file.c_str());
                std::unique_ptr<XmlDocument> document = ReadCatalogueSource(file);
                if (document) {
                    // FlattenResourceList returns nothing, so the number of resources added is
                    // taken from the growth of the list.
                    const size_t before = list->GetChildren().size();
                    FlattenResourceList(list, document->GetRoot());
                    added += static_cast<int>(list->GetChildren().size() - before);
                }
            }
        } else if (EqualsNoCase(entry.name, L"Sample.xml") ||
                   EqualsNoCase(entry.name, L"Storyboard.xml") ||
                   EqualsNoCase(entry.name, L"Layout.xml")) {
            SetDebugText(file.c_str());
            std::unique_ptr<XmlDocument> document = ReadCatalogueSource(file);
            // A document whose root is FlippingBook is not listed.
            if (document && !EqualsNoCase(document->GetRoot()->GetName(), L"FlippingBook")) {
                const XmlElement *root = document->GetRoot();
                auto resource = std::make_unique<XmlElement>(L"BuildResource");
                CopyAttribute(root, resource.get(), tok::tier);
                CopyAttribute(root, resource.get(), tok::thumbnail);
                // Without a sku of its own, the resource takes the name of the folder holding the
                // file. For example, "…\Styles\Modern\Layout.xml" gets sku "Modern".
                if (!CopyAttribute(root, resource.get(), tok::sku))
                    resource->AddAttribute(tok::sku, LastComponent(path));
                CopyAttribute(root, resource.get(), tok::label);
                resource->AddAttribute(tok::xlink, file);
                // Resources are appended in walk order, unlike the audio and assembly entries,
                // which are placed by attribute.
                list->AppendChild(std::move(resource));
                ++added;
            }
        }
        // Each entry at every depth sends one progress tick.
        Tick();
    }
    return added;
}

// Makes one BuildRequirements entry, with the same fallback sku as build resources, for each
// BuildRequirements.xml found at any depth below path.
int InstallManager::CollectBuildRequirements(XmlElement *list, std::wstring_view path)
{
    int added = 0;
    bool entered = false;
    for (const FolderEntry &entry : CatalogueEntries(path, entered)) {
        const std::wstring file = CombinePath(path, entry.name);
        if (entry.isFolder) {
            added += CollectBuildRequirements(list, file);
        } else if (EqualsNoCase(entry.name, L"BuildRequirements.xml")) {
            SetDebugText(file.c_str());
            if (std::unique_ptr<XmlDocument> document = ReadCatalogueSource(file)) {
                const XmlElement *root = document->GetRoot();
                auto requirements = std::make_unique<XmlElement>(L"BuildRequirements");
                CopyAttribute(root, requirements.get(), tok::tier);
                CopyAttribute(root, requirements.get(), tok::thumbnail);
                if (!CopyAttribute(root, requirements.get(), tok::sku))
                    requirements->AddAttribute(tok::sku, LastComponent(path));
                CopyAttribute(root, requirements.get(), tok::label);
                CopyAttribute(root, requirements.get(), tok::sample);
                requirements->AddAttribute(tok::xlink, file);
                list->AppendChild(std::move(requirements));
                ++added;
            }
        }
        Tick();
    }
    return added;
}

int InstallManager::CollectBuildAssembly(XmlElement *list, std::wstring_view path)
{
    // The wanted name is worked out again at each level of the walk. With BrandedAssembly it is
    // "BuildAssembly-<branding>_<locale>.xml", built from GetBranding and GetLocale, and the name
    // is matched ignoring case.
    const std::wstring wanted = (m_options & BrandedAssembly)
                                    ? Format(L"BuildAssembly-%s_%s.xml", GetBranding(), GetLocale())
                                    : std::wstring(L"BuildAssembly.xml");
    int added = 0;
    bool entered = false;
    for (const FolderEntry &entry : CatalogueEntries(path, entered)) {
        const std::wstring file = CombinePath(path, entry.name);
        if (entry.isFolder) {
            added += CollectBuildAssembly(list, file);
        } else if (EqualsNoCase(entry.name, wanted)) {
            SetDebugText(file.c_str());
            if (std::unique_ptr<XmlDocument> document = ReadCatalogueSource(file)) {
                // The whole root is moved out of the source document and into the catalogue.
                std::unique_ptr<XmlElement> root = document->DetachRoot();
                // When both drop options are set, only fulfillment items are removed. Either way,
                // only direct children of the root are looked at.
                if (m_options & DropFulfillment)
                    RemoveFulfillmentItems(root.get());
                else if (m_options & DropPresentation)
                    RemovePresentationItems(root.get());
                // Schema attributes are removed from the root, and the while loop takes out
                // repeated ones too.
                for (unsigned id : {tok::xsiSchemaLocation, tok::xmlnsXsi, tok::xmlns})
                    while (XmlAttribute *attribute = root->GetAttribute(static_cast<int>(id)))
                        root->DeleteAttribute(attribute);
                // Assemblies are placed by id, as the header of this file states.
                list->InsertChild(std::move(root), tok::id);
                ++added;
            }
        }
        Tick();
    }
    return added;
}

// Moves resource elements from source into target and goes into list elements at any depth. Source
// is emptied as it goes. Names are compared exactly, with letter case.
void InstallManager::FlattenResourceList(XmlElement *target, XmlElement *source)
{
    if (!target || !source)
        return;
    static const wchar_t *const resources[] = {
        L"ButtonResource", L"ImageResource", L"PaletteResource",  L"StringResource",
        L"AudioResource",  L"BuildResource", L"BuildRequirements"};
    static const wchar_t *const lists[] = {L"ButtonResourceList",    L"ImageResourceList",
                                           L"PaletteResourceList",   L"StringResourceList",
                                           L"AudioResourceList",     L"BuildResourceList",
                                           L"BuildRequirementsList", L"ServerResourceList"};
    auto isOneOf = [](const std::wstring &name, const auto &names) {
        return std::any_of(std::begin(names), std::end(names),
                           [&name](const wchar_t *n) { return name == n; });
    };
    // Always taking the first child keeps the original order. If a detach fails, the loop stops
    // instead of looping forever on the same child.
    while (!source->GetChildren().empty()) {
        XmlElement *child = source->GetChildren().front().get();
        std::unique_ptr<XmlElement> taken = source->DetachChild(child);
        if (!taken)
            break;
        if (isOneOf(taken->GetName(), resources))
            target->AppendChild(std::move(taken));
        else if (isOneOf(taken->GetName(), lists))
            FlattenResourceList(target, taken.get());
        // Every other element (file and video resources among them) is dropped with `taken`.
    }
}

namespace {
// Removes the direct children whose use attribute equals the given word exactly. They are gathered
// first and removed afterwards, so the children list is not changed while it is being walked.
void RemoveItemsOfUse(XmlElement *element, const wchar_t *use)
{
    if (!element)
        return;
    std::vector<XmlElement *> doomed;
    for (const auto &child : element->GetChildren()) {
        const XmlAttribute *attribute = child->GetAttribute(tok::use);
        if (attribute && attribute->GetValue() == use)
            doomed.push_back(child.get());
    }
    for (XmlElement *child : doomed)
        element->RemoveChild(child);
}
} // namespace

void InstallManager::RemoveFulfillmentItems(XmlElement *element)
{
    RemoveItemsOfUse(element, L"fulfillment");
}

void InstallManager::RemovePresentationItems(XmlElement *element)
{
    RemoveItemsOfUse(element, L"presentation");
}

} // namespace zenolo
