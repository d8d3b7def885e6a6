// The network operations of HTTP/HTTPS and FTP records: the GET of a file or an image, the
// download with progress and cancel, the FTP upload and the form post of the web services.
//
// Files fetched from a server are written to "<name>.part" and renamed to their name only when
// the answer was a success and its body arrived whole, so a failed, cut or cancelled transfer
// never leaves a file that looks complete; an error page is never stored as the file.

#include "framework/net/CCallbackInternetSession.h"
#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/net/Transfers.h"
#include "framework/app/Settings.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/inet/Internet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace zenolo {

std::atomic<bool> DownloadCancelEvent{false};

namespace {

std::mutex g_boundsMutex;
DownloadBounds g_bounds;

std::mutex g_replyMutex;
std::wstring g_lastHttpReply;
std::atomic<std::size_t> g_answerLimit{kDefaultServiceAnswerLimit};

} // namespace

void SetDownloadBounds(const DownloadBounds &bounds)
{
    std::scoped_lock lock(g_boundsMutex);
    g_bounds = bounds;
}

DownloadBounds GetDownloadBounds()
{
    std::scoped_lock lock(g_boundsMutex);
    return g_bounds;
}

std::wstring LastHttpReply()
{
    std::scoped_lock lock(g_replyMutex);
    return g_lastHttpReply;
}

void SetLastHttpReply(std::wstring_view text)
{
    std::scoped_lock lock(g_replyMutex);
    g_lastHttpReply = Truncated(text, kLastHttpReplySize);
}

namespace {

// A file being received: "<target>.part", opened on the OS path, renamed on success.
class PartFile
{
public:
    explicit PartFile(std::wstring target)
        : m_target(std::move(target))
    {
        m_part = m_target + L".part";
    }
    ~PartFile()
    {
        Close();
        if (!m_committed)
            DeleteFile(m_part);
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    bool Open()
    {
        // The folders the file goes into; its own name never becomes a folder, period or not.
        const std::wstring folder = GetParentFolder(m_target);
        if (!folder.empty())
            CreateFolders(folder);
        m_file = std::fopen(ResolveNativeTargetPath(m_part).c_str(), "wb");
        return m_file != nullptr;
    }
    bool Write(const char *data, size_t size)
    {
        if (m_file && std::fwrite(data, 1, size, m_file) == size)
            return true;
        m_error = errno;
        return false;
    }
    // Closes the file and moves it over the target.
    bool Commit()
    {
        if (!Close())
            return false;
        m_committed = MoveFile(m_part, m_target, true);
        if (!m_committed)
            m_error = LastErrorCode();
        return m_committed;
    }
    const std::wstring &target() const { return m_target; }
    // Why the file could not be written, in the words a person reads: a full disk as a full
    // disk.
    std::wstring FailureText() const
    {
        if (m_error == ENOSPC || m_error == EFBIG || m_error == EDQUOT)
            return Format(L"There is no room left on the disk for %s.", m_target);
        return Format(L"Could not store the file %s: %s", m_target,
                      FromUtf8(std::strerror(m_error ? m_error : EIO)));
    }

private:
    bool Close()
    {
        if (!m_file)
            return true;
        // Buffered bytes meet a full disk only here.
        const bool ok = std::fclose(m_file) == 0;
        if (!ok)
            m_error = errno;
        m_file = nullptr;
        return ok;
    }

    std::wstring m_target;
    std::wstring m_part;
    std::FILE *m_file = nullptr;
    bool m_committed = false;
    int m_error = 0;
};

// The largest picture body read into memory.
constexpr std::size_t kMaxBitmapBytes = 64u * 1024 * 1024;

bool IsSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

// The object path of an address; false when it is not an address.
bool ObjectOf(std::wstring_view url, std::wstring &object)
{
    InternetUrl parts;
    if (!ParseInternetUrl(url, parts))
        return false;
    object = parts.object;
    return true;
}

void SendProgress(const TransferTarget &server, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowHandle window = server.progressWindow.load();
    if (window && IsWindow(window))
        SendMessage(window, message, wParam, lParam);
}

std::string Utf8Line(std::wstring_view name, std::wstring_view value)
{
    return ToUtf8(name) + ": " + ToUtf8(value);
}

} // namespace

// A file name offered by a server (Content-Disposition) reduced to its last component; empty
// when what is left could name anything but a plain file in the folder it is meant for.
std::wstring SanitizeDownloadName(std::wstring_view offered)
{
    const size_t slash = offered.find_last_of(L"/\\");
    std::wstring name(slash == std::wstring_view::npos ? offered : offered.substr(slash + 1));
    if (name.empty() || name == L"." || name == L".." || name.size() >= 256)
        return {};
    for (wchar_t c : name) {
        if (c < 0x20 || c == 0x7F || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
            c == L'<' || c == L'>' || c == L'|')
            return {};
    }
    return name;
}

// The text behind "filename=" and the double quote that follows it, up to the next double quote.
std::wstring DispositionFileName(std::string_view header)
{
    const size_t key = header.find("filename=");
    if (key == std::string_view::npos)
        return {};
    size_t start = key + 9;
    if (start < header.size() && header[start] == '"') {
        ++start;
        const size_t end = header.find('"', start);
        if (end == std::string_view::npos)
            return {};
        return FromUtf8(header.substr(start, end - start));
    }
    // An unquoted name runs to the next parameter.
    size_t end = header.find(';', start);
    if (end == std::string_view::npos)
        end = header.size();
    while (end > start && (header[end - 1] == ' ' || header[end - 1] == '\t'))
        --end;
    return FromUtf8(header.substr(start, end - start));
}

bool HttpGetFile(TransferTarget &server, std::wstring_view url, std::wstring &local,
                 std::uint64_t bound)
{
    TransferLock lock;
    EnsureInternetSession().setOwner(&server);
    // The words of this transfer's failure, never those of an earlier one.
    SetLastHttpReply({});
    if (!server.httpConnection)
        return false;
    // Without a bound nothing is fetched: such a file would end only when the disk is full.
    if (bound == 0) {
        SetLastHttpReply(DownloadUnboundedText());
        return false;
    }
    HttpConnection::Request request;
    if (!ObjectOf(url, request.object))
        return false;
    // The caller names the local file; without one the address's last component goes into the
    // work folder.
    std::wstring target = local;
    if (target.empty()) {
        const std::wstring name = SanitizeDownloadName(
            request.object.substr(0, std::min(request.object.find(L'?'), request.object.size())));
        if (name.empty())
            return false;
        target = CombinePath(ExpandPath(GetWorkFolder()), name);
    } else {
        target = ExpandPath(target);
    }

    // Removes what was written unless it is committed whole.
    PartFile file(target);
    bool opened = false;
    bool failed = false; // refused here: past the bound, not writable
    std::uint64_t received = 0;
    HttpConnection::Receiver receiver;
    receiver.onHead = [&](const HttpResponseHead &head) {
        if (!IsSuccessStatus(head.status))
            return false;
        if (head.contentLength >= 0 && std::uint64_t(head.contentLength) > bound) {
            failed = true;
            SetLastHttpReply(DownloadTooLargeText(bound));
            return false;
        }
        opened = file.Open();
        if (!opened) {
            failed = true;
            SetLastHttpReply(Format(L"Could not create the file %s.", target));
        }
        return opened;
    };
    receiver.onData = [&](const char *data, size_t size) {
        // An answer without end ends at the bound, whatever it announced.
        if (size > bound - std::min(bound, received)) {
            failed = true;
            SetLastHttpReply(DownloadTooLargeText(bound));
            return false;
        }
        if (!file.Write(data, size)) {
            failed = true;
            SetLastHttpReply(file.FailureText());
            return false;
        }
        received += size;
        return true;
    };
    HttpResponseHead head;
    const InternetResult result = server.httpConnection->Send(request, receiver, &head);
    if (failed || !result.ok() || !IsSuccessStatus(result.status) || !opened)
        return false;
    if (head.contentLength >= 0 && received != std::uint64_t(head.contentLength))
        return false;
    if (!file.Commit()) {
        SetLastHttpReply(file.FailureText());
        return false;
    }
    local = target;
    return true;
}

std::unique_ptr<Image> HttpLoadBitmap(TransferTarget &server, std::wstring_view url)
{
    TransferLock lock;
    EnsureInternetSession().setOwner(&server);
    if (!server.httpConnection)
        return nullptr;
    HttpConnection::Request request;
    if (!ObjectOf(url, request.object))
        return nullptr;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(102'400);
    HttpConnection::Receiver receiver;
    // Only a success is a picture (an error page never is), and a body larger than any picture
    // the system shows is cut off rather than held in memory whole.
    receiver.onHead = [](const HttpResponseHead &head) { return IsSuccessStatus(head.status); };
    bool tooLarge = false;
    receiver.onData = [&](const char *data, size_t size) {
        if (bytes.size() + size > kMaxBitmapBytes) {
            tooLarge = true;
            return false;
        }
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    const InternetResult result = server.httpConnection->Send(request, receiver);
    if (!result.ok() || !IsSuccessStatus(result.status) || tooLarge || bytes.empty())
        return nullptr;
    // Bytes that do not decode give no image, so the caller can try the next record.
    return DecodeImageData(bytes.data(), bytes.size());
}

std::wstring DownloadTooLargeText(std::uint64_t bound)
{
    return Format(L"The server sent more than the %s bytes this file may have.",
                  std::to_wstring(bound));
}

std::wstring DownloadUnboundedText()
{
    return L"The download was not started: nothing says how large the file may be.";
}

std::uint64_t HttpDownloadFile(TransferTarget &server, std::wstring_view url, void *buffer,
                               std::size_t size, std::wstring_view destination)
{
    // DownloadCancelEvent is cleared by whoever starts the download, before it queues; never
    // here: a Cancel that came while this waited for another transfer would be lost. It also
    // takes the download out of that queue.
    TransferLock lock(&DownloadCancelEvent);
    if (!lock.Held()) {
        SetLastHttpReply(L"The download was cancelled.");
        return 0;
    }
    EnsureInternetSession().setOwner(&server);
    // The words of this transfer's failure, never those of an earlier one.
    SetLastHttpReply({});
    if (!server.httpConnection) {
        if (!server.addressProblem.empty())
            SetLastHttpReply(server.addressProblem);
        return 0;
    }
    server.lastError.store(0);
    // A file is held to the bound its caller gives; without one nothing is fetched (a file
    // without a bound would end only when the disk is full).
    if (!buffer && size == 0) {
        SetLastHttpReply(DownloadUnboundedText());
        return 0;
    }

    HttpConnection::Request request;
    if (!ObjectOf(url, request.object)) {
        server.lastError.store(inet::ERROR_INTERNET_INVALID_URL);
        SetLastHttpReply(InternetErrorMessage(inet::ERROR_INTERNET_INVALID_URL));
        return 0;
    }

    std::uint64_t count = 0;
    bool cancelled = false;
    bool failed = false; // a local failure: the buffer overflowed, the file could not be written
    std::int64_t contentLength = -1;
    // The most a file may receive (never 0 here).
    const std::uint64_t bound = buffer ? 0 : std::uint64_t(size);
    std::unique_ptr<PartFile> file;
    HttpConnection::Receiver receiver;

    receiver.onHead = [&](const HttpResponseHead &head) {
        if (head.status != 200) {
            // Nothing is written for an error answer.
            SetLastHttpReply(Format(L"The server answered %s instead of sending the file.",
                                    std::to_wstring(head.status)));
            return false;
        }
        contentLength = head.contentLength;
        if (buffer)
            return true;
        if (bound && head.contentLength >= 0 && std::uint64_t(head.contentLength) > bound) {
            failed = true;
            SetLastHttpReply(DownloadTooLargeText(bound));
            return false;
        }
        std::wstring target;
        if (!destination.empty()) {
            target = ExpandPath(destination);
        } else {
            // The answer names the file; it lands in the work folder and nowhere else.
            const std::wstring workFolder = ExpandPath(GetWorkFolder());
            const std::wstring name =
                SanitizeDownloadName(DispositionFileName(head.Header("Content-Disposition")));
            if (name.empty() || workFolder.empty()) {
                failed = true;
                SetLastHttpReply(L"The server's answer did not name a usable file.");
                return false;
            }
            target = CombinePath(workFolder, name);
            if (!IsPathInside(workFolder, target)) {
                failed = true;
                SetLastHttpReply(L"The server's answer did not name a usable file.");
                return false;
            }
        }
        file = std::make_unique<PartFile>(target);
        if (!file->Open()) {
            failed = true;
            SetLastHttpReply(Format(L"Could not create the file %s.", target));
            return false;
        }
        return true;
    };

    receiver.onData = [&](const char *data, size_t length) {
        if (buffer) {
            if (length > size - std::min<std::uint64_t>(size, count)) {
                failed = true; // the body does not fit the caller's buffer
                SetLastHttpReply(DownloadTooLargeText(size));
                return false;
            }
            std::memcpy(static_cast<char *>(buffer) + count, data, length);
            count += length;
        } else {
            // An answer without end ends at the bound, whatever it announced.
            if (bound && length > bound - std::min(bound, count)) {
                failed = true;
                SetLastHttpReply(DownloadTooLargeText(bound));
                return false;
            }
            if (!file->Write(data, length)) {
                failed = true;
                SetLastHttpReply(file->FailureText());
                return false;
            }
            count += length;
            SendProgress(server, WM_DOWNLOAD_PROGRESS,
                         WPARAM(contentLength > 0 ? contentLength : 0), LPARAM(count));
        }
        if (DownloadCancelEvent.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };

    // Cancel is heard while the server has yet to answer too, not only between chunks.
    request.cancel = &DownloadCancelEvent;
    HttpResponseHead head;
    const InternetResult result = server.httpConnection->Send(request, receiver, &head);
    if (cancelled || (!result.ok() && !failed && DownloadCancelEvent.load())) {
        SetLastHttpReply(L"The download was cancelled.");
        return 0;
    }
    if (failed)
        return 0;
    if (!result.ok()) {
        server.lastError.store(result.error);
        std::wstring text = InternetErrorMessage(result.error);
        if (!result.errorText.empty())
            text += L" (" + FromUtf8(result.errorText) + L")";
        SetLastHttpReply(text);
        return 0;
    }
    if (result.status != 200)
        return 0;
    if (contentLength >= 0 && count != std::uint64_t(contentLength)) {
        server.lastError.store(inet::ERROR_INTERNET_CONNECTION_ABORTED);
        SetLastHttpReply(InternetErrorMessage(inet::ERROR_INTERNET_CONNECTION_ABORTED));
        return 0;
    }
    if (buffer)
        return count;
    if (!file) {
        // A successful answer without a body: an empty file.
        std::wstring target;
        if (!destination.empty()) {
            target = ExpandPath(destination);
        } else {
            SetLastHttpReply(L"The server's answer did not name a usable file.");
            return 0;
        }
        file = std::make_unique<PartFile>(target);
        if (!file->Open()) {
            SetLastHttpReply(Format(L"Could not create the file %s.", target));
            return 0;
        }
    }
    if (!file->Commit()) {
        SetLastHttpReply(file->FailureText());
        return 0;
    }
    // The end of the transfer is reported too.
    SendProgress(server, WM_DOWNLOAD_PROGRESS, WPARAM(contentLength > 0 ? contentLength : 0),
                 LPARAM(count));
    return count;
}

namespace {

// A local file read in blocks for an upload.
class FileSource : public HttpBodySource
{
public:
    explicit FileSource(const std::wstring &path)
    {
        m_file = std::fopen(ResolveNativePath(path).c_str(), "rb");
        if (m_file) {
            const std::int64_t length = GetFileSize(path);
            m_length = length > 0 ? std::uint64_t(length) : 0;
        }
    }
    ~FileSource() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool isOpen() const { return m_file != nullptr; }
    std::uint64_t Length() const override { return m_length; }
    std::size_t Read(char *buffer, std::size_t size) override
    {
        const size_t n = std::fread(buffer, 1, size, m_file);
        if (n == 0 && std::ferror(m_file))
            return SIZE_MAX;
        return n;
    }
    bool Rewind() override { return std::fseek(m_file, 0, SEEK_SET) == 0; }

private:
    std::FILE *m_file = nullptr;
    std::uint64_t m_length = 0;
};

} // namespace

HRESULT FtpPutFile(TransferTarget &server, std::wstring_view local, std::wstring_view url)
{
    TransferLock lock;
    EnsureInternetSession().setOwner(&server);
    if (!server.ftpConnection)
        return E_FAIL;
    std::wstring address(url);
    for (wchar_t &c : address) {
        if (c == L'\\')
            c = L'/';
    }
    // The folder address and the file name behind its last separator.
    const size_t schemeEnd = address.find(L"://");
    const size_t lastSlash = address.rfind(L'/');
    if (schemeEnd == std::wstring::npos || lastSlash == std::wstring::npos ||
        lastSlash < schemeEnd + 3)
        return E_FAIL;
    const std::wstring fileName = address.substr(lastSlash + 1);
    InternetUrl folderUrl;
    if (fileName.empty() || !ParseInternetUrl(address.substr(0, lastSlash), folderUrl))
        return E_FAIL;
    std::wstring folder = folderUrl.object;
    while (!folder.empty() && folder.front() == L'/')
        folder.erase(0, 1);

    FileSource source(ExpandPath(local));
    if (!source.isOpen())
        return E_FAIL;
    const InternetResult result = server.ftpConnection->PutFile(folder, fileName, source);
    return result.ok() ? S_OK : E_FAIL;
}

HRESULT HttpPostForm(TransferTarget &server, std::wstring_view url, std::wstring_view body,
                     std::wstring *answer, PostReceipt *receipt)
{
    PostReceipt unused;
    PostReceipt &told = receipt ? *receipt : unused;
    told = PostReceipt{};
    TransferLock lock;
    EnsureInternetSession().setOwner(&server);
    if (!server.httpConnection) {
        if (answer && !server.addressProblem.empty())
            *answer = server.addressProblem;
        return E_FAIL;
    }
    HttpConnection::Request request;
    if (!ObjectOf(url, request.object))
        return E_FAIL;
    // The body may hold card data and passwords: the copy is wiped once it was sent.
    std::string utf8 = ToUtf8(body);
    struct Wiper
    {
        std::string &text;
        ~Wiper()
        {
            volatile char *p = text.data();
            for (size_t i = 0; i < text.size(); ++i)
                p[i] = 0;
        }
    } wiper{utf8};
    const std::wstring agent = Format(L"%s %s.%s.%s (%s)", GetDomainWord(), GetAppName(),
                                      GetBranding(), GetLocale(), GetVersionText());
    request.method = "POST";
    request.body = &utf8;
    // Every form carries the service's account, and the payment's carries the card.
    request.confidential = true;
    request.headers = {"Content-type: application/x-www-form-urlencoded; charset=UTF-8",
                       "Content-Length: " + std::to_string(utf8.size()),
                       Utf8Line(L"User-Agent", agent)};
    server.lastError.store(0);

    // No service answers more than a few pages of XML: a larger body is not read on (it would
    // take memory, and time to widen and parse, out of all proportion) and fails the request.
    const std::size_t limit = GetServiceAnswerLimit();
    std::string bytes;
    bool received = false;
    bool tooLarge = false;
    HttpConnection::Receiver receiver;
    receiver.onHead = [&](const HttpResponseHead &head) {
        received = true;
        told.status = head.status;
        if (head.contentLength >= 0 && std::uint64_t(head.contentLength) > limit) {
            tooLarge = true;
            return false;
        }
        return true;
    };
    receiver.onData = [&](const char *data, size_t size) {
        if (size > limit - bytes.size()) {
            tooLarge = true;
            return false;
        }
        bytes.append(data, size);
        return true;
    };
    InternetStopScope sending(nullptr); // notes whether the request went out
    const InternetResult result = server.httpConnection->Send(request, receiver);
    told.sentNothing = !sending.RequestWentOut();
    if (told.status == 0)
        told.status = result.status;
    if (tooLarge) {
        // The server answered, so this is no lost connection: the text says what happened.
        told.cut = true;
        std::string().swap(bytes);
        if (answer)
            *answer = AnswerTooLargeText();
        return E_FAIL;
    }
    if (result.error == inet::ERROR_INTERNET_CLEAR_TEXT_PROXY) {
        if (answer)
            *answer = InternetErrorMessage(result.error);
        return E_FAIL;
    }
    if (!result.ok()) {
        server.lastError.store(result.error);
        return E_FAIL;
    }
    // The answer's bytes are widened one to one, as the services read them.
    if (answer && received)
        *answer = WidenBytes(bytes);
    return result.status == 200 ? S_OK : E_FAIL;
}

void SetServiceAnswerLimit(std::size_t bytes)
{
    g_answerLimit.store(bytes ? bytes : kDefaultServiceAnswerLimit);
}

std::size_t GetServiceAnswerLimit()
{
    return g_answerLimit.load();
}

std::wstring AnswerTooLargeText()
{
    return Format(L"The server's answer was too large. It sent more than the %d KB an answer of "
                  L"this service may hold, so it was not read.",
                  int(GetServiceAnswerLimit() / 1024));
}

} // namespace zenolo
