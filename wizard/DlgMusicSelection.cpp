/*
 * Builds and runs the music library popup. Layout creates the labels, the catalogue grid, the
 * selected-songs list and the two buttons on the popup's face; Fill loads the grid from the
 * database's audio catalogue and the list from the production, and FillGrid then runs the popup
 * modally. Focusing a catalogue row fetches its sample and makes it the list's current song, a
 * double-click plays it, and Add puts it into the list. Done fetches every listed song's files,
 * rewrites the catalogue's xlink paths, stops the preview player and sets m_result to S_OK;
 * Cancel, WM_CLOSE and Esc set E_FAIL.
 */
#include "wizard/DlgMusicSelection.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "ordering/downloads/DlgDownloading.h"
#include "toolkit/CWMPlayer.h"

#include <mutex>
#include <vector>

namespace zenolo {

namespace {

// Face coordinates as left, top, right, bottom: the title is 350 by 30 pixels, the grid 450 by
// 190.
constexpr Rect kTitleRect{20, 15, 370, 45};
constexpr Rect kInstructionsRect{35, 55, 435, 85};
constexpr Rect kGridRect{40, 80, 490, 270};
constexpr Rect kAddRect{40, 280, 174, 304};
constexpr Rect kAddInstructionsRect{200, 285, 500, 318};
constexpr Rect kListRect{40, 328, 490, 478};
constexpr Rect kDoneRect{345, 490, 529, 514};

// Empty text for a null element as well as for a missing attribute, so callers need no null checks
// of their own.
std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

} // namespace

DlgMusicSelection::DlgMusicSelection() = default;

// The download popup goes first, then the child controls, then the popup window itself, so no
// child outlives the face it sits on.
DlgMusicSelection::~DlgMusicSelection()
{
    m_download.reset();
    m_done.DestroyWindow();
    m_add.DestroyWindow();
    m_selected.DestroyWindow();
    m_grid.DestroyWindow();
    m_addInstructions.DestroyWindow();
    m_instructions.DestroyWindow();
    m_title.DestroyWindow();
    DestroyWindow();
}

DlgDownloading *DlgMusicSelection::downloadPopup() const
{
    return m_download.get();
}

bool DlgMusicSelection::Layout(WindowHandle mainWindow, WindowHandle pageToHide)
{
    if (!ShadowPopup::Create(mainWindow, pageToHide, L"DLG_MUSIC_SELECTION", L"",
                             L"DLG_MUSIC_SELECTION", L"DLG_MUSIC_SELECTION", 103,
                             PopupDim | PopupFaceOnDrag))
        return false;
    const WindowHandle face = m_face.handle();
    // A label whose Create fails is left as it is, without mode, alignment or background.
    auto label = [this, face](CTitleCtrl &control, const wchar_t *name, const Rect &rect) {
        if (control.Create(name, WS_CHILD | WS_VISIBLE, rect, face, 0xffff)) {
            control.SetDrawMode(CTitleCtrl::SkinnedMode);
            control.SetAlignment(LabelTop | LabelLeft);
            control.SetParentBackground(&m_faceBitmap);
        }
    };
    label(m_title, L"MUSIC_SELECTION_TITLE", kTitleRect);
    label(m_instructions, L"MUSIC_SELECTION_INSTRUCTIONS", kInstructionsRect);
    label(m_addInstructions, L"ADD_MUSIC_INSTRUCTIONS", kAddInstructionsRect);

    // The catalogue grid; its notifications are picked out in OnMessage by its handle, not by an
    // id.
    m_grid.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, kGridRect, face, 0);
    m_selected.Create(kListRect, face, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0xfffe);
    m_selected.SetOwnerBackground(&m_faceBitmap);

    // Tab stops, which show the focus; Done has the keyboard as the popup shows (Esc and Enter
    // reach the popup through it, Space presses it).
    m_add.Create(L"BTN_ADD_MUSIC", face, kAddRect.left, kAddRect.top, kAddRect.right,
                 kAddRect.bottom, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kCommandAddMusic);
    m_done.Create(L"BTN_DONE", face, kDoneRect.left, kDoneRect.top, kDoneRect.right,
                  kDoneRect.bottom, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kCommandDone);
    for (CPushButtonCtrl *button : {&m_add, &m_done}) {
        button->SetParentBackground(&m_faceBitmap);
        button->SetLabelAlignment(0);
    }
    SetDefaultButton(m_done);
    return true;
}

void DlgMusicSelection::Fill(XmlElement *production)
{
    m_production = production;
    // Redraw stays off through the column setup and every row insert, and is turned back on only
    // once the last row is in.
    m_grid.SetRedraw(false);
    m_grid.DeleteAllItems();
    m_grid.SetColumnCount(4);
    m_grid.SetFixedRowCount(1);
    // Only the header row at first: song rows are appended after it, so row 0 is never a song and
    // every focus-row test asks for a row above 0.
    m_grid.SetRowCount(1);
    m_grid.SetListMode(true);
    m_grid.SetSingleRowSelection(true);
    m_grid.SetEditable(false);
    m_grid.SetHeaderSort(true);
    m_grid.SetFrameFocusCell(false);
    m_grid.SetTrackFocusCell(false);
    m_grid.SetHorizontalGridLines(true);
    m_grid.SetItemText(0, SkuColumn, L"Sku");
    m_grid.SetItemText(0, NameColumn, L"Name");
    m_grid.SetItemText(0, ArtistColumn, L"Artist");
    m_grid.SetItemText(0, GenreColumn, L"Genre");
    // Width 0 hides the sku column, while GetItemText still reads it for FocusSku.
    m_grid.SetColumnWidth(SkuColumn, 0);
    // Names and artists are about as long as each other; the genre is one short word.
    m_grid.SetColumnWidth(NameColumn, 170);
    m_grid.SetColumnWidth(ArtistColumn, 166);
    m_grid.SetColumnWidth(GenreColumn, 90);

    // The cells are copied under the database lock; the grid is filled after it.
    struct Song
    {
        std::wstring sku, label, artist, category;
    };
    std::vector<Song> songs;
    // Without a database, or without a catalogue in it, the grid keeps only its header row.
    if (QORDatabase *db = QORDatabase::Instance()) {
        std::scoped_lock lock(QORDatabase::Mutex());
        if (db->AudioResourceList)
            for (const auto &entry : db->AudioResourceList->GetChildren())
                songs.push_back({AttributeText(entry.get(), tok::sku),
                                 CSelectedMusic::SongName(entry.get()),
                                 AttributeText(entry.get(), tok::artist),
                                 AttributeText(entry.get(), tok::category)});
    }
    // Row by row: a catalogue of three songs makes rows 1 to 3 under the header.
    for (const Song &song : songs) {
        const int row = m_grid.InsertRow();
        m_grid.SetItemText(row, SkuColumn, song.sku);
        m_grid.SetItemText(row, NameColumn, song.label);
        m_grid.SetItemText(row, ArtistColumn, song.artist);
        m_grid.SetItemText(row, GenreColumn, song.category);
    }
    m_grid.SetRedraw(true);

    // The list is loaded after the grid, and Add is enabled only while a song row holds the focus.
    m_selected.Load(production);
    m_add.EnableWindow(m_grid.GetFocusCell().row > 0);
    m_selected.UpdateButtons();
}

bool DlgMusicSelection::FillGrid(XmlElement *production)
{
    Fill(production);
    // The popup runs modally here; its outcome is read with result(), not from the return value.
    RunModal(true);
    return true;
}

std::wstring DlgMusicSelection::FocusSku() const
{
    const int row = m_grid.GetFocusCell().row;
    if (row <= 0)
        return {};
    return m_grid.GetItemText(row, SkuColumn);
}

void DlgMusicSelection::OnCatalogueSelection()
{
    // The sample is fetched first, possibly with the download popup, and the song becomes current
    // only when its sample file exists.
    const int row = m_grid.GetFocusCell().row;
    if (row > 0) {
        const std::wstring sku = FocusSku();
        if (EnsureSample(sku))
            m_selected.SetCurrentSong(sku);
    }
    // The download popup may have run its own loop: the popup may be gone meanwhile.
    if (!isAlive())
        return;
    // Re-read after the download, since the focus row may have changed while the download popup
    // was up.
    m_add.EnableWindow(m_grid.GetFocusCell().row > 0);
    m_selected.UpdateButtons();
}

void DlgMusicSelection::OnCatalogueDoubleClick()
{
    // A double-click on the header row or outside the rows does nothing.
    if (m_grid.GetFocusCell().row <= 0)
        return;
    const std::wstring sku = FocusSku();
    // Plays only when the sample exists and the popup survived any download popup.
    if (EnsureSample(sku) && isAlive())
        m_selected.PlayCurrent(sku);
}

void DlgMusicSelection::OnAddMusic()
{
    if (m_grid.GetFocusCell().row <= 0)
        return;
    // The list takes the sku of the focused catalogue row.
    m_selected.AddSong(FocusSku());
}

void DlgMusicSelection::OnDone()
{
    // The skus are collected first and downloaded afterwards, so the downloads do not run while
    // the list is being walked.
    std::vector<std::wstring> skus;
    CGridCtrl &list = m_selected.grid();
    // From row 1, past the list's header; rows with an empty sku are skipped.
    for (int row = 1; row < list.GetRowCount(); ++row) {
        std::wstring sku = list.GetItemText(row, CSelectedMusic::SkuColumn);
        if (!sku.empty())
            skus.push_back(std::move(sku));
    }
    // A failed song does not stop the others: its slot keeps the song, its files stay missing.
    for (const std::wstring &sku : skus) {
        EnsureSample(sku);
        EnsureSong(sku);
    }
    // Rewriting runs after all downloads, so every song whose xlink.xml has just arrived is
    // pointed at it.
    SetXlinkPaths();
}

LRESULT DlgMusicSelection::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kCommandAddMusic:
            OnAddMusic();
            return 0;
        case kCommandDone:
            OnDone();
            // Done stops the preview; Cancel leaves it playing.
            if (CWMPlayer *player = CSelectedMusic::SongPlayer())
                player->Stop();
            m_result = S_OK;
            Close(true);
            return 0;
        case kCommandCancel:
            // The songs already put into the production stay there; the preview plays on.
            m_result = E_FAIL;
            Close(true);
            return 0;
        default:
            break;
        }
        break;
    case WM_CLOSE:
        m_result = E_FAIL;
        Close(true);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_ESCAPE) {
            m_result = E_FAIL;
            Close(true);
            return 0;
        }
        break;
    case WM_NOTIFY: {
        // Only the catalogue grid's notifications are handled here; others go on to ShadowPopup.
        const auto *info = reinterpret_cast<const NMGRIDVIEW *>(lParam);
        if (!info || info->hwndFrom != m_grid.handle())
            break;
        if (info->code == LVN_ITEMCHANGED)
            OnCatalogueSelection();
        else if (info->code == NM_DBLCLK)
            OnCatalogueDoubleClick();
        // Any notification of the catalogue grid is consumed here, including codes other than
        // these two.
        return 0;
    }
    default:
        break;
    }
    // Unhandled messages, and commands with other ids, go to the ShadowPopup base.
    return ShadowPopup::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
