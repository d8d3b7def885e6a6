/*
 * Implements the preview popups: a movie (DVD) player, a photobook player and a poster player, all
 * built on DlgPreviewPlayer, which owns one CPreviewEngine. Each engine renders into an off-screen
 * or on-face DlgPreviewCtrl. Its frames reach the control through a shared slot and a posted
 * WM_PREVIEW_FRAME. Each player creates its popup and controls in OpenPreview, starts the engine
 * at once (movie) or from a one-shot timer (poster, book), and reacts to the engine's
 * WM_RENDER_LOADED and WM_RENDER_PROGRESS notices by beginning, playing or stopping the
 * presentation. The book's rendered pages are shown by an embedded browser on a flip-book page
 * prepared in the work folder; the poster is drawn onto the popup's face.
 */
#include "wizard/DlgPreviewPlayer.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlFlags.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "model/QORPresentation.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "render/RenderClasses.h"
#include "render/preview/CPreviewEngine.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CExplorer.h"
#include "toolkit/SkinSupport.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

// Private: a new frame waits in the preview control's slot.
constexpr UINT WM_PREVIEW_FRAME = WM_USER + 0x1F3;

// Preview modes passed to CPreviewEngine::InitializePreview, one per player.
constexpr int kPreviewModeMovie = 0x1000;
constexpr int kPreviewModeBook = 0x80000;
constexpr int kPreviewModePoster = 0x40000;
// The one-shot timer that starts the poster and book renders after their popups exist.
constexpr UINT_PTR kRenderTimer = 1;

std::wstring WorkRoot()
{
    // Trailing separators are stripped so the "%s\\..." formats below give one separator: a root
    // ending in "Temp\\" becomes one ending in "Temp".
    std::wstring root = ExpandPath(L"//qor_localclient/Temp");
    while (!root.empty() && IsPathSeparator(root.back()))
        root.pop_back();
    return root;
}

std::wstring AttrValue(const XmlElement *e, int id)
{
    // Empty text for a null element or a missing attribute.
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

bool IsCloseKey(WPARAM key)
{
    // Both Esc and Enter close the players, on key-up.
    return key == VK_ESCAPE || key == VK_RETURN;
}

} // namespace

// ---- DlgPreviewCtrl --------------------------------------------------------------------------

DlgPreviewCtrl::DlgPreviewCtrl()
    : m_slot(std::make_shared<Slot>())
{}

DlgPreviewCtrl::~DlgPreviewCtrl()
{
    // The window goes with the control; the slot lives on as long as an engine callback still
    // holds it.
    DestroyWindow();
}

bool DlgPreviewCtrl::Create(const Rect &rect, WindowHandle parent)
{
    // Owner-drawn, so painting comes through DrawItem as well as WM_ERASEBKGND.
    return CreateEx(0, L"PreviewWindow", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, rect, parent, 0);
}

void DlgPreviewCtrl::Attach(CPreviewEngine *engine)
{
    // A null engine leaves the control without frames; nothing is attached.
    if (!engine)
        return;
    // The callback keeps its own reference to the slot and only the window handle, so it never
    // touches the control object from the engine's thread.
    std::shared_ptr<Slot> slot = m_slot;
    const WindowHandle window = handle();
    // Runs on the engine's delivery thread: the frame waits in the slot (a newer one replaces
    // it, so the engine's in-flight count stays bounded) and the control is told to paint.
    engine->SetFrameCallback([slot, window](std::shared_ptr<const GfxFrame> frame) {
        {
            std::scoped_lock guard(slot->lock);
            slot->pending = std::move(frame);
        }
        // Several frames before one WM_PREVIEW_FRAME is handled leave only the newest in the slot;
        // the later messages find it empty.
        PostMessage(window, WM_PREVIEW_FRAME, 0, 0);
    });
}

std::shared_ptr<const GfxFrame> DlgPreviewCtrl::frame() const
{
    return m_frame;
}

void DlgPreviewCtrl::Paint(Graphics &graphics)
{
    const Rect client = GetClientRect();
    // The client area is cleared to opaque black first, so it stays black until the first frame
    // arrives or while a frame has no size.
    graphics.FillSolid(0xFF000000, 0, 0, client.Width(), client.Height());
    if (!m_frame || m_frame->width <= 0 || m_frame->height <= 0)
        return;
    // The frame's pixels are read as BGRA with a stride of four bytes per pixel, 400 pixels wide
    // giving 1600 bytes a row.
    Bitmap picture = Bitmap::FromBgra(reinterpret_cast<const std::uint8_t *>(
                                          m_frame->pixels.data()),
                                      m_frame->width, m_frame->height, m_frame->width * 4, false);
    // The frame is stretched to the whole client area, whatever its own size.
    graphics.DrawImage(picture, 0, 0, client.Width(), client.Height());
    // Counts painted frames; a paint without a frame does not count.
    ++m_painted;
}

void DlgPreviewCtrl::DrawItem(const DrawItemStruct &item)
{
    if (item.dc)
        Paint(*item.dc);
}

LRESULT DlgPreviewCtrl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        // The erase is answered by a full paint and returns 1, so the default erase never clears
        // the drawn frame.
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            Paint(*dc);
        return 1;
    case WM_PREVIEW_FRAME: {
        std::shared_ptr<const GfxFrame> next;
        {
            // The pending frame is taken under the slot's lock, leaving the slot empty for the
            // next delivery.
            std::scoped_lock guard(m_slot->lock);
            next = std::move(m_slot->pending);
        }
        // An empty slot means an earlier message already took the frame; the shown one stays.
        if (next) {
            m_frame = std::move(next);
            Invalidate(true);
        }
        return 0;
    }
    default:
        return Static::OnMessage(msg, wParam, lParam);
    }
}

// ---- DlgPreviewPlayer ------------------------------------------------------------------------

DlgPreviewPlayer::DlgPreviewPlayer() = default;

DlgPreviewPlayer::~DlgPreviewPlayer()
{
    // The engine is stopped and released before the window goes, so no callback posts to a
    // destroyed window.
    DeleteEngine();
}

void DlgPreviewPlayer::DeleteEngine()
{
    if (!m_engine)
        return;
    // The callback is cleared before stopping, so no frame is delivered once teardown has begun.
    m_engine->SetFrameCallback(nullptr);
    m_engine->StopPreview();
    m_engine.reset();
}

CPreviewEngine *DlgPreviewPlayer::NewEngine(int mode, int rate)
{
    // At most one engine per player: any previous one is torn down first.
    DeleteEngine();
    m_engine = std::make_unique<CPreviewEngine>();
    // Attached before InitializePreview, so the first frame the engine delivers already has
    // somewhere to go.
    m_previewCtrl.Attach(m_engine.get());
    const Rect r = m_previewCtrl.GetClientRect();
    // The engine renders at the preview control's client size, with this popup as its notice
    // window.
    m_engine->InitializePreview(handle(), m_previewCtrl.handle(), r.Width(), r.Height(), mode,
                                rate);
    return m_engine.get();
}

void DlgPreviewPlayer::RestartPreview(XmlElement *request)
{
    // Without an engine a restart does nothing.
    if (!m_engine)
        return;
    // The loader must finish before the new request is applied.
    m_engine->WaitForLoader();
    m_engine->MakeSampleRequest(request);
}

void DlgPreviewPlayer::StopEngine()
{
    if (m_engine)
        m_engine->StopPreview();
}

void DlgPreviewPlayer::StopPlayback()
{
    if (!m_engine)
        return;
    // The loader is waited for before Stop, as for a restart.
    m_engine->WaitForLoader();
    m_engine->Stop();
}

// ---- poster ----------------------------------------------------------------------------------

DlgPosterPlayer::DlgPosterPlayer() = default;

DlgPosterPlayer::~DlgPosterPlayer()
{
    // The engine goes before the window that receives its notices.
    DeleteEngine();
    DestroyWindow();
}

void DlgPosterPlayer::SetRequest(std::unique_ptr<XmlElement> request)
{
    m_request = std::move(request);
}

bool DlgPosterPlayer::OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                                  std::wstring_view faceImage, CHardwareCap *)
{
    m_sku = std::wstring(sku);
    // At most 127 characters of the face image's name are kept.
    m_faceImageName = std::wstring(faceImage.substr(0, 127));
    if (!ShadowPopup::Create(owner, caller, faceImage, {}, L"PosterPopup", {}, 0, 7))
        return false;
    // Inside the panel's title band, clear of its edge and rounded corner (the poster starts
    // at 30).
    m_close.Create(L"BTN_CLOSE_PREVIEW", face().handle(), kPosterCloseRect.left,
                   kPosterCloseRect.top, kPosterCloseRect.right, kPosterCloseRect.bottom,
                   WS_VISIBLE, 8272);
    // The close button is drawn over the face bitmap.
    m_close.SetParentBackground(&faceBitmap());
    // The negative left edge puts the preview control outside the face's client area, where the
    // engine renders without it being seen.
    m_previewCtrl.Create(Rect{-490, 33, -190, 433}, face().handle());
    // The render starts from the timer, once OpenPreview has returned and the popup exists.
    SetTimer(handle(), kRenderTimer, 10);
    return true;
}

void DlgPosterPlayer::OnTimer()
{
    // One-shot: the timer is killed before anything else, so a later WM_TIMER cannot start a
    // second render.
    KillTimer(handle(), kRenderTimer);
    m_poster = {};
    // Any earlier poster file is deleted, so the one loaded on RENDER_PROGRESS_POSTER_DONE is this
    // render's.
    DeleteFile(WorkRoot() + L"\\Render\\Poster.jpg");
    FlushRenderCaches();
    CPreviewEngine *engine = NewEngine(kPreviewModePoster, 100);
    // The poster's presentation is loaded, and filled with the request, on the engine's loader
    // when a sku is known; the render starts once it is loaded (WM_RENDER_LOADED), as the
    // book's does.
    engine->SetLoaderRequest(m_request.get());
    // A started preview ends here: the loader sends WM_RENDER_LOADED, which calls
    // StartRender(true).
    if (!m_sku.empty() && engine->StartPreview(m_sku, false) == 0)
        return;
    // Without a sku, or when the preview fails to start, the loader gets no request and the render
    // starts at once, applying the request itself.
    engine->SetLoaderRequest(nullptr);
    StartRender(false);
}

void DlgPosterPlayer::StartRender(bool requestLoaded)
{
    if (!m_engine)
        return;
    // The request is applied here only when the loader has not already loaded it.
    if (m_request && !requestLoaded)
        RestartPreview(m_request.get());
    else
        m_engine->WaitForLoader(); // the loaders' last steps, as a restart waits for them
    m_engine->BeginPresentation();
    // The poster is the one frame the clock captures: the nodes the request brought must be
    // ready before it, or the frame is taken without them (the user's photos missing).
    m_engine->WaitForLoader();
    m_engine->Play();
}

void DlgPosterPlayer::OnRenderProgress(WPARAM wParam)
{
    // A notice after the poster is loaded changes nothing.
    if (wParam != RENDER_PROGRESS_POSTER_DONE || !m_poster.IsNull())
        return;
    // The poster file is empty or unreadable until the render wrote it; a null bitmap leaves the
    // next notice to try again.
    m_poster = LoadSkinBitmap(WorkRoot() + L"\\Render\\Poster.jpg");
    if (m_poster.IsNull())
        return;
    // One frame is all the poster needs, so the engine stops as soon as it is read.
    StopEngine();
    const Rect client = face().GetClientRect();
    // The composed picture is kept as a member because the face is given its address below.
    m_composed = Bitmap(client.Width(), client.Height());
    {
        Graphics g(m_composed);
        face().DrawFace(g, {0, 0});
        // The poster is fitted inside the face clear of the title band: a 500 by 460 face gives
        // the rectangle 5, 30, 494, 454.
        DrawFitted(g, m_poster,
                   Rect{client.left + 5, client.top + 30, client.right - 6, client.bottom - 6}, 0);
    }
    face().SetFaceImage(&m_composed);
    face().Invalidate();
    // The owner hears of the finished poster with the same progress code.
    PostMessage(m_notifyOwner, WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
}

void DlgPosterPlayer::ShowPreview(bool show)
{
    if (show) {
        // The page behind is taken as it is now (the copies chosen since the popup was made).
        CaptureBackground(owner(), windowToHide(), {});
        ShowOverOwner();
    } else {
        // Hiding closes the popup.
        Close(true);
    }
}

LRESULT DlgPosterPlayer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TIMER:
        // WM_TIMER is consumed whatever its id.
        if (wParam == kRenderTimer)
            OnTimer();
        return 0;
    case WM_KEYUP:
        if (IsCloseKey(wParam)) {
            Close(true);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == 8272) {
            // The close button stops the engine before closing; the close keys close without
            // stopping it first.
            StopEngine();
            Close(true);
            return 0;
        }
        break;
    case WM_RENDER_PROGRESS:
        OnRenderProgress(wParam);
        return 0;
    case WM_RENDER_LOADED:
        StartRender(true);
        return 0;
    default:
        break;
    }
    return DlgPreviewPlayer::OnMessage(msg, wParam, lParam);
}

// ---- photobook -------------------------------------------------------------------------------

DlgBookPlayer::DlgBookPlayer() = default;

DlgBookPlayer::~DlgBookPlayer()
{
    // The browser goes first, then the engine, then the window they sit on.
    m_browser.reset();
    DeleteEngine();
    DestroyWindow();
}

void DlgBookPlayer::SetRequest(std::unique_ptr<XmlElement> request)
{
    m_request = std::move(request);
}

std::wstring DlgBookPlayer::Prefix()
{
    return CProductionSession::GetMediaPrefix();
}

std::string DlgBookPlayer::FlipBookConfig(std::wstring_view branding, int pageCount)
{
    // The viewer's fixed settings; only the page list that follows depends on the arguments.
    std::string text = "<FlippingBook>\n"
                       "    <width>955</width>\n"
                       "    <height>350</height>\n"
                       "    <scaleContent>true</scaleContent>\n"
                       "    <firstPage>0</firstPage>\n"
                       "    <alwaysOpened> false </alwaysOpened>\n"
                       "    <autoFlip> 100 </autoFlip>\n"
                       "    <flipOnClick> true </flipOnClick>\n"
                       "    <staticShadowsDepth> 1 </staticShadowsDepth>\n"
                       "    <dynamicShadowsDepth> 2 </dynamicShadowsDepth>\n"
                       "\n"
                       "    <moveSpeed> 2 </moveSpeed>\n"
                       "    <closeSpeed> 3 </closeSpeed>\n"
                       "    <flipSound>book/03.mp3</flipSound>\n"
                       "    <pageBack> 0x000000 </pageBack>\n"
                       "    <loadOnDemand> true </loadOnDemand>\n"
                       "    <cachePages> true </cachePages>\n"
                       "    <cacheSize> 6 </cacheSize>\n"
                       "    <preloaderType> Progress Bar </preloaderType>\n"
                       "\n"
                       "    <pages>\n";
    // The pages lie in "Preview" (the folder's own spelling: names are case-sensitive here).
    for (int n = 1; n <= pageCount; ++n)
        text += ToUtf8(Format(L"        <page>../%s/Preview/pg%02d.jpg</page>\n",
                              std::wstring(branding), n));
    // With branding "B" and 2 pages, the list holds "../B/Preview/pg01.jpg" and
    // "../B/Preview/pg02.jpg".
    text += "    </pages>\n</FlippingBook>\n";
    return text;
}

void DlgBookPlayer::PrepareFlipBook()
{
    // The viewer's files come from the media server folder of the media prefix.
    const std::wstring media = ExpandPath(L"//qor_localserver/QORMediaServer");
    const std::wstring prefix = Prefix();
    const std::wstring work = WorkRoot();
    const std::wstring viewer = Format(L"%s\\%s", work, prefix);
    CreateFolders(viewer);
    const std::wstring source = Format(L"%s\\%s", media, prefix);
    // Only the folder's own files are copied; subfolders and names starting with a dot are
    // skipped.
    for (const FolderEntry &entry : ListFolder(source, L"*")) {
        if (entry.isFolder || entry.name.empty() || entry.name[0] == L'.')
            continue;
        CopyFile(CombinePath(source, entry.name), CombinePath(viewer, entry.name));
    }
    const std::wstring branding = GetBranding();
    // The pages folder lies beside the viewer folder in the work root, where the config's
    // "../<branding>/Preview" leads.
    const std::wstring pages = Format(L"%s\\%s\\Preview", work, branding);
    CreateFolders(pages);
    const std::wstring placeholder = source + L"\\Preview\\Rendering.jpg";
    for (int n = 1; n <= m_pageCount; ++n) {
        const std::wstring page = Format(L"%s\\pg%02d.jpg", pages, n);
        // Each page of the last render is deleted; the placeholder takes its place when it exists,
        // so the viewer never shows an old book.
        DeleteFile(page);
        if (IsFile(placeholder))
            CopyFile(placeholder, page, true);
    }
    // The config is written last, listing the same page count as the placeholders.
    WriteFileBytes(viewer + L"\\config.xml", FlipBookConfig(branding, m_pageCount));
}

void DlgBookPlayer::MoveCollisionPages()
{
    // The same pages folder PrepareFlipBook fills.
    const std::wstring pages = Format(L"%s\\%s\\Preview", WorkRoot(), GetBranding());
    for (const FolderEntry &entry : ListFolder(pages, L"collision_*.jpg")) {
        if (entry.isFolder)
            continue;
        const std::wstring from = CombinePath(pages, entry.name);
        // The ten characters of "collision_" are dropped: "collision_pg03.jpg" goes to "pg03.jpg".
        const std::wstring to = CombinePath(pages, entry.name.substr(10));
        // The page under its normal name is as a rule the placeholder that kept the rendered
        // page from being written there: the rendered page replaces it.
        if (CopyFile(from, to, false))
            DeleteFile(from);
    }
}

void DlgBookPlayer::SaveBackground()
{
    // The picture is what lies beneath the viewer: the face without the controls that sit on it
    // (the close button stays above the browser, the preview control lies off the face), so
    // that the viewer's page shows no copy of them where they are not.
    const bool closeShown = m_close.isAlive() && m_close.IsWindowVisible();
    // The close button is hidden only when it is shown, and shown again only then.
    if (closeShown)
        m_close.ShowWindow(SW_HIDE);
    // A snapshot of the popup as it is now, without the close button.
    Bitmap picture = Snapshot();
    if (closeShown)
        m_close.ShowWindow(SW_SHOW);
    if (!picture.IsNull()) {
        // The bitmap is copied pixel by pixel into a BGRA image for the JPEG encoder.
        auto out = Image::Create(picture.width(), picture.height(), PixelFormat::Bgra32);
        if (out) {
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    out->setPixel(x, y, picture.pixel(x, y));
            // Written at full quality into the viewer folder, beside PhotoBookPreview.html.
            EncodeImageFile(*out,
                            ResolveNativeTargetPath(Format(L"%s\\%s\\BookPreviewBackground.jpg",
                                                     WorkRoot(), Prefix())),
                            "image/jpeg", 100);
        }
    }
    // Repainted after showing it again, so it is drawn over the restored face.
    if (m_close.isAlive())
        m_close.Invalidate();
}

bool DlgBookPlayer::OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                                std::wstring_view faceImage, CHardwareCap *)
{
    m_sku = std::wstring(sku);
    // 22 pages unless the sku's storyboard resource has an xlink; its chapter marks then give the
    // page count.
    m_pageCount = 22;
    m_faceImageName = std::wstring(faceImage.substr(0, 127));
    // The storyboard resource is looked up by the name "<sku>-STORYBOARD".
    XmlElement *resource = QORDatabase::FindBuildResource(Format(L"%s-STORYBOARD", m_sku));
    const std::wstring xlink = AttrValue(resource, tok::xlink);
    if (!xlink.empty()) {
        QORPresentation presentation;
        presentation.ReadAttribute(XmlAttribute(tok::xlink, xlink));
        presentation.Expand(false);
        m_pageCount = presentation.CountChapterMarks();
    }
    if (!ShadowPopup::Create(owner, caller, faceImage, {}, L"BookPopup", {}, 0, 7))
        return false;
    // The same rectangle the close button is created with.
    m_closeRect = {830, 114, 980, 136};
    m_close.Create(L"BTN_CLOSE_PREVIEW", face().handle(), 830, 114, 980, 136, WS_VISIBLE, 8272);
    m_close.SetParentBackground(&faceBitmap());
    // Off the face to the left, as for the poster.
    m_previewCtrl.Create(Rect{-490, 33, -5, 407}, face().handle());
    // The placeholders and config exist before the render timer fires, so a viewer opened early
    // finds a whole book of placeholders.
    PrepareFlipBook();
    SetTimer(handle(), kRenderTimer, 10);
    return true;
}

void DlgBookPlayer::ShowPreview(bool show)
{
    if (!show) {
        // Hiding shows the page this popup hid again and only hides the popup; it is not closed.
        if (Window *caller = Window::FromHandle(windowToHide()))
            caller->ShowWindow(SW_SHOW);
        ShowWindow(SW_HIDE);
        return;
    }
    // The page behind is taken as it is now (the copies chosen since the popup was made).
    CaptureBackground(owner(), windowToHide(), {});
    ShowOverOwner();
    // Pending messages are handled so the popup is painted before its snapshot; the popup may be
    // closed while they run.
    DispatchPendingMessages(owner());
    if (!isAlive())
        return;
    // The background is saved before the browser exists, so the browser is not in it.
    SaveBackground();
    m_browser = std::make_unique<CExplorerEmbed>();
    // The browser slightly overlaps the face on every side.
    if (m_browser->Create(L"ExplorerWnd", WS_CHILD | WS_VISIBLE, Rect{-2, -2, 1004, 702},
                          face().handle(), kBrowserId))
        OpenViewer();
    face().ShowWindow(SW_SHOW);
    // The close button is put back above the browser.
    m_close.BringWindowToTop();
}

void DlgBookPlayer::OpenViewer()
{
    if (!m_browser)
        return;
    MoveCollisionPages();
    // Remembers whether the viewer opens on finished pages, for WM_RENDER_PROGRESS to decide
    // whether to reopen it.
    m_viewerHasBook = m_rendered;
    // The viewer page in the viewer folder of the media prefix, the folder PrepareFlipBook fills.
    m_browser->Navigate2(Format(L"%s\\%s\\PhotoBookPreview.html", WorkRoot(), Prefix()));
}

void DlgBookPlayer::Close()
{
    // The engine stops before the popup closes; the browser goes last.
    StopEngine();
    ShadowPopup::Close(true);
    m_browser.reset();
}

bool DlgBookPlayer::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Key-ups are caught before dispatch, so Esc and Enter close the visible book even while the
    // browser has the focus.
    if (msg == WM_KEYUP && IsCloseKey(wParam) && IsWindowVisible()) {
        Close();
        return true;
    }
    return DlgPreviewPlayer::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT DlgBookPlayer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TIMER:
        if (wParam == kRenderTimer) {
            KillTimer(handle(), kRenderTimer);
            // The book counts as unrendered again until its progress reaches the end.
            m_rendered = false;
            FlushRenderCaches();
            // The loader fills the book with the request (the photos are read there, not on
            // the window's thread).
            CPreviewEngine *engine = NewEngine(kPreviewModeBook, 100);
            engine->SetLoaderRequest(m_request.get());
            // The render goes on from WM_RENDER_LOADED once the loader has the book.
            engine->StartPreview(m_sku, false);
        }
        return 0;
    case WM_RENDER_LOADED:
        if (m_engine) {
            // The loaders' last steps, as a restart waited for them; the request is in already.
            m_engine->WaitForLoader();
            m_engine->BeginPresentation();
            // Every frame is a page: the nodes the request brought are made ready first.
            m_engine->WaitForLoader();
            m_engine->Play();
        }
        return 0;
    case WM_RENDER_PROGRESS:
        // lParam is the render time: the book is done once it reaches the end, a notice at the
        // start itself never counting.
        if (m_engine && lParam != m_engine->GetStart(0) && lParam >= m_engine->GetEnd(0)) {
            StopEngine();
            m_rendered = true;
            // A viewer opened while pages were still being rendered shows their placeholders:
            // it is opened again on the finished book.
            if (m_browser && !m_viewerHasBook)
                OpenViewer();
        }
        // Every progress notice, the last as well, is passed to the owner.
        PostMessage(m_notifyOwner, WM_RENDER_PROGRESS, RENDER_PROGRESS_BOOK_PAGE_DONE, 0);
        return 0;
    case WM_KEYUP:
        if (IsCloseKey(wParam)) {
            Close();
            return 0;
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == 8272) {
            Close();
            return 0;
        }
        // Command ids 8288 to 8308 are consumed here and not passed on.
        if (LOWORD(wParam) >= 8288 && LOWORD(wParam) <= 8308)
            return 0;
        break;
    default:
        break;
    }
    return DlgPreviewPlayer::OnMessage(msg, wParam, lParam);
}

// ---- movie -----------------------------------------------------------------------------------

DlgDvdPlayer::DlgDvdPlayer() = default;

DlgDvdPlayer::~DlgDvdPlayer()
{
    // The document viewer goes first, then the engine, then the window.
    m_viewer.reset();
    DeleteEngine();
    DestroyWindow();
}

bool DlgDvdPlayer::HasMissingFeatures() const
{
    // Without a check every feature counts as present.
    return m_check && m_check->GetFlags() != 0;
}

int DlgDvdPlayer::DownloadPercent(std::uint64_t length, std::uint64_t received)
{
    // A zero length gives 0 rather than dividing by zero: length 2000 with 500 received gives 25.
    if (length == 0)
        return 0;
    return int(received * 100 / length);
}

bool DlgDvdPlayer::OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                               std::wstring_view faceImage, CHardwareCap *check)
{
    m_check = check;
    m_sku = std::wstring(sku);
    m_faceImageName = std::wstring(faceImage.substr(0, 127));
    // With missing features the popup shows only the download controls and no engine is made.
    if (!ShadowPopup::Create(owner, caller, faceImage, {}, L"PreviewPlayerPopup", {}, 0, 21))
        return false;
    const WindowHandle f = face().handle();
    const Bitmap *bg = &faceBitmap();
    // Each button is drawn over the face bitmap.
    auto button = [&](CPushButtonCtrl &b, const wchar_t *name, Rect r, std::uint32_t style,
                      int id) {
        b.Create(name, f, r.left, r.top, r.right, r.bottom, style, id);
        b.SetParentBackground(bg);
        // Labels (the scene numbers) sit in the middle of their buttons.
        b.SetLabelAlignment(0);
    };
    if (HasMissingFeatures()) {
        m_downloadText.Create(L"DIRECTX_DOWNLOAD_TEXT", WS_CHILD | WS_VISIBLE,
                              Rect{50, 90, 410, 240}, f, 0);
        m_downloadText.SetParentBackground(bg);
        button(m_learnMore, L"BTN_DIRECTX_LEARNMORE", {50, 313, 410, 333}, WS_VISIBLE,
               kLearnMoreId);
        m_progress.Create(L"PROGRESS", Rect{50, 260, 410, 294}, f, WS_CHILD, 0);
        m_downloading.Create(L"DOWNLOADING_DIRECTX", WS_CHILD, Rect{50, 294, 410, 309}, f, 0);
        m_downloading.SetParentBackground(bg);
        button(m_downloadNow, L"BTN_DOWNLOADNOW", {238, 260, 390, 284}, WS_VISIBLE,
               kDownloadNowId);
        // Cancel and the close button share one id, so both lead to OnClose.
        button(m_cancel, L"BTN_CANCEL_DOWNLOAD", {57, 260, 209, 284}, WS_VISIBLE, kCloseId);
        button(m_close, L"BTN_CLOSE_PREVIEW", {281, 17, 431, 39}, WS_VISIBLE, kCloseId);
        return true;
    }
    button(m_rewind, L"BTN_REWIND", {41, 356, 66, 381}, WS_VISIBLE, kRewindId);
    button(m_play, L"BTN_PLAY", {74, 352, 108, 386}, WS_VISIBLE, kPlayId);
    // Play and pause share one rectangle; ShowPlaying shows one at a time, pause starting hidden.
    button(m_pause, L"BTN_PAUSE", {74, 352, 108, 386}, 0, kPauseId);
    // The range is set before the control is created.
    m_volume.SetRange(349, 423);
    m_volume.Create(L"BTN_VOLUME", f, 349, 361, 363, 375, WS_VISIBLE, kVolumeId);
    m_volume.SetParentBackground(bg);
    // Scene buttons start hidden, 46 apart: the third (n 2) spans 117 to 160; LayoutSceneButtons
    // shows them once the chapters are known.
    for (int n = 0; n < kSceneButtons; ++n) {
        const int left = 25 + n * 46;
        button(m_scenes[size_t(n)], Format(L"BTN_SCENE%d", n + 1).c_str(),
               {left, 395, left + 43, 429}, 0, kSceneId + n);
    }
    // This player's preview control lies on the face, inside the frame above the buttons.
    m_previewCtrl.Create(Rect{30, 45, 430, 345}, f);
    button(m_close, L"BTN_CLOSE_PREVIEW", {281, 17, 431, 39}, WS_VISIBLE, kCloseId);
    FlushRenderCaches();
    NewEngine(kPreviewModeMovie, 2997);
    m_loaded = false;
    // A start that fails sets m_loaded itself, since no WM_RENDER_LOADED would come.
    if (m_engine->StartPreview(m_sku, false) != 0)
        m_loaded = true; // no loader runs, so no notice would ever come
    return true;
}

void DlgDvdPlayer::LayoutSceneButtons(int chapters)
{
    // The stored count is clamped to between 0 and the number of buttons; the loop below still
    // shows buttons by the unclamped chapters.
    m_sceneCount = std::max(0, std::min(chapters, int(kSceneButtons)));
    // With more chapters than fit, the buttons close up (41 apart, overlapping by 2).
    const int step = chapters > 9 ? 41 : 46;
    for (int n = 0; n < kSceneButtons; ++n) {
        CPushButtonCtrl &b = m_scenes[size_t(n)];
        // Buttons that were never created, as in the download layout, are skipped.
        if (!b.isAlive())
            continue;
        const int left = 25 + n * step;
        b.SetBounds(left, 395, left + 43, 429);
        b.ShowWindow(n < chapters ? SW_SHOW : SW_HIDE);
    }
}

void DlgDvdPlayer::ShowPlaying(bool playing)
{
    // isAlive checks, because the download layout creates no play or pause button.
    if (m_play.isAlive())
        m_play.ShowWindow(playing ? SW_HIDE : SW_SHOW);
    if (m_pause.isAlive())
        m_pause.ShowWindow(playing ? SW_SHOW : SW_HIDE);
}

void DlgDvdPlayer::Highlight(int chapter)
{
    // Every scene button is repainted so the new chapter's highlight shows and the old one's
    // clears.
    m_highlighted = chapter;
    for (auto &b : m_scenes)
        if (b.isAlive())
            b.Invalidate();
}

void DlgDvdPlayer::ShowPreview(bool show)
{
    if (!show) {
        // The engine is stopped only when this layout made one.
        if (!HasMissingFeatures())
            StopEngine();
        Close(true);
        return;
    }
    CaptureBackground(owner(), windowToHide(), {});
    if (!HasMissingFeatures())
        ShowPlaying(true);
    ShowOverOwner();
    // In the download layout there is no engine; the popup is only shown.
    if (!m_engine)
        return;
    WaitCursor wait;
    // An end not past the start means no presentation has begun yet; one already begun is not
    // begun again.
    if (m_engine->GetEnd(0) <= m_engine->GetStart(0))
        m_engine->BeginPresentation();
    // The nodes the request brought are made ready before the clock draws them.
    m_engine->WaitForLoader();
    int chapters = 0, started = 0;
    // The chapter count decides how many scene buttons show before playback starts.
    m_engine->GetChapterPosition(&chapters, &started);
    LayoutSceneButtons(chapters);
    m_engine->Play();
}

void DlgDvdPlayer::OnPlay()
{
    if (!m_engine)
        return;
    // A low state byte of 1 is resumed with TogglePause; any other state plays anew with the
    // highlight cleared.
    if ((m_engine->GetState() & 0xFF) == 1)
        m_engine->TogglePause();
    else {
        Highlight(0);
        m_engine->Play();
    }
    ShowPlaying(true);
}

void DlgDvdPlayer::OnPause()
{
    if (!m_engine)
        return;
    m_engine->TogglePause();
    // The button shown follows the state after the toggle, not the state before it.
    ShowPlaying((m_engine->GetState() & 0xFF) != 1);
}

void DlgDvdPlayer::OnRewind()
{
    if (!m_engine)
        return;
    WaitCursor wait;
    Highlight(0);
    m_engine->Stop();
    // Stop, seek to the start, then play: the movie restarts from its first frame.
    m_engine->Seek(m_engine->GetStart(0));
    m_engine->Play();
    ShowPlaying(true);
}

void DlgDvdPlayer::OnScene(int n)
{
    if (!m_engine)
        return;
    // A state of 1 is resumed and a state of 0 started; in any other state the engine just seeks.
    const int state = m_engine->GetState() & 0xFF;
    if (state == 1)
        m_engine->TogglePause();
    else if (state == 0) {
        Highlight(0);
        m_engine->Play();
    }
    ShowPlaying(true);
    // The seek comes after playback has been resumed or started.
    m_engine->SeekToChapter(n);
}

void DlgDvdPlayer::OnRenderProgress(LPARAM time)
{
    if (!m_engine)
        return;
    const int start = m_engine->GetStart(0);
    const int end = m_engine->GetEnd(0);
    // At the end, the time not being the start itself, the movie is rewound and left stopped with
    // the play button shown.
    if (time >= end && time != start) {
        m_engine->Stop();
        m_engine->Seek(start);
        ShowPlaying(false);
        Highlight(0);
        return;
    }
    int chapters = 0, started = 0;
    m_engine->GetChapterPosition(&chapters, &started);
    // The highlight follows the chapter being played, repainting only when it changes.
    if (started != m_highlighted)
        Highlight(started);
}

void DlgDvdPlayer::OnClose()
{
    Highlight(0);
    ShowPlaying(false);
    // In the download layout no engine exists to stop.
    if (!HasMissingFeatures())
        StopEngine();
    Close(true);
}

void DlgDvdPlayer::OnDownloadNow()
{
    WaitCursor wait;
    m_progress.SetPosition(0);
    m_progress.ShowWindow(SW_SHOW);
    m_downloading.ShowWindow(SW_SHOW);
    m_cancel.ShowWindow(SW_HIDE);
    m_downloadNow.ShowWindow(SW_HIDE);
    m_learnMore.ShowWindow(SW_HIDE);
    // Close is disabled while the install call runs, so the popup cannot be closed under it.
    m_close.EnableWindow(false);
    // Bit 0x1 of the check's flags chooses the full download over the minimal one.
    const bool full = m_check && (m_check->GetFlags() & 0x1);
    // Nothing is downloaded or run here: the call reports that it did nothing.
    const int result = InstallDirectX(full ? L"directxFullDownload" : L"directxMinimalDownload",
                                      handle());
    // A result of 0 closes the popup; the controls are still restored after.
    if (result == 0)
        OnClose();
    m_cancel.ShowWindow(SW_SHOW);
    m_downloadNow.ShowWindow(SW_SHOW);
    m_learnMore.ShowWindow(SW_SHOW);
    m_progress.ShowWindow(SW_HIDE);
    m_downloading.ShowWindow(SW_HIDE);
    m_close.EnableWindow(true);
    // The page behind the popup is told that the download ended, whatever its result.
    PostMessage(windowToHide(), WM_DIRECTX_DOWNLOADED, 0, 0);
}

void DlgDvdPlayer::OnLearnMore()
{
    // Any earlier viewer is released before a new one is made.
    m_viewer.reset();
    // The document is wherever the configuration's record of the key says; without a record
    // the key names nothing that could be opened.
    std::wstring address;
    if (!ResolveServerPath(L"systemRequirements", address) || address.empty())
        return;
    const Rect client = GetClientRect();
    // The viewer is placed 50 pixels inside the popup and 100 pixels smaller each way.
    const Point origin = ClientToScreen({client.left + 50, client.top + 50});
    auto viewer = std::make_unique<CDocumentViewer>();
    if (viewer->Create(L"DOCVIEWER", L"System Requirements", 0x90cf0000,
                       Rect{origin.x, origin.y, origin.x + client.Width() - 100,
                            origin.y + client.Height() - 100},
                       handle()) &&
        viewer->Navigate(address))
        m_viewer = std::move(viewer);
}

LRESULT DlgDvdPlayer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_KEYUP:
        if (IsCloseKey(wParam)) {
            Close(true);
            return 0;
        }
        break;
    case WM_COMMAND: {
        const int id = int(LOWORD(wParam));
        switch (id) {
        case kCloseId:
            OnClose();
            return 0;
        case kRewindId:
            OnRewind();
            return 0;
        case kPlayId:
            OnPlay();
            return 0;
        case kPauseId:
            OnPause();
            return 0;
        case kDownloadNowId:
            OnDownloadNow();
            return 0;
        case kLearnMoreId:
            OnLearnMore();
            return 0;
        default:
            // Scene buttons' ids map to chapters by offset: kSceneId + 3 seeks chapter 3; ids up
            // to 20 past kSceneId are accepted.
            if (id >= kSceneId && id < kSceneId + 20) {
                OnScene(id - kSceneId);
                return 0;
            }
            break;
        }
        break;
    }
    case WM_RENDER_DEVICE_LOST:
        // A lost device leaves the player stopped, with the play button shown.
        ShowPlaying(false);
        return 0;
    case WM_RENDER_PROGRESS:
        OnRenderProgress(lParam);
        return 0;
    case WM_RENDER_LOADED:
        // Recorded only; this player starts playing from ShowPreview.
        m_loaded = true;
        return 0;
    case WM_DOWNLOAD_PROGRESS:
        // wParam is the total length and lParam the bytes received; a zero length is ignored, as
        // is a percentage above 100.
        if (wParam) {
            const int percent = DownloadPercent(wParam, std::uint64_t(lParam));
            if (percent <= 100) {
                m_progress.SetPosition(percent);
                // Queued messages are handled so the bar is repainted while the download goes on.
                DispatchPendingMessages(handle());
            }
        }
        return 0;
    default:
        break;
    }
    return DlgPreviewPlayer::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
