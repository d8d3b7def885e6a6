/*
 * The shipping-address check run before an order. RequestMatches posts the order's ship-to address
 * to the shipping-address server and keeps the answer in a work file. It also builds the display
 * texts: entry 0 is the address as typed, and each later entry is one match. Choose shows the
 * choice popup only when there is at least one match; its radios set the chosen entry. ApplyChoice
 * then reads the kept answer again and copies that match into the edit fields. A refusal whose
 * first three digits name a known postal error is instead put to the person through
 * DlgUSPSMessage. The answer file is deleted before each request, after the choice is applied, and
 * when the dialog is destroyed.
 */
#include "ordering/services/DlgAddressVerify.h"

#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "model/QORDatabase.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/ServiceRequest.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/ui/Edit.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/MessagePopups.h"

#include <atomic>

namespace zenolo {

namespace {

// The chosen entry: 0 for the typed address, n from 1 for the n-th match. Choose resets it to 1,
// Check sets it, and ApplyChoice reads it.
std::atomic<int> g_chosenEntry{1};

// Popup flags: dimmed snapshot, shadow, the face drawn into the popup's picture.
constexpr unsigned kAddressPopupFlags = PopupDim | PopupShadow | PopupMovable;
constexpr int kPopupIcon = 103;

// Index i here fills the i-th edit field in ApplyChoice, so this order and that field list must
// change together.
const wchar_t *const kMatchFields[] = {L"firstName", L"lastName", L"address1", L"address2",
                                       L"city",      L"stateOrProvinceCode", L"postalCode"};

// Text of the first child whose name matches without regard to case; empty for a null element or
// when no child has that name.
std::wstring ChildText(const XmlElement *element, std::wstring_view name)
{
    if (!element)
        return {};
    for (const auto &child : element->GetChildren())
        if (EqualsNoCase(child->GetName(), name))
            return child->GetText();
    return {};
}

// Laid out by AddressDisplayText like the typed address, so the person compares the same lines.
std::wstring MatchDisplayText(const XmlElement *match)
{
    return AddressDisplayText(ChildText(match, L"firstName"), ChildText(match, L"lastName"),
                              ChildText(match, L"address1"), ChildText(match, L"address2"),
                              ChildText(match, L"city"), ChildText(match, L"stateOrProvinceCode"),
                              ChildText(match, L"postalCode"));
}

// The answer already carries its declaration (after white space or a byte-order mark)?
bool HasDeclaration(std::wstring_view answer)
{
    // Skips the three leading code units EF BB BF when present, then spaces, tabs, CR and LF.
    size_t i = 0;
    if (answer.size() >= 3 && answer[0] == 0xEF && answer[1] == 0xBB && answer[2] == 0xBF)
        i = 3;
    while (i < answer.size() && (answer[i] == L' ' || answer[i] == L'\t' || answer[i] == L'\r' ||
                                 answer[i] == L'\n'))
        ++i;
    // "\r\n <?xml version=..." gives true; "<AddressMatches>..." gives false, and RequestMatches
    // then puts a UTF-8 declaration in front.
    return answer.substr(i).starts_with(L"<?xml");
}

// The USPS error number at the start of a refusal; -1 when it does not start with three digits.
int ErrorNumber(std::wstring_view answer)
{
    // Only the first three characters count: "131 Address not found" gives 131, "1234" gives 123,
    // and "12" or "1x3" give -1.
    if (answer.size() < 3)
        return -1;
    int number = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (answer[i] < L'0' || answer[i] > L'9')
            return -1;
        number = number * 10 + int(answer[i] - L'0');
    }
    return number;
}

// The background and alignment are set only when the label could be created.
void PlaceLabel(CTitleCtrl &label, std::wstring_view resource, const Rect &rect,
                WindowHandle face, const Bitmap *background, unsigned alignment)
{
    if (label.Create(resource, WS_CHILD | WS_VISIBLE, rect, face, 0xffff)) {
        label.SetParentBackground(background);
        label.SetAlignment(alignment);
    }
}

void PlaceRadio(CCheckBoxCtrl &radio, std::wstring_view resource, const Rect &rect, int id,
                WindowHandle face, const Bitmap *background, const std::wstring &text)
{
    // The label begins 28 pixels right of the button's left edge, leaving room for the mark.
    radio.Create(resource, face, rect.left, rect.top, rect.right, rect.bottom,
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP, id);
    radio.SetParentBackground(background);
    radio.SetLabel(Rect{rect.left + 28, rect.top, rect.right, rect.bottom}, LabelLeft, &text);
    // The mark sits at the left, in front of its label, whatever size its picture has.
    if (const Bitmap *mark = radio.upImage(); mark && !mark->IsNull() && mark->width() < 28) {
        // Centres the mark vertically: for a rect from 160 to 212 and a 20-pixel mark, top is (160
        // + 212 - 20) / 2 = 176.
        const int top = (rect.top + rect.bottom - mark->height()) / 2;
        radio.SetImages(Rect{rect.left + 2, top, rect.left + 2 + mark->width(), top + mark->height()},
                        0, nullptr, nullptr, nullptr);
    }
}

} // namespace

// Plain atomic load and store of the shared chosen entry; nothing else is kept with it.
int ChosenAddressEntry()
{
    return g_chosenEntry.load();
}

void SetChosenAddressEntry(int entry)
{
    g_chosenEntry.store(entry);
}

std::wstring AddressDisplayText(std::wstring_view firstName, std::wstring_view lastName,
                                std::wstring_view address1, std::wstring_view address2,
                                std::wstring_view city, std::wstring_view state,
                                std::wstring_view postalCode)
{
    // Three lines, each ending in a newline. With address2 it joins address1 on the second line;
    // without it that line holds address1 alone, not address1 followed by a space.
    if (!address2.empty())
        return Format(L"%s %s\n%s %s\n%s %s %s\n", firstName, lastName, address1, address2, city,
                      state, postalCode);
    return Format(L"%s %s\n%s\n%s %s %s\n", firstName, lastName, address1, city, state,
                  postalCode);
}

std::wstring UspsLayoutFor(int errorNumber)
{
    // Error numbers 130, 134 and 138 share one layout. Any other number, -1 included, gives an
    // empty name: RequestMatches then asks nothing and the address passes.
    switch (errorNumber) {
    case 130:
    case 134:
    case 138:
        return L"DLG_USPS_130_134_138";
    case 131:
        return L"DLG_USPS_131";
    case 132:
        return L"DLG_USPS_132";
    case 133:
        return L"DLG_USPS_133";
    case 135:
        return L"DLG_USPS_135";
    case 136:
        return L"DLG_USPS_136";
    default:
        return {};
    }
}

// ---- DlgAddressVerify

DlgAddressVerify::DlgAddressVerify()
    : m_answerFile(WorkFolderFile(L"addressList.xml"))
{}

DlgAddressVerify::~DlgAddressVerify()
{
    // The answer holds the customer's address: it never outlives the verification.
    DeleteFile(m_answerFile);
    // The child controls are destroyed before the popup window itself.
    m_ok.DestroyWindow();
    m_cancel.DestroyWindow();
    m_typedRadio.DestroyWindow();
    for (auto &radio : m_matchRadios)
        radio.DestroyWindow();
    m_yourAddressAddendum.DestroyWindow();
    m_yourAddress.DestroyWindow();
    m_uspsAddresses.DestroyWindow();
    DestroyWindow();
}

HRESULT DlgAddressVerify::RequestMatches()
{
    // Any earlier answer goes first, so ApplyChoice can never read one left by an earlier request.
    DeleteFile(m_answerFile);
    HRESULT result = S_OK;
    QORMediaServer *server = FindMediaServer(L"", L"ShippingAddressServer");
    // When no shipping-address server is configured, the address passes unchecked with S_OK and
    // nothing else is done.
    if (!server)
        return result;
    std::wstring url;
    ResolveServerPath(L"url_ship_to_address", url);

    const OrderElements order = CurrentOrder();
    const XmlElement *ship = order.shippingInfo;
    auto field = [&](const wchar_t *name) { return UrlEncodeFormValue(OrderAttribute(ship, name)); };
    // The form holds the server's user name and password and the whole address, each value
    // form-encoded.
    std::wstring body =
        L"username=" + UrlEncodeFormValue(server->userName) +
        L"&password=" + UrlEncodeFormValue(server->userPassword) +
        L"&firstName=" + field(L"firstName") + L"&lastName=" + field(L"lastName") +
        L"&address1=" + field(L"address1") + L"&address2=" + field(L"address2") +
        L"&city=" + field(L"city") + L"&stateOrProvinceCode=" + field(L"stateOrProvinceCode") +
        L"&postalCode=" + field(L"postalCode") + L"&countryCode=" + field(L"countryCode") +
        L"&email=" + field(L"email") + L"&phone=" + field(L"phone") +
        L"&shipMethod=" + UrlEncodeFormValue(OrderAttribute(order.salesInfo, L"shippingMethod"));

    const std::wstring typed = AddressDisplayText(
        OrderAttribute(ship, L"firstName"), OrderAttribute(ship, L"lastName"),
        OrderAttribute(ship, L"address1"), OrderAttribute(ship, L"address2"),
        OrderAttribute(ship, L"city"), OrderAttribute(ship, L"stateOrProvinceCode"),
        OrderAttribute(ship, L"postalCode"));
    // Entry 0 is the typed address, so match n sits at index n. That is the numbering that Check,
    // ChosenAddressEntry and ApplyChoice use.
    m_addressTexts.clear();
    m_addressTexts.push_back(typed);

    std::wstring answer;
    PostReceipt receipt;
    const HRESULT posted = PostServiceRequest(*server, url, body, &answer, &receipt);
    // The body carries the server's password, so it is wiped as soon as it has been posted.
    WipeText(body);
    if (posted == kServiceRequestAborted) {
        // Not checked: the person who cancelled stays on the page and learns so (the program
        // closing has nothing to tell).
        if (!IsQuitPending())
            ShowWarningMessage(L"MSG_ADDRESS_CHECK_CANCELLED");
        return E_FAIL;
    }
    // The answer is written to the work file and read back. If it cannot be read it is deleted and
    // the check fails. Each child of AddressMatches adds one text, in the answer's order.
    if (SUCCEEDED(posted)) {
        const char *declaration =
            HasDeclaration(answer) ? "" : "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
        auto document = WriteAndReadAnswer(m_answerFile, answer, declaration);
        if (!document) {
            DeleteFile(m_answerFile);
            return E_FAIL;
        }
        if (const XmlElement *matches = ChildByName(document->GetRoot(), L"AddressMatches"))
            for (const auto &match : matches->GetChildren())
                m_addressTexts.push_back(MatchDisplayText(match.get()));
        return result;
    }
    if (server->lastError.load() != 0) {
        // The server could not be reached: the address passes unchecked. A request that went
        // out and was never answered (its time ran out) is a check that failed, and the person
        // staying on the page learns why.
        if (receipt.sentNothing)
            return result;
        if (!IsQuitPending())
            ShowWarningMessage(L"MSG_ADDRESS_CHECK_TIMED_OUT");
        return E_FAIL;
    }
    // The server answered but refused the address. Ask returns 1 when the person chose to change
    // it, or when no popup could be shown; that fails the check. A 0 keeps the typed address, and
    // the result stays S_OK.
    const std::wstring layout = UspsLayoutFor(ErrorNumber(answer));
    if (!layout.empty() &&
        DlgUSPSMessage::Ask(layout, L"MSG_POSSIBLE_ADDRESS_MATCHES", typed) == 1)
        result = E_FAIL;
    return result;
}

HRESULT DlgAddressVerify::Choose()
{
    // Entry 1 agrees with the first match radio, which Layout checks. With fewer than two texts
    // there is no match, so no popup appears and S_OK is returned.
    SetChosenAddressEntry(1);
    if (m_addressTexts.size() < 2)
        return S_OK;
    // E_FAIL stands unless a button, a key or a close calls Finish with something else.
    m_result = E_FAIL;
    if (!Layout(L"DLG_ADDRESS_VERIFY"))
        return E_FAIL;
    RunModal(true);
    return m_result;
}

bool DlgAddressVerify::Layout(std::wstring_view faceImageName)
{
    const MessageOwners owners = CurrentMessageOwners();
    // An existing popup is reused; only a dead one is created anew.
    if (!isAlive() &&
        !ShadowPopup::Create(owners.mainWindow, owners.currentPage, faceImageName, L"",
                             L"DLG_ADDRESS_VERIFY", L"", kPopupIcon, kAddressPopupFlags))
        return false;
    const WindowHandle face = m_face.handle();
    const Bitmap *background = &m_faceBitmap;
    int shown = 0;
    if (!m_addressTexts.empty()) {
        PlaceLabel(m_uspsAddresses, L"USPS_ADDRESSES", Rect{101, 138, 449, 158}, face, background,
                   LabelTop | LabelLeft);
        // Matches are stacked 52 pixels apart from y 160, at most kMaxAddressMatches of them;
        // further matches are neither shown nor choosable. Radio id kAddressMatchRadio + shown
        // stands for entry shown + 1.
        for (size_t entry = 1; entry < m_addressTexts.size() && shown < kMaxAddressMatches;
             ++entry, ++shown) {
            const Rect rect{101, 160 + 52 * shown, 449, 212 + 52 * shown};
            PlaceRadio(m_matchRadios[size_t(shown)], L"BTN_LINED_RADIOBUTTON", rect,
                       kAddressMatchRadio + shown, face, background, m_addressTexts[entry]);
        }
        if (shown > 0)
            m_matchRadios[0].SetCheck(true);
    }
    // The typed address goes below the last match. With two matches, the slot runs from 264 to
    // 316: the heading sits at 274 to 299 and the typed radio at 299 to 351.
    const Rect slot{101, 160 + 52 * shown, 449, 212 + 52 * shown};
    PlaceLabel(m_yourAddress, L"YOUR_ADDRESS", Rect{slot.left, slot.top + 10, slot.right, slot.top + 35},
               face, background, LabelLeft);
    PlaceLabel(m_yourAddressAddendum, L"YOUR_ADDRESS_ADDENDUM",
               Rect{slot.left + 140, slot.top + 10, slot.right, slot.top + 35}, face, background,
               LabelLeft);
    PlaceRadio(m_typedRadio, L"BTN_RADIOBUTTON",
               Rect{slot.left, slot.top + 35, slot.right, slot.bottom + 35}, kTypedAddressRadio,
               face, background, m_addressTexts.empty() ? std::wstring() : m_addressTexts[0]);
    m_cancel.Create(L"BTN_CANCEL", face, 260, 423, 368, 447, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                    kAddressCancel);
    m_cancel.SetParentBackground(background);
    m_cancel.SetLabelAlignment(0);
    m_ok.Create(L"BTN_OK", face, 385, 423, 491, 447, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                kAddressOk);
    m_ok.SetParentBackground(background);
    m_ok.SetLabelAlignment(0);
    return true;
}

void DlgAddressVerify::Finish(HRESULT result)
{
    m_result = result;
    Close(true);
}

void DlgAddressVerify::Check(int entry)
{
    // The radios act as one group by hand: only the radio for the chosen entry stays checked, and
    // entry 0 checks the typed-address radio.
    SetChosenAddressEntry(entry);
    for (int n = 0; n < kMaxAddressMatches; ++n)
        if (m_matchRadios[size_t(n)].isAlive())
            m_matchRadios[size_t(n)].SetCheck(n + 1 == entry);
    if (m_typedRadio.isAlive())
        m_typedRadio.SetCheck(entry == 0);
}

LRESULT DlgAddressVerify::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // OK and Enter finish with S_OK; Cancel, Esc and closing the window finish with E_FAIL. A
        // match radio's id maps back to its entry number.
        if (id == kAddressOk)
            Finish(S_OK);
        else if (id == kAddressCancel)
            Finish(E_FAIL);
        else if (id >= kAddressMatchRadio && id < kAddressMatchRadio + kMaxAddressMatches)
            Check(id - kAddressMatchRadio + 1);
        else if (id == kTypedAddressRadio)
            Check(0);
        return 0;
    }
    case WM_KEYUP:
        if (wParam == VK_RETURN)
            Finish(S_OK);
        else if (wParam == VK_ESCAPE)
            Finish(E_FAIL);
        return 0;
    case WM_CLOSE:
        Finish(E_FAIL);
        return 0;
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

bool DlgAddressVerify::ApplyChoice(std::wstring &shipAddressId, Edit &firstName, Edit &lastName,
                                   Edit &address1, Edit &address2, Edit &city, Edit &state,
                                   Edit &postalCode)
{
    bool copied = false;
    // The answer is read again from the file rather than from the texts, because the match's field
    // values and addressId are needed.
    if (auto document = ReadAnswerFile(m_answerFile)) {
        const XmlElement *root = document->GetRoot();
        const std::wstring original = ChildText(root, L"OriginalAddressId");
        const int entry = ChosenAddressEntry();
        const XmlElement *matches = ChildByName(root, L"AddressMatches");
        // The match is copied only when the entry is in range and the answer holds that many
        // matches; the function returns true only then.
        if (entry >= 1 && entry <= kMaxAddressMatches && matches &&
            matches->GetChildren().size() >= size_t(entry)) {
            const XmlElement *match = matches->GetChildren()[size_t(entry - 1)].get();
            Edit *fields[] = {&firstName, &lastName, &address1, &address2,
                              &city,      &state,    &postalCode};
            for (size_t i = 0; i < 7; ++i)
                fields[i]->SetText(ChildText(match, kMatchFields[i]));
            // Last: filling the fields reports their edits, which empty the kept id.
            shipAddressId = ChildText(match, L"addressId");
            copied = true;
        } else if (entry == 0) {
            shipAddressId = original;
        }
    }
    // Deleted whatever the outcome, so a second call finds no answer and copies nothing.
    DeleteFile(m_answerFile);
    return copied;
}

// ---- DlgUSPSMessage

DlgUSPSMessage::~DlgUSPSMessage()
{
    m_use.DestroyWindow();
    m_change.DestroyWindow();
    m_address.DestroyWindow();
    m_explanation.DestroyWindow();
    DestroyWindow();
}

bool DlgUSPSMessage::Create(std::wstring_view layoutName, std::wstring_view messageId,
                            std::wstring_view addressText)
{
    // The popup's title is the string for messageId, or empty when there is none.
    const wchar_t *title = QORDatabase::FindStringResource(messageId);
    const MessageOwners owners = CurrentMessageOwners();
    if (!ShadowPopup::Create(owners.mainWindow, owners.currentPage, layoutName, L"",
                             L"DLG_USPS_MESSAGE", title ? title : L"", kPopupIcon,
                             kAddressPopupFlags))
        return false;
    const WindowHandle face = m_face.handle();
    // A face may explain what the postal service doubts, in a text named as the face.
    if (QORDatabase::FindStringResource(layoutName, nullptr, false))
        PlaceLabel(m_explanation, layoutName, Rect{40, 70, 480, 200}, face, &m_faceBitmap,
                   LabelTop | LabelLeft);
    PlaceLabel(m_address, L"MSG_ADDRESS_DISPLAY", Rect{100, 225, 445, 300}, face, &m_faceBitmap,
               LabelTop | LabelLeft);
    m_address.SetText(addressText);
    // Change address reuses the Cancel id and Use address reuses the OK id, so OnMessage maps them
    // to 1 and 0.
    m_change.Create(L"BTN_CHANGEADDRESS", face, 25, 315, 251, 339,
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP, kAddressCancel);
    m_change.SetParentBackground(&m_faceBitmap);
    m_change.SetLabelAlignment(0);
    m_use.Create(L"BTN_USEADDRESS", face, 265, 315, 491, 339, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                 kAddressOk);
    m_use.SetParentBackground(&m_faceBitmap);
    m_use.SetLabelAlignment(0);
    return true;
}

// Returns 0 to use the address as typed and 1 to change it.
int DlgUSPSMessage::Ask(std::wstring_view layoutName, std::wstring_view messageId,
                        std::wstring_view addressText)
{
    DlgUSPSMessage popup;
    if (!popup.Create(layoutName, messageId, addressText))
        return 1; // nobody could be asked: the address is not taken as it is
    popup.RunModal(true);
    return popup.result();
}

void DlgUSPSMessage::Finish(int result)
{
    m_result = result;
    Close(true);
}

LRESULT DlgUSPSMessage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    // OK finishes with 0. Cancel and closing the window finish with 1, as does Esc.
    case WM_COMMAND:
        if (LOWORD(wParam) == kAddressOk)
            Finish(0);
        else if (LOWORD(wParam) == kAddressCancel)
            Finish(1);
        return 0;
    case WM_KEYUP:
        // Esc: change the address; Enter: use it.
        if (wParam == VK_RETURN)
            Finish(0);
        else if (wParam == VK_ESCAPE)
            Finish(1);
        return 0;
    case WM_CLOSE:
        Finish(1);
        return 0;
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
