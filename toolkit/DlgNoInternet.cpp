#include "toolkit/DlgNoInternet.h"

#include "model/QORDatabase.h"
#include "platform/base/TextLines.h"
#include "platform/ui/InputBlock.h"
#include "toolkit/DlgMessage.h"

#include "platform/ui/ScrollBar.h"

#include <algorithm>
#include <memory>

namespace zenolo {

namespace {

// The message's place on the face picture, and the buttons' row below it.
constexpr Rect kMessageRect{33, 100, 483, 200};
constexpr int kButtonsTop = 240;
// The face picture's rows that stretch when the face grows (the message's band); above and below
// stay as drawn.
constexpr int kStretchTop = 100, kStretchBottom = 220;
// Space kept between a grown face and the edges of the window it shows over.
constexpr int kScreenMargin = 8;

// The text broken into lines that each fit width in font: at its line breaks and between words
// (a word longer than a line is cut where it must be).
std::vector<std::wstring> WrapLines(std::wstring_view text, const Font &font, int width)
{
    std::vector<std::wstring> lines;
    auto fits = [&](const std::wstring &line) {
        return Graphics::MeasureString(line, font).cx <= width;
    };
    for (const std::wstring_view paragraph : TextLines(text)) {
        std::wstring line;
        size_t at = 0;
        while (at < paragraph.size()) {
            size_t space = paragraph.find(L' ', at);
            if (space == std::wstring_view::npos)
                space = paragraph.size();
            std::wstring word(paragraph.substr(at, space - at));
            at = space + 1;
            std::wstring tried = line.empty() ? word : line + L" " + word;
            if (fits(tried)) {
                line = std::move(tried);
                continue;
            }
            if (!line.empty())
                lines.push_back(std::move(line));
            line.clear();
            // A word wider than the line alone goes in pieces.
            while (!word.empty() && !fits(word)) {
                size_t n = word.size() - 1;
                while (n > 1 && !fits(word.substr(0, n)))
                    --n;
                lines.push_back(word.substr(0, n));
                word.erase(0, n);
            }
            line = std::move(word);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

LRESULT PopupMessageLabel::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VSCROLL && onScroll) {
        onScroll(LOWORD(wParam), int(std::int16_t(HIWORD(wParam))));
        return 0;
    }
    if (msg == WM_MOUSEWHEEL && onScroll) {
        const int delta = int(std::int16_t(HIWORD(wParam)));
        if (delta != 0)
            onScroll(delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
        return 0;
    }
    return CTitleCtrl::OnMessage(msg, wParam, lParam);
}

DlgNoInternet::~DlgNoInternet()
{
    m_cancel.DestroyWindow();
    m_retry.DestroyWindow();
    m_message.DestroyWindow();
}

bool DlgNoInternet::Create(WindowHandle owner, WindowHandle windowToHide,
                           std::wstring_view faceImageName, std::wstring_view messageId,
                           std::wstring_view titleId, std::wstring_view goOnButton)
{
    m_messageId = std::wstring(messageId);
    const wchar_t *title = QORDatabase::FindStringResource(titleId);
    if (!ShadowPopup::Create(owner, windowToHide, faceImageName, L"", L"DLG_NO_INTERNET",
                             title ? title : L"", 103, PopupDim | PopupCaption))
        return false;
    const WindowHandle face = m_face.handle();
    if (m_message.Create(messageId, WS_CHILD | WS_VISIBLE, kMessageRect, face, 0xffff))
        m_message.SetParentBackground(&m_faceBitmap); // kept sunken: the message stands out
    CreateFaceButton(m_retry, goOnButton, Rect{250, kButtonsTop, 471, kButtonsTop + 24},
                     kMessageOkId);
    CreateFaceButton(m_cancel, L"BTN_CANCEL", Rect{50, kButtonsTop, 234, kButtonsTop + 24},
                     kMessageCancelId);
    return true;
}

void DlgNoInternet::ShowMessage(std::wstring_view text)
{
    m_text = std::wstring(text);
    m_lines.clear();
    if (!m_message.isAlive() || !m_face.isAlive() || m_faceImage.IsNull()) {
        m_message.SetText(m_text);
        return;
    }
    const Font &font = m_message.font();
    const int lineHeight = std::max(1, Graphics::MeasureString(L"Ag", font).cy);
    // The sunken edge and a little air on either side; room for a scroll bar kept always, so
    // that the lines fit whether or not the message scrolls.
    const int width = kMessageRect.Width() - 8 - ScrollBarExtent();
    std::vector<std::wstring> lines = WrapLines(m_text, font, width);
    const int needed = int(lines.size()) * lineHeight + 6;
    // How far the face may grow: the owner's whole height but a margin.
    Window *ownerWindow = Window::FromHandle(m_owner);
    const Rect client = ownerWindow ? ownerWindow->GetClientRect() : GetClientRect();
    const Rect faceNow = FaceRect();
    const int most = std::max(0, client.Height() - 2 * kScreenMargin - faceNow.Height());
    const int extra = std::clamp(needed - kMessageRect.Height(), 0, most);
    const bool scrolls = needed > kMessageRect.Height() + extra;
    if (extra > 0) {
        // The face picture with its message band stretched by extra; above and below as drawn.
        const int w = m_faceImage.width(), h = m_faceImage.height();
        Bitmap grown(w, h + extra);
        {
            Graphics g(grown);
            g.DrawImage(m_faceImage, 0, 0, w, kStretchTop, 0, 0, w, kStretchTop);
            g.DrawImage(m_faceImage, 0, kStretchTop, w, kStretchBottom - kStretchTop + extra, 0,
                        kStretchTop, w, kStretchBottom - kStretchTop);
            g.DrawImage(m_faceImage, 0, kStretchBottom + extra, w, h - kStretchBottom, 0,
                        kStretchBottom, w, h - kStretchBottom);
        }
        m_faceImage = std::move(grown);
        const int height = faceNow.Height() + extra;
        m_face.MoveWindow(faceNow.left, (client.Height() - height) / 2, faceNow.Width(), height);
        m_faceBitmap = Bitmap(); // made again at the face's new size
        m_face.SetFaceImage(&m_faceImage);
        for (CPushButtonCtrl *button : {&m_retry, &m_cancel}) {
            if (!button->isAlive())
                continue;
            const Rect screen = button->GetWindowRect();
            const Point at = m_face.ScreenToClient({screen.left, screen.top});
            button->MoveWindow(at.x, at.y + extra, screen.Width(), screen.Height());
        }
    }
    const Rect rect{kMessageRect.left, kMessageRect.top, kMessageRect.right,
                    kMessageRect.bottom + extra};
    if (scrolls) {
        // Made again with its scroll bar: the bar belongs to the window from its creation.
        m_message.DestroyWindow();
        m_message.Create(m_messageId, WS_CHILD | WS_VISIBLE | WS_VSCROLL, rect, m_face.handle(),
                         0xffff);
        m_message.SetParentBackground(&m_faceBitmap);
        m_message.onScroll = [this](unsigned code, int thumbPos) { ScrollMessage(code, thumbPos); };
        m_lines = std::move(lines);
        m_visibleLines = std::max(1, (rect.Height() - 6) / lineHeight);
        m_firstLine = 0;
        ScrollInfo info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = int(m_lines.size()) - 1;
        info.nPage = unsigned(m_visibleLines);
        info.nPos = 0;
        SetScrollInfo(m_message, SB_VERT, info);
        ShowLines();
    } else {
        m_message.SetBounds(rect);
        m_message.SetText(m_text);
    }
    Invalidate();
}

void DlgNoInternet::ShowLines()
{
    std::wstring shown;
    const int last = std::min(int(m_lines.size()), m_firstLine + m_visibleLines);
    for (int i = m_firstLine; i < last; ++i)
        shown += (i > m_firstLine ? L"\n" : L"") + m_lines[size_t(i)];
    m_message.SetText(shown);
}

void DlgNoInternet::ScrollMessage(unsigned code, int thumbPos)
{
    const int most = std::max(0, int(m_lines.size()) - m_visibleLines);
    int pos = m_firstLine;
    switch (code) {
    case SB_LINEUP: --pos; break;
    case SB_LINEDOWN: ++pos; break;
    case SB_PAGEUP: pos -= m_visibleLines; break;
    case SB_PAGEDOWN: pos += m_visibleLines; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = most; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = thumbPos; break;
    default: return;
    }
    m_firstLine = std::clamp(pos, 0, most);
    SetScrollPos(m_message, SB_VERT, m_firstLine);
    ShowLines();
}

void DlgNoInternet::Choose(HRESULT result)
{
    m_result = result;
    Close(true);
}

LRESULT DlgNoInternet::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kMessageOkId)
            Choose(S_OK);
        else if (LOWORD(wParam) == kMessageCancelId)
            Choose(E_FAIL);
        return 0;
    case WM_CLOSE:
        Choose(E_FAIL);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_RETURN)
            Choose(S_OK);
        else if (wParam == VK_ESCAPE)
            Choose(E_FAIL);
        return 0;
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

bool AskToGoOn(WindowHandle owner, WindowHandle windowToHide, std::wstring_view messageId,
               std::wstring_view titleId, std::wstring_view goOnButton, std::wstring_view text)
{
    auto popup = std::make_unique<DlgNoInternet>();
    bool goOn = false;
    if (popup->Create(owner, windowToHide, L"DLG_NO_INTERNET", messageId, titleId, goOnButton)) {
        if (!text.empty())
            popup->ShowMessage(text);
        // A quit ends the popup with its result still Cancel.
        popup->RunModal(false);
        goOn = popup->result() == S_OK;
    }
    return goOn;
}

namespace {

// The question the person last declined, and in which of their actions.
struct Declined
{
    std::wstring messageId;
    unsigned action = 0;
};
Declined g_declined;

} // namespace

bool AskRetryConnection(WindowHandle owner, WindowHandle windowToHide, std::wstring_view messageId,
                        std::wstring_view titleId)
{
    // Asked once per action: an action of the person sets off several requests to the same
    // service (a page asks its prices for each of its parts), and while the connection is down
    // they fail alike. Whoever declined to try again is not asked the same again until their
    // next action.
    const unsigned action = CurrentUserAction();
    if (action != 0 && g_declined.action == action && g_declined.messageId == messageId)
        return false;
    // A message with a title of its own (its id followed by "_TITLE") is not told as a lost
    // connection: a service that answers too slowly was reached.
    std::wstring title(titleId);
    if (titleId == L"MSG_INTERNET_ERROR_TITLE") {
        const std::wstring own = std::wstring(messageId) + L"_TITLE";
        if (QORDatabase::FindStringResource(own, nullptr, false))
            title = own;
    }
    const bool retry = AskToGoOn(owner, windowToHide, messageId, title, L"BTN_RETRY");
    g_declined = retry ? Declined{} : Declined{std::wstring(messageId), action};
    return retry;
}

} // namespace zenolo
