#include "wizard/QORAppControl.h"

#include "ordering/keptorders/PaidOrders.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORApp.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/base/StartupTrace.h"
#include "platform/base/Text.h"
#include "platform/media/MediaProbe.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/PreparedImages.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/TransferWaitView.h"
#include "toolkit/UiGlobals.h"
#include "ordering/services/OrderElements.h"
#include "wizard/DlgMusicSelection.h"
#include "wizard/PageTable.h"
#include "wizard/StyleSamplePanel.h"
#include "wizard/session/CProductionSession.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zenolo {

QORAppControl *CurrentAppControl = nullptr;
std::wstring CurrentProductFolder;

namespace {

constexpr int kAddPhotosPageId = kPageAddPhotos;
constexpr int kTransmitPageId = kPageTransmitOrder;
constexpr unsigned kDemoAccess = 4;
// The waiting animation of WaitAllPagesIdle, centred along the bottom edge.
const Rect kWaitingRect{394, 670, 606, 690};

QORAppControl::UpdateCheck &UpdateCheckHook()
{
    static QORAppControl::UpdateCheck check;
    return check;
}

std::chrono::milliseconds &StartupServiceWaitSetting()
{
    static std::chrono::milliseconds wait{0};
    return wait;
}

QORAppControl::PaidOrderResume &PaidOrderResumeHook()
{
    static QORAppControl::PaidOrderResume resume;
    return resume;
}

std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    if (!element)
        return {};
    const XmlAttribute *attribute = element->GetAttribute(int(id));
    return attribute ? attribute->GetValue() : std::wstring();
}

// The start's wait for the services; the moment it first shows is a mark of the start (a
// benchmark presses its Cancel then).
class StartupWaitView : public TransferWaitView
{
public:
    using TransferWaitView::TransferWaitView;
    void OnWaitBegins(std::wstring_view what) override
    {
        TransferWaitView::OnWaitBegins(what);
        StartupMark("services-wait-shown");
    }
};

bool HasAttribute(const XmlElement *element, unsigned id)
{
    return element && element->GetAttribute(int(id)) != nullptr;
}

} // namespace

// ---- registration --------------------------------------------------------------------------

void RegisterAppControlClass()
{
    // The frame's class (arrow cursor, black background, the program's icon) is what the window
    // layer gives every top-level window; what remains is the pages' field styles.
    LoadFieldStyles();
}

void QORAppControl::SetUpdateCheck(UpdateCheck check)
{
    UpdateCheckHook() = std::move(check);
}

std::chrono::milliseconds QORAppControl::StartupServiceWait()
{
    const std::chrono::milliseconds set = StartupServiceWaitSetting();
    return set.count() > 0 ? set : std::chrono::milliseconds(kStartupServiceWaitMs);
}

void QORAppControl::SetStartupServiceWait(std::chrono::milliseconds wait)
{
    StartupServiceWaitSetting() = wait;
}

void QORAppControl::SetPaidOrderResume(PaidOrderResume resume)
{
    PaidOrderResumeHook() = std::move(resume);
}

void QORAppControl::RunUpdateCheck(QORAppControl &window, bool fromProductChange)
{
    if (const UpdateCheck &check = UpdateCheckHook())
        check(window, fromProductChange);
}

// ---- life cycle ----------------------------------------------------------------------------

QORAppControl::QORAppControl()
{
    CurrentAppControl = this;
    // The message popups find the main window and its current page through this window.
    SetMessageOwnerLookup([] {
        MessageOwners owners;
        if (QORAppControl *main = CurrentAppControl) {
            owners.mainWindow = main->handle();
            if (QORDialogWnd *page = main->currentPage(); page && page->isAlive())
                owners.currentPage = page->handle();
        }
        return owners;
    });
}

QORAppControl::~QORAppControl()
{
    // Pictures still being decoded for the first step read the database and the media servers,
    // which go after the window.
    FinishPreparingImageBitmaps();
    // The pages are children of the frame: they go first, while the frame still stands.
    m_currentPage = nullptr;
    m_pages.clear();
    DestroyWindow();
    m_snapshot = Bitmap();
    if (m_session)
        SetOrderSession(nullptr);
    m_session.reset();
    if (CurrentAppControl == this) {
        CurrentAppControl = nullptr;
        SetMessageOwnerLookup(nullptr);
    }
}

void QORAppControl::PostNcDestroy()
{
    // The window is gone; the object stays with its owner (the application object), which
    // deletes it. Nothing of the page flow runs any more.
    m_currentPage = nullptr;
}

void QORAppControl::SetModeFromOptionCount(size_t options)
{
    m_mode = (options == 1 ? 1u : 2u) | 0x18u;
}

bool QORAppControl::Create()
{
    // The picture of the window's first paint is decoded meanwhile, on a thread of its own.
    PrepareImageBitmaps({L"DLG_INITIAL"});
    const Size client = MainClientSize();
    const ScreenMetrics &metrics = UiMetrics();
    // Shown scaled on a small screen: centred at the size it has there.
    const double scale = MainWindowScale();
    const Rect frame =
        CenterRectInWorkArea(int(std::ceil(client.cx * scale)) + metrics.frameX,
                             int(std::ceil(client.cy * scale)) + metrics.frameY);
    const wchar_t *title = QORDatabase::FindStringResource(L"APP_TITLE_LONG", nullptr, false);
    const Rect rect{frame.left, frame.top, frame.left + client.cx + metrics.frameX,
                    frame.top + client.cy + metrics.frameY};
    if (!CreateEx(kAppControlExStyle, title ? title : L"Zenolo Studio", kAppControlStyle, rect, 0,
                  0))
        return false;
    // The client area is the fitted design size, whatever frame the window manager adds.
    if (QWidget *w = widget())
        w->setFixedSize(client.cx, client.cy);
    if (scale < 1.0)
        ShowScaled(scale);

    m_session = std::make_unique<CProductionSession>();
    m_session->SetOwnerWindow(handle());
    // The pages let go of the main product before it is replaced, and take up the new one
    // before the old one is destroyed: no page, and no thread of one, is left on a freed product.
    m_session->SetProductWatch({[this] {
                                    for (const auto &page : m_pages)
                                        page->ReleaseProduct();
                                },
                                [this] {
                                    for (const auto &page : m_pages)
                                        page->TakeUpProduct();
                                }});
    // The online services read the order from this session.
    SetOrderSession(m_session.get());
    size_t options = 0;
    if (m_session->optionList)
        options = m_session->optionList->GetChildren().size();
    SetModeFromOptionCount(options);

    PostMessage(handle(), WM_STARTUP_CHECKS, 0, 0);
    return true;
}

bool QORAppControl::IsAlive(WindowHandle h) const
{
    return h && IsWindow(h) && CurrentAppControl == this;
}

// ---- start-up ------------------------------------------------------------------------------

void QORAppControl::WaitForFirstPaint()
{
    // Only a shown window is painted; the wait is bounded, so that a display that never exposes
    // the window does not hold the start.
    if (m_painted || !IsWindowVisible())
        return;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    timer.start(kFirstPaintWaitMs);
    const WindowHandle self = handle();
    RunModalLoop([&] { return m_painted || timedOut || !IsAlive(self); });
}

void QORAppControl::OnStartupChecks()
{
    const WindowHandle self = handle();
    // The window is on the screen before the checks, which may wait on a service or open a
    // popup over it.
    WaitForFirstPaint();
    if (!IsAlive(self))
        return;
    // The first step plays its style's sample: the codec library loads meanwhile, on a thread
    // of its own, rather than on this one when that page is made.
    StartLoadingMediaLibraries();
    // That page's background and the product's pictures it shows are decoded meanwhile as well
    // (the page of the mode the window was made in, the product it was made with; another
    // mode's page, another product's pictures are decoded when they are asked for).
    PrepareImageBitmaps({(m_mode & 2) ? L"DLG_SELECT_STYLE" : L"DLG_SINGLE_STYLE"},
                        StylePagePictureFiles(m_session ? m_session->mainProduct.get() : nullptr));
    {
        // The services' answers at the start (songs, prices, an update) are waited for a few
        // seconds at most, all together, with the window live and a Cancel beside the waiting
        // picture; then the program goes on without the ones still missing.
        StartupWaitView waiting(self, StartupServiceWait());
        FetchCatalogues();
        StartupMark("catalogues");
        if (!IsAlive(self))
            return;
        RunUpdateCheck(*this, false);
        if (!IsAlive(self))
            return;
    }
    StartupMark("services-wait-over");
    // A payment whose order was never packed is packed now, to go with the kept orders.
    if (const PaidOrderResume &resume = PaidOrderResumeHook())
        resume(*this);
    if (!IsAlive(self))
        return;
    // An order paid for and never taken (a crash, a power cut, a close during its upload) goes
    // first: once taken, its saved project is no longer offered.
    SendPendingPaidOrders(handle());
    if (!IsAlive(self))
        return;
    QORApp *app = GetApp();
    const bool demo = app && app->userAccess == int(kDemoAccess);
    if (!demo && m_session)
        m_session->RestoreProject();
    if (IsAlive(self))
        PostMessage(self, WM_STARTUP_SHOW_FIRST_STEP, 0, 0);
}

void QORAppControl::FetchCatalogues()
{
    // The song catalogue (its failure is not looked at), then the price lists; the product
    // options the window was made with are read again when their service answered.
    DownloadAudioCatalogue();
    if (QORDatabase::FetchResourceMatrices() && m_session) {
        m_session->LoadProductOptions();
        SetModeFromOptionCount(m_session->optionList ? m_session->optionList->GetChildren().size()
                                                     : 0);
    }
}

void QORAppControl::OnStartupShowFirstStep()
{
    QORDatabase::LoadServerLists(kFirstProductSku);
    DlgMusicSelection::SetXlinkPaths();
    ShowStep(kPageSelectStyle, true);
    ForgetPreparedImageBitmaps();
    if (m_currentPage) {
        m_initialPicture = Bitmap();
        m_initialPictureLooked = false;
    }
    m_startIsOver = true;
    StartupMark("first-step-shown");
    // A measured start ends here, without the save of a close.
    if (StartupTraceQuits())
        PostQuitMessage(0);
}

// ---- page flow -----------------------------------------------------------------------------

QORDialogWnd *QORAppControl::FindPage(int pageId) const
{
    for (const auto &page : m_pages) {
        if (page->GetId() == pageId)
            return page.get();
    }
    return nullptr;
}

bool QORAppControl::ShowStep(int target, bool activate)
{
    const WindowHandle self = handle();

    // 1. The pages from the current one on must let the user pass.
    bool passed = false;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        QORDialogWnd *page = m_pages[i].get();
        if (page == m_currentPage)
            passed = true;
        if (page->GetId() == target)
            break;
        if (passed && page->Validate() != 0) {
            if (!DispatchPendingMessages(self) || !IsAlive(self))
                return false;
            target = page->GetId();
            break;
        }
    }

    // 2. A page that exists is shown at once.
    if (QORDialogWnd *page = FindPage(target); page && activate)
        return SetActivePage(page);

    // 3.-4. Create the missing eligible pages up to the target, in table order.
    WaitCursor wait;
    const Rect client = GetClientRect();
    QORDialogWnd *made = nullptr;
    bool createFailed = false;
    for (const PageRecord &row : PageTable()) {
        if (!IsPageEligible(m_mode, row))
            continue;
        const bool isTarget = row.id == target;
        if (FindPage(row.id)) {
            if (isTarget)
                break;
            continue;
        }
        std::unique_ptr<QORDialogWnd> page = row.factory ? row.factory() : nullptr;
        if (!page || !page->Create(this, client.left, client.top, client.right, client.bottom)) {
            // A page that could not be made is dropped; the steps after it cannot be reached.
            createFailed = true;
            made = nullptr;
            break;
        }
        if (!IsAlive(self))
            return false;
        made = page.get();
        m_pages.push_back(std::move(page));
        if (isTarget || made->Validate() != 0)
            break;
    }

    // 5. Show the target, or the page whose validation ended the walk. Making a page decodes
    // its pictures and starts its controls: the window has its turn before the page is shown,
    // and a page the person went to meanwhile stays theirs.
    if (made && activate) {
        QORDialogWnd *const current = m_currentPage;
        DispatchPendingMessages(self);
        if (!IsAlive(self))
            return false;
        if (m_currentPage == current)
            SetActivePage(made);
    }
    return !createFailed;
}

void QORAppControl::Next()
{
    if (!m_currentPage)
        return;
    const int current = m_currentPage->GetId();
    const std::vector<PageRecord> &table = PageTable();
    auto it = std::find_if(table.begin(), table.end(),
                           [current](const PageRecord &r) { return r.id == current; });
    if (it == table.end())
        return;
    while (it != table.end() && it->id == current)
        ++it;
    for (; it != table.end(); ++it) {
        if (IsPageEligible(m_mode, *it)) {
            ShowStep(it->id, true);
            return;
        }
    }
}

void QORAppControl::Back()
{
    if (!m_currentPage)
        return;
    const int current = m_currentPage->GetId();
    const std::vector<PageRecord> &table = PageTable();
    auto it = std::find_if(table.begin(), table.end(),
                           [current](const PageRecord &r) { return r.id == current; });
    if (it == table.end() || it == table.begin())
        return;
    while (it != table.begin()) {
        --it;
        if (IsPageEligible(m_mode, *it)) {
            ShowStep(it->id, true);
            return;
        }
    }
}

void QORAppControl::ContinueAfterPayment()
{
    WaitAllPagesIdle();
    // The add-photos page answers whether its downloaded photos still need the user: its
    // validation fails then, and it is shown again.
    QORDialogWnd *photos = FindPage(kAddPhotosPageId);
    if (photos && photos->Validate() != 0)
        ShowStep(kAddPhotosPageId, true);
    else
        ShowStep(kTransmitPageId, true);
}

bool QORAppControl::SetActivePage(QORDialogWnd *page)
{
    if (!page || page == m_currentPage)
        return true;
    const WindowHandle self = handle();
    if (m_currentPage) {
        // The frame paints the picture of the old page while the new one gets ready.
        m_snapshot = Snapshot();
        m_currentPage->Show(SW_HIDE);
        Invalidate();
        DispatchPendingMessages(self);
        if (!IsAlive(self))
            return false;
        // The page has stored what the person did on it: saved now, a crash loses at most what
        // the next page changes. The save is a background save: the window shows the next
        // page at once.
        SaveWork(CProject::Content::Whole, SaveWhen::InBackground, page);
    }
    m_currentPage = page;
    page->Show(SW_SHOW);
    page->Activate();
    m_snapshot = Bitmap();
    Invalidate();
    DispatchPendingMessages(self);
    return true;
}

void QORAppControl::RefreshPages()
{
    for (size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->Refresh();
}

void QORAppControl::LeaveAllPages()
{
    for (size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->Leave();
}

void QORAppControl::WaitAllPagesIdle()
{
    const WindowHandle self = handle();
    CAnimatedGif waiting;
    if (waiting.Create(L"WAITING", kWaitingRect, self, WS_CHILD | WS_VISIBLE, 0))
        waiting.Start();
    bool quit = false;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        m_pages[i]->WaitIdle();
        if (!DispatchPendingMessages(self))
            quit = true;
        if (!IsAlive(self))
            return;
    }
    // What comes next may move or pack the work folder's photos, which a save reads.
    CProject::WaitForSaves();
    if (!IsAlive(self))
        return;
    waiting.Stop();
    waiting.DestroyWindow();
    if (quit)
        PostMessage(self, WM_CLOSE, 0, 0);
}

void QORAppControl::ReloadPhotoPage()
{
    // The add-photos page starts over with the new product's drop zones when it is refreshed.
    if (QORDialogWnd *photos = FindPage(kAddPhotosPageId))
        photos->Refresh();
}

bool QORAppControl::ChangeProduct(std::wstring_view label)
{
    if (!m_session)
        return false;
    // Without a selected style there is no main product to move the work folder to.
    if (!m_session->SelectProductOption(label) || !m_session->mainProduct)
        return false;
    const std::wstring name = AttributeText(m_session->mainProduct.get(), tok::sku);
    // The sku comes from the product matrix: it names a folder only as one plain path component.
    if (!IsSafeSku(name) || name.size() > kProductFolderSize) {
        ReportError("QORAppControl::ChangeProduct", 3, L"%s cannot name a work folder.", name);
        return true;
    }
    if (!CurrentProductFolder.empty()) {
        WaitAllPagesIdle();
        if (!CurrentAppControl)
            return false;
        if (CurrentProductFolder != name) {
            const std::wstring root = ExpandPath(GetWorkFolder());
            const std::wstring from = root + L"\\" + CurrentProductFolder;
            const std::wstring to = root + L"\\" + name;
            if (FileExists(from) && !FileExists(to))
                MoveFile(from, to);
        }
        CurrentProductFolder = name;
        m_session->mainProduct->PrepareWorkFolder(name, gather::UsePrepared);
    } else {
        CurrentProductFolder = name;
    }
    return true;
}

// ---- look-ups ------------------------------------------------------------------------------

XmlElement *QORAppControl::FindStoryboard(std::wstring_view sku)
{
    QORDatabase *db = QORDatabase::Instance();
    if (!db)
        return nullptr;
    std::scoped_lock lock(QORDatabase::Mutex());
    if (!db->BuildResourceList)
        return nullptr;
    for (const auto &child : db->BuildResourceList->GetChildren()) {
        if (!EqualsNoCase(AttributeText(child.get(), tok::sku), sku))
            continue;
        if (HasAttribute(child.get(), tok::tier) &&
            EqualsNoCase(AttributeText(child.get(), tok::tier), L"SAMPLE"))
            continue;
        return child.get();
    }
    return nullptr;
}

QORMediaServer *QORAppControl::FindFileServerResource(std::wstring_view text)
{
    return FindFileServerRecord(text);
}

// ---- closing -------------------------------------------------------------------------------

void QORAppControl::OnClose()
{
    if (m_session && m_session->busy.load())
        return;
    if (m_currentPage && !m_currentPage->CanClose())
        return;
    if (IsMessageOpen() || m_closing)
        return;
    // Saved while the window still shows: a save that fails (a full disk) says so in a popup
    // over the window, which a hidden window would hide, leaving the program waiting for an
    // answer nobody can give. A background save still being written ends first; a close
    // asked again meanwhile is this one.
    m_closing = true;
    const WindowHandle self = handle();
    SaveWork(CProject::Content::Whole, SaveWhen::Now);
    if (!IsAlive(self))
        return;
    if (m_currentPage)
        m_currentPage->Show(SW_HIDE);
    ShowWindow(SW_HIDE);
    PostQuitMessage(0);
    LeaveAllPages();
    DestroyWindow();
}

bool QORAppControl::SaveWork(CProject::Content content, SaveWhen when, const QORDialogWnd *next)
{
    if (orderSent || !m_session || m_session->busy.load())
        return false;
    // On the transmission page, and on the way to it, nothing is saved: the photos are packed
    // into the order there (and out of the work folder), the payment saved the project as the
    // order stood and froze that order before the charge, and the order itself is recorded
    // until it is taken. What goes wrong on that road (a disk full right after the charge) is
    // the page's to tell, once, with what to do: a save of its own would only tell it again,
    // and say the work was not saved when it was.
    const auto transmitting = [](const QORDialogWnd *page) {
        return page && page->GetId() == kPageTransmitOrder;
    };
    if (transmitting(m_currentPage) || transmitting(next))
        return false;
    if (when == SaveWhen::Now)
        return m_session->SaveProject(content);
    return m_session->SaveProjectInBackground(content);
}

void QORAppControl::CloseApplication()
{
    OnClose();
}

// ---- painting and keys ---------------------------------------------------------------------

bool QORAppControl::OnEraseBkgnd(DeviceContext &dc)
{
    const Rect client = GetClientRect();
    if (!m_currentPage) {
        if (!m_initialPictureLooked) {
            m_initialPicture = FindImageBitmap(L"DLG_INITIAL", false);
            m_initialPictureLooked = true;
        }
        if (!m_initialPicture.IsNull())
            dc.DrawImage(m_initialPicture, 0, 0);
        else
            dc.FillSolid(0xFF000000, 0, 0, client.Width(), client.Height());
        return true;
    }
    if (!m_currentPage->IsWindowVisible() && !m_snapshot.IsNull()) {
        dc.Copy(m_snapshot, 0, 0, m_snapshot.width(), m_snapshot.height(), 0, 0);
        return true;
    }
    dc.FillSolid(0xFFFFFFFF, 0, client.Height() - 1, client.Width(), 1);
    dc.FillSolid(0xFFFFFFFF, client.Width() - 1, 0, 1, client.Height());
    return true;
}

Window *QORAppControl::FindTabStop(Window &window, bool forward)
{
    std::vector<Window *> children = window.GetChildren();
    if (!forward)
        std::reverse(children.begin(), children.end());
    for (Window *child : children) {
        if (!child->IsWindowVisible() || !child->IsWindowEnabled())
            continue;
        if (child->GetStyle() & WS_TABSTOP)
            return child;
        if (Window *inner = FindTabStop(*child, forward))
            return inner;
    }
    return nullptr;
}

bool QORAppControl::MoveFocus(bool forward)
{
    Window *focus = Window::FromHandle(Window::GetFocus());
    if (!focus)
        return false;
    // A window that holds the focus itself (a popup just shown, a page just activated) hands it
    // to its first tab stop inside (its last, going backwards), so the keyboard reaches the
    // controls of a popup too.
    if (!(focus->GetStyle() & WS_TABSTOP)) {
        if (Window *inner = FindTabStop(*focus, forward)) {
            SendMessage(inner->handle(), EM_SETSEL, 0, LPARAM(-1));
            inner->SetFocus();
            return true;
        }
    }
    Window *parent = Window::FromHandle(focus->GetParent());
    if (!parent)
        return false;
    const std::vector<Window *> siblings = parent->GetChildren();
    const auto at = std::find(siblings.begin(), siblings.end(), focus);
    if (at == siblings.end())
        return false;
    const size_t n = siblings.size();
    const size_t start = size_t(at - siblings.begin());
    Window *next = focus;
    for (size_t step = 1; step < n; ++step) {
        const size_t i = forward ? (start + step) % n : (start + n - step) % n;
        // A control that is hidden or disabled cannot take the keyboard: it is passed over.
        Window *candidate = siblings[i];
        if ((candidate->GetStyle() & WS_TABSTOP) && candidate->IsWindowVisible() &&
            candidate->IsWindowEnabled()) {
            next = candidate;
            break;
        }
    }
    const WindowHandle target = next->handle();
    SendMessage(target, EM_SETSEL, 0, LPARAM(-1));
    if (Window *w = Window::FromHandle(target))
        w->SetFocus();
    return true;
}

bool QORAppControl::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_KEYDOWN && (wParam == VK_TAB || wParam == VK_RETURN)) {
        bool forward = true;
        if (wParam == VK_TAB)
            forward = GetKeyState(VK_SHIFT) >= 0;
        else
            forward = GetKeyState(VK_CONTROL) >= 0;
        if (MoveFocus(forward))
            return true;
    }
    return QORFrameWnd::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT QORAppControl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_ERASEBKGND:
        if (!m_painted) {
            m_painted = true;
            StartupMark("main-window-painted");
        }
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            return OnEraseBkgnd(*dc) ? 1 : 0;
        return 1;
    case WM_STARTUP_SHOW_FIRST_STEP:
        OnStartupShowFirstStep();
        return 0;
    case WM_STARTUP_CHECKS:
        OnStartupChecks();
        return 0;
    default:
        return QORFrameWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
