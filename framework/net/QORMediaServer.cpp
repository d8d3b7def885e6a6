#include "framework/net/QORMediaServer.h"

#include "framework/net/CCallbackInternetSession.h"
#include "framework/net/TransferWait.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/inet/Internet.h"

#include <mutex>

namespace zenolo {

std::vector<std::unique_ptr<QORMediaServer>> MediaServerList;
std::unique_ptr<QORMediaServer> LocalMediaServer;

namespace {

std::wstring AttributeValue(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element->GetAttribute(int(id));
    return attribute ? attribute->GetValue() : std::wstring();
}

bool HasAttribute(const XmlElement *element, unsigned id)
{
    return element->GetAttribute(int(id)) != nullptr;
}

// A root record's branding: the token up to its first underscore, upper-cased ("//QOR").
std::wstring BrandingFromToken(std::wstring_view token)
{
    const size_t underscore = token.find(L'_');
    return ToUpper(token.substr(0, underscore));
}

std::wstring ExpandedLocation(const XmlElement *element)
{
    if (!element || !HasAttribute(element, tok::envReplacement))
        return {};
    return ExpandPath(AttributeValue(element, tok::envReplacement));
}

} // namespace

// ---- operation tables -----------------------------------------------------------------------

namespace {

// The transfers take the record as their target; the table's slots take the record. Asked for
// on the UI thread, each runs where the window stays live (RunTransferLive); one broken off
// (a cancel, a quit, a wait's time running out) fails like a lost connection.
// The service a wait is for, as the person knows it: the record's label, else its host.
std::wstring WaitingFor(const QORMediaServer &server)
{
    return server.label.empty() ? server.host : server.label;
}
// A file fetched by a slot is held to the bound of what that slot fetches.
bool GetFileHeldTo(QORMediaServer &server, std::wstring_view url, std::wstring &local,
                   std::uint64_t bound)
{
    bool fetched = false;
    RunTransferLive(
        server, [&] { return fetched = HttpGetFile(server, url, local, bound); }, nullptr,
        WaitingFor(server));
    return fetched;
}
bool HttpGetAudioFileOp(QORMediaServer &server, std::wstring_view url, std::wstring &local)
{
    return GetFileHeldTo(server, url, local, GetDownloadBounds().sound);
}
bool HttpGetVideoFileOp(QORMediaServer &server, std::wstring_view url, std::wstring &local)
{
    return GetFileHeldTo(server, url, local, GetDownloadBounds().video);
}
bool HttpGetFileOp(QORMediaServer &server, std::wstring_view url, std::wstring &local)
{
    return GetFileHeldTo(server, url, local, GetDownloadBounds().other);
}
std::unique_ptr<Image> HttpLoadBitmapOp(QORMediaServer &server, std::wstring_view url)
{
    std::unique_ptr<Image> image;
    RunTransferLive(
        server,
        [&] {
            image = HttpLoadBitmap(server, url);
            return image != nullptr;
        },
        nullptr, WaitingFor(server));
    return image;
}
std::uint64_t HttpDownloadFileOp(QORMediaServer &server, std::wstring_view url, void *buffer,
                                 std::size_t size, std::wstring_view destination)
{
    // The download's cancel (its popup's button) also ends a wait in which no byte comes.
    DownloadCancelEvent.store(false);
    std::uint64_t received = 0;
    const TransferWaitEnd end = RunTransferLive(
        server,
        [&] {
            received = HttpDownloadFile(server, url, buffer, size, destination);
            return received > 0;
        },
        &DownloadCancelEvent, WaitingFor(server));
    return end == TransferWaitEnd::Finished ? received : 0;
}
HRESULT FtpPutFileOp(QORMediaServer &server, std::wstring_view local, std::wstring_view url)
{
    HRESULT result = E_FAIL;
    RunTransferLive(
        server, [&] { return (result = FtpPutFile(server, local, url)) == S_OK; }, nullptr,
        WaitingFor(server));
    return result;
}
HRESULT HttpInfoUploadOp(QORMediaServer &server, std::wstring_view local, std::wstring_view url)
{
    HRESULT result = E_FAIL;
    RunTransferLive(
        server, [&] { return (result = HttpInfoUpload(server, local, url)) == S_OK; }, nullptr,
        WaitingFor(server));
    return result;
}

} // namespace

const MediaServerOperations &FolderOperations()
{
    static const MediaServerOperations table{
        LocalGetFile,  LocalLoadDocument, LocalGetFile,  LocalLoadBitmap, LocalGetFile, nullptr,
        LocalCopyFile, LocalSaveDocument, LocalCopyFile, LocalSaveBitmap, LocalCopyFile};
    return table;
}

const MediaServerOperations &FtpOperations()
{
    static const MediaServerOperations table{
        LocalGetFile,  LocalLoadDocument, LocalGetFile, LocalLoadBitmap, LocalGetFile, nullptr,
        LocalCopyFile, LocalSaveDocument, FtpPutFileOp, LocalSaveBitmap, LocalCopyFile};
    return table;
}

const MediaServerOperations &HttpOperations()
{
    static const MediaServerOperations table{
        HttpGetAudioFileOp, LocalLoadDocument,  HttpGetFileOp,    HttpLoadBitmapOp,
        HttpGetVideoFileOp, HttpDownloadFileOp, HttpInfoUploadOp, LocalSaveDocument,
        HttpInfoUploadOp,   LocalSaveBitmap,    HttpInfoUploadOp};
    return table;
}

// ---- records ------------------------------------------------------------------------------

QORMediaServer::QORMediaServer(const XmlElement *element)
{
    operations = &FolderOperations();
    if (!element)
        return;
    ReadAttributes(element);
    // Whatever the account's password is, nothing shown, logged or written may carry it. Known
    // from now on, once it is read: a report on another thread never reads it half-written.
    SecretRegistry::Watch(SecretKind::Password, &userPassword);
    if (HasAttribute(element, tok::type))
        type =
            std::uint32_t(element->GetAttribute(int(tok::type))->GetBitwiseValue(ServerTypeTokens));
    OpenConnection(element);
}

QORMediaServer::QORMediaServer(std::wstring_view token, std::wstring_view location)
{
    xmlToken = Truncated(token, kServerPathSize);
    branding = Truncated(BrandingFromToken(xmlToken), kServerNameSize);
    envReplacement = Truncated(location, kServerPathSize);
    operations = &FolderOperations();
}

// The target's destructor takes the record off the internet session and closes its connections.
QORMediaServer::~QORMediaServer() = default;

void QORMediaServer::ReadAttributes(const XmlElement *element)
{
    name = Truncated(element->GetName(), kServerNameSize);
    id = Truncated(AttributeValue(element, tok::id), kServerNameSize);
    label = Truncated(AttributeValue(element, tok::label), kServerLabelSize);
    userName = Truncated(AttributeValue(element, tok::userName), kServerNameSize);
    userPassword = Truncated(AttributeValue(element, tok::userPassword), kServerNameSize);
    xmlToken = Truncated(ExpandPath(AttributeValue(element, tok::xmlToken)), kServerPathSize);
    branding = HasAttribute(element, tok::branding)
                   ? Truncated(AttributeValue(element, tok::branding), kServerNameSize)
                   : Truncated(GetBranding(), kServerNameSize);
    envReplacement =
        HasAttribute(element, tok::envReplacement)
            ? Truncated(ExpandPath(AttributeValue(element, tok::envReplacement)), kServerPathSize)
            : xmlToken;
    cacheIn.reset();
    cacheOut.reset();
    if (HasAttribute(element, tok::cacheIn))
        cacheIn = std::make_unique<std::wstring>(
            Truncated(ExpandPath(AttributeValue(element, tok::cacheIn)), kServerPathSize));
    if (HasAttribute(element, tok::cacheOut))
        cacheOut = std::make_unique<std::wstring>(
            Truncated(ExpandPath(AttributeValue(element, tok::cacheOut)), kServerPathSize));
}

void QORMediaServer::OpenConnection(const XmlElement *element)
{
    InternetUrl url;
    std::wstring problem;
    if (!ParseInternetUrl(envReplacement, url, &problem)) {
        // An address of a network record whose host hides another (or is none): the record
        // keeps its kind, has no connection, and each of its requests says why.
        const std::wstring lower = ToLower(envReplacement);
        const bool http = lower.starts_with(L"http://") || lower.starts_with(L"https://");
        if (http || lower.starts_with(L"ftp://")) {
            operations = http ? &HttpOperations() : &FtpOperations();
            addressProblem = problem;
            LogInformation("QORMediaServer::OpenConnection", problem);
        }
        return; // else a folder
    }
    scheme = url.scheme;
    host = url.host;
    objectPath = url.object;
    port = url.port;

    if (scheme == L"ftp") {
        operations = &FtpOperations();
        CCallbackInternetSession &session = EnsureInternetSession();
        session.setOwner(this);
        session.resetByteCount();
        // Active mode, as the servers of this kind expect; the address's port when it names one.
        ftpConnection =
            session.session().GetFtpConnection(host, port, userName, userPassword, false);
    } else if (scheme == L"http" || scheme == L"https") {
        operations = &HttpOperations();
        CCallbackInternetSession &session = EnsureInternetSession();
        session.setOwner(this);
        session.resetByteCount();
        // The time-outs are the transfer layer's settings (SetTransferTimeouts), the same for
        // every record: tens of seconds, never the hour and more a silent server could hold.
        int connectPort = port;
        if (HasAttribute(element, tok::port)) {
            const long configured = element->GetAttribute(int(tok::port))->GetLongValue();
            if (configured > 0 && configured <= 65535)
                connectPort = int(configured);
        }
        // A connection that cannot be made leaves the record without one; its network
        // operations then fail.
        httpConnection = session.session().GetHttpConnection(host, connectPort, scheme == L"https",
                                                             userName, userPassword);
    }
}

bool QORMediaServer::IsFolderLocation(const XmlElement *element)
{
    if (!element || !HasAttribute(element, tok::envReplacement))
        return false;
    return IsFolder(ExpandedLocation(element));
}

bool QORMediaServer::IsFtpLocation(const XmlElement *element)
{
    if (!element || !HasAttribute(element, tok::envReplacement))
        return false;
    return FindNoCase(ExpandedLocation(element), L"ftp://") != std::wstring::npos;
}

bool QORMediaServer::IsHttpLocation(const XmlElement *element)
{
    if (!element || !HasAttribute(element, tok::envReplacement))
        return false;
    const std::wstring location = ExpandedLocation(element);
    return FindNoCase(location, L"http://") != std::wstring::npos ||
           FindNoCase(location, L"https://") != std::wstring::npos;
}

bool QORMediaServer::MatchesName(std::wstring_view text, int length) const
{
    const std::wstring_view prefix =
        length < 0 ? text : text.substr(0, std::min(text.size(), size_t(length)));
    return StartsWithNoCase(branding, prefix) || StartsWithNoCase(label, prefix);
}

// ---- the list -----------------------------------------------------------------------------

void CreateMediaServers(const XmlElement *list)
{
    if (!list)
        return;
    for (const auto &child : list->GetChildren()) {
        const std::wstring &kind = child->GetName();
        const bool usable =
            (kind == L"FileServerResource" && QORMediaServer::IsFolderLocation(child.get())) ||
            (kind == L"FtpServerResource" && QORMediaServer::IsFtpLocation(child.get())) ||
            (kind == L"HttpServerResource" && QORMediaServer::IsHttpLocation(child.get()));
        if (usable)
            MediaServerList.push_back(std::make_unique<QORMediaServer>(child.get()));
    }
}

QORMediaServer *FindMediaServer(std::wstring_view kind, std::wstring_view id)
{
    for (const auto &record : MediaServerList) {
        if (!EqualsNoCase(record->id, id))
            continue;
        if (!kind.empty() && !EqualsNoCase(record->name, kind))
            return nullptr;
        return record.get();
    }
    return nullptr;
}

size_t FindServerLocation(std::wstring_view path, std::wstring_view location, bool ignoreCase)
{
    if (location.empty())
        return std::wstring_view::npos;
    const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const bool endsWithSeparator = isSeparator(location.back()) || location.back() == L'?';
    for (size_t from = 0; from <= path.size();) {
        const size_t at = ignoreCase ? FindNoCase(path, location, from) : path.find(location, from);
        if (at == std::wstring_view::npos)
            return at;
        const size_t end = at + location.size();
        if (endsWithSeparator || end == path.size() || isSeparator(path[end]) || path[end] == L'?')
            return at;
        from = at + 1;
    }
    return std::wstring_view::npos;
}

bool IsLocalWritePath(std::wstring_view path)
{
    if (path.empty() || path.starts_with(L"//") || path.starts_with(L"\\\\"))
        return false;
    return path[0] == L'\\' || path[0] == L'/';
}

bool IsNetworkAddress(std::wstring_view path)
{
    return FindNoCase(path, L"http://") == 0 || FindNoCase(path, L"https://") == 0 ||
           FindNoCase(path, L"ftp://") == 0;
}

QORMediaServer *ResolveServerPath(std::wstring_view path, std::wstring &out,
                                  const QORMediaServer *after)
{
    if (!path.empty())
        out = ExpandPath(path);
    size_t start = 0;
    if (after) {
        size_t i = 0;
        while (i < MediaServerList.size() && MediaServerList[i].get() != after)
            ++i;
        if (i == MediaServerList.size())
            return nullptr;
        start = i + 1;
    }
    for (size_t i = start; i < MediaServerList.size(); ++i) {
        QORMediaServer *record = MediaServerList[i].get();
        if (record->cacheIn) {
            // A local copy in the record's cache wins over the server.
            size_t position = std::wstring::npos;
            size_t length = 0;
            if (!record->xmlToken.empty()) {
                position = FindServerLocation(out, record->xmlToken, true);
                length = record->xmlToken.size();
            }
            if (position == std::wstring::npos && !record->envReplacement.empty()) {
                position = FindServerLocation(out, record->envReplacement, true);
                length = record->envReplacement.size();
            }
            if (position != std::wstring::npos) {
                std::wstring cached = out;
                cached.replace(position, length, *record->cacheIn);
                cached = ExpandPath(cached);
                if (IsFile(cached)) {
                    out = cached;
                    return nullptr;
                }
            }
        }
        if (FindServerLocation(out, record->envReplacement) != std::wstring::npos)
            return record;
        if (!record->xmlToken.empty()) {
            const size_t position = FindServerLocation(out, record->xmlToken);
            if (position != std::wstring::npos) {
                out.replace(position, record->xmlToken.size(), record->envReplacement);
                return record;
            }
        }
    }
    return nullptr;
}

void ShutdownMediaServers()
{
    TransferLock lock;
    MediaServerList.clear();
    LocalMediaServer.reset();
    CloseInternetSession();
    DownloadCancelEvent.store(false);
}

// ---- dispatchers --------------------------------------------------------------------------

namespace {

// Runs op on the record that serves path, or on a temporary local record.
template<class Call> auto Dispatch(std::wstring_view path, Call &&call)
{
    std::wstring resolved;
    if (QORMediaServer *record = ResolveServerPath(path, resolved))
        return call(*record, resolved);
    QORMediaServer local(std::wstring_view{}, std::wstring_view{});
    return call(local, resolved);
}

bool FetchFile(std::wstring_view path, std::wstring &local,
               GetFileOperation MediaServerOperations::*slot)
{
    return Dispatch(path, [&](QORMediaServer &record, const std::wstring &resolved) {
        const GetFileOperation op = record.operations->*slot;
        return op ? op(record, resolved, local) : false;
    });
}

// Lends the caller's progress window to the serving record for one transfer and takes it back
// afterwards, so a long-lived record never keeps a window that may be destroyed.
class ProgressWindowLoan
{
public:
    ProgressWindowLoan(QORMediaServer &caller, QORMediaServer &server)
        : m_server(server)
        , m_active(&caller != &server)
    {
        if (m_active)
            m_previous = server.progressWindow.exchange(caller.progressWindow.load());
    }
    ~ProgressWindowLoan()
    {
        if (m_active)
            m_server.progressWindow.store(m_previous);
    }

private:
    QORMediaServer &m_server;
    bool m_active;
    WindowHandle m_previous = 0;
};

} // namespace

bool FetchAudioFile(std::wstring_view path, std::wstring &local)
{
    return FetchFile(path, local, &MediaServerOperations::getAudioFile);
}

bool FetchVideoFile(std::wstring_view path, std::wstring &local)
{
    return FetchFile(path, local, &MediaServerOperations::getVideoFile);
}

std::unique_ptr<XmlDocument> QORMediaServer::LoadDocument(std::wstring_view path)
{
    return Dispatch(path, [](QORMediaServer &record, const std::wstring &resolved) {
        const auto op = record.operations->loadDocument;
        return op ? op(record, resolved) : std::unique_ptr<XmlDocument>();
    });
}

std::unique_ptr<Image> QORMediaServer::LoadBitmap(std::wstring_view path)
{
    const std::wstring expanded = ExpandPath(path);
    const QORMediaServer *after = nullptr;
    for (;;) {
        std::wstring resolved = expanded;
        QORMediaServer *record = ResolveServerPath({}, resolved, after);
        if (!record) {
            // No further record claims the path: the temporary local record, once.
            QORMediaServer local(std::wstring_view{}, std::wstring_view{});
            return local.operations->loadBitmap ? local.operations->loadBitmap(local, resolved)
                                                : nullptr;
        }
        if (record->operations->loadBitmap) {
            if (auto image = record->operations->loadBitmap(*record, resolved))
                return image;
        }
        after = record;
    }
}

HRESULT QORMediaServer::SaveBitmap(const Image *image, std::wstring_view path)
{
    return Dispatch(path, [&](QORMediaServer &record, const std::wstring &resolved) {
        // Without a record that serves it, an address is no file name and a relative path would
        // land in the current directory: neither is written.
        const bool local = !record.httpConnection && !record.ftpConnection;
        if (local && (IsNetworkAddress(resolved) || !IsLocalWritePath(resolved)))
            return HRESULT(E_FAIL);
        CreatePath(resolved);
        const auto op = record.operations->saveBitmap;
        return op ? op(record, image, resolved) : E_FAIL;
    });
}

std::uint64_t QORMediaServer::DownloadFile(std::wstring_view path, void *buffer, std::size_t size,
                                           std::wstring_view destination)
{
    // A failure is told in the words of this download, never in an earlier one's.
    SetLastHttpReply({});
    return Dispatch(path, [&](QORMediaServer &record, const std::wstring &resolved) {
        const auto op = record.operations->downloadFile;
        if (!op)
            return std::uint64_t(0);
        ProgressWindowLoan loan(*this, record);
        const std::uint64_t received = op(record, resolved, buffer, size, destination);
        // The caller reads why it failed, and whether its request went, from its own record.
        if (&record != this) {
            lastError.store(record.lastError.load());
            requestWentOut.store(record.requestWentOut.load());
        }
        return received;
    });
}

HRESULT QORMediaServer::UploadFile(std::wstring_view local, std::wstring_view path)
{
    // An upload goes to the record that claims its key. A key no record claims is a server
    // nobody configured: sending it "somewhere local" would report an order as sent that no one
    // received.
    lastStatus.store(0);
    std::wstring claimed;
    if (!ResolveServerPath(path, claimed)) {
        lastError.store(0);
        SetLastHttpReply(Format(L"The file was not sent: no server is configured for %s.",
                                std::wstring(path)));
        return E_FAIL;
    }
    return Dispatch(path, [&](QORMediaServer &record, const std::wstring &resolved) {
        const auto op = record.operations->uploadFile;
        if (!op)
            return E_FAIL;
        ProgressWindowLoan loan(*this, record);
        const HRESULT result = op(record, local, resolved);
        if (&record != this) {
            lastError.store(record.lastError.load());
            lastStatus.store(record.lastStatus.load());
            requestWentOut.store(record.requestWentOut.load());
        }
        return result;
    });
}

int QORMediaServer::CancelDownload()
{
    DownloadCancelEvent.store(true);
    return 0;
}

HRESULT QORMediaServer::PostRequest(std::wstring_view url, std::wstring_view body,
                                    std::wstring *answer, PostReceipt *receipt)
{
    if (receipt)
        *receipt = PostReceipt{};
    if (!httpConnection) {
        if (answer && !addressProblem.empty())
            *answer = addressProblem;
        return E_FAIL;
    }
    // On the UI thread the post runs where the window stays live; broken off, no answer counts.
    HRESULT result = E_FAIL;
    // The answer stays as it was unless one was read.
    std::wstring received = answer ? *answer : std::wstring();
    PostReceipt told;
    const TransferWaitEnd end = RunTransferLive(
        *this, [&] { return (result = HttpPostForm(*this, url, body, &received, &told)) == S_OK; },
        nullptr, WaitingFor(*this));
    if (end != TransferWaitEnd::Finished) {
        if (receipt)
            receipt->sentNothing = !requestWentOut.load();
        return TransferWaitResult(end);
    }
    if (answer)
        *answer = std::move(received);
    if (receipt)
        *receipt = told;
    return result;
}

std::wstring UrlEncodeFormValue(std::wstring_view value)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    const std::string bytes = ToUtf8(value);
    std::wstring out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += wchar_t(c);
        } else {
            out += L'%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace zenolo
