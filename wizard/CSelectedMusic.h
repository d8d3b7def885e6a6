#pragma once
// The songs of the production: one row per music slot of the production's "PRODUCTION_MUSIC"
// element (the descendants whose `outputRefId` is "DVD_USER_AUDIO1", "DVD_USER_AUDIO2", ...),
// showing the catalogue song in the slot (its `value`, else its `defaultValue`). The list lives on
// the customise page and in the music library popup; both edit the same production and every
// change is written into it at once. The list never adds or removes slots.
//
// The first list created makes the program's one song player (hidden, outside the visible area,
// owned by that list for its WM_PLAYER_DONE messages), with which every list and the library
// popup preview the songs' samples; it lives until the program ends (ShutdownSongPlayer).
//
// Attributes read: `id`, `outputRefId`, `value`, `defaultValue` of the production; `sku`, `label`
// (else `title`), `artist` of the audio catalogue's entries.

#include "platform/ui/GridCtrl.h"
#include "platform/ui/ImageList.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class CWMPlayer;
class XmlElement;

// Command ids of the list's buttons.
constexpr int kCommandPlay = 8529;
constexpr int kCommandStop = 8530;
constexpr int kCommandMoveUp = 9297;
constexpr int kCommandMoveDown = 9298;

class CSelectedMusic : public Window
{
public:
    // The grid's columns.
    enum Column { SkuColumn = 0, PlayOrderColumn = 1, NameColumn = 2, ArtistColumn = 3 };
    static constexpr int kRowHeight = 31;

    CSelectedMusic();
    ~CSelectedMusic() override;

    // The window "MusicSelection", its controls, the song player when none exists yet and the
    // image list. True.
    bool Create(const Rect &rect, WindowHandle parent, std::uint32_t style, int id);
    // False when the production has no "PRODUCTION_MUSIC"; else the grid shows its slots.
    bool Load(XmlElement *production);
    // Fills a row from the catalogue (row below 1 or past the end: a new row at the end; a
    // negative play position: the row's number). Returns the row; -1 when nothing was done.
    int AddRow(const wchar_t *sku, int row, int playPosition);
    // Writes the rows' songs into the slots.
    void Save();
    // Puts a catalogue song into the focused slot (row 1 without a focus below it) and moves the
    // focus to the next slot, so that repeated adds fill consecutive slots.
    void AddSong(std::wstring_view sku);
    // Makes sku the current song and plays its sample.
    void PlayCurrent(std::wstring_view sku);
    void UpdateButtons();

    // The song "BTN_PLAY" plays.
    const std::wstring &currentSong() const { return m_currentSong; }
    void SetCurrentSong(std::wstring_view sku) { m_currentSong = sku; }
    XmlElement *production() const { return m_production; }
    // The owner's off-screen picture the list paints its background from (not owned).
    void SetOwnerBackground(const Bitmap *background) { m_ownerBackground = background; }

    CGridCtrl &grid() { return m_grid; }
    CPushButtonCtrl &playButton() { return m_play; }
    CPushButtonCtrl &stopButton() { return m_stop; }
    CPushButtonCtrl &moveUpButton() { return m_moveUp; }
    CPushButtonCtrl &moveDownButton() { return m_moveDown; }
    CTitleCtrl &instructions() { return m_instructions; }
    const ImageList *imageList() const { return m_images.get(); }

    // The program's song player (null until the first list is created).
    static CWMPlayer *SongPlayer();
    // Ends the song player (at program exit, and between tests).
    static void ShutdownSongPlayer();
    // The music slot n (from 1) of a production's "PRODUCTION_MUSIC"; null when none.
    static XmlElement *FindSlot(XmlElement *music, int n);
    // The name a catalogue entry is shown by: its `label`, else its `title` (the songs' own
    // documents carry only a title).
    static std::wstring SongName(const XmlElement *entry);

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void SetUpGrid();
    void Play();
    void Stop();
    void EraseBackground(DeviceContext &dc);

    XmlElement *m_production = nullptr;
    std::wstring m_currentSong;
    CTitleCtrl m_instructions;
    CGridCtrl m_grid;
    CPushButtonCtrl m_play;
    CPushButtonCtrl m_stop;
    CPushButtonCtrl m_moveUp;
    CPushButtonCtrl m_moveDown;
    std::unique_ptr<ImageList> m_images;
    const Bitmap *m_ownerBackground = nullptr;
};

} // namespace zenolo
