#include "ordering/DlgXSell.h"

#include <algorithm>

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "model/QORElement.h"
#include "model/QORImageData.h"
#include "model/QORPresentation.h"
#include "model/QORTextData.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "render/preview/CPreviewEngine.h"
#include "toolkit/SkinSupport.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"
#include "wizard/session/OfferedChoices.h"

#include <algorithm>

namespace zenolo {

namespace {

// Design-space rectangles of the page. The sales page and the prompt under it stand inside the
// page's panel, below the band of the step tabs (which ends at 30).
const Rect kBrowserRect{53, 56, 564, 359};
const Rect kPromptRect{60, 363, 460, 383};
const Rect kOverlayRect{613, 43, 769, 173};
const Rect kDvdOriginalPriceRect{770, 75, 916, 90};
const Rect kDvdCopyPriceRect{770, 95, 916, 110};
const Rect kDvdCopiesRect{904, 128, 948, 378};
const Rect kBookSampleRect{632, 192, 757, 312};
const Rect kBookPagesRect{770, 228, 916, 243};
const Rect kBookCopyPriceRect{770, 252, 916, 267};
const Rect kBookPreviewRect{770, 290, 862, 314};
const Rect kBookCopiesRect{904, 290, 948, 540};
const Rect kPosterSampleRect{645, 356, 740, 501};
const Rect kPosterSizeRect{770, 388, 916, 403};
const Rect kPosterCopyPriceRect{770, 410, 916, 425};
const Rect kPosterPreviewRect{770, 494, 862, 518};
const Rect kPosterCopiesRect{904, 494, 948, 744};
const Rect kBackRect{672, 669, 806, 693};
const Rect kOrderRect{822, 667, 980, 695};
const Rect kWaitingRect{394, 670, 606, 690};
constexpr std::uint32_t kComboStyle = 0x50210003; // child, visible, vertical scroll, drop-down list
constexpr wchar_t kCoverPhoto[] = L"DVD_USER_PHOTO1";
// The combo boxes' notifications of a new choice (CBN_SELCHANGE, CBN_SELENDOK).
constexpr unsigned kSelectionChanged = 1;
constexpr unsigned kSelectionPicked = 9;

std::wstring AttributeText(const XmlElement *element, int id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

bool IsWebAddress(std::wstring_view address)
{
    return StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://");
}

// The first element at or below root whose attribute id has the value (any case), in document
// order.
XmlElement *FindByAttribute(XmlElement *root, int id, std::wstring_view value)
{
    if (!root)
        return nullptr;
    if (EqualsNoCase(AttributeText(root, id), value) && root->GetAttribute(id))
        return root;
    for (const auto &child : root->GetChildren())
        if (XmlElement *found = FindByAttribute(child.get(), id, value))
            return found;
    return nullptr;
}

XmlElement *DirectItem(XmlElement *request, std::wstring_view refId)
{
    for (const auto &child : request->GetChildren())
        if (EqualsNoCase(AttributeText(child.get(), int(tok::refId)), refId) &&
            child->GetAttribute(int(tok::refId)))
            return child.get();
    return nullptr;
}

void AddText(XmlElement *request, std::wstring_view refId, std::wstring_view caption)
{
    auto item = std::make_unique<QORTextData>();
    item->AddAttribute(int(tok::refId), refId);
    item->AddAttribute(int(tok::caption), caption);
    request->InsertChild(std::move(item), int(tok::id));
}

// The movie's title: the value of the requirement that makes "DVD_TITLE", else the default.
std::wstring MovieTitle(QORBuildRequirements &main, std::wstring_view defaultTitle)
{
    XmlElement *title = FindByAttribute(&main, int(tok::outputRefId), L"DVD_TITLE");
    if (title && title->GetAttribute(int(tok::value)))
        return AttributeText(title, int(tok::value));
    return std::wstring(defaultTitle);
}

// The collateral texts that the request does not carry yet.
void AddCollateralTexts(QORBuildRequirements &main, XmlElement *request)
{
    XmlElement *collateral = FindByAttribute(&main, int(tok::id), L"PRODUCTION_COLLATERAL");
    if (!collateral)
        collateral = FindByAttribute(&main, int(tok::id), L"MOVIE_COLLATERAL");
    if (!collateral)
        return;
    std::vector<std::pair<std::wstring, std::wstring>> texts;
    for (const auto &child : collateral->GetChildren()) {
        if (child->GetName() != L"TextRequirements")
            continue;
        const std::wstring output = AttributeText(child.get(), int(tok::outputRefId));
        if (output.empty() || DirectItem(request, output))
            continue;
        texts.emplace_back(output, AttributeText(child.get(), int(tok::value)));
    }
    for (const auto &[refId, caption] : texts)
        AddText(request, refId, caption);
}

void AddCoverWhenMissing(QORBuildRequirements &main, XmlElement *request)
{
    if (DirectItem(request, kCoverPhoto))
        return;
    XmlElement *cover = FindByAttribute(&main, int(tok::outputRefId), kCoverPhoto);
    auto item = std::make_unique<QORImageData>();
    item->AddAttribute(int(tok::src), AttributeText(cover, int(tok::value)));
    item->AddAttribute(int(tok::refId), kCoverPhoto);
    request->InsertChild(std::move(item), int(tok::id));
}

} // namespace

std::unique_ptr<QORBuildRequest> MakeBookPreviewRequest(QORBuildRequirements &main,
                                                        std::wstring_view bookSku,
                                                        std::wstring_view defaultTitle)
{
    std::unique_ptr<QORBuildRequest> request = main.CreateBuildRequest(0);
    std::scoped_lock lock(main.TreeMutex());
    const std::wstring title = MovieTitle(main, defaultTitle);
    AddText(request.get(), L"PRESENTATION_TITLE", title);
    AddText(request.get(), L"DVD_TITLE", title);
    AddCollateralTexts(main, request.get());
    AddCoverWhenMissing(main, request.get());
    request->GetAttribute(int(tok::refSku), true)->SetValue(bookSku);
    return request;
}

std::unique_ptr<QORBuildRequest> MakePosterPreviewRequest(QORBuildRequirements &main,
                                                          std::wstring_view posterSku,
                                                          std::wstring_view defaultTitle)
{
    std::unique_ptr<QORBuildRequest> request = main.CreateBuildRequest(0);
    std::scoped_lock lock(main.TreeMutex());
    AddCoverWhenMissing(main, request.get());
    XmlElement *cover = DirectItem(request.get(), kCoverPhoto);
    // A poster with a cover photo shows only that photo.
    if (cover && !AttributeText(cover, int(tok::src)).empty()) {
        std::vector<XmlElement *> others;
        for (const auto &child : request->GetChildren())
            if (child.get() != cover)
                others.push_back(child.get());
        for (XmlElement *child : others)
            request->RemoveChild(child);
    }
    AddText(request.get(), L"PRESENTATION_TITLE", MovieTitle(main, defaultTitle));
    AddCollateralTexts(main, request.get());
    request->GetAttribute(int(tok::refSku), true)->SetValue(posterSku);
    return request;
}

DlgXSell::DlgXSell() = default;

DlgXSell::~DlgXSell()
{
    if (m_pageCounter.joinable())
        m_pageCounter.join();
    if (isAlive())
        KillTimer(handle(), kPreviewTimer);
    m_waiting.reset();
    DeletePlayers();
    m_check.reset();
    DestroyWindow();
}

std::unique_ptr<QORDialogWnd> DlgXSell::NewPage()
{
    return std::make_unique<DlgXSell>();
}

const WebSalesInfo *DlgXSell::GetPriceAnswer()
{
    return CurrentWebSalesInfo();
}

void DlgXSell::LoadPictures()
{
    const OrderProducts products = GetOrderProducts();
    auto sampleOf = [](QORBuildRequirements *product) { return CollateralSampleImage(product); };
    const std::array<std::wstring, 3> samples = {sampleOf(products.main), sampleOf(products.second),
                                                 sampleOf(products.third)};
    // The page shown right after it was made, or again with the same products, has its
    // pictures: decoding them again would only hold the window.
    if (m_picturesLoaded && samples == m_samples)
        return;
    m_overlayImage = Bitmap();
    SetBackground(GetName(), samples[0]);
    m_bookSample = samples[1].empty() ? Bitmap() : LoadSkinBitmap(samples[1]);
    m_posterSample = samples[2].empty() ? Bitmap() : LoadSkinBitmap(samples[2]);
    m_samples = samples;
    m_picturesLoaded = true;
}

void ExpandDocuments(QORElement &element)
{
    if (element.HasFlags(eflag::NotLoaded) && !element.GetFirstChild() &&
        FindNoCase(element.GetSourcePath(true, true), L".xml") != std::wstring::npos)
        element.Expand(false);
    for (QORElement *child = element.GetFirstChild(); child; child = child->GetNextSibling())
        ExpandDocuments(*child);
}

int DlgXSell::CountBookPages(const std::wstring &bookSku, const std::wstring &posterSku)
{
    int pages = kDefaultBookPages;
    if (!posterSku.empty())
        QORDatabase::LoadStyleFolder(posterSku);
    if (bookSku.empty())
        return pages;
    QORDatabase::LoadStyleFolder(bookSku);
    const XmlElement *storyboard = QORAppControl::FindStoryboard(Format(L"%s-STORYBOARD", bookSku));
    const std::wstring xlink = AttributeText(storyboard, int(tok::xlink));
    if (!xlink.empty()) {
        // Every page of the book is a chapter of its storyboard.
        QORPresentation presentation(xlink);
        ExpandDocuments(presentation);
        pages = presentation.CountChapterMarks();
    }
    return pages;
}

std::function<int()> DlgXSell::BookPageCounter(std::wstring bookSku, std::wstring posterSku)
{
    return [bookSku = std::move(bookSku), posterSku = std::move(posterSku)] {
        return CountBookPages(bookSku, posterSku);
    };
}

void DlgXSell::StartCountingBookPages(QORBuildRequirements *book, QORBuildRequirements *poster)
{
    // Loading the style folders and reading the storyboard takes seconds on a busy machine:
    // the window goes on meanwhile, and the page stands whole without the number.
    auto skuOf = [](QORBuildRequirements *product) {
        if (!product)
            return std::wstring();
        std::scoped_lock lock(product->TreeMutex());
        return AttributeText(product, int(tok::sku));
    };
    if (m_pageCounter.joinable())
        m_pageCounter.join();
    m_pageCounter = std::thread(
        [window = handle(), count = BookPageCounter(skuOf(book), skuOf(poster))] {
            PostMessage(window, WM_BOOK_PAGES_COUNTED, WPARAM(count()), 0);
        });
}

void DlgXSell::OnBookPagesCounted(int pages)
{
    m_bookPageCount = pages;
    m_bookPages.SetText(Format(L"%d", pages));
}

void DlgXSell::FillPrices()
{
    const OrderProducts products = GetOrderProducts();
    const WebSalesInfo *answer = GetPriceAnswer();
    double dvdOriginal = 0, dvdCopy = 0, bookCopy = 0, posterCopy = 0;
    if (answer) {
        const std::wstring *promo = answer->GetSalesPromoSrc();
        m_salesPage = promo ? *promo : std::wstring();
        auto item = [answer](QORBuildRequirements *product) {
            return product ? answer->FindItem(AttributeText(product, int(tok::sku))) : nullptr;
        };
        if (auto main = item(products.main)) {
            dvdOriginal = main->GetUnitPrice() - main->GetUnitDiscount();
            dvdCopy = main->GetCopyPrice() - main->GetCopyDiscount();
        }
        if (auto book = item(products.second))
            bookCopy = book->GetCopyPrice() - book->GetCopyDiscount();
        if (auto poster = item(products.third))
            posterCopy = poster->GetCopyPrice() - poster->GetCopyDiscount();
    } else if (const wchar_t *page =
                   QORDatabase::FindStringResource(L"LANDING_PAGE_URL", nullptr, false)) {
        // Without a price answer the maker's own page stands in for the sales page.
        m_salesPage = page;
    }
    m_dvdOriginalPrice.SetText(Format(L"$%0.2f", dvdOriginal));
    m_dvdCopyPrice.SetText(Format(L"$%0.2f", dvdCopy));
    m_bookCopyPrice.SetText(Format(L"$%0.2f", bookCopy));
    m_posterCopyPrice.SetText(Format(L"$%0.2f", posterCopy));
}

bool DlgXSell::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, false, GetName(), GetId());
    helpButton().ShowWindow(SW_HIDE);
    LoadPictures();

    auto title = [this](CTitleCtrl &control, const wchar_t *resource, const Rect &rect) {
        if (control.Create(resource, WS_CHILD | WS_VISIBLE, rect, handle(), 0)) {
            control.SetParentBackground(&m_pageBackground);
            control.SetDrawMode(CTitleCtrl::SkinnedMode);
            control.SetAlignment(LabelLeft | LabelTop);
        }
    };
    title(m_dvdOriginalPrice, L"FLD_DVD_ORIGINAL_PRICE", kDvdOriginalPriceRect);
    title(m_dvdCopyPrice, L"FLD_DVD_COPY_PRICE", kDvdCopyPriceRect);
    title(m_bookPages, L"FLD_NUMBER_PAGES", kBookPagesRect);
    title(m_bookCopyPrice, L"FLD_BOOK_COPY_PRICE", kBookCopyPriceRect);
    title(m_posterSize, L"FLD_POSTER_SIZE", kPosterSizeRect);
    title(m_posterCopyPrice, L"FLD_POSTER_COPY_PRICE", kPosterCopyPriceRect);
    FillPrices();

    // The sales page comes from the price service: only a web page is shown there, and without
    // one the browser stays hidden rather than an empty white box. (On a main window shown
    // scaled down the browser follows the scale by itself.)
    const bool webPage = IsWebAddress(m_salesPage);
    if (m_browser.CreateBrowser(L"ExplorerWnd", webPage ? WS_CHILD | WS_VISIBLE : WS_CHILD,
                                kBrowserRect, handle(), 0)) {
        // A sales page that cannot be loaded (the services down) says so in the program's
        // words, and that the extras can still be ordered.
        m_browser.SetUnavailableMessage(L"MSG_SALES_PAGE_UNAVAILABLE");
        if (webPage)
            m_browser.Navigate2(m_salesPage);
    }
    title(m_prompt, L"FLD_PLACE_ORDER_PROMPT", kPromptRect);

    const OrderProducts products = GetOrderProducts();
    const Rect comboRects[] = {kDvdCopiesRect, kBookCopiesRect, kPosterCopiesRect};
    const int comboIds[] = {kDvdCopiesId, kBookCopiesId, kPosterCopiesId};
    for (int i = 0; i < 3; ++i) {
        m_copies[i].Create(kComboStyle, comboRects[i], handle(), comboIds[i]);
        for (int n = i == 0 ? 1 : 0; n <= 10; ++n)
            m_copies[i].AddString(Format(L"%d", n));
    }
    ShowChosenCopies();

    StartCountingBookPages(products.second, products.third);
    m_posterSize.SetText(Format(L"%d\" x %d\"", 18, 24));

    // The page shows whole at once: a product's Preview button stands there from the start,
    // dimmed (and passed over by Tab) until its preview is rendered.
    const std::uint32_t previewStyle = WS_CHILD | WS_DISABLED | WS_TABSTOP;
    m_bookPreview.Create(L"BTN_UPSELL_PREVIEW", handle(), kBookPreviewRect.left,
                         kBookPreviewRect.top, kBookPreviewRect.right, kBookPreviewRect.bottom,
                         previewStyle | (products.second ? WS_VISIBLE : 0u), kBookPreviewId);
    m_posterPreview.Create(L"BTN_UPSELL_PREVIEW", handle(), kPosterPreviewRect.left,
                           kPosterPreviewRect.top, kPosterPreviewRect.right,
                           kPosterPreviewRect.bottom, previewStyle | (products.third ? WS_VISIBLE : 0u),
                           kPosterPreviewId);
    m_order.Create(L"BTN_ORDER", handle(), kOrderRect.left, kOrderRect.top, kOrderRect.right,
                   kOrderRect.bottom, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kOrderId);
    m_back.Create(L"BTN_BACK", handle(), kBackRect.left, kBackRect.top, kBackRect.right,
                  kBackRect.bottom, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kBackId);
    for (CPushButtonCtrl *button : {&m_bookPreview, &m_posterPreview, &m_order, &m_back}) {
        button->SetParentBackground(&m_pageBackground);
        button->SetLabelAlignment(0); // centred
    }

    SetTimer(handle(), kPreviewTimer, 500);
    return true;
}

void DlgXSell::Refresh()
{
    DropPlayers();
    if (IsWindowVisible())
        Invalidate();
}

void DlgXSell::DropPlayers()
{
    // The buttons wait, dimmed, for the previews made anew.
    m_bookPreview.EnableWindow(false);
    m_posterPreview.EnableWindow(false);
    DeletePlayers();
    StopWaiting();
    m_players = Players::None;
}

void DlgXSell::ShowChosenCopies()
{
    // What the lists show is what is ordered: the copies the products hold, which the person
    // chose here, or chose before in a project reloaded since. A book or a poster never chosen
    // holds none (its style file's count is no choice) and shows "0", as the movie shows "1".
    const OrderProducts products = GetOrderProducts();
    // A count the list does not offer shows (and is asked and paid for as) the list's first.
    QORBuildRequirements *const owners[] = {products.main, products.second, products.third};
    const OrderedProduct kinds[] = {OrderedProduct::Movie, OrderedProduct::Book,
                                    OrderedProduct::Poster};
    for (int i = 0; i < 3; ++i) {
        const long least = OfferedCopies(kinds[i]).least;
        long copies = least;
        if (QORBuildRequirements *product = owners[i]) {
            std::scoped_lock lock(product->TreeMutex());
            copies = ChosenCopies(kinds[i], product).value_or(least);
        }
        m_copies[i].SetCurSel(int(copies - least));
    }
}

bool DlgXSell::Show(int showCommand)
{
    if (showCommand != SW_HIDE) {
        ShowChosenCopies();
        LoadPictures();
        if (m_players == Players::None)
            SetTimer(handle(), kPreviewTimer, 10);
        // The sales page that could not be loaded before is asked for again.
        if (m_browser.isAlive() && m_browser.explorer().ShowsFailurePage() &&
            IsWebAddress(m_salesPage))
            m_browser.Navigate2(m_salesPage);
    }
    return ShowWindow(showCommand);
}

void DlgXSell::WaitIdle()
{
    // The players go: a poster not yet rendered would still read the photos and then start the
    // book, and the book renders page after page on its own notices. They are made again when
    // the page shows.
    DropPlayers();
    if (IsWindowVisible())
        SetTimer(handle(), kPreviewTimer, 10);
}

std::unique_ptr<CHardwareCap> DlgXSell::NewCapabilityCheck()
{
    return std::make_unique<CHardwareCap>();
}

std::unique_ptr<DlgBookPlayer> DlgXSell::NewBookPlayer()
{
    return std::make_unique<DlgBookPlayer>();
}

std::unique_ptr<DlgPosterPlayer> DlgXSell::NewPosterPlayer()
{
    return std::make_unique<DlgPosterPlayer>();
}

void DlgXSell::ReleaseMoviePreview()
{
    if (CurrentAppControl)
        CurrentAppControl->ReloadPhotoPage();
}

WindowHandle DlgXSell::PopupOwner() const
{
    const QORPageHost *host = mainWindow();
    return host && host->GetHostWindow() ? host->GetHostWindow() : GetParent();
}

void DlgXSell::DeletePlayers()
{
    // The players leave this page first, so notices that come while a loader is waited for find
    // none of them.
    std::unique_ptr<DlgBookPlayer> book = std::move(m_bookPlayer);
    std::unique_ptr<DlgPosterPlayer> poster = std::move(m_posterPlayer);
    m_bookOpened = m_bookShowable = m_posterShowable = false;
    for (DlgPreviewPlayer *player : {static_cast<DlgPreviewPlayer *>(book.get()),
                                     static_cast<DlgPreviewPlayer *>(poster.get())})
        if (player && player->engine())
            player->engine()->WaitForLoader();
    book.reset();
    poster.reset();
}

void DlgXSell::OnPreviewTimer()
{
    KillTimer(handle(), kPreviewTimer);
    m_check.reset();
    m_check = NewCapabilityCheck();
    const bool canPreview = m_check && m_check->Check(handle());
    if (!canPreview) {
        // No previews, no buttons for them and no animation; the rest of the page works as
        // before.
        m_bookPreview.ShowWindow(SW_HIDE);
        m_posterPreview.ShowWindow(SW_HIDE);
        m_players = Players::None;
        return;
    }
    ReleaseMoviePreview();
    StartWaiting();
    DeletePlayers();
    const OrderProducts products = GetOrderProducts();
    if (products.second) {
        m_bookPlayer = NewBookPlayer();
        if (m_bookPlayer)
            m_bookPlayer->SetNotifyOwner(handle());
    }
    if (products.third) {
        m_posterPlayer = NewPosterPlayer();
        if (m_posterPlayer)
            m_posterPlayer->SetNotifyOwner(handle());
    }
    m_players = Players::Made;
    if (m_posterPlayer)
        OpenPosterPreview();
    else if (m_bookPlayer)
        OpenBookPreview(); // no poster to wait for: the book starts at once
    else
        StopWaiting();
}

namespace {

std::wstring DefaultMovieTitle()
{
    const wchar_t *title = QORDatabase::FindStringResource(L"DEFAULT_MOVIE_TITLE");
    return title ? title : L"";
}

} // namespace

void DlgXSell::OpenBookPreview()
{
    const OrderProducts products = GetOrderProducts();
    if (!m_bookPlayer || m_bookOpened || !products.main || !products.second)
        return;
    const std::wstring sku = AttributeText(products.second, int(tok::sku));
    m_bookPlayer->SetRequest(MakeBookPreviewRequest(*products.main, sku, DefaultMovieTitle()));
    // Opened once per player: the poster's notice may come again.
    m_bookOpened = true;
    m_bookShowable =
        m_bookPlayer->OpenPreview(PopupOwner(), handle(), sku, L"BOOK_PREVIEW_PANEL", m_check.get());
}

void DlgXSell::OpenPosterPreview()
{
    const OrderProducts products = GetOrderProducts();
    if (!m_posterPlayer || !products.main || !products.third)
        return;
    const std::wstring sku = AttributeText(products.third, int(tok::sku));
    m_posterPlayer->SetRequest(MakePosterPreviewRequest(*products.main, sku, DefaultMovieTitle()));
    m_posterShowable = m_posterPlayer->OpenPreview(PopupOwner(), handle(), sku,
                                                   L"POSTER_PREVIEW_PANEL", m_check.get());
}

void DlgXSell::OnPreviewButton(int id)
{
    // Only a player whose popup was made can show it.
    DlgPreviewPlayer *player = m_posterShowable ? m_posterPlayer.get() : nullptr;
    if (id == kBookPreviewId)
        player = m_bookShowable ? m_bookPlayer.get() : nullptr;
    if (player)
        player->ShowPreview(true);
}

int DlgXSell::Validate()
{
    // The payment page shows and charges only these prices: without them nothing moves on.
    if (!PricesFor(CurrentOrder()))
        CalculateSale(m_mainWindow ? m_mainWindow->GetHostWindow() : 0, false, true, false);
    m_status = PricesFor(CurrentOrder()) ? 0 : int(E_FAIL);
    return m_status;
}

int DlgXSell::Draw(DeviceContext &dc)
{
    if (!m_backgroundImage.IsNull())
        dc.DrawImage(m_backgroundImage, 0, 0);
    auto stretch = [&dc](const Bitmap &picture, const Rect &rect) {
        if (!picture.IsNull())
            dc.DrawImage(picture, rect.left, rect.top, rect.Width(), rect.Height());
    };
    stretch(m_overlayImage, kOverlayRect);
    stretch(m_bookSample, kBookSampleRect);
    stretch(m_posterSample, kPosterSampleRect);
    return 1;
}

void DlgXSell::StartWaiting()
{
    m_waiting = std::make_unique<CAnimatedGif>();
    if (m_waiting->Create(L"WAITING", kWaitingRect, handle(), WS_CHILD | WS_VISIBLE, 0))
        m_waiting->Start();
}

void DlgXSell::StopWaiting()
{
    if (m_waiting)
        m_waiting->Stop();
    m_waiting.reset();
}

void DlgXSell::OnRenderProgress(WPARAM what)
{
    // A notice of a player deleted meanwhile shows nothing.
    if (what == RENDER_PROGRESS_BOOK_PAGE_DONE && m_bookPlayer) {
        m_bookPreview.EnableWindow(true);
        m_bookPreview.ShowWindow(SW_SHOW);
        // Without a poster the animation waits for the book.
        if (!m_posterPlayer)
            StopWaiting();
    } else if (what == RENDER_PROGRESS_POSTER_DONE && m_posterPlayer) {
        m_posterPreview.EnableWindow(true);
        m_posterPreview.ShowWindow(SW_SHOW);
        OpenBookPreview();
        StopWaiting();
    }
}

void DlgXSell::OnCopiesChanged(int comboId)
{
    const OrderProducts products = GetOrderProducts();
    QORBuildRequirements *product = nullptr;
    int copies = 0;
    if (comboId == kDvdCopiesId) {
        product = products.main;
        copies = m_copies[0].GetCurSel() + 1;
    } else if (comboId == kBookCopiesId) {
        product = products.second;
        copies = m_copies[1].GetCurSel();
    } else if (comboId == kPosterCopiesId) {
        product = products.third;
        copies = m_copies[2].GetCurSel();
    }
    if (!product || copies < 0)
        return;
    std::scoped_lock lock(product->TreeMutex());
    product->GetAttribute(int(tok::copies), true)->SetValue(Format(L"%d", copies));
    // Another order is another amount: the payment is submitted again.
    if (products.main)
        if (XmlElement *sales = products.main->GetChildByName(L"SalesInfo"))
            if (XmlAttribute *code = sales->GetAttribute(int(tok::authorizationCode)))
                code->SetValue(L"");
}

LRESULT DlgXSell::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_RENDER_PROGRESS:
        OnRenderProgress(wParam);
        return 1;
    case WM_BOOK_PAGES_COUNTED:
        OnBookPagesCounted(int(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kPreviewTimer) {
            OnPreviewTimer();
            return 0;
        }
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kBookPreviewId:
        case kPosterPreviewId:
            OnPreviewButton(int(LOWORD(wParam)));
            return 0;
        case kDvdCopiesId:
        case kBookCopiesId:
        case kPosterCopiesId:
            if (HIWORD(wParam) == kSelectionChanged || HIWORD(wParam) == kSelectionPicked)
                OnCopiesChanged(int(LOWORD(wParam)));
            return 0;
        case kBackId:
            GoBack();
            return 0;
        case kOrderId:
            GoNext();
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
