// The rule of what a style's cabinet may install, and what "whole" means for the folders it
// installs. See StylePackage.h.

#include "model/StylePackage.h"

#include "model/QORData.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlParser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace zenolo {

namespace {

constexpr wchar_t kRequirementsFile[] = L"BuildRequirements.xml";
constexpr wchar_t kAssemblyFile[] = L"BuildAssembly.xml";

// The parser's problems are the answer here, not something to tell the person.
class QuietSink : public xml::XmlParseErrorSink
{
public:
    void warning(const std::wstring &, long, const std::string &) override {}
    void error(const std::wstring &, long, const std::string &) override {}
    void fatalError(const std::wstring &, long, const std::string &) override { fatal = true; }
    void resetErrors() override {}
    bool fatal = false;
};

// Every file below folder (not the mark), as "\\"-separated paths relative to it.
void ListFiles(const std::wstring &folder, const std::wstring &relative,
               std::vector<std::pair<std::wstring, std::uint64_t>> &files)
{
    for (const FolderEntry &entry : ListFolder(CombinePath(folder, relative))) {
        const std::wstring path = relative.empty() ? entry.name : relative + L"\\" + entry.name;
        if (entry.isSymlink)
            continue;
        if (entry.isFolder)
            ListFiles(folder, path, files);
        else if (path != StylePackage::kInstalledMark)
            files.emplace_back(path, entry.size);
    }
}

// Whether every file the mark lists is there at its size.
bool MarkHolds(const std::wstring &folder, const std::wstring &mark)
{
    std::string text;
    if (!ReadFileBytes(mark, text))
        return false;
    std::istringstream lines(text);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0)
            return false;
        const std::string size = line.substr(0, blank);
        if (size.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::wstring path = CombinePath(folder, FromUtf8(line.substr(blank + 1)));
        if (!IsFile(path) || std::to_string(GetFileSize(path)) != size)
            return false;
        ++listed;
    }
    return listed > 0;
}

// The entry of folder spelt exactly name (never a case-insensitive match); null when none.
std::optional<FolderEntry> ExactEntry(const std::wstring &folder, const std::wstring &name)
{
    for (FolderEntry &entry : ListFolder(folder)) {
        if (entry.name == name)
            return std::move(entry);
    }
    return std::nullopt;
}

std::wstring TopOf(const std::wstring &relative)
{
    return relative.substr(0, relative.find(L'\\'));
}

void AddSku(std::vector<std::wstring> &skus, const std::wstring &sku)
{
    if (IsSafeSku(sku) && std::find(skus.begin(), skus.end(), sku) == skus.end())
        skus.push_back(sku);
}

// The songs a document names: the `refSku` of its "Audio" elements and the `defaultValue` of
// its "AudioRequirements".
void SongsOf(const xml::XmlNode &node, std::vector<std::wstring> &songs)
{
    if (node.kind != xml::XmlNodeKind::Element)
        return;
    for (const auto &[name, value] : node.attributes) {
        if ((node.name == L"Audio" && name == L"refSku") ||
            (node.name == L"AudioRequirements" && name == L"defaultValue"))
            AddSku(songs, value);
    }
    for (const xml::XmlNode &child : node.children)
        SongsOf(child, songs);
}

} // namespace

StylePackage::StylePackage(std::wstring unpacked, std::wstring sku, std::wstring root)
    : m_unpacked(std::move(unpacked))
    , m_sku(std::move(sku))
    , m_root(std::move(root))
{}

std::wstring StylePackage::OwnFolder() const
{
    return QORDatabase::SkuPrefix(m_sku) + L"MediaServer\\" + m_sku;
}

bool StylePackage::Refuse(std::wstring text)
{
    m_refusal = std::move(text);
    m_units.clear();
    return false;
}

bool StylePackage::Examine()
{
    m_units.clear();
    m_refusal.clear();
    if (!IsSafeSku(m_sku))
        return Refuse(L"it is not the name of a style");
    // Every name of the package, before anything is read from it.
    if (!ExamineNames({}))
        return false;

    // The style's own folder, spelt as the style is named.
    const std::wstring own = OwnFolder();
    const std::wstring ownTop = TopOf(own);
    const std::optional<FolderEntry> top = ExactEntry(m_unpacked, ownTop);
    const std::optional<FolderEntry> ownEntry =
        top && top->isFolder ? ExactEntry(CombinePath(m_unpacked, ownTop), m_sku) : std::nullopt;
    if (!ownEntry || !ownEntry->isFolder)
        return Refuse(L"its package does not hold the style");
    const std::wstring ownUnpacked = CombinePath(m_unpacked, own);

    // What its own documents name: the products of its assembly, the songs of those documents.
    std::vector<std::wstring> allowed{own};
    std::vector<std::wstring> products;
    if (std::unique_ptr<xml::XmlNode> assembly =
            ReadDocument(CombinePath(ownUnpacked, kAssemblyFile)))
        products = AssembledProducts(*assembly, m_sku);
    std::vector<std::wstring> songs;
    CollectSongs(ownUnpacked, songs);
    for (const std::wstring &product : products) {
        const std::wstring folder = QORDatabase::SkuPrefix(product) + L"MediaServer\\" + product;
        allowed.push_back(folder);
        const std::optional<FolderEntry> entry =
            ExactEntry(CombinePath(m_unpacked, TopOf(folder)), product);
        if (entry && entry->isFolder)
            CollectSongs(CombinePath(m_unpacked, folder), songs);
    }
    const size_t firstSong = allowed.size();
    for (const std::wstring &song : songs)
        allowed.push_back(QORDatabase::SkuPrefix(song) + L"AudioServer\\" + song);

    // Everything of the package lies in one of those folders.
    std::vector<std::wstring> present;
    for (const FolderEntry &entry : ListFolder(m_unpacked)) {
        if (!entry.isFolder)
            return Refuse(Format(L"its package holds the file %s for the server root", entry.name));
        bool known = false;
        for (const FolderEntry &inner : ListFolder(CombinePath(m_unpacked, entry.name))) {
            const std::wstring relative = entry.name + L"\\" + inner.name;
            if (!inner.isFolder ||
                std::find(allowed.begin(), allowed.end(), relative) == allowed.end())
                return Refuse(Format(L"its package holds %s, which is no part of it", relative));
            present.push_back(relative);
            known = true;
        }
        if (!known)
            return Refuse(Format(L"its package holds %s, which is no part of it", entry.name));
    }

    // Whole as it lies in the package: the very files that are put in place.
    if (!QORDatabase::IsStyleWhole(ownUnpacked))
        return Refuse(L"its package does not hold the whole style");

    std::vector<Unit> units;
    for (const std::wstring &relative : present) {
        if (!CheckAgainstDisk(relative))
            return false;
        if (relative == own)
            continue;
        // What the installation holds whole stays: another style may be using it.
        const std::wstring target = CombinePath(m_root, relative);
        const auto index = std::find(allowed.begin(), allowed.end(), relative) - allowed.begin();
        const bool song = size_t(index) >= firstSong;
        if (ExactEntry(CombinePath(m_root, TopOf(relative)), GetFileName(relative)) &&
            (song ? IsSongFolderWhole(target) : IsFolderWhole(target)))
            continue;
        units.push_back({relative});
    }
    // The style's own folder last: while it is not whole, the style is not taken as installed.
    units.push_back({own});
    m_units = std::move(units);
    return true;
}

bool StylePackage::ExamineNames(const std::wstring &relative)
{
    const std::wstring folder = relative.empty() ? m_unpacked : CombinePath(m_unpacked, relative);
    std::map<std::wstring, std::wstring> folded;
    for (const FolderEntry &entry : ListFolder(folder)) {
        const std::wstring path = relative.empty() ? entry.name : relative + L"\\" + entry.name;
        if (entry.isSymlink)
            return Refuse(Format(L"its package holds the link %s", path));
        const auto [at, added] = folded.emplace(ToLower(entry.name), path);
        if (!added)
            return Refuse(Format(L"its package holds %s and %s, names that differ only in case",
                                 at->second, path));
        if (m_root.size() + 1 + path.size() > kMaxPathLength)
            return Refuse(Format(L"its package holds the name %s, too long for %s", path, m_root));
        if (entry.isFolder && !ExamineNames(path))
            return false;
    }
    return true;
}

void StylePackage::CollectSongs(const std::wstring &folder, std::vector<std::wstring> &songs) const
{
    for (const FolderEntry &entry : ListFolder(folder, L"*.xml")) {
        if (entry.isFolder)
            continue;
        if (std::unique_ptr<xml::XmlNode> root = ReadDocument(CombinePath(folder, entry.name)))
            SongsOf(*root, songs);
    }
}

bool StylePackage::CheckAgainstDisk(const std::wstring &relative)
{
    // Each name on the way from the server root, as the installation spells it: a name that
    // differs only in case would merge the package into a folder of another spelling, and a
    // link would carry it out of the installation.
    std::wstring folder = m_root;
    std::wstring_view rest = relative;
    while (!rest.empty()) {
        const size_t slash = rest.find(L'\\');
        const std::wstring name(rest.substr(0, slash));
        rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
        for (const FolderEntry &entry : ListFolder(folder)) {
            if (entry.name == name) {
                if (entry.isSymlink || !entry.isFolder)
                    return Refuse(Format(L"%s is no folder of the installation in %s",
                                         CombinePath(folder, name), m_root));
            } else if (CompareNoCase(entry.name, name) == 0) {
                return Refuse(Format(L"its package holds %s, a name that differs only in case "
                                     L"from %s in the installation",
                                     relative, CombinePath(folder, entry.name)));
            }
        }
        folder = CombinePath(folder, name);
    }
    return true;
}

bool StylePackage::IsFolderWhole(const std::wstring &folder)
{
    if (!IsFile(CombinePath(folder, kRequirementsFile)))
        return false;
    const std::wstring mark = CombinePath(folder, kInstalledMark);
    if (FileExists(mark))
        return MarkHolds(folder, mark);
    // Laid out by the installer (the demo installation has no marks): whole when each of its
    // documents reads to its end.
    for (const FolderEntry &entry : ListFolder(folder, L"*.xml")) {
        if (!entry.isFolder && !ReadDocument(CombinePath(folder, entry.name)))
            return false;
    }
    return true;
}

bool StylePackage::IsSongFolderWhole(const std::wstring &folder)
{
    if (!IsFolder(folder))
        return false;
    const std::wstring mark = CombinePath(folder, kInstalledMark);
    return !FileExists(mark) || MarkHolds(folder, mark);
}

std::string StylePackage::MarkText(const std::wstring &folder)
{
    std::vector<std::pair<std::wstring, std::uint64_t>> files;
    ListFiles(folder, {}, files);
    std::string text;
    for (const auto &[path, size] : files)
        text += std::to_string(size) + " " + ToUtf8(path) + "\n";
    return text;
}

std::unique_ptr<xml::XmlNode> StylePackage::ReadDocument(const std::wstring &path)
{
    QuietSink sink;
    xml::XmlParseSettings settings;
    settings.validate = false;
    xml::XmlParseResult parsed = xml::ParseXmlFile(ResolveNativePath(path), settings, &sink);
    if (parsed.status != xml::XmlParseStatus::Ok || sink.fatal)
        return nullptr;
    return std::move(parsed.root);
}

std::vector<std::wstring> StylePackage::AssembledProducts(const xml::XmlNode &assembly,
                                                          std::wstring_view own)
{
    std::vector<std::wstring> products;
    for (const xml::XmlNode &child : assembly.children) {
        if (child.kind != xml::XmlNodeKind::Element)
            continue;
        for (const auto &[name, value] : child.attributes) {
            if (name == L"sku" && CompareNoCase(value, own) != 0)
                AddSku(products, value);
        }
    }
    return products;
}

} // namespace zenolo
