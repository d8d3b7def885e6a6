#include "toolkit/CExplorer.h"

namespace zenolo {

namespace {

// How far the browser reaches past each edge of its frame: its own border stays hidden.
constexpr int kBorderOverlap = 2;

} // namespace

CExplorer::~CExplorer()
{
    DestroyWindow();
}

bool CExplorer::Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id)
{
    return CreateEx(0, L"", style, rect, parent, id);
}

CExplorerEmbed::~CExplorerEmbed()
{
    // The browser is a child of this window: it goes first.
    m_explorer.DestroyWindow();
    DestroyWindow();
}

bool CExplorerEmbed::Create(std::wstring_view text, std::uint32_t style, const Rect &rect,
                            WindowHandle parent, int id)
{
    return CreateBrowser(text, style, rect, parent, id);
}

bool CExplorerEmbed::CreateBrowser(std::wstring_view text, std::uint32_t style, const Rect &rect,
                                   WindowHandle parent, int id)
{
    if (!CreateEx(WS_EX_TRANSPARENT, text, style, rect, parent, id))
        return false;
    // The rectangle in the frame's own coordinates, grown past its edges.
    const Rect inner = Rect{0, 0, rect.Width(), rect.Height()}.Inflate(kBorderOverlap,
                                                                       kBorderOverlap);
    if (!m_explorer.Create(WS_CHILD | WS_VISIBLE, inner, handle(), 0)) {
        DestroyWindow();
        return false;
    }
    return true;
}

bool CExplorerEmbed::Navigate2(std::wstring_view url, std::uint32_t, std::wstring_view,
                               const std::string *postData, std::wstring_view headers)
{
    if (!m_explorer.isAlive())
        return false;
    return m_explorer.Navigate(url, postData, headers);
}

void CExplorerEmbed::PlaceExplorer()
{
    if (!m_explorer.isAlive())
        return;
    // The browser keeps reaching past the frame's edges after a resize as well, so that its
    // border never shows.
    m_explorer.MoveWindow(GetClientRect().Inflate(kBorderOverlap, kBorderOverlap), true);
    Invalidate();
    m_explorer.Invalidate();
}

LRESULT CExplorerEmbed::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SIZE) {
        const LRESULT result = Static::OnMessage(msg, wParam, lParam);
        PlaceExplorer();
        return result;
    }
    if (msg == WM_ERASEBKGND)
        return 1; // transparent: the parent shows through where the browser does not cover it
    return Static::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
