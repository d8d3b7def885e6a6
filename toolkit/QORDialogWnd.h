#pragma once
// The base of every wizard page: a child window over the main window's client area with the step
// tabs along the top, the help button, the logo at the bottom left, the page background with its
// off-screen copies, and the page protocol through which the main window creates, shows,
// validates and leaves its pages.

#include "toolkit/CImageCtrl.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/QORWnd.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class CDocumentViewer;

// Page ids (also the commands of the step tabs).
constexpr int kPageSelectStyle = 0x2100;
constexpr int kPageAddPhotos = 0x2200;
constexpr int kPageAddCollateral = 0x2400; // the tab's command; it leads to the customise page
constexpr int kPageTransmitOrder = 0x2700;
constexpr int kPageConfirmation = 0x2800;
constexpr int kPageCrossSell = 0x2900;
constexpr int kPagePayment = 0x2a00;
constexpr int kPageShipping = 0x2b00;
constexpr int kPageCustomize = 0x2c00;
constexpr int kHelpCommand = 8274;
// The status of a page that has not been validated yet.
constexpr int kPageNotValidated = 0x20000002;

// What a page needs of the main window: its window, the mode byte (bit 1: the product has one
// product option, bit 2: several) and the step jumps.
class QORPageHost
{
public:
    virtual ~QORPageHost() = default;
    virtual WindowHandle GetHostWindow() const = 0;
    virtual unsigned GetModeByte() const = 0;
    virtual bool ShowStep(int pageId, bool activate) = 0;
};

class QORDialogWnd : public QORWnd
{
public:
    QORDialogWnd();
    ~QORDialogWnd() override;

    // ---- the page protocol
    virtual bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) = 0;
    virtual int GetId() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual void Refresh() {}
    virtual bool CanClose() { return true; }
    virtual void Activate() = 0;
    virtual bool Show(int showCommand) { return ShowWindow(showCommand); }
    virtual void Leave() {}
    virtual void WaitIdle() {}
    // The main product is about to be replaced: nothing of the page may work on it any longer
    // (a thread working on it ends first). Then, once the new one is made and before the old one
    // is destroyed, the page takes up the new one.
    virtual void ReleaseProduct() {}
    virtual void TakeUpProduct() {}
    virtual int Validate();
    virtual int Draw(DeviceContext &dc) = 0;

    // Makes the page window (window text "QORDialogWnd", control id = the page id), the logo,
    // the step tabs when showTabs is set, and always the help button. Always true once the page
    // window exists.
    bool CreateFrame(QORPageHost *mainWindow, const Rect &rect, bool showTabs,
                     std::wstring_view pageName, int pageId);
    // Loads the background picture (the image resource of that name) and the optional overlay (by
    // path), and draws the background stretched over the main window's client area into the page
    // background. The page background and the drawing surface are made once, at the first call.
    void SetBackground(std::wstring_view name, std::wstring_view overlayPath = {});

    int status() const { return m_status; }
    QORPageHost *mainWindow() const { return m_mainWindow; }
    const Rect &pageRect() const { return m_pageRect; }
    const Bitmap &backgroundImage() const { return m_backgroundImage; }
    const Bitmap &overlayImage() const { return m_overlayImage; }
    Bitmap &pageBackground() { return m_pageBackground; }
    Bitmap &drawingSurface() { return m_drawingSurface; }
    CImageCtrl &logo() { return m_logo; }
    // The tabs in table order: style, add photos, add collateral, enter shipping, (unused), help.
    CPushButtonCtrl &tab(size_t index) { return m_tabs[index]; }
    CPushButtonCtrl &helpButton() { return m_tabs[5]; }
    // The help window of the page (made by Help, raised by Help while it is open).
    CDocumentViewer *documentViewer() const { return m_documentViewer.get(); }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    Rect m_pageRect;
    int m_status = kPageNotValidated;
    QORPageHost *m_mainWindow = nullptr;
    CImageCtrl m_logo;
    Bitmap m_backgroundImage;
    Bitmap m_overlayImage;
    Bitmap m_pageBackground;
    Bitmap m_drawingSurface;
    std::unique_ptr<CDocumentViewer> m_documentViewer;
    std::array<CPushButtonCtrl, 6> m_tabs;

private:
    bool m_erasedThisPaint = false;
};

} // namespace zenolo
