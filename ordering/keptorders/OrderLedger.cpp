/*
 * Gathers everything this computer records about one order's payments, decides from that whether a
 * new charge may go, and turns it into the messages the person reads. ReadOrderLedger reads the
 * taken job, the mark, the earlier payment records, the kept paid orders and the set-aside
 * folders, and appends them to one vector in that order. DecidePayment walks that vector and
 * returns pointers into it (entry, sameAs), so the vector must outlive the decision and must not
 * change size meanwhile. DecidePayment calls DescribeLedger to word its question. The remaining
 * Describe functions and WhatWasChargedBefore read the records or a ledger on their own, for
 * separate messages.
 */
#include "ordering/keptorders/OrderLedger.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/PaidOrders_p.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <algorithm>

namespace zenolo {

namespace {

// An empty orderId never matches, so an order without an identity claims no record, not even one
// whose recorded id is also empty.
bool OfOrder(std::wstring_view recorded, std::wstring_view orderId)
{
    return !orderId.empty() && recorded == orderId;
}

LedgerEntry EntryOfPayment(const PaymentRecord &payment)
{
    LedgerEntry entry;
    // Held is checked before Answered, so a held payment is never reported as paid. A payment that
    // is neither held nor answered is InDoubt.
    entry.state = payment.Held()       ? OrderState::Held
                  : payment.Answered() ? OrderState::PaidNotPacked
                                       : OrderState::InDoubt;
    entry.charged = payment.charged;
    entry.workOrderId = payment.workOrderId;
    entry.reference = payment.reference;
    std::copy(std::begin(payment.copies), std::end(payment.copies), entry.copies);
    entry.shippingMethod = payment.shippingMethod;
    entry.amount = payment.amount;
    entry.request = payment.request;
    entry.particulars = payment.particulars;
    return entry;
}

// A payment's record set aside in folder ("Payment.txt" or "Payment-<reference>.txt").
std::optional<PaymentRecord> SetAsidePayment(const std::wstring &folder)
{
    // Files are taken in listing order, and the first matching name with a path ends the search:
    // ReadPaymentFile's result is returned as it is, even when that read gives nothing.
    for (const FolderEntry &file : ListFolder(folder)) {
        if (file.isFolder || !(file.name == L"Payment.txt" || (file.name.starts_with(L"Payment-") &&
                                                               file.name.ends_with(L".txt"))))
            continue;
        if (const std::optional<std::wstring> path = RecordPath(folder, file.name))
            return ReadPaymentFile(*path);
    }
    return std::nullopt;
}

// Why a record was set aside, as the "Reason.txt" beside it says; empty when it says nothing.
std::wstring ReasonOf(const std::wstring &folder)
{
    const std::optional<std::wstring> file = RecordPath(folder, L"Reason.txt");
    // A missing or unreadable Reason.txt gives an empty reason, as does one without a "why" field.
    // The first "why" field is the one used.
    const auto fields = file ? ReadFields(*file) : std::nullopt;
    if (fields)
        for (const auto &[name, value] : *fields)
            if (name == "why")
                return value;
    return {};
}

// The records set aside for support that name the order, of every kind: a paid order's, and a
// payment's (held, or answered with an order that could not be made).
void AddSetAside(std::vector<LedgerEntry> &ledger, std::wstring_view orderId)
{
    const std::wstring root = SetAsideFolder();
    // No entries are added for an order without an identity, without a client root, or when the
    // set-aside root starts with "//" or is not a folder.
    if (orderId.empty() || GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return;
    for (const FolderEntry &folder : ListFolder(root)) {
        const std::optional<std::wstring> path = RecordPath(root, folder.name);
        if (!folder.isFolder || !path)
            continue;
        // A folder whose paid-order record cannot be read is taken for a payment's own set-aside
        // record.
        const auto fields = ReadFields(*path + L"\\" + kPaidOrderRecordFile);
        if (!fields) {
            const std::optional<PaymentRecord> payment = SetAsidePayment(*path);
            if (!payment || !OfOrder(payment->orderId, orderId))
                continue;
            LedgerEntry entry = EntryOfPayment(*payment);
            // Only an answered payment becomes SetAside. Held and in-doubt payments keep their
            // state, so DecidePayment still finds a held one, and DescribeLedger still words an
            // in-doubt one as in doubt.
            if (entry.state == OrderState::PaidNotPacked) {
                entry.state = OrderState::SetAside;
                entry.paymentSetAside = true;
            }
            entry.folder = *path;
            entry.why = ReasonOf(*path);
            ledger.push_back(std::move(entry));
            continue;
        }
        LedgerEntry entry;
        entry.state = OrderState::SetAside;
        entry.folder = *path;
        entry.why = ReasonOf(*path);
        bool ours = false;
        // Fields are read in file order, and a repeated "orderId" field settles ownership by its
        // last value. ReadParticular gets the first try at any other field. "copies0" to "copies2"
        // are accepted only with 1 to 4 decimal digits: "copies1"="12" sets copies[1] to 12, while
        // "copies3", "-1" or "12345" is ignored and leaves -1 (unknown).
        for (const auto &[name, value] : *fields) {
            if (name == "orderId")
                ours = OfOrder(value, orderId);
            else if (name == "workOrderId")
                entry.workOrderId = value;
            else if (name == "shippingMethod")
                entry.shippingMethod = value;
            else if (name == "amount")
                entry.amount = value;
            else if (name == "requestDigest")
                entry.request = value;
            else if (name == "paymentReference")
                entry.reference = value;
            else if (ReadParticular(name, value, entry.particulars))
                ;
            else if (name.size() == 7 && name.starts_with("copies") && name[6] >= '0' &&
                     name[6] <= '2' && value.size() < 5 && !value.empty() &&
                     std::all_of(value.begin(), value.end(),
                                 [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
                entry.copies[name[6] - '0'] = std::stol(value);
        }
        // The entry is kept only if an orderId field named this order, even though it was fully
        // filled in first.
        if (ours)
            ledger.push_back(std::move(entry));
    }
}

} // namespace

// Entries come in a fixed order: the taken job, the mark, the earlier payments, the kept orders,
// then the set-aside records. DecidePayment relies on this order when it takes the first match.
std::vector<LedgerEntry> ReadOrderLedger(std::wstring_view orderId, std::wstring_view takenJob)
{
    std::vector<LedgerEntry> ledger;
    if (!takenJob.empty()) {
        // A taken entry carries only the job number. With no request digest and no copies, it
        // never counts as the same request, and it only affects DecidePayment by making it ask.
        LedgerEntry taken;
        taken.state = OrderState::Taken;
        taken.workOrderId = std::wstring(takenJob);
        ledger.push_back(std::move(taken));
    }
    // The mark: a mark of an older run names no order, and may be this one's.
    const std::optional<PaymentRecord> mark = ReadPaymentRecord();
    // The mark is accepted when either identity is empty. With an empty orderId, any mark is
    // taken, yet no earlier payment or kept order is, since OfOrder rejects them all.
    if (mark && (mark->orderId.empty() || orderId.empty() || OfOrder(mark->orderId, orderId))) {
        LedgerEntry entry = EntryOfPayment(*mark);
        entry.mark = true;
        ledger.push_back(std::move(entry));
    }
    for (const auto &[file, payment] : ListEarlierPayments()) {
        // A payment the mark stands for again is the mark's.
        if (mark && !mark->reference.empty() && payment.reference == mark->reference)
            continue;
        if (OfOrder(payment.orderId, orderId)) {
            LedgerEntry entry = EntryOfPayment(payment);
            entry.file = file;
            ledger.push_back(std::move(entry));
        }
    }
    // The kept orders, read only: the ledger changes nothing on disk.
    const std::wstring kept = PaidOrdersFolder();
    // These are the same guards as for the set-aside root. When they fail, the loop runs over an
    // empty vector instead of listing the folder.
    const bool readable = !GetClientRoot().empty() && !kept.starts_with(L"//") && IsFolder(kept);
    for (const FolderEntry &folder : readable ? ListFolder(kept) : std::vector<FolderEntry>()) {
        const std::optional<std::wstring> path = RecordPath(kept, folder.name);
        if (!folder.isFolder || !path)
            continue;
        const std::optional<PaidOrder> read = ReadPaidOrder(*path);
        // Unreadable records are skipped, as are those of another order. An empty orderId skips
        // them all.
        if (!read || !OfOrder(read->orderId, orderId))
            continue;
        const PaidOrder &order = *read;
        LedgerEntry entry;
        entry.state = OrderState::Kept;
        entry.workOrderId = order.workOrderId;
        entry.folder = order.folder;
        std::copy(std::begin(order.copies), std::end(order.copies), entry.copies);
        entry.shippingMethod = order.shippingMethod;
        entry.amount = order.amount;
        entry.reference = order.reference;
        entry.request = order.request;
        entry.particulars = order.particulars;
        ledger.push_back(std::move(entry));
    }
    AddSetAside(ledger, orderId);
    return ledger;
}

bool SameChoices(const LedgerEntry &entry, const OrderChoices &now)
{
    for (int i = 0; i < 3; ++i) {
        // A product not ordered (0 copies, or no such product) is the same either way.
        const long was = std::max(entry.copies[i], 0L), is = std::max(now.copies[i], 0L);
        if (was != is)
            return false;
    }
    // A ship method left empty on either side matches anything. Otherwise the methods are compared
    // without regard to case.
    return entry.shippingMethod.empty() || now.shippingMethod.empty() ||
           EqualsNoCase(entry.shippingMethod, now.shippingMethod);
}

bool SameRequest(const LedgerEntry &entry, const OrderChoices &now)
{
    // An empty recorded digest never matches, even when now.request is empty too.
    return !entry.request.empty() && entry.request == now.request;
}

PaymentDecision DecidePayment(const std::vector<LedgerEntry> &ledger, const OrderChoices &now,
                              bool sameRequestAsMark)
{
    PaymentDecision decision;
    // With an empty ledger, the default decision (Pay, no entries) is returned.
    if (ledger.empty())
        return decision;
    // Paid already for what is asked now, packed and not sent yet: that order goes, whatever
    // card is entered now. A record of an older run knows the copies and the ship method alone.
    for (const LedgerEntry &entry : ledger) {
        // Entries that carry a digest are compared by request. Older entries without one fall back
        // to copies and ship method.
        const bool same = entry.request.empty() ? SameChoices(entry, now) : SameRequest(entry, now);
        // The first kept order with a work order that matches wins. Kept entries follow the mark
        // and the earlier payments in ledger order, but only kept entries qualify here.
        if (entry.state == OrderState::Kept && !entry.workOrderId.empty() && same) {
            decision.step = PaymentStep::SendPaid;
            decision.entry = &entry;
            return decision;
        }
    }
    // Held for this very request: charged other than shown, it is never sent again.
    for (const LedgerEntry &entry : ledger) {
        const bool same = entry.request.empty() ? SameChoices(entry, now) : SameRequest(entry, now);
        // This also catches a held payment found among the set-aside records, because AddSetAside
        // leaves its Held state unchanged.
        if (entry.state == OrderState::Held && same) {
            decision.step = PaymentStep::TellHeld;
            decision.entry = &entry;
            return decision;
        }
    }
    const auto mark = std::find_if(ledger.begin(), ledger.end(),
                                   [](const LedgerEntry &entry) { return entry.mark; });
    // Besides the mark, nothing but payments in doubt: sending the mark's payment again adds no
    // charge (the service answers it with the work order it gave, or charges it once).
    const bool onlyInDoubt = std::all_of(ledger.begin(), ledger.end(), [](const LedgerEntry &e) {
        return e.mark || e.state == OrderState::InDoubt;
    });
    // The mark's payment, sent again as it was: the service knows its reference. Its request
    // must be the one the reference stands for (the amount shown may have changed meanwhile).
    const bool markIsThisRequest =
        mark != ledger.end() && mark->state != OrderState::Held && SameRequest(*mark, now);
    // All three must hold. Even then, an earlier Kept or Held match has already returned.
    if (markIsThisRequest && sameRequestAsMark && onlyInDoubt) {
        decision.step = PaymentStep::SendAgain;
        decision.entry = &*mark;
        return decision;
    }
    decision.step = PaymentStep::Ask;
    // Any payment of the order still open (in doubt, or answered and not packed) made for this
    // very request, the mark or one kept beside it: a yes sends its reference again, and the
    // service charges it once (or answers the work order it gave). The mark comes first.
    auto open = [&](const LedgerEntry &entry) {
        // Only the mark or an earlier payment record qualifies, because kept and set-aside entries
        // never set file. It must also have a reference, be in doubt or answered but not packed,
        // and match the request by digest.
        return (entry.mark || !entry.file.empty()) && !entry.reference.empty() &&
               (entry.state == OrderState::InDoubt || entry.state == OrderState::PaidNotPacked) &&
               SameRequest(entry, now);
    };
    // The mark is tried first. Otherwise the first open entry in ledger order is used.
    if (markIsThisRequest && open(*mark))
        decision.sameAs = &*mark;
    for (const LedgerEntry &entry : ledger)
        if (!decision.sameAs && open(entry))
            decision.sameAs = &entry;
    // The question is built from the chosen sameAs, so its last sentence says whether a yes is
    // charged once or in addition.
    decision.question = DescribeLedger(ledger, now, decision.sameAs);
    return decision;
}

std::wstring DescribeCopies(const long (&copies)[3])
{
    // The index of copies picks the product: 0 is DVD, 1 is book, 2 is poster.
    static const wchar_t *const names[3] = {L"DVD", L"book", L"poster"};
    std::wstring text;
    for (int i = 0; i < 3; ++i) {
        // Only unknown (negative) counts are left out, and zero is listed. {2, -1, 0} gives "DVD
        // 2, poster 0". All unknown gives "the order".
        if (copies[i] < 0)
            continue;
        if (!text.empty())
            text += L", ";
        text += Format(L"%s %ld", names[i], copies[i]);
    }
    return text.empty() ? std::wstring(L"the order") : text;
}

std::wstring DescribePayment(const long (&copies)[3], const std::wstring &amount,
                             const std::wstring &shippingMethod,
                             const PaymentParticulars &particulars, const std::wstring &reference)
{
    std::wstring text = DescribeCopies(copies);
    if (!amount.empty())
        text += L", " + amount;
    // Groups apart by semicolons: a place names its state after a comma.
    if (!shippingMethod.empty() || !particulars.shipTo.empty()) {
        text += L"; ";
        if (!shippingMethod.empty())
            text += L"by " + shippingMethod;
        if (!particulars.shipTo.empty())
            text += (shippingMethod.empty() ? L"to " : L" to ") + particulars.shipTo;
    }
    if (!particulars.billingState.empty())
        text += L"; billed in " + particulars.billingState;
    if (!particulars.sent.empty())
        text += L"; sent " + particulars.sent;
    // The part that tells the order's payments apart: the order's identity is the same in each.
    if (!reference.empty()) {
        // Only the part after the last hyphen is shown: "ABC-7" shows "7", and a reference without
        // a hyphen is shown whole.
        const size_t hyphen = reference.rfind(L'-');
        text += L"; reference " +
                (hyphen == std::wstring::npos ? reference : reference.substr(hyphen + 1));
    }
    return text;
}

std::wstring DescribeLedger(const std::vector<LedgerEntry> &ledger, const OrderChoices &now,
                            const LedgerEntry *sameAs)
{
    std::wstring text;
    for (const LedgerEntry &entry : ledger) {
        // Every entry is described with its reference, so payments of the same order can be told
        // apart.
        const std::wstring what = DescribePayment(entry.copies, entry.amount, entry.shippingMethod,
                                                  entry.particulars, entry.reference);
        switch (entry.state) {
        case OrderState::InDoubt:
            text += Format(L"Sent before, no clear answer: your card may have been charged (%s).\n",
                           what);
            break;
        case OrderState::PaidNotPacked:
        case OrderState::Kept:
            // An answered payment and a kept order are worded alike, since both are paid and not
            // sent.
            text += Format(L"Paid (work order %s), not sent yet: %s.\n", entry.workOrderId, what);
            break;
        case OrderState::Held:
            // The amount is left out of the description here because the sentence already names
            // both the charged and the shown amounts.
            text += Format(L"Charged %s, not the %s shown (work order %s): held, not sent, and "
                           L"kept for customer support: %s. Please speak to them before you pay "
                           L"again.\n",
                           entry.charged, entry.amount, entry.workOrderId,
                           DescribePayment(entry.copies, {}, entry.shippingMethod,
                                           entry.particulars, entry.reference));
            break;
        case OrderState::SetAside:
            if (entry.paymentSetAside) {
                // The payment's own record: answered, so charged; its order was never packed.
                text += Format(L"Paid (work order %s): charged, but its order could not be made "
                               L"on this computer, so it was not sent; its record is kept for "
                               L"customer support: %s. Please speak to them before you pay "
                               L"again.\n",
                               entry.workOrderId, what);
            } else {
                // A paid order packed and not sent: why, as its record says.
                std::wstring why = entry.why;
                // A reason without a final period gets one ("refused" becomes "refused."). A
                // non-empty reason is then joined after a space.
                if (!why.empty() && why.back() != L'.')
                    why += L'.';
                text += Format(L"Paid (work order %s), not sent, and kept for customer support: "
                               L"%s.%s Please speak to them before you pay again.\n",
                               entry.workOrderId, what, why.empty() ? why : L" " + why);
            }
            break;
        case OrderState::Taken:
            // A taken entry is worded from its job number alone.
            text += Format(L"Paid and ordered (job %s).\n", entry.workOrderId);
            break;
        }
    }
    // What is bought now is described without a reference, because a new payment has none yet.
    const std::wstring buys =
        DescribePayment(now.copies, now.amount, now.shippingMethod, now.particulars);
    // A yes that sends a payment's reference again is that payment: the service charges it once.
    if (sameAs)
        return text + Format(L"This payment buys %s: it is the payment sent before, sent again "
                             L"with its reference, and the payment service charges it once, not "
                             L"in addition.",
                             buys);
    return text + Format(L"This payment buys %s and is charged in addition.", buys);
}

std::wstring DescribeWaitingPaidOrders()
{
    std::wstring text;
    // This remembers the work orders already written, so an order seen in several sources is
    // listed once, from the first source that has it.
    std::vector<std::wstring> listed; // work orders told already
    auto add = [&](const std::wstring &workOrderId, const long (&copies)[3],
                   const std::wstring &amount, bool held = false) {
        // A payment held is no order to send.
        if (workOrderId.empty() || held ||
            std::find(listed.begin(), listed.end(), workOrderId) != listed.end())
            return;
        listed.push_back(workOrderId);
        std::wstring what = DescribeCopies(copies);
        if (!amount.empty())
            what += L", " + amount;
        text += Format(L"Work order %s: %s.\n", workOrderId, what);
    };
    // Sources are read in this order: kept orders, then the mark, then earlier payments. A kept
    // order therefore shows its own copies and amount for a work order that a payment record
    // shares.
    for (const PaidOrder &order : ListPaidOrders())
        add(order.workOrderId, order.copies, order.amount);
    if (const std::optional<PaymentRecord> mark = ReadPaymentRecord())
        add(mark->workOrderId, mark->copies, mark->amount, mark->Held());
    for (const auto &[file, payment] : ListEarlierPayments())
        add(payment.workOrderId, payment.copies, payment.amount, payment.Held());
    // Only the trailing newline of the last line is removed.
    if (!text.empty())
        text.pop_back();
    return text;
}

std::wstring DescribePaymentsInDoubt()
{
    std::vector<PaymentRecord> inDoubt;
    // The mark counts here only while it is unanswered, just like each earlier payment.
    if (const std::optional<PaymentRecord> mark = ReadPaymentRecord(); mark && !mark->Answered())
        inDoubt.push_back(*mark);
    for (const auto &[file, payment] : ListEarlierPayments())
        if (!payment.Answered())
            inDoubt.push_back(payment);
    auto name = [](const PaymentRecord &payment) {
        // A payment is named by its amount, or "an amount not known" when none is recorded,
        // followed by when it was sent if known.
        std::wstring text = payment.amount.empty() ? std::wstring(L"an amount not known")
                                                   : payment.amount;
        if (!payment.particulars.sent.empty())
            text += L", sent " + payment.particulars.sent;
        return text;
    };
    if (inDoubt.empty())
        return {};
    if (inDoubt.size() == 1) {
        const PaymentRecord &payment = inDoubt.front();
        return Format(L"A payment for your order (%s) was sent from this computer, and %s, so "
                      L"whether your card was charged is not known here. Do not pay for that "
                      L"order with another card or changed details. To finish it, reload your "
                      L"project and pay with the same card and details: the payment service "
                      L"recognises the payment and charges it once. If you would rather not, "
                      L"contact us before you pay again.",
                      name(payment),
                      payment.unclear ? L"the payment service gave no clear answer"
                                      : L"no answer of the payment service is recorded on it");
    }
    std::wstring each;
    for (const PaymentRecord &payment : inDoubt)
        each += L"\n" + name(payment) + L";";
    // "\n$5;\n$7;" becomes "\n$5;\n$7.", so the list ends in a period.
    each.back() = L'.';
    return Format(L"%d payments for your order were sent from this computer, and for none of them "
                  L"is a clear answer of the payment service recorded, so whether your card was "
                  L"charged for each is not known here:%s\nTo finish the order, reload your "
                  L"project and pay with the same card and the very details of one of them: the "
                  L"payment service recognises that payment and charges it once. If you would "
                  L"rather not, contact us before you pay again.",
                  int(inDoubt.size()), each);
}

std::wstring DescribeSetAsideInDoubt(std::wstring_view orderId)
{
    const std::wstring root = SetAsideFolder();
    if (orderId.empty() || GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return {};
    std::wstring text;
    for (const FolderEntry &folder : ListFolder(root)) {
        const std::optional<std::wstring> path = RecordPath(root, folder.name);
        // Folders holding a paid-order record are skipped, so only payments' own set-aside records
        // count.
        if (!folder.isFolder || !path || IsFile(*path + L"\\" + kPaidOrderRecordFile))
            continue;
        const std::optional<PaymentRecord> payment = SetAsidePayment(*path);
        // Answered payments, unreadable ones and those of other orders are skipped.
        if (!payment || payment->Answered() || !OfOrder(payment->orderId, orderId))
            continue;
        const auto reason = ReadFields(*path + L"\\Reason.txt");
        // A payment without a readable reason adds no line.
        if (!reason)
            continue;
        for (const auto &[name, value] : *reason)
            if (name == "why" && value.find(kSentUnderAnotherPayment) != std::wstring::npos)
                text += value + L"\n";
    }
    if (text.empty())
        return text;
    // The newlines count the lines written. With 2 lines the message speaks of "three" charges:
    // the two above and the one the order went under.
    const size_t named = size_t(std::count(text.begin(), text.end(), L'\n'));
    if (named == 1)
        return text + L"If your card shows both charges, please contact customer support with "
                      L"the payment's reference. Nothing more is sent or charged for it.";
    // Each payment named, and the one the order went under.
    return text + Format(L"If your card shows more than one of these %s charges (the %s above and "
                         L"the payment your order went under), please contact customer support "
                         L"with the payments' references. Nothing more is sent or charged for "
                         L"them.",
                         CountInWords(named + 1), CountInWords(named));
}

std::wstring CountInWords(size_t count)
{
    static const wchar_t *const words[] = {L"no",    L"one",  L"two", L"three",
                                           L"four",  L"five", L"six", L"seven",
                                           L"eight", L"nine", L"ten"};
    // Counts 0 to 10 are given in words, and 11 and above in digits ("11").
    return count < std::size(words) ? std::wstring(words[count]) : Format(L"%zu", count);
}

std::wstring WhatWasChargedBefore(const std::vector<LedgerEntry> &ledger)
{
    const bool inDoubt = std::any_of(ledger.begin(), ledger.end(), [](const LedgerEntry &e) {
        return e.state == OrderState::InDoubt;
    });
    // Any entry not in doubt counts as paid, including held, taken and set-aside entries.
    const bool paid = std::any_of(ledger.begin(), ledger.end(), [](const LedgerEntry &e) {
        return e.state != OrderState::InDoubt;
    });
    // Paid is checked before in doubt, so a ledger with both reads as paid before. An empty ledger
    // gives empty text.
    if (paid)
        return L"Nothing was charged now. This order was paid for before.";
    if (inDoubt)
        return L"Nothing was charged now. A payment of this order sent before had no clear "
               L"answer and may have been charged.";
    return {};
}

} // namespace zenolo
