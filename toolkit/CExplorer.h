#pragma once
// The browser host: CExplorer is the window of the web browser itself; CExplorerEmbed is a
// transparent frame that holds a CExplorer 2 pixels larger on every side, so that the browser's
// own border stays hidden under the frame's edges. The cross-sell page and the book preview embed
// a CExplorerEmbed directly; documents open in a CDocumentViewer (CDocumentViewer.h).
//
// Only http, https and file addresses (and plain paths) are opened (platform/web/WebView.h).
// A page that cannot be loaded shows a message of the skin in its place (the string resource
// "MSG_PAGE_UNAVAILABLE" unless the owner names another): its label as the heading, its summary
// and description below, in the resource's font and colour.

#include "platform/ui/Controls.h"
#include "platform/web/WebView.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

class CExplorer : public WebView
{
public:
    ~CExplorer() override;
    // The browser window at rect (the parent's client coordinates).
    bool Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id);
};

class CExplorerEmbed : public Static
{
public:
    ~CExplorerEmbed() override;

    // A transparent static at rect, then the browser inside it at its client rectangle grown by
    // 2 pixels on every side. False when either window cannot be made.
    bool Create(std::wstring_view text, std::uint32_t style, const Rect &rect, WindowHandle parent,
                int id);
    // The same; the name the callers that embed the browser directly use.
    bool CreateBrowser(std::wstring_view text, std::uint32_t style, const Rect &rect,
                       WindowHandle parent, int id);

    // Opens an address in the browser; postData makes it a form post, headers are "Name: value"
    // lines. The flags and the target frame of the original call are not used: every page opens
    // in this browser. False when nothing was opened (no browser, or an address not allowed).
    bool Navigate2(std::wstring_view url, std::uint32_t flags = 0,
                   std::wstring_view targetFrame = {}, const std::string *postData = nullptr,
                   std::wstring_view headers = {});

    // The string resource whose texts stand in for a page that cannot be loaded.
    void SetUnavailableMessage(std::wstring_view messageId);

    CExplorer &explorer() { return m_explorer; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void PlaceExplorer();
    CExplorer m_explorer;
};

} // namespace zenolo
