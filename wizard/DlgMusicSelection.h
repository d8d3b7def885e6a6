#pragma once
// The music library popup "DLG_MUSIC_SELECTION" and the song files.
//
// The popup shows the whole audio catalogue in a grid beside a selected-songs list of the
// production: the user previews samples, puts catalogue songs into the production's music slots
// ("BTN_ADD_MUSIC") and, with "BTN_DONE", fetches the files of every chosen song.
//
// Song folders: one per catalogue song, "<server root>\\QORAudioServer\\<sku>\\", holding
// "src.mp3" (from the entry's `src` address), "sample.mp3" (from its `sample` address) and
// "xlink.xml" (the `src` address with its last component replaced by "xlink.xml"). They are
// filled on demand and never deleted. A sku names a folder only when it is one plain path
// component (see IsSongSku): the catalogue comes from a server.
//
// Attributes read of a catalogue entry: `sku`, `label`, `artist`, `category`, `src`, `sample`,
// `xlink` (rewritten by SetXlinkPaths).

#include "platform/base/Result.h"
#include "platform/ui/GridCtrl.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"
#include "wizard/CSelectedMusic.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class DlgDownloading;
class XmlElement;

constexpr int kCommandAddMusic = 9299;
constexpr int kCommandDone = 12368;
constexpr int kCommandCancel = 12369;

// The audio catalogue service call made once at start-up: the server's current catalogue
// replaces "<server root>\\<prefix>AudioServer\\AUD-en_US.xml" (prefix: the branding of the
// "_media" file server, else the application's). Failures leave the old file and say nothing.
void DownloadAudioCatalogue();

class DlgMusicSelection : public ShadowPopup
{
public:
    // The grid's columns.
    enum Column { SkuColumn = 0, NameColumn = 1, ArtistColumn = 2, GenreColumn = 3 };

    DlgMusicSelection();
    ~DlgMusicSelection() override;

    // Creates the popup over mainWindow, hiding pageToHide (the main window's current page),
    // with its labels, grids and buttons.
    bool Layout(WindowHandle mainWindow, WindowHandle pageToHide);
    // Fills the catalogue grid and the selected-songs list, then runs the popup modally. True.
    bool FillGrid(XmlElement *production);
    // Fills both grids without running the popup (FillGrid's first part).
    void Fill(XmlElement *production);

    // One file download with the download popup "DLG_DOWNLOADING" (shown over this popup when
    // show is set; service key "url_download_audio"); a failure that the user did not cancel
    // offers Retry. 0 on success, else the last attempt's non-zero result. The file arrives
    // whole or not at all: the body goes to "<destination>.part", renamed when complete.
    HRESULT DownloadAudioFile(const std::wstring &source, const std::wstring &destination,
                              bool show);
    // True when the song's "src.mp3" exists afterwards (fetched with its "xlink.xml" when not).
    bool EnsureSong(std::wstring_view sku);
    // True when the song's "sample.mp3" exists afterwards.
    bool EnsureSample(std::wstring_view sku);
    // Fetches the files of every song in the popup's list, then SetXlinkPaths.
    void OnDone();

    // Points every catalogue entry that has an `xlink` at its song folder's "xlink.xml" when
    // that file exists. Called at start-up and after "BTN_DONE".
    static void SetXlinkPaths();
    // "<server root>\\QORAudioServer\\<sku>\\<file>"; empty when sku cannot name a folder.
    static std::wstring SongFilePath(std::wstring_view sku, std::wstring_view file);
    // A sku that may name a song folder: one path component, not empty, not "." or "..", without
    // "/", "\\", ":" or NUL, shorter than 256 characters.
    static bool IsSongSku(std::wstring_view sku);
    // The "xlink.xml" address of a song address: the text after its last backslash replaced;
    // empty when it has no backslash.
    static std::wstring XlinkAddress(std::wstring_view source);

    // Asks whether a failed download is tried again; true for Retry. Default: the no-connection
    // popup over the main window. Tests replace it.
    using RetryQuestion = std::function<bool(WindowHandle owner, std::wstring_view messageId)>;
    static void SetRetryQuestion(RetryQuestion question);
    static RetryQuestion GetRetryQuestion();

    HRESULT result() const { return m_result; }
    XmlElement *production() const { return m_production; }
    CGridCtrl &catalogueGrid() { return m_grid; }
    CSelectedMusic &selectedMusic() { return m_selected; }
    CPushButtonCtrl &addButton() { return m_add; }
    CPushButtonCtrl &doneButton() { return m_done; }
    CTitleCtrl &titleLabel() { return m_title; }
    // The download popup of the last file download (null before the first).
    DlgDownloading *downloadPopup() const;
    // Downloads started by this popup (shown or not), for tests and the log.
    int downloadCount() const { return m_downloads; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // The sku of the catalogue grid's focus row; empty without a song row in focus.
    std::wstring FocusSku() const;
    void OnCatalogueSelection();
    void OnCatalogueDoubleClick();
    void OnAddMusic();
    // One attempt: 0 on success; cancelled tells whether the user cancelled it.
    HRESULT RunFileDownload(const std::wstring &source, const std::wstring &destination,
                            bool show, bool &cancelled);

    CTitleCtrl m_title;
    CTitleCtrl m_instructions;
    CTitleCtrl m_addInstructions;
    CGridCtrl m_grid;
    CSelectedMusic m_selected;
    CPushButtonCtrl m_add;
    CPushButtonCtrl m_done;
    std::unique_ptr<DlgDownloading> m_download;
    HRESULT m_result = E_FAIL;
    XmlElement *m_production = nullptr;
    int m_downloads = 0;
};

} // namespace zenolo
