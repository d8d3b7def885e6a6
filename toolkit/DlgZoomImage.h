#pragma once
// One photo of the media list enlarged over the whole main window, with the photo's file name
// above it and a close button: a popup with a dimmed background, a drop shadow and a face the user
// can drag. It is not modal: the media list opens it and goes on running; it stays until its
// close button (which has the keyboard, so Space presses it) is pressed, Esc is pressed, or the
// list replaces or deletes it (Enter leaves it shown).
//
// The face is laid out around the photo fitted into the owner's client area less 50 pixels at
// the left, right and bottom and 70 at the top; the close button is "BTN_ZOOM_CLOSE".

#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/ShadowPopup.h"

#include <string>
#include <string_view>

namespace zenolo {

class DlgZoomImage : public ShadowPopup
{
public:
    static constexpr int kCloseId = 10321;

    DlgZoomImage();
    ~DlgZoomImage() override;

    // Keeps its own copy of the path, loads the photo (a file that does not load gives an empty
    // picture: the face shrinks to its frame), then makes the view over the main window hiding
    // windowToHide and shows it.
    void ShowImage(WindowHandle windowToHide, std::wstring_view imagePath);

    using ShadowPopup::Create;
    // The popup (flags: dim, shadow, movable face), then the face laid out around the picture
    // and the close button on it.
    virtual bool Create(WindowHandle owner, WindowHandle windowToHide);

    const std::wstring &imagePath() const { return m_imagePath; }
    const Bitmap &picture() const { return m_picture; }
    bool HasPicture() const { return m_hasPicture; }
    CPushButtonCtrl &closeButton() { return m_closeButton; }
    // The file name the face shows: the text after the path's last backslash.
    static std::wstring FileNameOf(std::wstring_view path);
    // The face's window rectangle for a picture size in an owner client area (popup coordinates).
    static Rect FaceRectFor(const Rect &client, int pictureWidth, int pictureHeight);
    // Renders the face picture at the face's size (what the popup hands to its face).
    Bitmap RenderFace(int width, int height) const;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void LayoutFace();

    // A copy: the media item the path came from may go while the view stays open.
    std::wstring m_imagePath;
    Bitmap m_picture;
    bool m_hasPicture = false;
    CPushButtonCtrl m_closeButton;
    // The face picture handed to the face, kept alive until the next one replaces it.
    Bitmap m_faceRender;
};

} // namespace zenolo
