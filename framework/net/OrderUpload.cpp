// The order upload: one multipart/form-data POST that carries the account, the work-order id,
// the cabinet's MD5 and the cabinet itself. The order service reads the body exactly as laid out
// here (the preamble line, the lower-case first part header and the boundary "AaB03x" included),
// so the bytes must not change. The cabinet is streamed from its file: the body is never held in
// memory as a whole.

#include "framework/net/CCallbackInternetSession.h"
#include "framework/app/PathRoots.h"
#include "framework/net/Transfers.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "platform/inet/Internet.h"

#include <cstdio>
#include <cwctype>
#include <cstring>

namespace zenolo {

std::atomic<bool> OrderUploadCancelEvent{false};

namespace {

constexpr char kBoundary[] = "AaB03x";
// The answer kept for the caller: at most this many bytes.
constexpr size_t kAnswerBytes = 1023;
// Each text field is sent as single-byte text of at most this many bytes.
constexpr size_t kFieldBytes = 255;

// Single-byte text (each character one byte), cut to its room.
std::string FieldBytes(std::wstring_view text)
{
    std::string bytes = NarrowBytes(text);
    if (bytes.size() > kFieldBytes)
        bytes.resize(kFieldBytes);
    return bytes;
}

bool HoldsLineBreak(std::string_view bytes)
{
    return bytes.find_first_of("\r\n") != std::string_view::npos;
}

// The "WorkOrderId" of the session log's "HttpInfo" element; empty when either is missing.
std::wstring WorkOrderId()
{
    std::scoped_lock lock(SessionLogLock());
    QORSessionLog *log = CurrentSessionLog();
    XmlElement *root = log ? log->GetRoot() : nullptr;
    XmlElement *info = root ? root->GetChildByName(L"HttpInfo") : nullptr;
    XmlAttribute *attribute = info ? info->GetAttributeByName(L"WorkOrderId") : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

// The body: the head, the cabinet's bytes read from its file, the closing boundary line.
class MultipartSource : public HttpBodySource
{
public:
    MultipartSource(std::string head, std::FILE *file, std::uint64_t fileLength, std::string tail)
        : m_head(std::move(head))
        , m_tail(std::move(tail))
        , m_file(file)
        , m_fileLength(fileLength)
    {}

    std::uint64_t Length() const override { return m_head.size() + m_fileLength + m_tail.size(); }

    std::size_t Read(char *buffer, std::size_t size) override
    {
        size_t written = 0;
        while (written < size) {
            if (m_position < m_head.size()) {
                const size_t n = std::min(size - written, size_t(m_head.size() - m_position));
                std::memcpy(buffer + written, m_head.data() + m_position, n);
                written += n;
                m_position += n;
            } else if (m_position < m_head.size() + m_fileLength) {
                const std::uint64_t left = m_head.size() + m_fileLength - m_position;
                const size_t want = size_t(std::min<std::uint64_t>(size - written, left));
                if (OrderUploadCancelEvent.load())
                    return SIZE_MAX; // cancelled: the transfer stops here
                const size_t n = std::fread(buffer + written, 1, want, m_file);
                if (n == 0)
                    return SIZE_MAX; // the file shrank or cannot be read: the body would lie
                written += n;
                m_position += n;
            } else {
                const std::uint64_t offset = m_position - m_head.size() - m_fileLength;
                if (offset >= m_tail.size())
                    break;
                const size_t n = std::min(size - written, size_t(m_tail.size() - offset));
                std::memcpy(buffer + written, m_tail.data() + offset, n);
                written += n;
                m_position += n;
            }
        }
        return written;
    }

    bool Rewind() override
    {
        m_position = 0;
        return std::fseek(m_file, 0, SEEK_SET) == 0;
    }

private:
    std::string m_head;
    std::string m_tail;
    std::FILE *m_file;
    std::uint64_t m_fileLength;
    std::uint64_t m_position = 0;
};

struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

HRESULT HttpInfoUpload(TransferTarget &server, std::wstring_view local, std::wstring_view url)
{
    TransferLock lock;
    CCallbackInternetSession &session = EnsureInternetSession();
    session.setOwner(&server);
    SetLastHttpReply(L"");
    server.lastStatus.store(0);
    if (!server.httpConnection) {
        if (!server.addressProblem.empty())
            SetLastHttpReply(server.addressProblem);
        return E_FAIL;
    }

    // The target is the object path without its last component (the cabinet name the caller
    // appended to the upload address).
    // The name is cut off before the address is read: it is checked on its own below.
    const size_t schemeEnd = url.find(L"://");
    const size_t lastSeparator = url.find_last_of(L"/\\");
    const bool named = schemeEnd != std::wstring_view::npos &&
                       lastSeparator != std::wstring_view::npos && lastSeparator > schemeEnd + 2;
    InternetUrl parts;
    if (!ParseInternetUrl(named ? url.substr(0, lastSeparator) : url, parts))
        return E_FAIL;
    std::wstring target = named ? parts.object : L"/";
    if (target.empty())
        target = L"/";

    // The file name: the local path's text behind its last "/", else its last backslash.
    const std::string localBytes = NarrowBytes(Truncated(local, kServerPathSize));
    size_t nameStart = localBytes.rfind('/');
    if (nameStart == std::string::npos)
        nameStart = localBytes.rfind('\\');
    std::string fileName =
        nameStart == std::string::npos ? localBytes : localBytes.substr(nameStart + 1);
    if (fileName.size() > kFieldBytes)
        fileName.resize(kFieldBytes);

    const std::wstring localPath = ExpandPath(local);
    std::string digest;
    if (!Md5::OfFile(ResolveNativePath(localPath), digest)) {
        SetLastHttpReply(Format(L"Could not read the file %s.", localPath));
        return E_FAIL;
    }

    // The fields go as single-byte text: a character that form cannot carry would be sent as
    // "?", a wrong account the service refuses or, worse, takes. Such a request is not sent.
    for (const std::wstring *field : {&server.userName, &server.userPassword}) {
        for (wchar_t c : *field)
            if (static_cast<unsigned long>(c) > 0xFF) {
                server.lastError.store(0);
                SetLastHttpReply(L"The order was not sent: the account's user name or password "
                                 L"holds characters the upload cannot carry. Please change "
                                 L"them in the server's settings.");
                return E_FAIL;
            }
    }
    const std::string userName = FieldBytes(server.userName);
    const std::string password = FieldBytes(server.userPassword);
    const std::string workOrderId = FieldBytes(WorkOrderId());
    // A line break in a value would let it write headers or whole parts of its own, and a quote
    // would end the file name's parameter early: such a request is not sent.
    if (HoldsLineBreak(userName) || HoldsLineBreak(password) || HoldsLineBreak(workOrderId) ||
        HoldsLineBreak(fileName) || fileName.find('"') != std::string::npos) {
        server.lastError.store(0);
        SetLastHttpReply(L"The order was not sent: a field holds a line break or a quote.");
        return E_FAIL;
    }

    std::unique_ptr<std::FILE, FileCloser> file(
        std::fopen(ResolveNativePath(localPath).c_str(), "rb"));
    const std::int64_t fileLength = GetFileSize(localPath);
    if (!file || fileLength < 0) {
        SetLastHttpReply(Format(L"Could not read the file %s.", localPath));
        return E_FAIL;
    }

    const std::string b = kBoundary;
    std::string head;
    head += "Content-type: multipart/form-data, boundry=" + b + "\r\n\r\n";
    head += "--" + b + "\r\ncontent-disposition: form-data; name=\"username\"\r\n\r\n" + userName +
            "\r\n";
    head += "--" + b + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" + password +
            "\r\n";
    head += "--" + b + "\r\nContent-Disposition: form-data; name=\"preWorkOrderId\"\r\n\r\n" +
            workOrderId + "\r\n";
    head += "--" + b + "\r\nContent-Disposition: form-data; name=\"md5\"\r\n\r\n" + digest + "\r\n";
    head += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    std::string tail = "\r\n--" + b + "--\r\n";
    MultipartSource body(std::move(head), file.get(), std::uint64_t(fileLength), std::move(tail));

    const std::wstring agent = Format(L"%s %s.%s.%s (%s)", GetDomainWord(), GetCategoryWord(),
                                      GetBranding(), GetLocale(), GetVersionText());
    HttpConnection::Request request;
    request.method = "POST";
    request.object = target;
    request.bodySource = &body;
    // Cancel is heard at every moment of the request: while the body goes and while the
    // service is still to answer (a silent service would otherwise hold it for minutes).
    request.cancel = &OrderUploadCancelEvent;
    request.confidential = true; // the account goes in the body
    request.headers = {std::string("Content-Type: multipart/form-data, boundary=") + kBoundary,
                       "Content-Length: " + std::to_string(body.Length()),
                       "User-Agent: " + ToUtf8(agent)};
    server.lastError.store(0);
    // The progress count belongs to this upload alone.
    session.resetByteCount();

    // The answer is read as far as every service's answer is: a job number is a few bytes, and
    // an endless answer must not hold the upload (or the start's resend) for ever.
    const std::size_t limit = GetServiceAnswerLimit();
    std::string answer;            // the first kAnswerBytes bytes
    std::uint64_t answerBytes = 0; // every byte of the answer, also those not kept
    bool tooLarge = false;
    HttpConnection::Receiver receiver;
    receiver.onHead = [&](const HttpResponseHead &head) {
        if (head.contentLength >= 0 && std::uint64_t(head.contentLength) > limit) {
            tooLarge = true;
            return false;
        }
        return true;
    };
    receiver.onData = [&](const char *data, size_t size) {
        if (size > limit - answerBytes) {
            tooLarge = true;
            return false;
        }
        answerBytes += size;
        if (answer.size() < kAnswerBytes)
            answer.append(data, std::min(size, kAnswerBytes - answer.size()));
        return true;
    };
    HttpResponseHead answerHead;
    const InternetResult result = server.httpConnection->Send(request, receiver, &answerHead);
    if (tooLarge) {
        // The service answered, so this is no lost connection: the text says what happened.
        server.lastError.store(0);
        server.lastStatus.store(answerHead.status);
        SetLastHttpReply(AnswerTooLargeText());
        return E_FAIL;
    }
    if (result.error == inet::ERROR_INTERNET_CLEAR_TEXT_PROXY) {
        // Not sent, and sending it again changes nothing: the text says why.
        server.lastError.store(0);
        SetLastHttpReply(InternetErrorMessage(result.error));
        return E_FAIL;
    }
    const std::wstring reply = WidenBytes(answer);
    if (!result.ok()) {
        // A job number read is an order taken, whatever ended the transfer afterwards (a cancel,
        // a cut, a time-out while the end of a chunked or close-delimited answer was awaited):
        // sending it again would make a second order. Only an answer known to be cut short (fewer
        // bytes than its Content-Length said) is not the service's answer.
        const bool cutShort = answerHead.contentLength >= 0 &&
                              answerBytes < std::uint64_t(answerHead.contentLength);
        if (answerHead.status == 200 && !cutShort && ParseJobNumber(reply)) {
            server.lastError.store(0);
            server.lastStatus.store(200);
            SetLastHttpReply(reply);
            return S_OK;
        }
        if (OrderUploadCancelEvent.load()) {
            // Stopped on purpose: no connection failure, so nothing offers to send it at once.
            server.lastError.store(0);
            SetLastHttpReply(L"The upload was cancelled.");
            return E_FAIL;
        }
        server.lastError.store(result.error);
        return E_FAIL;
    }
    server.lastStatus.store(result.status);
    SetLastHttpReply(reply);
    return result.status == 200 ? S_OK : E_FAIL;
}

std::optional<std::uint32_t> ParseJobNumber(std::wstring_view answer)
{
    // A job number is one short line: a number followed by a run of blanks is some other answer
    // (an error page cut to its first bytes may start with digits too).
    if (answer.size() > kJobAnswerLength)
        return std::nullopt;
    size_t begin = 0, end = answer.size();
    while (begin < end && std::iswspace(answer[begin]))
        ++begin;
    while (end > begin && std::iswspace(answer[end - 1]))
        --end;
    if (begin == end || end - begin > 10)
        return std::nullopt;
    std::uint64_t number = 0;
    for (size_t i = begin; i < end; ++i) {
        if (answer[i] < L'0' || answer[i] > L'9')
            return std::nullopt;
        number = number * 10 + std::uint64_t(answer[i] - L'0');
    }
    if (number > 0xFFFFFFFFull)
        return std::nullopt; // refused, never wrapped into another order's number
    return std::uint32_t(number);
}

} // namespace zenolo
