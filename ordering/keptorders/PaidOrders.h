#pragma once
// Paid orders on their way to the order service. Once the card is charged, the packed order
// cabinet and what the payment answered (the work-order id, never card data) are recorded in the
// user's folder before the upload starts, and the record goes only when the service has given
// the order its job number. A crash, a power cut or a close before that leaves the record, and
// the next start sends the same cabinet again: the order arrives, and the card is never charged
// twice (no payment is made for a recorded order).
//
// Files: "<client root>\PaidOrders\<folder>\<sku>.cab" (folder: the job number, or when a
// folder of that name exists, "<job>-<n>" with the first n from 2 that is free: two orders packed
// in the same second keep a folder each, and a record never replaces another) and, written last
// (new, then renamed), "<client root>\PaidOrders\<folder>\PaidOrder.txt" with one "name=value"
// line each for "sku", "jobNumber", "workOrderId", "shipAddressId", "orderId", "shippingMethod", "amount" and
// "copies0" to "copies2", its payment's "paymentReference" and "requestDigest" (records of older
// runs have neither), and one "project" line per project of this order saved when the order was
// packed ("<MD5 of its cabinet> <its file name>") (values UTF-8, "%", CR and LF
// written as "%25", "%0D", "%0A"). A folder without its "PaidOrder.txt" is a record that was
// never finished: it is no order and is removed. A record is a few hundred bytes: one larger
// than kMaxRecordBytes is never read (KeptOrders.h sets it aside).
//
// A payment on its way has a record of its own, "<client root>\PaidOrders\Payment.txt" (same
// format): written as "payment in progress" (no work-order id) before the payment request is
// posted, with a last "answer" line of spaces that keeps room for the answer ("workOrder <id>"
// or "unclear", written there in place where the record cannot be written anew: a read-only
// folder, a full disk), replaced by the answer's work-order id the moment it is read, and removed once the
// order it paid for is packed and recorded, or when nothing can have been charged (the service
// stated a refusal, or the request never left). It keeps what the order needs beyond the saved
// project (the ship method, the billing address, the copies of each product) so that the next
// start packs and sends a paid order that was never packed, with no payment page, and the
// order's payment reference, which makes the request for the same order and card the very same
// request after a restart. A mark without an answer stays until a payment for the order is
// answered: whether the card was charged is unknown, so each start tells the person, and the
// payment page sends the same payment again, which the service charges once. Card data never
// goes into it.
//
// Every payment of an order carries the order's identity (`orderId`, OrderLedger.h): its
// reference is "<orderId>-<8 hexadecimal digits>", and its record keeps the "requestDigest" of
// the one request the reference stands for (PaymentRequestDigest). A payment that a newer payment
// (one the person agreed to, with a reference of its own) replaces as the mark, in doubt or
// answered and not packed, is kept beside it as "<client root>\PaidOrders\Payment-<reference>.txt",
// so no charge loses its trace; the start packs an answered one as it packs the mark's. A
// payment's record keeps when it was sent ("sent", local time) once this run's payment page made it. Beside
// each payment's record lies the order it bought, frozen before the card data went
// ("Payment-<reference>.cab", FrozenOrderFile). A payment's records go only when its order is
// taken (SettleTakenOrder, all of them in one step) or set aside for support.
//
// The job number the service answers is decimal digits that fit 32 bits (the confirmation shows
// it as "QOR-" and its hexadecimal form; ParseJobNumber, Transfers.h); any other answer
// ("JOB123", a proxy's error page) is no job number, so the order was not taken.

#include "ordering/services/OrderUpload.h"
#include "platform/base/Result.h"
#include "platform/ui/Message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenolo {

// What tells one payment of an order from another to the person, beside its amount, copies and
// ship method: when it was sent, where it ships (city and state) and the billing state; nothing
// of the card. Kept in the payment's record and in the paid order's ("sent", "shipTo",
// "billingState"), so that the question before a further payment names what differs between
// the payments the order has.
struct PaymentParticulars
{
    std::wstring sent; // local time ("2026-12-16 15:20"); empty in records of older runs
    std::wstring shipTo;       // "Salt Lake City, UT"
    std::wstring billingState; // "UT"
};

struct PaidOrder
{
    std::wstring folder; // the record's folder
    std::wstring sku;
    std::wstring jobNumber;
    std::wstring workOrderId;
    std::wstring shipAddressId;
    // The order's identity, what it was paid for (copies of each product, -1: not known; the
    // ship method) and the total shown when it was paid; empty in records of older runs.
    std::wstring orderId;
    long copies[3] = {-1, -1, -1};
    std::wstring shippingMethod;
    std::wstring amount;
    // The payment's reference and the digest of the request it was paid with
    // (PaymentRequestDigest); empty in records of older runs.
    std::wstring reference;
    std::wstring request;
    // What tells its payment from the order's others (empty in records of older runs).
    PaymentParticulars particulars;
    // The projects saved when the order was packed (one of them is the order's own): the MD5 of
    // each one's cabinet and its file name.
    std::vector<std::pair<std::string, std::wstring>> projects;

    // "<folder>\<sku>.cab": the upload names the file after it.
    std::wstring Cabinet() const;
};

// The largest record file read (a paid order's or a payment's): records hold a few lines.
constexpr std::int64_t kMaxRecordBytes = 64 * 1024;

// "<client root>\PaidOrders".
std::wstring PaidOrdersFolder();

// Records a paid order with a copy of its packed cabinet and the projects saved now (once a
// background save has ended); order.folder and order.projects are set. Earlier records of
// the same payment (the same work-order id) are removed: this cabinet is the one to send; so is
// the payment's own record (the packed order now stands for it). The record gets a folder of its
// own; no other record is touched. False (and nothing left behind) when it cannot be written.
bool RecordPaidOrder(const std::wstring &cabinet, PaidOrder &order);
// Every whole record, oldest first; unfinished ones are removed. Records that cannot be read or
// sent are not listed (and not removed).
std::vector<PaidOrder> ListPaidOrders();
// The record of the paid order in folder; nothing when it cannot be read (why, when asked, says
// what is wrong with it) or cannot be sent (no product that can be sent, no cabinet).
std::optional<PaidOrder> ReadPaidOrder(const std::wstring &folder, std::wstring *why = nullptr);
// Removes a record (its order was taken): a folder of the paid orders' folder, nothing else.
void ForgetPaidOrder(const PaidOrder &order);
// What every sender does the moment the service took an order, in one step whatever else fails:
// its record goes (order.folder may be empty: nothing recorded), and so does every record of the
// payment it was sent for (order.workOrderId, order.reference, or what the order's record names
// when the sender knows only its folder): the mark, an earlier payment's record and the frozen
// order, and any frozen order of the same order that no record names any more; the session log
// gets the job number. Every other payment of the
// same order (order.orderId) still in doubt, kept beside the mark, is set aside for support with
// what it was and which payment the order went under (DescribeSetAsideInDoubt tells it): it may
// have been charged, and is no longer asked about at each start. Any thread.
void SettleTakenOrder(const PaidOrder &order, const OrderUploadResult &taken);

// An order taken by the service while the page that sent it may not live to show its number (the
// program closed during the upload): a note "<client root>\SentOrders\<job number>.txt" ("paid":
// when it was paid for, in the person's words; "jobLabel": its order number) is written the moment
// it was taken, and removed once the person was shown the number (the confirmation page, or the
// start that tells it). False when it cannot be written.
bool NoteOrderSent(const std::wstring &jobNumber, const std::wstring &jobLabel,
                   const std::wstring &paid);
// When a paid order was paid for, in the person's words ("December 16, 2026, 18:24"): the time
// its payment was sent, from its record (never a file's time: the record may be written long
// after, at a later start); for a record of older runs without it, when its record was written;
// without either, now.
std::wstring PaidWhenText(const PaidOrder &order);
void ForgetOrderSentNote(const std::wstring &jobNumber);
// At start: each order noted as sent and never shown is told once ("Your order paid on … has been
// sent. Its order number is …"), over owner, and its note removed. Returns how many were told.
int TellOrdersSentUnseen(WindowHandle owner);

// A payment's record: see above.
struct PaymentRecord
{
    std::wstring workOrderId; // empty: in progress, no answer recorded
    std::wstring reference;   // the order's payment reference (empty in a mark of older runs)
    std::wstring orderId;     // the order's identity (empty in a mark of older runs)
    // The answer could not be read (the person was told, and declined to send it again): not a
    // payment cut off by a stop of the program.
    bool unclear = false;
    std::wstring amount; // the total shown when it was sent
    // When it was sent (once this run's payment page made it), where it ships and the billing
    // state: what tells it from the order's other payments.
    PaymentParticulars particulars;
    // The digest of the request the reference stands for (PaymentRequestDigest); empty in a
    // mark of older runs, whose reference is then never sent again for another payment.
    std::wstring request;
    // What the approval says was charged, when it is not the amount shown ("$80.00"): the order
    // is held, never packed nor sent, and its record is kept for customer support.
    std::wstring charged;
    std::wstring sku;         // the main product
    std::wstring shipAddressId;
    std::wstring shippingMethod;
    // ContactInfo's billing fields, by attribute name.
    std::vector<std::pair<std::wstring, std::wstring>> contact;
    // Copies of the main, second and third product (-1: not known).
    long copies[3] = {-1, -1, -1};

    bool Answered() const { return !workOrderId.empty(); }
    bool Held() const { return !charged.empty(); }
};

// A new payment reference: 32 lower-case hexadecimal digits of a random number; with an order's
// identity, "<orderId>-" and 8 of them.
std::wstring NewPaymentReference();
std::wstring NewPaymentReference(std::wstring_view orderId);
// True for a text that can be a payment reference: 1 to 64 letters, digits and hyphens.
bool IsPaymentReference(std::wstring_view text);

// "<client root>\PaidOrders\Payment.txt".
std::wstring PaymentRecordFile();
// Writes the record (flushed, then renamed over the old one). False with why (the system's words,
// a full disk named as such) when it cannot be written.
bool WritePaymentRecord(const PaymentRecord &record, std::wstring *why = nullptr);
// A payment approved for another amount than the one shown (charged: what the approval says, as
// the person reads it): its record, answered, says so, and its order is held: no page and no
// start packs or sends it (the next start sets the record aside for customer support). False
// with why when the record cannot be written.
bool HoldPayment(PaymentRecord record, std::wstring_view charged, std::wstring *why = nullptr);
// The recorded payment; nothing when there is none or it is unreadable (an unreadable record is
// left for the person's support to look at, never read as an answer).
std::optional<PaymentRecord> ReadPaymentRecord();
// Removes the payment's record.
void ForgetPaymentRecord();
// A payment's record read from file (the mark, an earlier payment's, one set aside for support);
// nothing when it cannot be read.
std::optional<PaymentRecord> ReadPaymentFile(const std::wstring &file);
// Keeps a payment in doubt that a newer payment of the order replaces as the mark, beside it
// ("Payment-<reference>.txt"). False when it cannot be written.
bool KeepEarlierPayment(const PaymentRecord &record);
// Removes an earlier payment kept so (the mark stands for it again).
void ForgetEarlierPayment(const PaymentRecord &record);
// The earlier payments kept so, with the file each is in.
std::vector<std::pair<std::wstring, PaymentRecord>> ListEarlierPayments();

// The order a payment buys, frozen before the card data goes:
// "<client root>\PaidOrders\Payment-<reference>.cab", a copy of the saved project as the payment
// saved it (the order's request with its photos, songs, copies and addresses), beside the
// payment's record. Whatever is sent for that payment is made from it, never from the project
// saved at the time. Empty for a text that is no reference.
std::wstring FrozenOrderFile(std::wstring_view reference);
// Freezes the order of the payment with that reference: a copy of the saved project cabinet
// (written new, flushed, then renamed). True with nothing written when there is no saved project
// (an order without a photo saves none). False with why (a full disk named as such) when it
// cannot be written: the payment must not go.
bool FreezePaidOrder(const std::wstring &savedProject, std::wstring_view reference,
                     std::wstring *why = nullptr);
// Removes the frozen order of a payment that charged nothing (or whose order was taken).
void ForgetFrozenOrder(std::wstring_view reference);
// Records the answer of the payment the mark stands for (its work-order id, or that the answer
// was unclear): the record written anew, or, where that cannot be done (the folder read-only, a
// full disk), the answer written in place into the room the mark kept for it. False, with why
// the record could not be written anew, when neither could be done: the mark then still shows
// the payment on its way without an answer.
bool RecordPaymentAnswer(const PaymentRecord &record, std::wstring *why = nullptr);
// Why a record could not be written, in the person's words: a full disk named as such.
std::wstring RecordWriteFailure(std::wstring_view folder, std::wstring_view error = {});

// At start: sets aside the records that can never go (KeptOrders.h), then sends every recorded
// paid order again with its own cabinet (messages are served meanwhile, and the window offers a
// Cancel: the order being sent and the rest then wait for the next start). A taken order's record
// goes, with the saved project it was packed from (and no other); one that cannot be sent is
// told to the person (TellUploadFailure: Retry only where it may help; an order the service
// refused for good is set aside) and otherwise kept for the next start. Returns the number of
// orders taken.
int SendPendingPaidOrders(WindowHandle owner);

} // namespace zenolo
