#pragma once
// The preview players: popups in which a style comes alive. The movie player (DlgDvdPlayer)
// plays the movie with transport and scene buttons, or shows what the machine lacks; the poster
// player (DlgPosterPlayer) renders one still frame off screen and shows it on its face; the
// photobook player (DlgBookPlayer) renders every page off screen into JPEG files and shows them
// in a page-flip viewer inside an embedded browser. Each owns one preview engine that renders
// for its DlgPreviewCtrl; the engine's frames reach the control through the engine's bounded
// hand-off and are painted on the UI thread.
//
// Files (below the work folder "//qor_localclient/Temp"): "Render\\Poster.jpg"; the page-flip
// viewer's folder "<prefix>" copied from the media server's "<prefix>" folder, with
// "config.xml", "PhotoBookPreview.html" and "BookPreviewBackground.jpg"; the pages
// "<branding>\\Preview\\pg%02d.jpg" (a page that could not be written under its name lies under
// "collision_pg%02d.jpg").

#include "platform/ui/Controls.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zenolo {

class CDocumentViewer;
class CExplorerEmbed;
class CHardwareCap;
class CPreviewEngine;
class XmlElement;
struct GfxFrame;

// The black control the engine renders for; it paints the latest frame handed over.
class DlgPreviewCtrl : public Static
{
public:
    DlgPreviewCtrl();
    ~DlgPreviewCtrl() override;
    bool Create(const Rect &rect, WindowHandle parent);
    // Hands the engine's frames to this control (engine null: stops).
    void Attach(CPreviewEngine *engine);
    std::shared_ptr<const GfxFrame> frame() const;
    int paintedFrames() const { return m_painted; }
    void DrawItem(const DrawItemStruct &item) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct Slot
    {
        std::mutex lock;
        std::shared_ptr<const GfxFrame> pending;
    };
    void Paint(Graphics &graphics);
    std::shared_ptr<Slot> m_slot;
    std::shared_ptr<const GfxFrame> m_frame;
    int m_painted = 0;
};

class DlgPreviewPlayer : public ShadowPopup
{
public:
    DlgPreviewPlayer();
    ~DlgPreviewPlayer() override;

    virtual bool OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                             std::wstring_view faceImage, CHardwareCap *check) = 0;
    virtual void ShowPreview(bool show) = 0;

    // Waits for the loader, then fills the presentation with the request.
    void RestartPreview(XmlElement *request);
    void StopEngine();
    void StopPlayback();

    void SetNotifyOwner(WindowHandle owner) { m_notifyOwner = owner; }
    CPreviewEngine *engine() const { return m_engine.get(); }
    DlgPreviewCtrl &previewControl() { return m_previewCtrl; }
    CPushButtonCtrl &closeButton() { return m_close; }

protected:
    // A new engine for the preview control (the old one stopped and deleted first).
    CPreviewEngine *NewEngine(int mode, int rate);
    void DeleteEngine();

    WindowHandle m_notifyOwner = 0;
    std::unique_ptr<CPreviewEngine> m_engine;
    DlgPreviewCtrl m_previewCtrl;
    CPushButtonCtrl m_close;
    std::wstring m_faceImageName;
};

class DlgPosterPlayer : public DlgPreviewPlayer
{
public:
    DlgPosterPlayer();
    ~DlgPosterPlayer() override;
    bool OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                     std::wstring_view faceImage, CHardwareCap *check) override;
    void ShowPreview(bool show) override;
    // The request the poster is rendered from (owned).
    void SetRequest(std::unique_ptr<XmlElement> request);
    bool HasPoster() const { return !m_poster.IsNull(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The close button on the popup's face: in the title band above the poster.
    static constexpr Rect kPosterCloseRect{270, 5, 420, 27};

private:
    void OnTimer();
    // Renders the poster; the request is dropped into it first unless the loader did
    // (requestLoaded).
    void StartRender(bool requestLoaded);
    void OnRenderProgress(WPARAM wParam);
    std::unique_ptr<XmlElement> m_request;
    std::wstring m_sku;
    Bitmap m_poster;
    Bitmap m_composed;
};

class DlgBookPlayer : public DlgPreviewPlayer
{
public:
    static constexpr int kBrowserId = 8450;
    DlgBookPlayer();
    ~DlgBookPlayer() override;
    bool OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                     std::wstring_view faceImage, CHardwareCap *check) override;
    void ShowPreview(bool show) override;
    void SetRequest(std::unique_ptr<XmlElement> request);
    int pageCount() const { return m_pageCount; }
    // The embedded browser of the shown viewer (none before ShowPreview).
    CExplorerEmbed *browser() const { return m_browser.get(); }
    void SetPageCount(int count) { m_pageCount = count; }

    // The viewer's folder, placeholder pages and config.xml.
    void PrepareFlipBook();
    void SaveBackground();
    void MoveCollisionPages();
    // The text of config.xml for a page count.
    static std::string FlipBookConfig(std::wstring_view branding, int pageCount);
    // The viewer's folder name: the "_media" file server's branding, else the application's.
    static std::wstring Prefix();
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Esc or Enter closes the book wherever the focus is on it: in the viewer too, whose page
    // passes on the keys it does not take to its own window.
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Close();
    // The viewer opened on the pages as they are now (collision pages moved into place first).
    void OpenViewer();
    std::unique_ptr<CExplorerEmbed> m_browser;
    std::unique_ptr<XmlElement> m_request;
    Rect m_closeRect;
    std::wstring m_sku;
    int m_pageCount = 22;
    // Every page is rendered (the book's end reached); and whether the viewer was opened since,
    // on the finished pages. A viewer opened before loaded the placeholders of the pages not yet
    // rendered, and keeps them.
    bool m_rendered = false;
    bool m_viewerHasBook = false;
};

class DlgDvdPlayer : public DlgPreviewPlayer
{
public:
    static constexpr int kCloseId = 8272;
    static constexpr int kRewindId = 8273;
    static constexpr int kPlayId = 8274;
    static constexpr int kPauseId = 8275;
    static constexpr int kVolumeId = 8276;
    static constexpr int kDownloadNowId = 8277;
    static constexpr int kLearnMoreId = 8278;
    static constexpr int kSceneId = 8288;
    static constexpr int kSceneButtons = 10;

    DlgDvdPlayer();
    ~DlgDvdPlayer() override;
    bool OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                     std::wstring_view faceImage, CHardwareCap *check) override;
    void ShowPreview(bool show) override;
    bool IsLoaded() const { return m_loaded; }
    bool HasMissingFeatures() const;
    int highlightedChapter() const { return m_highlighted; }
    CPushButtonCtrl &sceneButton(int n) { return m_scenes[size_t(n)]; }
    CPushButtonCtrl &playButton() { return m_play; }
    CPushButtonCtrl &pauseButton() { return m_pause; }
    CPushButtonCtrl &downloadNowButton() { return m_downloadNow; }
    CPushButtonCtrl &learnMoreButton() { return m_learnMore; }
    CProgressBar &progressBar() { return m_progress; }
    CDocumentViewer *documentViewer() const { return m_viewer.get(); }
    // Lays out and shows the scene buttons for a chapter count (at most ten).
    void LayoutSceneButtons(int chapters);
    // The percentage a download shows, in 64 bits (lengths beyond 21 MB stay right).
    static int DownloadPercent(std::uint64_t length, std::uint64_t received);

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnPlay();
    void OnPause();
    void OnRewind();
    void OnScene(int n);
    void OnClose();
    void OnRenderProgress(LPARAM time);
    void OnDownloadNow();
    void OnLearnMore();

private:
    void Highlight(int chapter);
    void ShowPlaying(bool playing);

    std::array<CPushButtonCtrl, 20> m_scenes;
    CPushButtonCtrl m_rewind;
    CPushButtonCtrl m_play;
    CPushButtonCtrl m_pause;
    CVolumeSlider m_volume;
    CTitleCtrl m_downloadText;
    CPushButtonCtrl m_learnMore;
    CPushButtonCtrl m_downloadNow;
    CPushButtonCtrl m_cancel;
    CProgressBar m_progress;
    CTitleCtrl m_downloading;
    std::unique_ptr<CDocumentViewer> m_viewer;
    int m_highlighted = 0;
    bool m_loaded = true;
    int m_sceneCount = 0;
    CHardwareCap *m_check = nullptr;
    std::wstring m_sku;
};

} // namespace zenolo
