#include "toolkit/DlgZoomImage.h"

#include "framework/imaging/FitRectangle.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {

// The box the photo is fitted into: the client area less these margins.
constexpr int kMarginLeft = 50;
constexpr int kMarginTop = 70;
constexpr int kMarginRight = 50;
constexpr int kMarginBottom = 50;
// The face's frame around the photo: 7 pixels at the sides and the bottom, 40 at the top for
// the file name.
constexpr int kFrameSide = 7;
constexpr int kFrameTop = 40;

constexpr ARGB kGradientFrom = 0xFF8989A9;
constexpr ARGB kGradientTo = 0xFFF5F5FF;
// The original gives 600 degrees, which is the direction of 240.
constexpr double kGradientAngle = 600.0;
constexpr ARGB kGrey = 0xFF898989;
constexpr ARGB kShade = 0x15000000;
constexpr ARGB kNameColour = 0xFF393939;
constexpr int TextRenderingHintAntiAliasGridFit = 3;

// The main window the view covers: the one the message popups use, else the top-level window
// of the window to hide.
WindowHandle MainWindowFor(WindowHandle windowToHide)
{
    if (WindowHandle main = CurrentMessageOwners().mainWindow)
        return main;
    WindowHandle top = windowToHide;
    for (Window *w = Window::FromHandle(top); w; w = Window::FromHandle(w->GetParent()))
        top = w->handle();
    return top;
}

} // namespace

DlgZoomImage::DlgZoomImage() = default;

DlgZoomImage::~DlgZoomImage()
{
    m_picture = Bitmap();
    m_closeButton.DestroyWindow();
    DestroyWindow();
}

std::wstring DlgZoomImage::FileNameOf(std::wstring_view path)
{
    const size_t slash = path.find_last_of(L'\\');
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

Rect DlgZoomImage::FaceRectFor(const Rect &client, int pictureWidth, int pictureHeight)
{
    // The box's right and bottom count as its last pixel, as the fit takes them.
    FitRect box{client.left + kMarginLeft, client.top + kMarginTop, client.right - kMarginRight,
                client.bottom - kMarginBottom};
    FitSize size;
    FitRectangle(size, pictureWidth, pictureHeight, box, 0);
    const int left = int(box.left) - kFrameSide;
    const int top = int(box.top) - kFrameTop;
    const int width = int(box.right - box.left) + 2 * kFrameSide;
    const int height = int(box.bottom - box.top) + kFrameTop + kFrameSide;
    return {left, top, left + width, top + height};
}

void DlgZoomImage::ShowImage(WindowHandle windowToHide, std::wstring_view imagePath)
{
    m_imagePath = std::wstring(imagePath);
    m_picture = Bitmap();
    Bitmap loaded = LoadSkinBitmap(m_imagePath);
    if (!loaded.IsNull()) {
        // A copy at the photo's own size, drawn once.
        m_picture = Bitmap(loaded.width(), loaded.height());
        Graphics g(m_picture);
        g.DrawImage(loaded, 0, 0, loaded.width(), loaded.height());
    }
    m_hasPicture = true;
    if (Create(MainWindowFor(windowToHide), windowToHide))
        ShowOverOwner();
}

bool DlgZoomImage::Create(WindowHandle owner, WindowHandle windowToHide)
{
    if (!ShadowPopup::Create(owner, windowToHide, L"", L"", L"DLG_ZOOM_IMAGE", L"", 0,
                             PopupDim | PopupShadow | PopupMovable))
        return false;
    if (m_hasPicture)
        LayoutFace();
    return true;
}

void DlgZoomImage::LayoutFace()
{
    const Rect face =
        FaceRectFor(GetClientRect(), m_picture.width(), m_picture.height());
    m_face.MoveWindow(face, true);
    const int width = m_face.GetClientRect().Width();
    m_closeButton.DestroyWindow();
    m_closeButton.Create(L"BTN_ZOOM_CLOSE", m_face.handle(), width - 90, 7, width - 8, 29,
                         WS_CHILD | WS_VISIBLE | WS_TABSTOP, kCloseId);
    SetDefaultButton(m_closeButton);
}

Bitmap DlgZoomImage::RenderFace(int width, int height) const
{
    Bitmap face(width, height);
    if (face.IsNull())
        return face;
    Graphics g(face);
    g.FillSolid(0xFFFFFFFF, 0, 0, width, height);
    // The gradient leaves a white line along the top and the left edge.
    g.FillLinearGradient(1, 1, width - 1, height - 1, kGradientFrom, kGradientTo, kGradientAngle,
                         true);
    // One grey pixel along the photo's left and top, one white along its right and bottom.
    g.FillSolid(kGrey, kFrameSide - 1, kFrameTop - 1, width - 12, height - 45);
    g.FillSolid(0xFFFFFFFF, kFrameSide, kFrameTop, width - 13, height - 46);
    const int areaWidth = width - 2 * kFrameSide;
    const int areaHeight = height - kFrameTop - kFrameSide;
    if (!m_picture.IsNull() && areaWidth > 0 && areaHeight > 0)
        g.DrawImage(m_picture, kFrameSide, kFrameTop, areaWidth, areaHeight);
    // A faint shade along the photo's top and left edge.
    g.FillRectangle(kShade, kFrameSide, kFrameTop, areaWidth, 2);
    g.FillRectangle(kShade, kFrameSide, kFrameTop + 2, 2, areaHeight - 2);
    g.SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
    g.DrawString(FileNameOf(m_imagePath), Font(L"Arial", 10, FontStyleBold), 11, 1, width - 11,
                 kFrameTop, TextAlign::Near, TextAlign::Center, kNameColour, false);
    return face;
}

LRESULT DlgZoomImage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND: {
        ShadowPopup::OnMessage(msg, wParam, lParam);
        if (m_hasPicture && m_face.isAlive()) {
            const Rect client = m_face.GetClientRect();
            Bitmap next = RenderFace(client.Width(), client.Height());
            // The face keeps a pointer: the new picture is handed over before the old one goes.
            std::swap(m_faceRender, next);
            m_face.SetFaceImage(&m_faceRender);
        }
        return 1;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == unsigned(kCloseId)) {
            Close(true);
            return 0;
        }
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    case WM_KEYUP:
        // Not run modally: Esc closes the view itself, as its close button does.
        if (wParam == VK_ESCAPE) {
            Close(true);
            return 0;
        }
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
