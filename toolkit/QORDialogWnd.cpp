/*
 * Builds the frame every wizard page shares and routes its clicks. CreateFrame makes the page
 * window under the host's window, then the logo, the step tabs from kTabs and the help button.
 * Each button draws its background from m_pageBackground, which only SetBackground fills, so a
 * page calls SetBackground for its buttons to show a background. Each paint cycle draws the page
 * once, through the subclass's Draw. Tab commands become ShowStep calls on the host, and the help
 * command opens the page's document viewer.
 */
#include "toolkit/QORDialogWnd.h"

#include "model/QORDatabase.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {

// One step tab: its button resource (null means it is chosen by the mode byte), its rectangle in
// page coordinates, and the command it sends.
struct TabSpec
{
    const wchar_t *resource;
    Rect rect;
    int command;
};

// The step tabs in table order; the style tab's resource depends on the mode.
const TabSpec kTabs[] = {
    {nullptr, {0, 0, 155, 28}, kPageSelectStyle},
    {L"BTN_DLG_ADD_PHOTOS", {155, 0, 311, 28}, kPageAddPhotos},
    {L"BTN_DLG_ADD_COLLATERAL", {310, 0, 466, 28}, kPageAddCollateral},
    {L"BTN_DLG_ENTER_SHIPPING", {465, 0, 621, 28}, kPageShipping},
};

} // namespace

QORDialogWnd::QORDialogWnd() = default;

// The children go before the page window itself: the viewer first, then all six tab slots (the
// help button included) and the logo.
QORDialogWnd::~QORDialogWnd()
{
    m_documentViewer.reset();
    for (auto &tab : m_tabs)
        tab.DestroyWindow();
    m_logo.DestroyWindow();
    DestroyWindow();
}

// The base accepts every page: the status goes from kPageNotValidated to 0.
int QORDialogWnd::Validate()
{
    m_status = 0;
    return 0;
}

bool QORDialogWnd::CreateFrame(QORPageHost *mainWindow, const Rect &rect, bool showTabs,
                               std::wstring_view, int pageId)
{
    m_pageRect = rect;
    m_mainWindow = mainWindow;
    // Without a host the page window is made with parent handle 0.
    const WindowHandle parent = mainWindow ? mainWindow->GetHostWindow() : 0;
    if (!CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_CLIPCHILDREN, rect, parent, pageId))
        return false;
    m_logo.Create(L"LOGO", Rect{0, 660, 429, 698}, handle(), WS_CHILD | WS_VISIBLE, 0);
    if (showTabs) {
        // No host counts as mode 0, so the style tab then uses BTN_DLG_SINGLE_STYLE.
        const unsigned mode = mainWindow ? mainWindow->GetModeByte() : 0;
        for (size_t i = 0; i < std::size(kTabs); ++i) {
            const TabSpec &spec = kTabs[i];
            // Row i fills m_tabs[i], so the four rows fill slots 0 to 3; a row whose right edge is
            // 0 or less leaves its slot unmade.
            if (spec.rect.right <= 0)
                continue;
            const wchar_t *resource = spec.resource;
            if (!resource)
                resource = (mode & 2) ? L"BTN_DLG_SELECT_STYLE" : L"BTN_DLG_SINGLE_STYLE";
            m_tabs[i].Create(resource, handle(), spec.rect.left, spec.rect.top, spec.rect.right,
                             spec.rect.bottom, WS_CHILD | WS_VISIBLE, spec.command);
            // The tab keeps a pointer to m_pageBackground, which stays empty until SetBackground
            // draws it.
            m_tabs[i].SetParentBackground(&m_pageBackground);
            m_tabs[i].SetLabelAlignment(0);
        }
    }
    CPushButtonCtrl &help = helpButton();
    // Help sits in slot 5 and is made whether or not showTabs is set, at x 931 to 989 near the top
    // right.
    help.Create(L"BTN_HELP", handle(), 931, 4, 989, 24, WS_CHILD | WS_VISIBLE, kHelpCommand);
    help.SetParentBackground(&m_pageBackground);
    return true;
}

void QORDialogWnd::SetBackground(std::wstring_view name, std::wstring_view overlayPath)
{
    m_backgroundImage = FindImageBitmap(name);
    if (!overlayPath.empty())
        m_overlayImage = LoadSkinBitmap(overlayPath);
    // The bitmaps take the host window's client size; without a host, the page's own.
    Window *host = m_mainWindow ? Window::FromHandle(m_mainWindow->GetHostWindow()) : nullptr;
    const Rect client = host ? host->GetClientRect() : GetClientRect();
    // Made only at the first call: a later call redraws the picture stretched to the current
    // client size into the bitmap of the first size.
    if (m_pageBackground.IsNull())
        m_pageBackground = Bitmap(client.Width(), client.Height());
    if (!m_pageBackground.IsNull()) {
        Graphics g(m_pageBackground);
        g.DrawImage(m_backgroundImage, 0, 0, client.Width(), client.Height());
    }
    // Made once at the same size; nothing is drawn into it here.
    if (m_drawingSurface.IsNull())
        m_drawingSurface = Bitmap(client.Width(), client.Height());
}

LRESULT QORDialogWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND: {
        auto *dc = reinterpret_cast<DeviceContext *>(wParam);
        if (!dc)
            return 0;
        // The paint that follows this erase has nothing left to draw.
        m_erasedThisPaint = true;
        // The erase draws the whole page and returns what Draw returns.
        return Draw(*dc);
    }
    case WM_PAINT:
        if (DeviceContext *dc = BeginPaint()) {
            // WM_PAINT draws only when no erase came in this cycle; the flag is cleared afterwards
            // so the next cycle starts fresh.
            if (!m_erasedThisPaint)
                Draw(*dc);
            EndPaint();
        }
        m_erasedThisPaint = false;
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // Only the style tab asks ShowStep to activate the page.
        case kPageSelectStyle:
            if (m_mainWindow)
                m_mainWindow->ShowStep(kPageSelectStyle, true);
            return 0;
        case kPageAddPhotos:
            if (m_mainWindow)
                m_mainWindow->ShowStep(kPageAddPhotos, false);
            return 0;
        case kPageAddCollateral:
            // The collateral tab's command leads to the customise page, not to kPageAddCollateral.
            if (m_mainWindow)
                m_mainWindow->ShowStep(kPageCustomize, false);
            return 0;
        case kPageShipping:
            if (m_mainWindow)
                m_mainWindow->ShowStep(kPageShipping, false);
            return 0;
        case kHelpCommand: {
            // The help opens in the program's own document viewer, as the other documents do:
            // a desktop without a launcher for it would show nothing and tell nobody. A missing
            // help file is reported by the lookup; a viewer that cannot be made says so itself.
            OpenDocument(m_documentViewer, *this, L"Help", L"FILE_HELP");
            return 0;
        }
        // Any other command stops here instead of reaching QORWnd.
        default:
            return 0;
        }
    default:
        return QORWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
