#pragma once
// The page that sends the order. Activating it starts a worker that gives the order its job
// number, writes one build request per ordered product into a build manifest, packs the manifest
// with the prepared media into the order cabinet "<work root>\<main sku>.cab" and uploads it to
// the order-upload service, while the page shows the progress. Success moves the wizard on to the
// confirmation page; a failure unpacks the cabinet back into the product's work folder (the
// prepared photos travel in it) and returns to the shipping page.
//
// Threads: the worker only packs and uploads. Everything the user sees (the progress, the
// popups, the step switches) and every change of the products and of the main window happens on
// the UI thread, in the handlers of the messages the worker posts. A failed upload is told as
// every upload of an order is (TellUploadFailure, KeptOrders.h): a connection failure, or an
// answer that is no job number (a proxy's error page), offers Retry, which sends the cabinet
// already made once more; an order the service refused for good is set aside; anything else is
// told, with no Retry that could not help.
//
// The card was charged before this page shows: the packed cabinet and the payment's work-order
// id are recorded on disk (PaidOrders.h) before the upload starts, and the record goes only once
// the service answered a job number. Cancel stops the upload and keeps the cabinet for Retry;
// closing the program meanwhile stops it too and leaves the record, which the next start sends.

#include "ordering/OrderContext.h"
#include "ordering/keptorders/PaidOrders.h"
#include "platform/base/Result.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/TransferWaitView.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zenolo {

class CProductionSession;
class QORBuildManifest;

// The build manifest of an order: the main product's request (photos named for the production
// servers) when it has copies; the photobook's and the poster's as copies of it with their own
// `copies` and `refSku`; the poster keeps only its cover photo, its texts and the order elements
// when it has a cover photo. Null without a main product.
std::unique_ptr<QORBuildManifest> MakeOrderManifest(const OrderProducts &products);

class DlgTransmitOrder : public QORDialogWnd
{
public:
    static constexpr int kId = 0x2700;
    static constexpr int kCloseButtonId = 10321;
    static constexpr int kCancelButtonId = 10323;
    static constexpr int kRetryButtonId = 10324;
    static constexpr UINT_PTR kPackagingTimer = 1;
    static constexpr int kPackagingStep = 10;
    // Posted by the worker once the cabinet is packed (the packaging timer stops).
    static constexpr UINT WM_ORDER_PACKAGED = WM_USER + 0x2701;

    DlgTransmitOrder();
    ~DlgTransmitOrder() override;

    // The page table's factory.
    static std::unique_ptr<QORDialogWnd> NewPage();

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kId; }
    std::wstring GetName() const override { return L"DLG_TRANSMIT_ORDER"; }
    // Takes the focus and starts the upload unless one runs.
    void Activate() override;
    // The program may close while the order is on its way: Leave stops the upload, and the
    // paid-order record sends it at the next start.
    bool CanClose() override { return true; }
    void Leave() override;
    int Draw(DeviceContext &dc) override;
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnTimer();
    // percent = bytes / cabinet size x 100, truncated; more bytes than the cabinet has (or no
    // size) changes nothing.
    void OnUploadProgress(LPARAM bytes);
    // Cancel: the upload stops; the packed order stays for Retry (and in the paid-order record).
    void OnCancel();
    // Retry after a Cancel: the same cabinet is sent again.
    void OnRetry();

    // True from the start of the worker until its result was handled.
    bool IsUploading() const { return m_uploading.load(); }
    // Waits for a running worker, serving messages meanwhile.
    void WaitForUpload();

    CProgressBar &progressBar() { return m_progress; }
    CPushButtonCtrl &closeButton() { return m_close; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }
    CPushButtonCtrl &retryButton() { return m_retry; }
    CAnimatedGif *animation() { return m_animation.isAlive() ? &m_animation : nullptr; }
    CTitleCtrl *percentText() { return m_percent.isAlive() ? &m_percent : nullptr; }
    std::uint64_t cabinetSize() const { return m_cabinetSize.load(); }
    // "<work root>\<sku>.cab".
    static std::wstring CabinetPath(std::wstring_view sku);

    // What the worker hands back to the UI thread.
    struct Outcome
    {
        bool packaged = false;
        HRESULT result = E_FAIL;
        std::uint32_t lastError = 0; // set: the connection failed
        long status = 0;             // the status of the service's answer; 0: none
        std::wstring reply;          // the job number, or why it failed
        std::wstring sku;
        std::wstring workOrderId;    // the payment's, as the upload sent it
        bool cancelled = false;      // stopped by Cancel or by the close
        // The whole order had gone out: the service may have taken it, answer or none.
        bool mayHaveArrived = false;
        std::wstring record;         // the paid-order record's folder (empty: none)
        // Why the paid order's record could not be written (it was not sent); empty: recorded.
        std::wstring notRecorded;
        // Packed from the order its payment froze: its photos are no work of the session going
        // on, and never go back into its work folder.
        bool paidOrder = false;
        // Its payment went through (the amount it showed, when known): an order not packed is
        // told as paid, with Retry.
        bool paid = false;
        std::wstring amount;
        // The order was taken: status 200 and a job number for an answer.
        bool Taken() const;
    };

protected:
    // Where the order comes from and what the wizard learns of it; the defaults go through the
    // main window (OrderContext.h). Tests give their own.
    virtual OrderProducts GetOrderProducts() { return CurrentOrderProducts(); }
    virtual std::wstring GetShipAddressId() { return CurrentShipAddressId(); }
    virtual void MarkOrderSent() { MarkCurrentOrderSent(); }
    // Before the work folder is packed (and so removed): no page may read it any more.
    virtual bool WaitForPagesIdle() { return WaitForWizardPagesIdle(); }

private:
    struct Job
    {
        WindowHandle window = 0;
        bool package = true;
        OrderProducts products;
        std::wstring sku;
        std::wstring shipAddressId;
        std::wstring workOrderId;
        std::wstring jobNumber;
        std::wstring record; // a Retry's: the record made with the cabinet
        // A kept order of the same payment sent as it is: its cabinet (empty: the work folder's).
        std::wstring cabinet;
        // The order's identity and what it was paid for, for its record.
        PaidOrder details;
        // Made from the order its payment froze (PaidPayment.h), not from the session going on.
        bool paidOrder = false;
        std::wstring notMade; // why that order could not be made (nothing is packed)
        bool paid = false;    // its payment went through
        std::wstring amount;  // the amount its payment showed (empty: not known)
    };

    void StartUpload(bool package);
    void RunJob(const Job &job);
    void OnUploadDone(const Outcome &outcome);
    void Recover(const std::wstring &sku, bool paidOrder = false);
    void StopPackagingTimer();

    CProgressBar m_progress;
    CPushButtonCtrl m_close;
    // Takes the focus while the order goes: a click, Space or Enter on it, or Esc, cancels.
    WaitCancelButton m_cancel{[this] { OnCancel(); }};
    CPushButtonCtrl m_retry;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_jobEnded{true};
    // The service took the order and the main window was not told yet (MarkOrderSent).
    std::atomic<bool> m_takenUnmarked{false};
    std::wstring m_record; // the paid-order record of the cabinet in the work folder
    // The order its payment froze, made again for the packing (PaidPayment.h, MadePaidOrder).
    std::unique_ptr<CProductionSession> m_paidOrder;
    CAnimatedGif m_animation;
    CTitleCtrl m_percent;
    std::atomic<std::uint64_t> m_cabinetSize{0};
    std::thread m_thread;
    std::atomic<bool> m_uploading{false};
    bool m_timerRunning = false;
    bool m_escapePressed = false; // an Esc pressed while the order went, not yet let go
};

} // namespace zenolo
