#pragma once
// A resizable top-level window with a caption that shows a document (the help, the privacy
// policy, the photo tips, a web page) in a browser that fills it. It stays above the page that
// opened it and goes with it: it closes when that page is left for another (or a popup takes the
// page's place), so it never stands over a page it does not belong to. Esc closes it as its
// close box does, which a desktop without a window manager does not draw. Closing destroys its
// window (the page still owns the object).
//
// Pages keep one viewer each: OpenDocument raises the page's viewer when it already shows the
// document asked for, and otherwise deletes it before it opens the next.

#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class CExplorerEmbed;

// The styles a viewer is made with; anything else asked for is masked off.
constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr std::uint32_t kDocumentViewerStyle = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;

class CDocumentViewer : public Window
{
public:
    // The control id of the browser inside the viewer.
    static constexpr int kExplorerId = 280;

    CDocumentViewer();
    ~CDocumentViewer() override;

    // The top-level window at rect (screen coordinates, frame included) with the title, owned by
    // the parent's window (kept above it, destroyed with it). The class name the callers pass is
    // not used: the viewer's window class is its own. The style is masked to
    // kDocumentViewerStyle; no extended style.
    bool Create(std::wstring_view className, std::wstring_view title, std::uint32_t style,
                const Rect &rect, WindowHandle parent);

    // Replaces the browser with a new one filling the client area and opens the address or file
    // in it. False, after a plain message box, when the browser cannot be made; false too when
    // the address is not one a browser may open.
    bool Navigate(std::wstring_view urlOrPath);

    CExplorerEmbed *embed() const { return m_embed.get(); }
    // The file resource the viewer was opened for (OpenDocument); empty otherwise.
    const std::wstring &document() const { return m_document; }
    void SetDocument(std::wstring_view resource) { m_document = std::wstring(resource); }
    // Shown again (from minimised too), above the others and active.
    void Raise();

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    // Closes the viewer when the owner's window is hidden.
    void FollowOwner();

    std::unique_ptr<CExplorerEmbed> m_embed;
    WindowHandle m_owner = 0;
    std::wstring m_document;
};

// How a page opens a document: when the page's viewer (held in viewer) still shows that file
// resource's document it is raised and kept, as it is (a second Help brings back the first);
// otherwise it is deleted, and a new viewer titled title covers the page's screen rectangle less
// 50 pixels on every side and shows the document; it is shown and brought to the top. On failure
// it is deleted and false returned (a missing file resource is reported by the lookup).
bool OpenDocument(std::unique_ptr<CDocumentViewer> &viewer, Window &page, std::wstring_view title,
                  std::wstring_view fileResource);

} // namespace zenolo
