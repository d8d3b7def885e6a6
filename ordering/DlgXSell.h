#pragma once
// The cross-sell page: more of the order. Extra copies of the DVD and copies of the style's
// photobook and poster, each with its price from the price answer the customise page fetched,
// next to the maker's sales page in an embedded browser. While the page shows, still previews of
// the poster and the book are rendered from the user's own photos and texts, and buttons open
// them. The copies chosen here go straight into the products' `copies`, and the lists show what
// the products hold whenever the page shows (copies of a reloaded project too).
//
// Attributes read: each product's `sku` and `copies`; the main product's requirements with
// `outputRefId` "DVD_TITLE" and "DVD_USER_PHOTO1" and the text requirements of
// "PRODUCTION_COLLATERAL" (else "MOVIE_COLLATERAL"); the `foregroundImage` of each product's
// "COLLATERAL_SAMPLE"; the answer's `salesPromoSrc`, unit and copy prices and discounts.

#include "ordering/OrderContext.h"
#include "platform/ui/ComboBox.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/CExplorer.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"
#include "wizard/DlgPreviewPlayer.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zenolo {

class CHardwareCap;
class QORBuildRequest;
class QORElement;
class WebSalesInfo;

// The build request the book preview renders: the main product's request with the movie title
// as "PRESENTATION_TITLE" and "DVD_TITLE", the collateral texts, the cover photo, and `refSku`
// the book's sku.
std::unique_ptr<QORBuildRequest> MakeBookPreviewRequest(QORBuildRequirements &main,
                                                        std::wstring_view bookSku,
                                                        std::wstring_view defaultTitle);
// Reads the documents of an element and of everything below it (sub-storyboards, scenes), but
// loads none of its pictures, clips or songs: enough to count a storyboard's chapter marks.
void ExpandDocuments(QORElement &element);
// The poster's: only the cover photo (when it has one) with the title and collateral texts.
std::unique_ptr<QORBuildRequest> MakePosterPreviewRequest(QORBuildRequirements &main,
                                                          std::wstring_view posterSku,
                                                          std::wstring_view defaultTitle);

class DlgXSell : public QORDialogWnd
{
public:
    static constexpr int kId = 0x2900;
    static constexpr int kDvdCopiesId = 10497;
    static constexpr int kBookCopiesId = 10498;
    static constexpr int kPosterCopiesId = 10499;
    static constexpr int kBookPreviewId = 10501;
    static constexpr int kPosterPreviewId = 10502;
    static constexpr int kBackId = 8272;
    static constexpr int kOrderId = 8273;
    static constexpr int kDefaultBookPages = 22;
    // Makes the preview players: 500 ms after the page is made, 10 ms after it shows again
    // once they were deleted.
    static constexpr int kPreviewTimer = 1;
    // The book's pages were counted on a thread of their own: wParam the count.
    static constexpr UINT WM_BOOK_PAGES_COUNTED = WM_USER + 0x2901;

    DlgXSell();
    ~DlgXSell() override;

    static std::unique_ptr<QORDialogWnd> NewPage();

    // The number of chapter marks of the photobook's storyboard (the style folders of the book
    // and the poster loaded first); the default without a book. Any thread: only the
    // storyboard's documents are read, none of its pictures.
    static int CountBookPages(const std::wstring &bookSku, const std::wstring &posterSku);

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kId; }
    std::wstring GetName() const override { return L"DLG_CROSS_SELL"; }
    // The previews are made again the next time the page shows (the customise page calls it when
    // it is left).
    void Refresh() override;
    void Activate() override { SetFocus(); }
    // The order goes on to its payment only with prices given for it as it stands: asked for
    // when there are none; a request cancelled, timed out or failed keeps the person here.
    int Validate() override;
    bool Show(int showCommand) override;
    void Leave() override { WaitIdle(); }
    // Afterwards no preview reads the photos: the players are deleted once their loaders ended
    // (made again when the page shows).
    void WaitIdle() override;
    int Draw(DeviceContext &dc) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnRenderProgress(WPARAM what);
    void OnCopiesChanged(int comboId);
    // The capability check, then the players (the poster's preview opened at once).
    void OnPreviewTimer();
    // A preview button: its player shows what it rendered.
    void OnPreviewButton(int id);

    ComboBox &dvdCopies() { return m_copies[0]; }
    ComboBox &bookCopies() { return m_copies[1]; }
    ComboBox &posterCopies() { return m_copies[2]; }
    CTitleCtrl &dvdOriginalPrice() { return m_dvdOriginalPrice; }
    CTitleCtrl &dvdCopyPrice() { return m_dvdCopyPrice; }
    CTitleCtrl &bookPages() { return m_bookPages; }
    CTitleCtrl &bookCopyPrice() { return m_bookCopyPrice; }
    CTitleCtrl &posterSize() { return m_posterSize; }
    CTitleCtrl &posterCopyPrice() { return m_posterCopyPrice; }
    CPushButtonCtrl &bookPreviewButton() { return m_bookPreview; }
    CPushButtonCtrl &posterPreviewButton() { return m_posterPreview; }
    CExplorerEmbed &browser() { return m_browser; }
    const std::wstring &salesPageAddress() const { return m_salesPage; }
    int bookPageCount() const { return m_bookPageCount; }
    CAnimatedGif *waiting() { return m_waiting.get(); }
    DlgBookPlayer *bookPlayer() const { return m_bookPlayer.get(); }
    DlgPosterPlayer *posterPlayer() const { return m_posterPlayer.get(); }
    CHardwareCap *capabilityCheck() const { return m_check.get(); }

protected:
    virtual OrderProducts GetOrderProducts() { return CurrentOrderProducts(); }
    // The three lists show the copies the products hold.
    void ShowChosenCopies();
    virtual const WebSalesInfo *GetPriceAnswer();
    virtual void GoNext() { WizardNext(); }
    virtual void GoBack() { WizardBack(); }
    // What counts the book's pages on the counting thread (CountBookPages of the products'
    // skus): tests give their own.
    virtual std::function<int()> BookPageCounter(std::wstring bookSku, std::wstring posterSku);
    // The machine's capability check, the players and the release of the add-photos page's
    // movie preview (the main window's): tests give their own.
    virtual std::unique_ptr<CHardwareCap> NewCapabilityCheck();
    virtual std::unique_ptr<DlgBookPlayer> NewBookPlayer();
    virtual std::unique_ptr<DlgPosterPlayer> NewPosterPlayer();
    virtual void ReleaseMoviePreview();

private:
    void LoadPictures();
    void FillPrices();
    // Counts the book's pages on a thread of its own; the label shows the count when it comes.
    void StartCountingBookPages(QORBuildRequirements *book, QORBuildRequirements *poster);
    void OnBookPagesCounted(int pages);
    void StartWaiting();
    void StopWaiting();
    void OpenBookPreview();
    void OpenPosterPreview();
    // Deletes the players, each once its engine's loaders have ended.
    void DeletePlayers();
    // The players and their buttons gone, to be made again when the page shows.
    void DropPlayers();
    WindowHandle PopupOwner() const;

    std::array<ComboBox, 3> m_copies;
    CPushButtonCtrl m_bookPreview, m_posterPreview;
    CTitleCtrl m_dvdOriginalPrice, m_dvdCopyPrice, m_bookPages, m_bookCopyPrice, m_posterSize,
        m_posterCopyPrice;
    Bitmap m_bookSample, m_posterSample;
    // The collateral samples the pictures were loaded for (main, book, poster).
    std::array<std::wstring, 3> m_samples;
    bool m_picturesLoaded = false;
    CExplorerEmbed m_browser;
    CTitleCtrl m_prompt;
    CPushButtonCtrl m_back, m_order;
    std::unique_ptr<CAnimatedGif> m_waiting;
    // The players are not made yet until the first timer, then made (each only for a product
    // the production has) or none: deleted, or a machine that cannot preview.
    enum class Players { NotMade, None, Made };
    Players m_players = Players::NotMade;
    std::unique_ptr<DlgBookPlayer> m_bookPlayer;
    std::unique_ptr<DlgPosterPlayer> m_posterPlayer;
    bool m_bookOpened = false;
    bool m_bookShowable = false, m_posterShowable = false;
    std::unique_ptr<CHardwareCap> m_check;
    std::wstring m_salesPage;
    int m_bookPageCount = kDefaultBookPages;
    std::thread m_pageCounter;
};

} // namespace zenolo
