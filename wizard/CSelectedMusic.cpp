/*
 * A child window that shows the production's music slots as grid rows and previews their songs
 * through one song player shared by the whole program. Load reads each slot's song into a row,
 * AddSong puts a song into a row and Save at once writes every row's sku back into its slot. Play
 * opens the current song's sample in the shared player and UpdateButtons shows Play or Stop from
 * the player's state. The list whose Create made the player is recorded as its owner; only that
 * list's destruction ends the player, and the next list created makes a new one.
 */
#include "wizard/CSelectedMusic.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "toolkit/CWMPlayer.h"
#include "toolkit/MessagePopups.h"
#include "wizard/DlgMusicSelection.h"

namespace zenolo {

namespace {

// The one song player of the program and the list that made it (its parent, which receives
// WM_PLAYER_DONE).
std::unique_ptr<CWMPlayer> g_player;
// Compared with `this` in the destructor and on WM_DESTROY, so a list that did not make the player
// never ends it for the others.
CSelectedMusic *g_playerOwner = nullptr;

constexpr Rect kGridRect{0, 0, 450, 95};
// Play and Stop are both created on this rectangle; UpdateButtons keeps exactly one of them
// visible.
constexpr Rect kPlayRect{5, 100, 39, 134};
constexpr Rect kMoveUpRect{280, 105, 357, 125};
constexpr Rect kMoveDownRect{370, 105, 447, 125};
constexpr Rect kInstructionsRect{50, 130, 450, 147};
constexpr int kImageSize = 25;

// Gives an empty string both for a null element and for a missing attribute, so callers treat
// "absent" and "empty" alike.
std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

// The song mark shown before each song's name: a note on a round teal badge, 25 by 25.
Bitmap SongImage()
{
    // The badge is every pixel within 11.5 of (12,12); a corner such as (0,0) lies 288 > 132.25
    // away and keeps the bitmap's initial value.
    Bitmap image(kImageSize, kImageSize);
    for (int y = 0; y < kImageSize; ++y)
        for (int x = 0; x < kImageSize; ++x) {
            const double dx = x - 12.0, dy = y - 12.0;
            if (dx * dx + dy * dy <= 11.5 * 11.5)
                image.setPixel(x, y, 0xFF2BA7A0);
        }
    auto put = [&image](int x, int y) { image.setPixel(x, y, 0xFFFFFFFF); };
    for (int y = 5; y <= 16; ++y) // stem
        put(14, y), put(15, y);
    for (int x = 15; x <= 18; ++x) // flag
        put(x, 5), put(x, 6);
    for (int y = 15; y <= 19; ++y) // head
        for (int x = 9; x <= 15; ++x) {
            // The head is an ellipse centred on (12,17) with radii 3.4 by 2.4: (15,17) gives 0.78
            // and is painted, while (9,15) gives 0.78 + 0.69 = 1.47 and is not.
            const double dx = (x - 12.0) / 3.4, dy = (y - 17.0) / 2.4;
            if (dx * dx + dy * dy <= 1.0)
                put(x, y);
        }
    return image;
}

} // namespace

CSelectedMusic::CSelectedMusic() = default;

// The player is ended only by the list that made it; the child controls are then destroyed before
// the list's own window.
CSelectedMusic::~CSelectedMusic()
{
    if (g_playerOwner == this)
        ShutdownSongPlayer();
    m_instructions.DestroyWindow();
    m_moveDown.DestroyWindow();
    m_moveUp.DestroyWindow();
    m_stop.DestroyWindow();
    m_play.DestroyWindow();
    m_grid.DestroyWindow();
    DestroyWindow();
}

CWMPlayer *CSelectedMusic::SongPlayer()
{
    return g_player.get();
}

void CSelectedMusic::ShutdownSongPlayer()
{
    // Stopped before it is released, and the owner is cleared even when no player exists.
    if (g_player) {
        g_player->Stop();
        g_player.reset();
    }
    g_playerOwner = nullptr;
}

bool CSelectedMusic::Create(const Rect &rect, WindowHandle parent, std::uint32_t style, int id)
{
    if (!CreateEx(0, L"MusicSelection", style | WS_CHILD, rect, parent, id))
        return false;
    const WindowHandle self = handle();
    m_grid.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, kGridRect, self, 0);

    m_play.Create(L"BTN_PLAY", self, kPlayRect.left, kPlayRect.top, kPlayRect.right,
                  kPlayRect.bottom, WS_CHILD | WS_VISIBLE, kCommandPlay);
    m_stop.Create(L"BTN_STOP", self, kPlayRect.left, kPlayRect.top, kPlayRect.right,
                  kPlayRect.bottom, WS_CHILD, kCommandStop);
    // The move buttons are created hidden, and UpdateButtons always hides them again.
    m_moveUp.Create(L"BTN_MOVE_UP", self, kMoveUpRect.left, kMoveUpRect.top, kMoveUpRect.right,
                    kMoveUpRect.bottom, WS_CHILD, kCommandMoveUp);
    m_moveDown.Create(L"BTN_MOVE_DOWN", self, kMoveDownRect.left, kMoveDownRect.top,
                      kMoveDownRect.right, kMoveDownRect.bottom, WS_CHILD, kCommandMoveDown);
    for (CPushButtonCtrl *button : {&m_play, &m_stop, &m_moveUp, &m_moveDown})
        button->SetLabelAlignment(0);

    if (m_instructions.Create(L"SELECTED_MUSIC_INSTRUCTIONS", WS_CHILD | WS_VISIBLE,
                              kInstructionsRect, self, 0xffff)) {
        m_instructions.SetDrawMode(CTitleCtrl::SkinnedMode);
        m_instructions.SetAlignment(LabelTop | LabelRight);
    }

    // When the player's Create fails, g_player stays null, so Play and Stop do nothing and the
    // next list created tries again.
    if (!g_player) {
        // One pixel outside the visible area: the player only sounds.
        auto player = std::make_unique<CWMPlayer>();
        if (player->Create({}, WS_CHILD | WS_VISIBLE, Rect{-200, -200, -199, -199}, self, 0)) {
            g_player = std::move(player);
            g_playerOwner = this;
        }
    }

    // The song mark is image 0, the index AddRow gives each song's name cell.
    m_images = std::make_unique<ImageList>(kImageSize, kImageSize);
    m_images->Add(SongImage());
    m_grid.SetImageList(m_images.get());
    SetUpGrid();
    UpdateButtons();
    return true;
}

// Clears the grid first, so Load can call it again for another production. The Sku and PlayOrder
// columns get zero width: hidden, yet they hold the data Save and Play read.
void CSelectedMusic::SetUpGrid()
{
    m_grid.DeleteAllItems();
    m_grid.SetColumnCount(4);
    m_grid.SetFixedRowCount(1);
    m_grid.SetRowCount(1);
    m_grid.SetRowHeight(0, 0); // no visible header
    m_grid.SetListMode(true);
    m_grid.SetSingleRowSelection(true);
    m_grid.SetEditable(false);
    m_grid.SetHeaderSort(false);
    m_grid.SetFrameFocusCell(false);
    m_grid.SetTrackFocusCell(false);
    m_grid.SetBackgroundColour(0xFFFFFFFF);
    m_grid.SetHorizontalGridLines(true);
    m_grid.SetItemText(0, SkuColumn, L"Sku");
    m_grid.SetItemText(0, PlayOrderColumn, L"PlayOrder");
    m_grid.SetItemText(0, NameColumn, L"Name");
    m_grid.SetItemText(0, ArtistColumn, L"Artist");
    m_grid.SetColumnWidth(SkuColumn, 0);
    m_grid.SetColumnWidth(PlayOrderColumn, 0);
    m_grid.SetColumnWidth(NameColumn, 216);
    m_grid.SetColumnWidth(ArtistColumn, 100);
    m_grid.ExpandLastColumn();
}

// Slot n is found by its `outputRefId`; n = 3 looks for "DVD_USER_AUDIO3".
XmlElement *CSelectedMusic::FindSlot(XmlElement *music, int n)
{
    if (!music || n < 1)
        return nullptr;
    return music->Find(Format(L"DVD_USER_AUDIO%d", n), int(tok::outputRefId));
}

bool CSelectedMusic::Load(XmlElement *production)
{
    m_production = production;
    XmlElement *music = production ? production->FindChild(L"PRODUCTION_MUSIC", int(tok::id))
                                   : nullptr;
    if (!music)
        return false;
    m_grid.SetRedraw(false);
    SetUpGrid();
    // Numbering stops at the first missing slot, so a production with slots 1, 2 and 4 shows only
    // two rows.
    for (int n = 1;; ++n) {
        const XmlElement *slot = FindSlot(music, n);
        if (!slot)
            break;
        // An empty `value` is no song: the slot shows the style's default.
        std::wstring sku = AttributeText(slot, tok::value);
        if (sku.empty())
            sku = AttributeText(slot, tok::defaultValue);
        // Row -1 appends a row; the play order is the slot number, so slot 1 shows "001".
        AddRow(sku.c_str(), -1, n);
    }
    // Row 0 is the hidden header; the first song row is selected only when one exists.
    if (m_grid.GetRowCount() > 1) {
        m_grid.SetSelectedRange(1, 0, 1, 3);
        m_grid.SetFocusCell(1, 0);
    }
    const CGridCtrl::Cell focus = m_grid.GetFocusCell();
    // With no song rows the current song keeps its earlier value.
    if (focus.row > 0)
        m_currentSong = m_grid.GetItemText(focus.row, SkuColumn);
    UpdateButtons();
    m_grid.SetRedraw(true, true);
    UpdateButtons();
    return true;
}

std::wstring CSelectedMusic::SongName(const XmlElement *entry)
{
    std::wstring name = AttributeText(entry, tok::label);
    return name.empty() ? AttributeText(entry, tok::title) : name;
}

// Returns -1 without a catalogue. A row outside 1 to the last row is appended at kRowHeight. When
// sku is empty or not in the catalogue, only PlayOrder is written, so an existing row keeps its
// earlier sku, name and artist; playPosition -1 on row 2 writes "002".
int CSelectedMusic::AddRow(const wchar_t *sku, int row, int playPosition)
{
    if (!sku)
        return -1;
    QORDatabase *db = QORDatabase::Instance();
    if (!db || !db->AudioResourceList)
        return -1;
    if (row < 1 || row >= m_grid.GetRowCount()) {
        row = m_grid.InsertRow();
        m_grid.SetRowHeight(row, kRowHeight);
    }
    m_grid.SetItemText(row, PlayOrderColumn,
                       Format(L"%03d", playPosition < 0 ? row : playPosition));
    const XmlElement *entry =
        *sku ? QORDatabase::FindAudioResource(sku, nullptr, false) : nullptr;
    if (entry) {
        m_grid.SetItemText(row, SkuColumn, AttributeText(entry, tok::sku));
        m_grid.SetItemText(row, NameColumn, SongName(entry));
        m_grid.SetItemImage(row, NameColumn, 0);
        m_grid.SetItemText(row, ArtistColumn, AttributeText(entry, tok::artist));
    }
    return row;
}

// Row n goes into slot n, stopping at the first missing slot. A row with an empty sku leaves its
// slot's `value` as it was.
void CSelectedMusic::Save()
{
    XmlElement *music = m_production ? m_production->FindChild(L"PRODUCTION_MUSIC", int(tok::id))
                                     : nullptr;
    if (!music)
        return;
    for (int n = 1; n < m_grid.GetRowCount(); ++n) {
        XmlElement *slot = FindSlot(music, n);
        if (!slot)
            break;
        const std::wstring sku = m_grid.GetItemText(n, SkuColumn);
        if (sku.empty())
            continue;
        if (XmlAttribute *value = slot->GetAttribute(int(tok::value), false))
            slot->DeleteAttribute(value);
        slot->AddAttribute(int(tok::value), sku);
    }
}

// A focus at or above row 1 (or none) targets row 1. When the grid has only its header, an empty
// row is appended first to receive the song.
void CSelectedMusic::AddSong(std::wstring_view sku)
{
    XmlElement *music = m_production ? m_production->FindChild(L"PRODUCTION_MUSIC", int(tok::id))
                                     : nullptr;
    if (!FindSlot(music, 1))
        return; // a production without slots takes no song
    m_grid.SetRedraw(false);
    const int focus = m_grid.GetFocusCell().row;
    int target = focus > 1 ? focus : 1;
    if (m_grid.GetRowCount() <= 1)
        target = AddRow(L"", -1, -1);
    const std::wstring text(sku);
    AddRow(text.c_str(), target, -1);
    Save();
    m_grid.SetRedraw(true);
    m_grid.RedrawRow(target);
    // The focus moves on only when a row follows: with three songs and the focus on row 3 it stays
    // on row 3, so another add replaces that song.
    if (target >= 1 && target < m_grid.GetRowCount() - 1) {
        m_grid.SetSelectedRange(target + 1, 0, target + 1, 3);
        m_grid.SetFocusCell(target + 1, 0);
    }
}

void CSelectedMusic::PlayCurrent(std::wstring_view sku)
{
    m_currentSong = sku;
    Play();
}

// When there is no player, no sample path or no sample file, nothing plays and only the buttons
// are refreshed.
void CSelectedMusic::Play()
{
    const std::wstring sample = DlgMusicSelection::SongFilePath(m_currentSong, L"sample.mp3");
    if (g_player && !sample.empty() && IsFile(sample)) {
        const bool playable = g_player->OpenAudio(sample);
        g_player->StopAndHide();
        if (playable) {
            g_player->PlayMedia();
        } else {
            // The file is there but holds no sound (damaged, or not music at all): the person
            // pressed Play and would otherwise hear nothing and see nothing happen.
            const XmlElement *entry = QORDatabase::FindAudioResource(m_currentSong, nullptr, false);
            const std::wstring name = entry ? SongName(entry) : std::wstring();
            UpdateButtons();
            ShowWarningMessage(L"MSG_SONG_NOT_AUDIO", {name.empty() ? m_currentSong : name});
        }
    }
    UpdateButtons();
}

void CSelectedMusic::Stop()
{
    if (g_player)
        g_player->Stop();
    UpdateButtons();
}

void CSelectedMusic::UpdateButtons()
{
    m_moveUp.ShowWindow(SW_HIDE);
    m_moveDown.ShowWindow(SW_HIDE);
    // Play and Stop share one place; which one shows depends only on the player's reported state.
    const bool playing = g_player && g_player->GetState() == 2;
    m_stop.ShowWindow(playing ? SW_SHOW : SW_HIDE);
    m_play.ShowWindow(playing ? SW_HIDE : SW_SHOW);
}

// Nothing is painted without the owner's picture. Otherwise the list copies the part of that
// picture at its own position in the owner's coordinates, shifted by one pixel, so it blends into
// the owner's background.
void CSelectedMusic::EraseBackground(DeviceContext &dc)
{
    if (!m_ownerBackground || m_ownerBackground->IsNull())
        return;
    const Rect client = GetClientRect();
    Point origin{0, 0};
    if (Window *owner = Window::FromHandle(GetParent()))
        origin = MapPointTo(*owner, origin);
    dc.Copy(*m_ownerBackground, 0, 0, client.Width(), client.Height(), origin.x + 1,
            origin.y + 1);
}

LRESULT CSelectedMusic::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == unsigned(kCommandPlay)) {
            Play();
            return 0;
        }
        if (LOWORD(wParam) == unsigned(kCommandStop)) {
            Stop();
            return 0;
        }
        break;
    case WM_PLAYER_DONE:
        UpdateButtons();
        return 0;
    case WM_NOTIFY: {
        // Only notifications from this list's grid are handled; any other sender goes to the
        // default handling.
        const auto *info = reinterpret_cast<const NMGRIDVIEW *>(lParam);
        if (!info || info->hwndFrom != m_grid.handle())
            break;
        const int row = m_grid.GetFocusCell().row;
        // A double click on a song row plays it; on the header row it is only consumed.
        if (info->code == NM_DBLCLK) {
            if (row > 0) {
                m_currentSong = m_grid.GetItemText(row, SkuColumn);
                Play();
            }
            return 0;
        }
        if (info->code == LVN_ITEMCHANGED) {
            if (row > 0)
                m_currentSong = m_grid.GetItemText(row, SkuColumn);
            UpdateButtons();
            return 0;
        }
        break;
    }
    case WM_ERASEBKGND:
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            EraseBackground(*dc);
        // Returns 1 even when nothing was painted, so the default erase never runs.
        return 1;
    case WM_DESTROY:
        // The player is this list's child and goes with it; the next list makes a new one.
        if (g_playerOwner == this)
            ShutdownSongPlayer();
        break;
    default:
        break;
    }
    return Window::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
