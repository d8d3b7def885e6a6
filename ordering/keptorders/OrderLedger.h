#pragma once
// The ledger of one order: what became of every payment made for it and of the order each paid
// for, read from the records on this computer. The payment page asks it before any card data
// goes, and what it decides (DecidePayment) is the one rule of a further charge:
//
// - a paid order packed and waiting to be sent, paid for the very request the person makes now
//   (the amount, every product's copies, the ship method, both addresses, the card holder), is
//   sent: nothing is charged again, whatever card is entered;
// - a payment held (approved for another amount than shown) for the very request made now is
//   never sent again: the person is told it is held for customer support, nothing is charged;
// - the payment of the mark sent again in this run as it was (same card, same request), with
//   nothing but payments in doubt besides, goes without a question: its reference makes it the
//   same payment, charged once;
// - anything else the order has (a payment in doubt, a paid order for another request, a payment
//   held, an order set aside, an order taken) makes the page ask first, saying what was paid
//   already and what this payment buys; only a yes charges. When the request now is the very
//   request of any payment of the order still open (in doubt, or answered and not packed: the
//   mark or one kept beside it), a yes sends that payment's reference again, charged once, and
//   the question says so;
// - an order with nothing in its ledger is paid.
//
// One reference, one request: a reference is sent again only for the request it was first sent
// for (its digest, PaymentRequestDigest, in the payment's record). Anything changed is a payment
// of its own with a new reference, whose record is kept beside the earlier one's: no record
// stands for two requests, and none is overwritten by another payment.
//
// An order's identity (`orderId`, an attribute of its SalesInfo, so that the saved project keeps
// it) is made once, when it is first paid for; the mark, the kept and the set-aside records and
// every payment's reference carry it.

#include "ordering/keptorders/PaidOrders.h"

#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

enum class OrderState {
    InDoubt,       // a payment sent without a clear answer: the card may have been charged
    PaidNotPacked, // a payment answered whose order was not packed yet
    Held,          // a payment approved for another amount than shown: never sent, kept for support
    Kept,          // a paid order packed and waiting to be sent
    SetAside,      // a paid order the order service refused for good, kept for support
    Taken,         // an order the order service took
};

struct LedgerEntry
{
    OrderState state = OrderState::InDoubt;
    std::wstring workOrderId; // empty while in doubt
    std::wstring reference;   // the payment's reference, when known
    std::wstring folder;      // a kept order's record folder
    std::wstring file;        // an earlier payment's record file
    bool mark = false;        // the payment's mark itself (Payment.txt)
    long copies[3] = {-1, -1, -1};
    std::wstring shippingMethod;
    std::wstring amount;
    std::wstring charged; // Held: what the approval says was charged
    std::wstring request; // the request's digest; empty in records of older runs
    // When it was sent, where it ships, the billing state (empty when the record does not say).
    PaymentParticulars particulars;
    // SetAside: what was set aside, and why its record says it was ("Reason.txt"): a payment
    // charged whose order could not be made (its own record), or a paid order packed and not
    // sent (refused by the order service, or unusable).
    bool paymentSetAside = false;
    std::wstring why;
};

// What the person chooses now.
struct OrderChoices
{
    long copies[3] = {-1, -1, -1};
    std::wstring shippingMethod;
    std::wstring amount; // the total shown
    std::wstring request; // the digest of the request the payment would send (without reference)
    PaymentParticulars particulars; // where it ships, the billing state
};

// The order's entries. The mark counts as this order's when it names this order, or when either
// has no identity yet (a mark of an older run; an order not paid for in this project before).
// takenJob: the job number the order service gave this order in this run (empty: none).
std::vector<LedgerEntry> ReadOrderLedger(std::wstring_view orderId, std::wstring_view takenJob = {});

enum class PaymentStep {
    Pay,        // a payment of its own, new reference
    SendPaid,   // no payment: the order paid already (entry) is sent
    SendAgain,  // the mark's payment (entry) is sent again as it was, without a question
    Ask,        // asked first; a yes pays (with the reference of the decision)
    TellHeld,   // no payment: this very request was charged other than shown (entry); it is held
};

struct PaymentDecision
{
    PaymentStep step = PaymentStep::Pay;
    const LedgerEntry *entry = nullptr; // SendPaid, SendAgain and TellHeld
    // Ask: the open payment (the mark's, or one kept beside it) made for the very request now,
    // whose reference a yes sends again (the service knows it and charges it once, or answers
    // the work order it gave); null: a yes is a new payment with a reference of its own.
    const LedgerEntry *sameAs = nullptr;
    // Ask: the question's words, made here with the decision so that they say what a yes does
    // (DescribeLedger).
    std::wstring question;
};

// sameRequestAsMark: the request now is, detail for detail, the one sent for the mark in this run.
PaymentDecision DecidePayment(const std::vector<LedgerEntry> &ledger, const OrderChoices &now,
                              bool sameRequestAsMark);

// Whether an entry was paid for (or sent) with these choices (copies and ship method).
bool SameChoices(const LedgerEntry &entry, const OrderChoices &now);
// Whether an entry was paid for (or sent) for the very request made now: both digests known and
// equal. An entry of an older run (no digest) is never the same request.
bool SameRequest(const LedgerEntry &entry, const OrderChoices &now);

// "DVD 2, book 1, poster 0": the copies in words (a product not known is left out).
std::wstring DescribeCopies(const long (&copies)[3]);
// What tells a payment from the order's others, in words: its copies and amount; its ship
// method and where it ships; its billing state; when it was sent and its
// reference (the part after the order's identity). What a record does not know is left out.
std::wstring DescribePayment(const long (&copies)[3], const std::wstring &amount,
                             const std::wstring &shippingMethod,
                             const PaymentParticulars &particulars,
                             const std::wstring &reference = {});
// The question's text: what the order has (each entry a line, told apart by DescribePayment)
// and what this payment buys. With
// sameAs (the payment whose reference a yes sends again), it says so: the same payment, charged
// once; otherwise this payment is charged in addition.
std::wstring DescribeLedger(const std::vector<LedgerEntry> &ledger, const OrderChoices &now,
                            const LedgerEntry *sameAs = nullptr);

// Every paid order on this computer still waiting to be sent, of any order: each kept paid order
// and each payment answered whose order was not packed yet, one line each ("Work order
// 2904441243: DVD 2, book 1, $78.94."), oldest kept order first. Empty when none waits.
std::wstring DescribeWaitingPaidOrders();

// "three": a count in words (up to ten; digits beyond).
std::wstring CountInWords(size_t count);

// What the order's records show was charged before, in words, for a message that tells that
// nothing is charged now ("Nothing was charged now. A payment of this order sent before had no
// clear answer and may have been charged: ..."); empty when the order has nothing in its ledger.
std::wstring WhatWasChargedBefore(const std::vector<LedgerEntry> &ledger);

// The start's words for every payment on this computer without a clear answer (the mark's and
// each kept beside it): one is named by its amount and when it was sent, and whether no answer
// is recorded or the answer was unclear; several are counted and each named so. Empty when
// there is none.
std::wstring DescribePaymentsInDoubt();

// Every payment of the order without a clear answer that was set aside for support because the
// order went under another payment (SettleTakenOrder): one line each with its amount, when it was
// sent, its reference and the order it went under, then what to do if the card shows both
// charges. Empty when there is none.
std::wstring DescribeSetAsideInDoubt(std::wstring_view orderId);

} // namespace zenolo
