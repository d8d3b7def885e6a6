#pragma once
// Server records: every file, document, picture and network resource the system reads or writes
// is named by a path or a key; ResolveServerPath finds the record that serves it and rewrites the
// path to the record's real location, and the dispatchers call one of the record's operations.
//
// A record stands for one configured location: a local folder, an FTP server or an HTTP/HTTPS
// server. Attributes read from a server-resource element:
//   type            comma-separated ServerTypeTokens words (bit set); 0xFFFF when absent
//   id, label       texts (label keeps at most 127 characters)
//   xmlToken        path-expanded; the key that paths and requests use
//   envReplacement  path-expanded; the real location (folder, "ftp://..." or "http(s)://...")
//   branding        else the application's branding word
//   userName, userPassword   the account of the service
//   cacheIn         a local folder mirroring files fetched from this server
//   cacheOut        a local file where answers fetched through this server are stored
//   port            HTTP(S) port, overrides the address's port
//
// A record is the TransferTarget of the network transfers it runs (framework/net/Transfers.h).
//
// Threads: records are used from the UI thread and from transfer workers. The internet session,
// its owner, its byte count, LastHttpReply and DownloadCancelEvent are process-wide, so every
// network transfer holds one process-wide lock for its whole duration (a UI thread that waits for
// it keeps pumping messages, so a worker's progress SendMessage cannot deadlock).

#include "framework/net/Transfers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class XmlDocument;
class XmlElement;
class Image;
class GfxSurface;
class QORMediaServer;

// Rooms of the record's texts, in characters including the terminator.
constexpr size_t kServerNameSize = 128;
constexpr size_t kServerLabelSize = 128; // label: room 256 in the record, at most 127 copied

constexpr std::uint32_t kServerTypeNone = 0xFFFF;

// Operation signatures of the table. Each takes the record that runs it.
using GetFileOperation = bool (*)(QORMediaServer &server, std::wstring_view path,
                                  std::wstring &local);
using LoadDocumentOperation = std::unique_ptr<XmlDocument> (*)(QORMediaServer &server,
                                                               std::wstring_view path);
using LoadBitmapOperation = std::unique_ptr<Image> (*)(QORMediaServer &server,
                                                       std::wstring_view path);
using DownloadOperation = std::uint64_t (*)(QORMediaServer &server, std::wstring_view url,
                                            void *buffer, std::size_t size,
                                            std::wstring_view destination);
using PutFileOperation = HRESULT (*)(QORMediaServer &server, std::wstring_view local,
                                     std::wstring_view path);
using SaveDocumentOperation = HRESULT (*)(QORMediaServer &server, XmlDocument &document,
                                          std::wstring_view path);
using SaveBitmapOperation = HRESULT (*)(QORMediaServer &server, const Image *image,
                                        std::wstring_view path);

// The eleven operations of a record, in slot order. Chosen by the scheme of the record's
// location when the record is built; slots 2, 6, 7 and 10 are filled but never dispatched.
struct MediaServerOperations
{
    GetFileOperation getAudioFile = nullptr;      // 0
    LoadDocumentOperation loadDocument = nullptr; // 1
    GetFileOperation getFile = nullptr;           // 2
    LoadBitmapOperation loadBitmap = nullptr;     // 3
    GetFileOperation getVideoFile = nullptr;      // 4
    DownloadOperation downloadFile = nullptr;     // 5 (none for folder and FTP records)
    PutFileOperation putFile = nullptr;           // 6
    SaveDocumentOperation saveDocument = nullptr; // 7
    PutFileOperation uploadFile = nullptr;        // 8
    SaveBitmapOperation saveBitmap = nullptr;     // 9
    PutFileOperation putFileSpare = nullptr;      // 10
};

const MediaServerOperations &FolderOperations();
const MediaServerOperations &FtpOperations();
const MediaServerOperations &HttpOperations();

// A block of pixel rows handed to the import's resampler.
struct ResampleBlock
{
    std::uint8_t *rows = nullptr; // first row
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytesPerPixel = 0;
};

struct ResampleRequest
{
    ResampleBlock source;
    ResampleBlock destination;
};

class QORMediaServer : public TransferTarget
{
public:
    // A record from a server-resource element ("FileServerResource", "FtpServerResource",
    // "HttpServerResource", "WebParameters"). A connection that cannot be opened leaves the
    // record without one: its network operations then fail.
    explicit QORMediaServer(const XmlElement *element);
    // A local record: token and location (either may be empty), folder operations.
    QORMediaServer(std::wstring_view token, std::wstring_view location);
    ~QORMediaServer();
    QORMediaServer(const QORMediaServer &) = delete;
    QORMediaServer &operator=(const QORMediaServer &) = delete;

    void ReadAttributes(const XmlElement *element);

    // False without "envReplacement"; else the expanded value is an existing folder / contains
    // "ftp://" / contains "http://" or "https://" (case-insensitive).
    static bool IsFolderLocation(const XmlElement *element);
    static bool IsFtpLocation(const XmlElement *element);
    static bool IsHttpLocation(const XmlElement *element);

    // True when branding or label begins with text (case-insensitive); length -1: whole text.
    bool MatchesName(std::wstring_view text, int length = -1) const;

    // ---- dispatchers (resolve the path, then the serving record's operation, or that of a
    // temporary local record when no record claims the path)
    static std::unique_ptr<XmlDocument> LoadDocument(std::wstring_view path);
    // Tries every record that claims the path, then the temporary local record once.
    static std::unique_ptr<Image> LoadBitmap(std::wstring_view path);
    // Creates the folders of the path, then slot 9. E_FAIL for an address of a network server
    // no record serves and for a path that is not an absolute local one.
    static HRESULT SaveBitmap(const Image *image, std::wstring_view path);
    // Bytes received, 0 on failure or cancel. The serving record borrows this record's progress
    // window for the transfer. With a buffer the body goes there (at most size bytes; a longer
    // body fails); else into destination, or into the work folder under the name the answer's
    // Content-Disposition gives, held to size bytes: a file download without a bound (size 0)
    // is not started. The serving record's lastError is copied into this record.
    std::uint64_t DownloadFile(std::wstring_view path, void *buffer, std::size_t size,
                               std::wstring_view destination = {});
    // 0 on success, E_FAIL on failure (slot 8 of the serving record). A path no record claims,
    // or an address of a network server no record serves, fails with LastHttpReply saying so:
    // it is never copied to a local folder instead.
    HRESULT UploadFile(std::wstring_view local, std::wstring_view path);
    // Sets DownloadCancelEvent; returns 0.
    static int CancelDownload();
    // E_FAIL without an HTTP connection, else the form post (0 for status 200, else E_FAIL);
    // answer (when given) receives the body widened byte for byte whenever one was read, and
    // receipt (when given) what that answer was (HttpPostForm).
    HRESULT PostRequest(std::wstring_view url, std::wstring_view body,
                        std::wstring *answer = nullptr, PostReceipt *receipt = nullptr);

    // ---- file helpers (paths are expanded first)
    static bool FileExists(std::wstring_view path);
    static bool IsDirectory(std::wstring_view path);
    // Creates every missing folder of a path; a last component holding a period is a file name
    // and is not created. True.
    static bool CreatePath(std::wstring_view path);
    // out = the path, cut at its last backslash when the last component holds a period.
    // Returns the position of the last backslash, or npos.
    static std::size_t SplitPath(std::wstring_view path, std::wstring &out);
    // No pattern: everything below the folder and the folder. A pattern ("*.jpg", "*.*"): the
    // matching entries (folders with their content); the folder stays. Entries beginning with
    // "." are skipped. False only when the folder cannot be entered.
    static bool DeleteFolder(std::wstring_view folder, std::wstring_view pattern = {});
    // Creates the destination's folders and copies, overwriting; 0.
    static int CopyFile(std::wstring_view source, std::wstring_view destination);

    // ---- cabinet tool (framework/CabFile.cpp)
    // Packs the files of sourceFolder matching the patterns (the list ends at the first empty
    // one) into cabinet and moves it into destination; true when the tool ran.
    static bool CreateCabFile(std::wstring_view cabinet, std::wstring_view destination,
                              std::wstring_view sourceFolder,
                              const std::vector<std::wstring> &patterns);
    // Unpacks every file of cabinet into destination; true only when the tool reports success.
    // What it may write is bounded (UnpackAllowance, the disk's free space): a cabinet that
    // would pass a bound is refused before its first byte. cancel (when given) is watched while
    // the tool runs: once set the tool is ended, what it had written is removed, and the result
    // is false without a report. With failure given, a failure is no box: it goes to the
    // session log, and failure gets why in the person's words (CabExtractFailureText), for the
    // caller's own message.
    static bool ExtractCabFile(std::wstring_view cabinet, std::wstring_view destination,
                               bool deleteCabinet, const std::atomic<bool> *cancel = nullptr,
                               std::wstring *failure = nullptr);

    // ---- images (framework/Imaging.cpp, framework/Resample.cpp)
    static std::unique_ptr<Image> MakeThumbnail(const Image *image);
    static std::unique_ptr<Image> LoadThumbnail(std::wstring_view path);
    static HRESULT SaveBitmapFile(const Image *image, std::wstring_view path);
    // destination's extension may be changed in place.
    // jpegQuality applies to this import only (-1000: the process-wide quality).
    static HRESULT ImportImage(std::wstring_view source, std::wstring &destination, int maxWidth,
                               int maxHeight, bool keepSize, int jpegQuality = -1000);
    // The import of a photo that may be prepared already. One the import would write again as
    // the picture it already is (it fits into maxWidth x maxHeight and is a whole file in the
    // very form the encoder of destination's extension writes, platform/imaging/EncodedForm.h)
    // is linked to destination as it is, copied where the file system has no links, with the
    // answer ImportImage gives (kSmallPhotoFlag for a small one): decoding and encoding it
    // again would only cost time and a generation of quality. Any other is imported: a photo
    // larger than the box, of another format, turned by its camera's orientation, carrying a
    // camera's or editor's blocks, broken, or served by anything but a local folder.
    static HRESULT ImportOrLinkImage(std::wstring_view source, std::wstring &destination,
                                     int maxWidth, int maxHeight, int jpegQuality = -1000);
    static HRESULT SaveSurface(GfxSurface *surface, std::wstring_view path);
    static HRESULT SaveTextThumbnail(std::wstring_view text, std::wstring_view path);
    static void ResampleBitmap(const ResampleRequest &request);
    static void ResampleHorizontal(const ResampleBlock &source, const ResampleBlock &destination,
                                   float scale, float radius);
    static void ResampleVertical(const ResampleBlock &source, const ResampleBlock &destination,
                                 float scale, float radius);
    static bool ResamplePalettedBitmap(const Image *source, Image *target);

    // ---- the record (fields in the design's order)
    std::uint32_t type = kServerTypeNone;
    std::wstring name;
    std::wstring id;
    std::wstring label;
    std::wstring xmlToken;
    std::wstring envReplacement;
    std::wstring branding;
    std::unique_ptr<std::wstring> cacheIn;  // absent when not configured
    std::unique_ptr<std::wstring> cacheOut; // absent when not configured
    // (userName, userPassword, progressWindow, the connections and lastError: TransferTarget)
    const MediaServerOperations *operations = nullptr;

    // Parsed envReplacement (scheme lower-case: "http", "https", "ftp" or empty).
    std::wstring scheme;
    std::wstring host;
    std::wstring objectPath;
    int port = 0;

private:
    void OpenConnection(const XmlElement *element);
};

// ---- process-wide objects

// Searched by ResolveServerPath in order: server, client and host root records, then the
// configured servers in document order.
extern std::vector<std::unique_ptr<QORMediaServer>> MediaServerList;
// The default local record (no token, no location); not in the list.
extern std::unique_ptr<QORMediaServer> LocalMediaServer;

// Appends a record per usable child of a "ServerResourceList" (or any list element).
void CreateMediaServers(const XmlElement *list);
// The first record whose id equals id (case-insensitive); none when kind is given and that
// record's name differs from it.
QORMediaServer *FindMediaServer(std::wstring_view kind, std::wstring_view id);
// See the source. With a path, out receives its expansion first; without (empty path), out
// already holds it. after: start behind that record (none when it is not in the list).
QORMediaServer *ResolveServerPath(std::wstring_view path, std::wstring &out,
                                  const QORMediaServer *after = nullptr);
// Where a record's location or token begins in path, or npos. It claims the path only at a
// separator boundary: what follows it is the end, "\\", "/" or "?" (or the location itself ends
// with a separator), so "\\srv\\media" claims "\\srv\\media\\a.jpg" but not "\\srv\\media2\\a.jpg".
size_t FindServerLocation(std::wstring_view path, std::wstring_view location,
                          bool ignoreCase = false);
// True for a path a local write may use: absolute ("\\..." in the system's form), never one
// relative to the current directory nor a root nobody expanded ("//qor_localclient\\...").
bool IsLocalWritePath(std::wstring_view path);
// True for an address of a network server ("http://", "https://", "ftp://", any case).
bool IsNetworkAddress(std::wstring_view path);

// Destroys every record of the list, LocalMediaServer and the internet session, and clears
// DownloadCancelEvent. (The image lock and the image library are the imaging side's to end.)
void ShutdownMediaServers();

// Dispatchers over slots 0 and 4: the local path of the fetched file, or false.
bool FetchAudioFile(std::wstring_view path, std::wstring &local);
bool FetchVideoFile(std::wstring_view path, std::wstring &local);

// ---- operations of the table
bool LocalGetFile(QORMediaServer &server, std::wstring_view path, std::wstring &local);
std::unique_ptr<XmlDocument> LocalLoadDocument(QORMediaServer &server, std::wstring_view path);
HRESULT LocalSaveDocument(QORMediaServer &server, XmlDocument &document, std::wstring_view path);
HRESULT LocalCopyFile(QORMediaServer &server, std::wstring_view local, std::wstring_view path);
// framework/Imaging.cpp
std::unique_ptr<Image> LocalLoadBitmap(QORMediaServer &server, std::wstring_view path);
HRESULT LocalSaveBitmap(QORMediaServer &server, const Image *image, std::wstring_view path);

// The network operations of HTTP and FTP records are the transfers of Transfers.h.

// Percent-encodes the UTF-8 bytes of a form value: everything but ASCII letters, digits and
// "-_.~" becomes "%XX" (upper-case hexadecimal).
std::wstring UrlEncodeFormValue(std::wstring_view value);

} // namespace zenolo
