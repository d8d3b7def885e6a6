// The downloads of the music library: a song file fetched with the download popup, Retry offered
// after a failure, and the sample and song of a catalogue song fetched when missing.

#include "wizard/DlgMusicSelection.h"

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/ui/Cursor.h"
#include "toolkit/DlgNoInternet.h"

namespace zenolo {

namespace {

std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

// The catalogue entry of a sku; null when the catalogue has none.
XmlElement *CatalogueEntry(std::wstring_view sku)
{
    if (sku.empty())
        return nullptr;
    return QORDatabase::FindAudioResource(sku, nullptr, false);
}

} // namespace

HRESULT DlgMusicSelection::DownloadAudioFile(const std::wstring &source,
                                             const std::wstring &destination, bool show)
{
    HRESULT result = E_FAIL;
    bool retry = false;
    do {
        m_download.reset();
        bool cancelled = false;
        {
            WaitCursor wait;
            result = RunFileDownload(source, destination, show, cancelled);
            retry = false;
            if (!cancelled && result != 0) {
                const RetryQuestion question = GetRetryQuestion();
                retry = question ? question(m_owner, L"MSG_STORYBOARD_CAB_FAILURE")
                                 : AskRetryConnection(m_owner, m_owner,
                                                      L"MSG_STORYBOARD_CAB_FAILURE");
            }
        }
    } while (retry);
    return result;
}

bool DlgMusicSelection::EnsureSample(std::wstring_view sku)
{
    const std::wstring path = SongFilePath(sku, L"sample.mp3");
    if (path.empty())
        return false;
    if (!IsFile(path)) {
        const XmlElement *entry = CatalogueEntry(sku);
        const std::wstring sample = AttributeText(entry, tok::sample);
        if (entry && !sample.empty())
            DownloadAudioFile(sample, path, true);
    }
    return IsFile(path);
}

bool DlgMusicSelection::EnsureSong(std::wstring_view sku)
{
    const std::wstring path = SongFilePath(sku, L"src.mp3");
    if (path.empty())
        return false;
    if (!IsFile(path)) {
        const XmlElement *entry = CatalogueEntry(sku);
        const std::wstring source = AttributeText(entry, tok::src);
        if (entry && !source.empty() && DownloadAudioFile(source, path, true) == 0) {
            const std::wstring xlink = XlinkAddress(source);
            if (!xlink.empty())
                DownloadAudioFile(xlink, SongFilePath(sku, L"xlink.xml"), false);
        }
    }
    return IsFile(path);
}

HRESULT DlgMusicSelection::RunFileDownload(const std::wstring &source,
                                           const std::wstring &destination, bool show,
                                           bool &cancelled)
{
    (void)show;
    cancelled = false;
    ++m_downloads;
    if (source.empty() || destination.empty())
        return E_FAIL;
    // A short-lived record whose address is the source: the dispatcher hands the transfer to
    // the record that serves the source's key.
    XmlElement parameters(L"WebParameters");
    parameters.AddAttribute(int(tok::id), L"WebSite");
    parameters.AddAttribute(int(tok::label), L"WebSite");
    parameters.AddAttribute(int(tok::xmlToken), L"qor_localhost");
    parameters.AddAttribute(int(tok::envReplacement), source);
    QORMediaServer record(&parameters);
    const std::uint64_t bytes = record.DownloadFile(source, nullptr, 0, destination);
    if (bytes > 0)
        return S_OK;
    cancelled = DownloadCancelEvent.load();
    const std::uint32_t error = record.lastError.load();
    return error != 0 ? HRESULT(error) : E_FAIL;
}

} // namespace zenolo
