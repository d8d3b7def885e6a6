#pragma once
// The customise page "DLG_CUSTOMIZE": the personal parts of the order once the photos are placed.
// The cover photo of the DVD collateral (dropped from the photo strip onto the cover area), one
// text field per text requirement of the collateral, and the music (the selected-songs list and
// the button that opens the music library). Leaving the page forward checks the cover and the
// required texts and asks the sales-price service for fresh prices.
//
// Everything it reads and writes lives in the main product's requirements (the production):
// "PRODUCTION_PHOTOS" (the photos of the strip), the requirement whose `outputRefId` is
// "DVD_USER_PHOTO1" (the cover: `value`, `refId`), the TextRequirements of
// "PRODUCTION_COLLATERAL" (`label`, `value`, `maxLength`, `use`), "PRODUCTION_MUSIC" (the song
// slots), the collateral's `backgroundImage` and its "COLLATERAL_SAMPLE" child's
// `foregroundImage`, and the production's photos-changed marker `modifyDate`. A dropped photo's
// `value`, `defaultValue` (the user's own file) and its "RotateEffect" child's `startX`.

#include "platform/ui/Graphics.h"
#include "toolkit/CDataField.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/ZNXMediaList.h"
#include "wizard/CSelectedMusic.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class QORBuildRequirements;
class XmlElement;

constexpr int kCommandChangeMusic = 9296;
constexpr int kCommandBack = 8272;
constexpr int kCommandNext = 8273;

class DlgCustomize : public QORDialogWnd
{
public:
    static constexpr UINT_PTR kReloadTimer = 2;
    // Where the cover is dropped and drawn (page coordinates; right and bottom outside).
    static constexpr Rect kCoverArea{44, 204, 292, 390};
    static constexpr Rect kSampleArea{324, 140, 474, 265};
    static constexpr Rect kFirstLabel{44, 390, 344, 412};
    static constexpr Rect kFirstField{44, 413, 344, 443};
    static constexpr int kFieldStep = 58;

    // One text field: the requirement it edits, its background rectangle, label and edit.
    struct InputField
    {
        XmlElement *requirement = nullptr;
        Rect rect;
        CTitleCtrl label;
        CDataField edit;
    };

    DlgCustomize();
    ~DlgCustomize() override;

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPageCustomize; }
    std::wstring GetName() const override { return L"DLG_CUSTOMIZE"; }
    void Refresh() override;
    void Activate() override;
    bool Show(int showCommand) override;
    int Validate() override;
    int Draw(DeviceContext &dc) override;

    // The main product's requirements (null without a main window or product).
    QORBuildRequirements *Production() const;
    // The requirement whose `outputRefId` is "DVD_USER_PHOTO1"; null when the production has
    // none.
    XmlElement *CoverRequirement() const;
    // Whether path lies inside folder: both made absolute and normal (separators, "." and ".."),
    // then folder's components must begin path's.
    static bool IsInsideFolder(std::wstring_view path, std::wstring_view folder);
    // The production's work folder "<work root>\\<product folder>\\".
    std::wstring WorkFolder() const;

    // ---- what the page holds (its tests look at these)
    ZNXMediaList &photoStrip() { return m_strip; }
    XmlElement *coverElement() const { return m_coverElement; }
    const Bitmap &coverPicture() const { return m_coverPicture; }
    const std::vector<std::unique_ptr<InputField>> &inputFields() const { return m_fields; }
    CTitleCtrl &subInfo() { return m_subInfo; }
    CSelectedMusic &selectedMusic() { return m_music; }
    CPushButtonCtrl &changeMusicButton() { return m_changeMusic; }
    CPushButtonCtrl &backButton() { return m_back; }
    CPushButtonCtrl &nextButton() { return m_next; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void BuildFields();
    void DeleteFields();
    void ReloadCover();
    void OnReloadTimer();
    void SaveFields();
    LRESULT OnCoverDrop(XmlElement *element, const Point &at);
    void PrepareCover(XmlElement *element);
    void MakeCoverPicture(std::wstring_view path);
    void OnChangeMusic();
    void RepaintAll();
    XmlElement *FindCoverPhoto(XmlElement *requirement) const;
    std::wstring OverlayOf(std::wstring_view childId, bool foreground) const;

    ZNXMediaList m_strip;
    XmlElement *m_coverElement = nullptr;
    Bitmap m_coverPicture;
    Bitmap m_placeholder;
    CTitleCtrl m_coverTitle;
    CTitleCtrl m_musicTitle;
    CTitleCtrl m_instructions;
    CSelectedMusic m_music;
    std::vector<std::unique_ptr<InputField>> m_fields;
    CTitleCtrl m_subInfo;
    Bitmap m_fieldBackground;
    Bitmap m_loresGlyph;
    CPushButtonCtrl m_changeMusic;
    CPushButtonCtrl m_back;
    CPushButtonCtrl m_next;
};

// The page table's factory.
std::unique_ptr<QORDialogWnd> CreateDlgCustomize();

} // namespace zenolo
