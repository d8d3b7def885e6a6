// The downloads of the music library: a song file fetched with the download popup, Retry offered
// after a failure, and the sample and song of a catalogue song fetched when missing.

#include "wizard/DlgMusicSelection.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/FileSystem.h"
#include "platform/ui/Cursor.h"
#include "toolkit/DlgNoInternet.h"

namespace zenolo {

namespace {

// The service a song file comes from.
constexpr wchar_t kSongDownloadKey[] = L"url_download_audio";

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
                // A service reached that answered too slowly is no lost connection.
                const wchar_t *message = m_download && m_download->tooSlow()
                                             ? L"MSG_STORYBOARD_CAB_TOO_SLOW"
                                             : L"MSG_STORYBOARD_CAB_FAILURE";
                retry = question ? question(m_owner, message)
                                 : AskRetryConnection(m_owner, m_owner, message);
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
    cancelled = false;
    ++m_downloads;
    // The download popup keeps 255 characters of each text: a longer destination would be cut
    // into the name of another file, so such a download is refused whole.
    if (source.empty() || destination.empty() || source.size() >= kDownloadTextSize ||
        destination.size() >= kDownloadTextSize)
        return E_FAIL;
    m_download = std::make_unique<DlgDownloading>();
    DlgDownloading &popup = *m_download;
    popup.SetSource(source);
    popup.SetDestination(destination);
    popup.SetKey(kSongDownloadKey);
    // Over the library itself when it is up (its snapshot is dimmed behind the bar); without a
    // main window the download still runs, with nothing to show its progress.
    const bool laidOut =
        m_owner && popup.Layout(m_owner, L"DLG_DOWNLOAD_STYLE", L"", isAlive() ? handle() : 0);
    if (laidOut && show)
        popup.ShowOverOwner();
    const HRESULT result = popup.DownloadFile();
    if (laidOut && show && !popup.IsClosed())
        popup.Close(true);
    cancelled = popup.cancelled();
    return result;
}

} // namespace zenolo
