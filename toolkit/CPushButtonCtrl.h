#pragma once
// The skinned buttons. CPushButtonCtrl is an owner-drawn push button whose look (state pictures,
// label, font, text colours) comes from a button resource of the skin, drawn over a copy of its
// parent's background so that it looks transparent. CCheckBoxCtrl shows the resource's selected
// picture while checked; CVolumeSlider is a knob dragged along a range that sets the volume.

#include "platform/ui/Controls.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

// Label alignment bits: 4 top, 8 bottom (else centred vertically); 0x400 left, 0x800 right (else
// centred horizontally).
constexpr unsigned LabelTop = 4;
constexpr unsigned LabelBottom = 8;
constexpr unsigned LabelLeft = 0x400;
constexpr unsigned LabelRight = 0x800;
TextAlign HorizontalAlign(unsigned alignment);
TextAlign VerticalAlign(unsigned alignment);

class CPushButtonCtrl : public Button
{
public:
    CPushButtonCtrl();
    ~CPushButtonCtrl() override;

    // Makes the button at the bounds (parent client coordinates) with style plus WS_CHILD and
    // BS_OWNERDRAW, then reads the button resource (a missing one is reported; the button then
    // shows only its parent background). Always true once the window exists.
    virtual bool Create(std::wstring_view resourceName, WindowHandle parent, int left, int top,
                        int right, int bottom, std::uint32_t style, int id);

    // Moves and resizes; the image and text rectangles keep their left and top and take the new
    // width (height) when they were as wide (high) as the old button or are wider than the new.
    void SetBounds(int left, int top, int right, int bottom, bool repaint = true);
    // The image rectangle (given in parent coordinates), its alignment and the pictures given.
    void SetImages(const Rect &rect, unsigned alignment, std::shared_ptr<Bitmap> up,
                   std::shared_ptr<Bitmap> down, std::shared_ptr<Bitmap> disabled,
                   bool deleteOld = true);
    void SetStateImages(std::shared_ptr<Bitmap> up, std::shared_ptr<Bitmap> down,
                        bool deleteOld = true);
    // The text rectangle (parent coordinates), the label alignment, and the text when given.
    void SetLabel(const Rect &rect, unsigned alignment, const std::wstring *text = nullptr);

    void SetParentBackground(const Bitmap *background) { m_parentBackground = background; }
    void SetLabelAlignment(unsigned alignment) { m_labelAlignment = alignment; }
    void ShowLabel(bool show) { m_labelShown = show; }
    // A marked button shows its pressed picture (the step tab of the page on show).
    void SetMarked(bool marked)
    {
        m_marked = marked;
        Invalidate();
    }
    bool IsMarked() const { return m_marked; }

    const Rect &bounds() const { return m_bounds; }
    const Rect &imageRect() const { return m_imageRect; }
    const Rect &textRect() const { return m_textRect; }
    const std::wstring &label() const { return m_label; }
    unsigned labelAlignment() const { return m_labelAlignment; }
    const Font &font() const { return m_font; }
    ARGB normalColour() const { return m_normalColour; }
    ARGB disabledColour() const { return m_disabledColour; }
    ARGB hoverColour() const { return m_hoverColour; }
    bool IsHovering() const { return m_hover; }
    const Bitmap *upImage() const { return m_up.get(); }

    // Draws the state picture and the label into a bitmap of the bounds' size over the copied
    // parent background, then onto the button.
    void DrawItem(const DrawItemStruct &item) override;
    // The picture the button shows for an item state (null for none).
    const Bitmap *StateImage(unsigned itemState) const;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    void ReadResource(std::wstring_view resourceName);

    Rect m_bounds;
    const Bitmap *m_parentBackground = nullptr;
    Rect m_imageRect;
    unsigned m_imageAlignment = 0;
    std::shared_ptr<Bitmap> m_up, m_down, m_disabled, m_hoverImage;
    bool m_labelShown = true;
    Rect m_textRect;
    std::wstring m_label;
    // A label sits in the middle of its button unless the owner places it: the skin's button
    // pictures leave the label room in their middle, and a label at the top of a button taller
    // than its text looks pushed up.
    unsigned m_labelAlignment = 0;
    Font m_font;
    ARGB m_normalColour = 0xFFFFFFFF;
    ARGB m_disabledColour = 0xFF888888;
    ARGB m_hoverColour = 0xFF000000;
    int m_textRenderingHint = TextRenderingHintAntiAlias;
    bool m_hover = false;
    bool m_marked = false;
    int m_savedCursor = 0;
};

class CCheckBoxCtrl : public CPushButtonCtrl
{
public:
    ~CCheckBoxCtrl() override;
    bool Create(std::wstring_view resourceName, WindowHandle parent, int left, int top, int right,
                int bottom, std::uint32_t style, int id) override;
    // Nothing when unchanged; else shows the matching look.
    void SetCheck(bool checked);
    void Toggle();
    bool GetCheck() const { return m_checked; }

private:
    bool m_checked = false;
    std::shared_ptr<Bitmap> m_uncheckedLook;
    std::shared_ptr<Bitmap> m_checkedLook;
};

// What the volume slider sets the volume of (the song player).
class VolumeTarget
{
public:
    virtual ~VolumeTarget() = default;
    // 0 to 100.
    virtual void SetVolume(int volume) = 0;
};

class CVolumeSlider : public CPushButtonCtrl
{
public:
    ~CVolumeSlider() override;
    // The knob's horizontal range in parent coordinates; set before Create.
    void SetRange(int left, int right)
    {
        m_rangeLeft = left;
        m_rangeRight = right;
    }
    void SetPlayer(VolumeTarget *player) { m_player = player; }
    // Places the knob at the current output volume.
    bool Create(std::wstring_view resourceName, WindowHandle parent, int left, int top, int right,
                int bottom, std::uint32_t style, int id) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    int m_grabOffset = 0;
    int m_rangeLeft = 0;
    int m_rangeRight = 0;
    VolumeTarget *m_player = nullptr;
};

} // namespace zenolo
