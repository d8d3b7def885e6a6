#pragma once
// CPreviewEngine: the render engine of the preview players. It loads a style's storyboard (or
// its sample presentation), fills it with a sample build request (the user's photos and texts
// where there are some, placeholders elsewhere), builds the render tree on a loader thread, and
// then either plays it live in the preview window (movie) or renders still frames off screen
// and saves them as JPEG files (photobook pages, poster, book cover, collateral).
//
// Calling order: construct; InitializePreview; StartPreview; on WM_RENDER_LOADED
// BeginPresentation and Play (movie) or Play of the capture (book, poster); StopPreview;
// MakeSampleRequest again with the user's request when the photos change; destroy.
//
// Preview modes: PREVIEW_MODE_MOVIE (0x1000) plays in the window; PREVIEW_MODE_BOOK (0x80000)
// saves every frame as a page "<work>\\<branding>\\Preview\\pg%02d.jpg"; PREVIEW_MODE_POSTER
// (0x40000) saves the frame as "<work>\\Render\\Poster.jpg" (or Book.jpg, Collateral.jpg by the
// presentation's sku) and posts WM_RENDER_PROGRESS (wParam 0x40000) to the notify window.
//
// Attributes read: the build resource's `xlink`; the presentation's `sku`; the requirements'
// "PRODUCTION_PHOTOS" first child's `maxOccurs`, collateral texts' `outputRefId`; the image
// resource "IMG_YOURPHOTO"'s `src`.
//
// Threads: the preview loader makes the sample request (with the user's request when one was
// given to it) and begins the presentation while the UI thread only waits (WaitForLoader pumps messages so the window stays alive). Captures run
// on the engine's clock thread; the poster message is posted, so the clock never waits for the
// UI thread. Frames of the movie reach the window through the engine's bounded hand-off
// (SetFrameCallback): late frames are dropped and counted, never queued.

#include "render/CRenderEngine.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zenolo {

class GfxSurface;
class QORPresentation;
class Thread;
class XmlElement;

class CPreviewEngine : public CRenderEngine
{
public:
    CPreviewEngine();
    // Waits for the preview loader, releases the capture surfaces, deletes the presentation.
    ~CPreviewEngine() override;

    // Initialises the engine in preview mode on renderWindow (0: off screen), with the window's
    // client size (or the default viewport without a window); stores the notify window and the
    // preview mode; book and poster modes get their capture surfaces.
    HRESULT InitializePreview(WindowHandle notifyWindow, WindowHandle renderWindow, int previewMode,
                              int rate);
    // The same with an explicit client size (a window not shown yet, or off screen).
    HRESULT InitializePreview(WindowHandle notifyWindow, WindowHandle renderWindow, int clientWidth,
                              int clientHeight, int previewMode, int rate);
    // A render target and a system-memory copy surface of the viewport's size.
    HRESULT CreateCaptureSurfaces();

    // Loads the presentation of the style ("<sku>-STORYBOARD", or "<sku>-SAMPLE" when sampleOnly
    // or there is no storyboard) and starts the preview loader. 0, or E_FAIL when the style has
    // neither: then no loader runs and no WM_RENDER_LOADED comes.
    int StartPreview(std::wstring_view sku, bool sampleOnly);
    // The presentation's render nodes joined to the engine and prepared; the timeline set to the
    // presentation's start and end. False without a presentation.
    bool BeginPresentation();
    // Fills the presentation with request (null: placeholders only): title and collateral text
    // placeholders, the sample photo, then drops it into the style. A given request keeps the
    // children added; its own attributes are removed. A presentation that is still in the
    // engine is stopped and taken out first (as StopPreview does): the timeline is then 0..0
    // until BeginPresentation.
    void MakeSampleRequest(XmlElement *request);
    // The request the preview loader fills the presentation with (MakeSampleRequest on the
    // loader, null: placeholders only), so that the window's thread does not read the photos:
    // set before StartPreview, and kept by the caller until WM_RENDER_LOADED.
    void SetLoaderRequest(XmlElement *request) { m_loaderRequest = request; }
    // Waits for the engine's loader and for the preview loader (pumping messages on the UI
    // thread while the preview loader runs).
    void WaitForLoader() override;
    // Stops, ends the presentation and rewinds; the timeline becomes 0..0. The state word.
    int StopPreview();
    // Movie: the engine's frame. Capture modes: renders into the capture target, reads it back
    // and saves it as the page's or poster's JPEG.
    HRESULT RenderFrame() override;

    QORPresentation *GetPresentation() const { return m_presentation.get(); }
    // Whether the presentation's render node is in the engine's render list (begun, not yet
    // stopped by StopPreview).
    bool IsPresented() const;
    bool IsPreviewLoaderRunning() const { return m_previewLoaderRunning.load(); }
    // The file a capture of that frame is saved to; empty when the presentation names none.
    std::wstring GetCaptureFile(int frame) const;
    // The frame last saved by a capture (tests; -1 before the first).
    int GetLastCapturedFrame() const { return m_lastCaptured.load(); }

protected:
    void PreviewLoaderThread();
    // The presentation of a build resource's `xlink`; null when the resource has none.
    static std::unique_ptr<QORPresentation> OpenPresentation(const XmlElement *resource);

    std::unique_ptr<QORPresentation> m_presentation;
    std::shared_ptr<GfxSurface> m_captureTarget;
    std::shared_ptr<GfxSurface> m_depthSurface; // never created: the engine tests no depth
    std::shared_ptr<GfxSurface> m_captureCopy;
    std::atomic<bool> m_loaderWaitFlag{false};
    std::atomic<bool> m_previewLoaderRunning{false};
    XmlElement *m_loaderRequest = nullptr;
    std::atomic<int> m_lastCaptured{-1};
    std::atomic<std::thread::id> m_previewLoaderThread{};
    std::unique_ptr<Thread> m_previewLoader;
};

} // namespace zenolo
