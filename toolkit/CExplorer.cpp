#include "toolkit/CExplorer.h"

#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/Format.h"
#include "toolkit/SkinSupport.h"

#include <cwctype>

namespace zenolo {

namespace {

// How far the browser reaches past each edge of its frame: its own border stays hidden.
constexpr int kBorderOverlap = 2;
// The message a browser shows for a page it cannot load, unless its owner names another.
constexpr wchar_t kUnavailableMessage[] = L"MSG_PAGE_UNAVAILABLE";
constexpr size_t kTextLimit = 1024;

std::wstring EscapeHtml(std::wstring_view text)
{
    std::wstring out;
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        case L'\r':
            break;
        case L'\n':
            out += L"<br>";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::wstring AttributeOf(const XmlElement *entry, unsigned id)
{
    const XmlAttribute *a = entry ? entry->GetAttribute(int(id)) : nullptr;
    return a ? DecodeLabel(a->GetValue(), kTextLimit) : std::wstring();
}

// A colour of the skin ("#RRGGBB") as CSS, else the fallback.
std::wstring CssColour(const std::wstring &skin, const wchar_t *fallback)
{
    if (skin.size() != 7 || skin[0] != L'#')
        return fallback;
    for (size_t i = 1; i < skin.size(); ++i)
        if (!std::iswxdigit(wint_t(skin[i])))
            return fallback;
    return skin;
}

// A whole page of the message's texts: it loads nothing and runs no script.
std::wstring UnavailablePage(std::wstring_view messageId)
{
    XmlElement *entry = nullptr;
    if (!QORDatabase::FindStringResource(messageId, &entry, false) || !entry)
        return {};
    std::wstring font = AttributeOf(entry, tok::fontName);
    ParseFontName(font);
    if (font.empty() || font.find_first_of(L"\"';<>{}") != std::wstring::npos)
        font = L"Liberation Sans";
    const std::wstring colour = CssColour(AttributeOf(entry, tok::fontColor), L"#1E2A3A");
    std::wstring body = L"<h1>" + EscapeHtml(AttributeOf(entry, tok::label)) + L"</h1>";
    for (unsigned id : {tok::summary, tok::description})
        if (const std::wstring text = AttributeOf(entry, id); !text.empty())
            body += L"<p>" + EscapeHtml(text) + L"</p>";
    return Format(L"<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                  L"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                  L"style-src 'unsafe-inline'\"><style>"
                  L"html,body{margin:0;height:100%%;background:#F2F4F7;color:%s;"
                  L"font-family:'%s',sans-serif;}"
                  L"main{padding:24px 28px;}h1{font-size:18px;margin:0 0 10px;}"
                  L"p{font-size:13px;line-height:1.45;margin:0 0 8px;}"
                  L"</style></head><body><main>%s</main></body></html>",
                  colour, font, body);
}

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
    SetUnavailableMessage(kUnavailableMessage);
    return true;
}

void CExplorerEmbed::SetUnavailableMessage(std::wstring_view messageId)
{
    m_explorer.SetFailurePage(UnavailablePage(messageId));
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
