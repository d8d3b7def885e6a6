/*
 * Serves three download routes over the folders named by Folders. Catalogue lists every usable
 * song folder as one XML document, Song returns one of three fixed files of a song folder, and
 * Style packs a style and its products into a cabinet with the external archiver. Catalogue and
 * Song only read the file system. Style writes cabinets into the cabinets folder and keeps them,
 * and it runs under m_mutex so that two requests never run the archiver on the same files at once.
 * Every sku is checked with IsSku before it is joined to a folder.
 */
#include "tools/demo-services/MediaService.h"

#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "tools/demo-services/SalesService.h"

#include <algorithm>
#include <cctype>

namespace zenolo::services {

namespace fs = std::filesystem;

namespace {

struct SongEntry
{
    std::string sku, label, artist, category, theme;
};

std::string Lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

} // namespace

MediaService::MediaService(const DemoCatalogue &catalogue, Folders folders, std::string songPrefix)
    : m_catalogue(catalogue)
    , m_folders(std::move(folders))
    , m_songPrefix(std::move(songPrefix))
{}

// Only ASCII letters, digits and hyphens pass, so an accepted sku holds no slash, backslash or dot
// and, joined to a folder, names a direct child of it; a leading hyphen is refused, so "-r" fails
// while "ABC-12" passes.
bool MediaService::IsSku(const std::string &sku)
{
    return !sku.empty() && sku.size() <= 49 && sku.front() != '-' &&
           std::all_of(sku.begin(), sku.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
           });
}

ServiceReply MediaService::Catalogue(const ServiceRequest &request) const
{
    if (!IsAuthorised(m_catalogue, request))
        return AccountRefused();
    std::vector<SongEntry> songs;
    std::error_code ec;
    // Folder paths are collected and sorted first, so the catalogue's order does not depend on the
    // order the directory listing yields.
    std::vector<fs::path> folders;
    for (const auto &entry : fs::directory_iterator(m_folders.songs, ec)) {
        if (entry.is_directory(ec) && IsSku(entry.path().filename().string()))
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path &folder : folders) {
        auto root = ParseXmlFile((folder / "xlink.xml").string());
        // A folder counts as a song only when its xlink.xml parses and its src.mp3 exists;
        // sample.mp3 is not checked, though the entry names it.
        if (!root || !fs::exists(folder / "src.mp3", ec))
            continue;
        const std::string name = ElementName(*root);
        if (Lower(name) != "audio" && Lower(name) != "soundtrack")
            continue;
        SongEntry song;
        song.sku = folder.filename().string(); // the folder, not the document, names the files
        song.label = Attribute(*root, "title");
        if (song.label.empty())
            song.label = Attribute(*root, "label");
        song.artist = Attribute(*root, "artist");
        song.category = Attribute(*root, "genre");
        song.theme = Attribute(*root, "type");
        songs.push_back(song);
    }
    // The sort is stable, so songs of one category keep the path order from above; it compares in
    // lower case, so "Jazz" and "jazz" fall together.
    std::stable_sort(songs.begin(), songs.end(), [](const SongEntry &a, const SongEntry &b) {
        return Lower(a.category) < Lower(b.category);
    });

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE AudioResourceList SYSTEM \"entities.dtd\">\n"
                      "<AudioResourceList>\n";
    for (const SongEntry &song : songs) {
        // For sku "ABC-1" the src attribute becomes url_download_audio\ABC-1\src.mp3, with single
        // backslashes in the output.
        const std::string base = std::string(kSongKey) + "\\" + song.sku + "\\";
        xml += "\t<AudioResource label=\"" + XmlEscape(song.label) + "\" sku=\"" +
               XmlEscape(song.sku) + "\" artist=\"" + XmlEscape(song.artist) + "\" category=\"" +
               XmlEscape(song.category) + "\" theme=\"" + XmlEscape(song.theme) + "\" src=\"" +
               XmlEscape(base + "src.mp3") + "\" sample=\"" + XmlEscape(base + "sample.mp3") +
               "\" xlink=\"" + XmlEscape(base + "xlink.xml") + "\"/>\n";
    }
    xml += "</AudioResourceList>\n";
    return XmlReply(std::move(xml));
}

ServiceReply MediaService::Song(const ServiceRequest &request) const
{
    // <prefix><sku>/<file>, nothing deeper.
    const std::string rest =
        request.path.substr(std::min(m_songPrefix.size(), request.path.size()));
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return TextReply(404, "No such song file.");
    const std::string sku = rest.substr(0, slash);
    // Only the first slash splits, so "ABC-1/x/src.mp3" leaves file "x/src.mp3", which the fixed
    // names below refuse.
    const std::string file = rest.substr(slash + 1);
    if (!IsSku(sku) || (file != "src.mp3" && file != "sample.mp3" && file != "xlink.xml"))
        return TextReply(404, "No such song file.");
    const fs::path path = m_folders.songs / sku / file;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return TextReply(404, "No such song file.");
    ServiceReply reply;
    reply.file = path;
    reply.contentType = file == "xlink.xml" ? "application/xml" : "audio/mpeg";
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file + "\"");
    return reply;
}

ServiceReply MediaService::Style(const ServiceRequest &request)
{
    const std::string sku = request.QueryValue("sku");
    if (!IsSku(sku))
        return TextReply(400, "The request names no style.");
    // The media folder comes from the sku's text before its first hyphen: "ABC-12" gives
    // "ABCMediaServer", and "ABC", which has no hyphen, is used whole and gives "ABCMediaServer"
    // too.
    const std::string prefix = sku.substr(0, sku.find('-'));
    const std::string media = prefix + "MediaServer";
    std::error_code ec;
    // An installed style wins; the offered folder is tried only otherwise, and an empty
    // offeredStyles makes a style that is not installed a 404.
    fs::path root = m_folders.serverRoot;
    if (!fs::is_directory(root / media / sku, ec))
        root = m_folders.offeredStyles;
    if (root.empty() || !fs::is_directory(root / media / sku, ec))
        return TextReply(404, "There is no style " + sku + ".");

    // The lock covers the check for a kept cabinet, the archiver run and the rename, so a second
    // request for the same style waits and then finds the finished cabinet.
    std::scoped_lock lock(m_mutex);
    const fs::path cabinet = m_folders.cabinets / (sku + ".cab");
    if (!fs::is_regular_file(cabinet, ec)) {
        // The style folder and the folders of the products it assembles.
        std::vector<std::string> skus{sku};
        if (auto assembly =
                ParseXmlFile((root / media / sku / "BuildAssembly.xml").string())) {
            // A child's sku is added once, only when it is valid, differs from the style and has a
            // folder under the same root; a missing BuildAssembly.xml packs the style alone.
            for (const XmlNode *child : ChildElements(*assembly)) {
                const std::string product = Attribute(*child, "sku");
                if (IsSku(product) && product != sku &&
                    fs::is_directory(root / media / product, ec) &&
                    std::find(skus.begin(), skus.end(), product) == skus.end())
                    skus.push_back(product);
            }
        }
        fs::create_directories(m_folders.cabinets, ec);
        // The archiver writes under a ".part" name that is renamed only after success, so a failed
        // run never leaves a "<sku>.cab" that the check above would later serve.
        const fs::path part = m_folders.cabinets / (sku + ".cab.part");
        fs::remove(part, ec);
        ProcessOptions options;
        options.program = FromUtf8(m_folders.cabinetTool.string());
        options.arguments = {L"-r", L"-p", L"N", FromUtf8(part.string())};
        for (const std::string &s : skus)
            options.arguments.push_back(FromUtf8(media + "\\" + s + "\\*.*"));
        // Running the archiver in the chosen root makes the stored paths begin at
        // "<prefix>MediaServer\<sku>".
        options.workingFolder = FromUtf8(root.string());
        options.stdoutFile = FromUtf8((m_folders.cabinets / (sku + "-out.txt")).string());
        options.stderrFile = options.stdoutFile;
        const int code = RunProcess(options);
        fs::remove(m_folders.cabinets / (sku + "-out.txt"), ec);
        if (code != 0 || !fs::is_regular_file(part, ec)) {
            fs::remove(part, ec);
            return TextReply(500, "The style " + sku + " could not be packed.");
        }
        fs::rename(part, cabinet, ec);
        if (ec)
            return TextReply(500, "The style " + sku + " could not be packed.");
    }
    ServiceReply reply;
    reply.file = cabinet;
    reply.contentType = "application/vnd.ms-cab-compressed";
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + sku + ".cab\"");
    return reply;
}

} // namespace zenolo::services
