#pragma once
// The downloads of the demo installation:
//   - the audio catalogue (a form with username, password, locale): an "AudioResourceList" with
//     one "AudioResource" per song folder of the songs folder, in the order of their category,
//     whose src, sample and xlink name the song download service's key ("url_download_audio"),
//     the song's sku and the file, joined by backslashes;
//   - song files (GET <prefix>/<sku>/<file>): "src.mp3", "sample.mp3" or "xlink.xml" of a song
//     folder, nothing else;
//   - styles (GET with the query sku=<sku>): a cabinet named "<sku>.cab" holding the style folder
//     "<prefix>MediaServer\\<sku>" and the folders of the products its build assembly names,
//     stored with their paths below the server root, as the client unpacks it there. Cabinets are
//     made once with the cabinet tool and kept in the services' data folder. A style is taken
//     from the server root when it is installed there, else from the folder of styles the
//     services offer for download only (laid out like a server root), with the products of the
//     same folder.

#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/ServiceHost.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace zenolo::services {

class MediaService
{
public:
    struct Folders
    {
        std::filesystem::path serverRoot;  // holds "<prefix>MediaServer" folders
        std::filesystem::path songs;       // one folder per song
        std::filesystem::path cabinets;    // where made style cabinets are kept
        std::filesystem::path cabinetTool; // the cabinet archiver
        std::filesystem::path offeredStyles; // styles offered for download only (may be empty)
    };
    MediaService(const DemoCatalogue &catalogue, Folders folders, std::string songPrefix);

    ServiceReply Catalogue(const ServiceRequest &request) const;
    ServiceReply Song(const ServiceRequest &request) const;
    ServiceReply Style(const ServiceRequest &request);

    // The key the catalogue's addresses begin with.
    static constexpr char kSongKey[] = "url_download_audio";
    // A sku that may name a folder: letters, digits and hyphens, 1 to 49 characters.
    static bool IsSku(const std::string &sku);

private:
    const DemoCatalogue &m_catalogue;
    Folders m_folders;
    std::string m_songPrefix; // the route's path prefix, "/songs/"
    std::mutex m_mutex;
};

} // namespace zenolo::services
