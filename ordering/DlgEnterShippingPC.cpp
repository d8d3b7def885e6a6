#include "ordering/DlgEnterShippingPC.h"

#include "framework/xml/XmlElement.h"
#include "ordering/OrderContext.h"
#include "ordering/OrderForm.h"
#include "ordering/services/OrderElements.h"
#include "platform/base/Text.h"
#include "platform/ui/Dialog.h"
#include "toolkit/MessagePopups.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace zenolo {

namespace {

// The fields after the address rows: e-mail and its confirmation below them, the phone number in
// three parts on one row.
struct FieldSpec
{
    int id;
    int limit;
    Rect rect;
};
const FieldSpec kMoreFields[DlgEnterShippingPC::kFieldCount - kAddressFieldCount] = {
    {kShippingEmail, 50, {184, 361, 574, 383}},
    {kShippingEmailConfirm, 50, {184, 400, 574, 422}},
    {kShippingPhoneArea, 3, {184, 439, 224, 461}},
    {kShippingPhoneExchange, 3, {234, 439, 274, 461}},
    {kShippingPhoneNumber, 4, {284, 439, 334, 461}},
};
const std::array<int, kAddressFieldCount> kAddressLimits = {50, 50, 50, 50, 50, 2, 10};

// The captions of the rows after the address.
const wchar_t *const kMoreCaptions[3] = {L"EMAIL_LABEL", L"EMAIL_CONFIRM_LABEL", L"PHONE_LABEL"};

// Where the collateral sample is drawn over the page.
constexpr Rect kOverlayRect{680, 52, 866, 227};

int FieldId(size_t index)
{
    return index < kAddressFieldCount ? kShippingFirstName + int(index)
                                      : kMoreFields[index - kAddressFieldCount].id;
}

// The fields whose edits mean the address must be checked again.
bool IsAutoAdvanceField(int id)
{
    return (id >= kShippingAddress1 && id <= kShippingZip) || id == kShippingPhoneArea ||
           id == kShippingPhoneExchange || id == kShippingPhoneNumber;
}

} // namespace

DlgEnterShippingPC::DlgEnterShippingPC() = default;

DlgEnterShippingPC::~DlgEnterShippingPC()
{
    m_viewer.reset();
    m_privacy.DestroyWindow();
    m_next.DestroyWindow();
    m_back.DestroyWindow();
    for (auto &caption : m_captions)
        caption.DestroyWindow();
    for (auto &field : m_moreFields)
        field.DestroyWindow();
    for (auto &field : m_fields)
        field.DestroyWindow();
    DestroyWindow();
}

bool DlgEnterShippingPC::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, true, GetName(), GetId());
    Refresh();
    CreateAddressFields();
    PaintBoxes();
    CreatePageButtons({{m_back, L"BTN_BACK", {672, 671, 806, 695}, kShippingBack},
                       {m_next, L"BTN_NEXT", {846, 671, 980, 695}, kShippingNext},
                       {m_privacy, L"BTN_PRIVACY_POLICY", {820, 55, 960, 80},
                        kShippingPrivacyPolicy}},
                      handle(), &m_pageBackground);
    // The link keeps to the right of the style's sample picture (which ends at x = 866): a
    // button paints its own copy of the page's ground over whatever lies under it.
    m_privacy.SetBounds(868, 55, 960, 80, true);
    LoadFields();
    return true;
}

void DlgEnterShippingPC::CreateAddressFields()
{
    zenolo::CreateAddressFields(m_fields, handle(), kShippingFirstName, kAddressLimits,
                                &m_pageBackground);
    for (size_t i = 0; i < m_moreFields.size(); ++i)
        CreateOrderField(m_moreFields[i], kOrderFieldStyle, kMoreFields[i].rect, handle(),
                         kMoreFields[i].id, kMoreFields[i].limit, &m_pageBackground);
    for (size_t i = 0; i < kAddressFieldCount; ++i)
        CreateCaption(m_captions[i], kAddressRows[i].caption, CaptionRect(kAddressRows[i].rect),
                      handle(), LabelRight, &m_pageBackground);
    for (size_t i = 0; i < 3; ++i)
        CreateCaption(m_captions[kAddressFieldCount + i], kMoreCaptions[i],
                      CaptionRect(kMoreFields[i].rect), handle(), LabelRight, &m_pageBackground);
}

CDataField &DlgEnterShippingPC::field(size_t index)
{
    return index < kAddressFieldCount ? m_fields[index] : m_moreFields[index - kAddressFieldCount];
}

CDataField *DlgEnterShippingPC::FieldById(int id)
{
    for (size_t i = 0; i < kFieldCount; ++i)
        if (FieldId(i) == id)
            return &field(i);
    return nullptr;
}

void DlgEnterShippingPC::Refresh()
{
    const std::wstring overlay = CollateralSampleImage(CurrentOrder().mainProduct);
    SetBackground(L"DLG_ENTER_SHIPPINGPC", overlay);
    // The collateral sample becomes part of the page background, so the controls over it (and
    // the fields, which copy their background from it) show it too.
    if (!overlay.empty() && !m_overlayImage.IsNull() && !m_pageBackground.IsNull()) {
        Graphics g(m_pageBackground);
        g.DrawImage(m_overlayImage, kOverlayRect.left, kOverlayRect.top, kOverlayRect.Width(),
                    kOverlayRect.Height());
    }
    PaintBoxes();
    if (IsWindowVisible())
        Invalidate();
}

void DlgEnterShippingPC::PaintBoxes()
{
    for (size_t i = 0; i < kFieldCount; ++i)
        PaintFieldBoxes(m_pageBackground, {&field(i)});
}

void DlgEnterShippingPC::Activate()
{
    m_status = kPageNotValidated;
    SetFocus();
    m_fields[0].SetFocus();
    SelectWholeText(m_fields[0].handle());
}

bool DlgEnterShippingPC::Show(int showCommand)
{
    // The step tab of this page is marked while it shows.
    CPushButtonCtrl &tab = this->tab(3);
    if (showCommand != SW_HIDE) {
        if (tab.isAlive())
            tab.SetMarked(true);
        return ShowWindow(showCommand);
    }
    const bool shown = ShowWindow(SW_HIDE);
    if (tab.isAlive())
        tab.SetMarked(false);
    SaveFields();
    return shown;
}

void DlgEnterShippingPC::LoadFields()
{
    const OrderElements order = CurrentOrder();
    const XmlElement *ship = order.shippingInfo;
    // Filling from code is not the user's edit: the kept address id stays.
    m_filling = true;
    FillAddressFields(m_fields, ship);
    const std::wstring phone = OrderAttribute(ship, L"phone");
    field(9).SetText(phone.substr(0, 3));
    field(10).SetText(phone.size() >= 4 ? phone.substr(3, 3) : std::wstring());
    field(11).SetText(phone.size() >= 7 ? phone.substr(6, 4) : std::wstring());
    const std::wstring email = OrderAttribute(ship, L"email");
    field(7).SetText(email);
    field(8).SetText(email);
    m_filling = false;
}

void DlgEnterShippingPC::SaveFields()
{
    XmlElement *ship = CurrentOrder().shippingInfo;
    if (!ship)
        return;
    StoreAddressFields(m_fields, ship);
    SetOrderAttribute(ship, L"phone", field(9).GetText() + field(10).GetText() + field(11).GetText());
    SetOrderAttribute(ship, L"email", field(7).GetText());
}

void DlgEnterShippingPC::OnAutoAdvance(int fieldId)
{
    if (m_filling)
        return;
    // Typed into the field the focus was moved to: a Tab there is the person's own again.
    if (CDataField *typed = FieldById(fieldId); typed && typed->handle() == m_advancedInto)
        m_advancedInto = 0;
    // 1. A full field moves the focus on (not the state: its second letter is often corrected).
    const WindowHandle focus = GetFocus();
    if (CDataField *field = FieldById(fieldId);
        field && field->handle() == focus && fieldId != kShippingState &&
        int(field->GetText().size()) >= field->GetLimitText()) {
        const auto children = GetChildren();
        for (size_t i = 0; i + 1 < children.size(); ++i) {
            if (children[i] != field)
                continue;
            if (auto *next = dynamic_cast<Edit *>(children[i + 1])) {
                next->SetFocus();
                SelectWholeText(next->handle());
                m_advancedInto = next->handle();
            }
            break;
        }
    }
    // 2. The phone parts are checked as the last one is typed.
    if (fieldId == kShippingPhoneNumber) {
        field(9).ValidateDigits(3);
        field(10).ValidateDigits(3);
        field(11).ValidateDigits(4);
    }
    // 3. The address must be checked again.
    m_shipAddressId.clear();
}

int DlgEnterShippingPC::ValidateEmail(CDataField::Tell tell)
{
    const std::wstring email = Truncated(field(7).GetText(), 2048);
    const std::wstring confirm = Truncated(field(8).GetText(), 2048);
    m_emailProblem.clear();
    m_emailAtFault = 8;
    auto told = [&](std::wstring_view messageId) {
        if (tell == CDataField::Tell::Popup)
            ShowWarningMessage(messageId);
        else
            m_emailProblem = MessageText(messageId);
    };
    int result = kFieldValid;
    if (confirm.empty()) {
        result = kFieldInvalid;
    } else if (!EqualsNoCase(email, confirm)) {
        told(L"MSG_EMAIL_ADDRESSES_DONT_MATCH");
        result = kFieldInvalid;
    } else {
        // An "@" not first, then a "." at least one character behind it that is not the last.
        const size_t at = email.find(L'@', 1);
        const size_t dot = at == std::wstring::npos ? std::wstring::npos : email.find(L'.', at + 2);
        if (at == std::wstring::npos || dot == std::wstring::npos || dot + 1 >= email.size()) {
            told(L"MSG_INVALID_EMAIL");
            m_emailAtFault = 7;
            result = kFieldInvalid;
        }
    }
    field(7).SetErrorState(result);
    field(8).SetErrorState(result);
    return result;
}

int DlgEnterShippingPC::Validate()
{
    // Every field is checked and marked, and what the form lacks is told in one message: each
    // field to complete or correct by its caption, with the words of one whose text is no state,
    // ZIP code or e-mail address (a popup per field, one after another, tells less).
    FormProblems problems;
    problems.CheckAddress(m_fields, {&m_captions[0], &m_captions[1], &m_captions[2], &m_captions[3],
                                     &m_captions[4], &m_captions[5], &m_captions[6]});
    problems.Note(m_captions[kAddressFieldCount], field(7).ValidateRequired());
    const int email = ValidateEmail(CDataField::Tell::Keep);
    problems.Note(m_captions[kAddressFieldCount + (m_emailAtFault == 7 ? 0 : 1)], email,
                  m_emailProblem);
    for (size_t part = 9; part < kFieldCount; ++part)
        problems.Note(m_captions[kAddressFieldCount + 2],
                      field(part).ValidateDigits(part == 11 ? 4 : 3));
    if (problems.status() != 0) {
        ShowWarningMessage(L"MSG_INVALID_SHIPPING_INFO", {problems.Text()});
        m_status = problems.status();
        return m_status;
    }
    SaveFields();
    m_status = 0;
    if (!VerifyAddress() && m_status == 0)
        m_status = E_FAIL;
    return m_status;
}

bool DlgEnterShippingPC::VerifyAddress()
{
    if (!m_shipAddressId.empty())
        return true;
    DlgAddressVerify verify;
    HRESULT result = verify.RequestMatches();
    if (result == S_OK)
        result = verify.Choose();
    if (result != S_OK) {
        m_status = result;
        return false;
    }
    std::wstring id;
    m_filling = true;
    verify.ApplyChoice(id, m_fields[0], m_fields[1], m_fields[2], m_fields[3], m_fields[4],
                       m_fields[5], m_fields[6]);
    m_filling = false;
    // A match copied into the fields is the address now stored.
    SaveFields();
    m_shipAddressId = id;
    return true;
}

void DlgEnterShippingPC::OnContinue()
{
    GoNext();
}

int DlgEnterShippingPC::Draw(DeviceContext &dc)
{
    if (m_drawingSurface.IsNull() || m_pageBackground.IsNull())
        return 0;
    {
        Graphics g(m_drawingSurface);
        g.DrawImage(m_pageBackground, 0, 0, m_pageBackground.width(), m_pageBackground.height());
    }
    const Rect client = GetClientRect();
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

bool DlgEnterShippingPC::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const WindowHandle focus = GetFocus();
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) {
        // A click places the focus by hand.
        m_advancedInto = 0;
    } else if (msg == WM_KEYDOWN && (wParam == VK_TAB || wParam == VK_RETURN)) {
        // Tab and Enter move on (Shift+Tab and Ctrl+Enter back), as everywhere in the window.
        const bool forward = wParam == VK_TAB ? GetKeyState(VK_SHIFT) >= 0
                                              : GetKeyState(VK_CONTROL) >= 0;
        const bool wasAdvanced = focus != 0 && focus == m_advancedInto;
        m_advancedInto = 0;
        if (wasAdvanced && forward) {
            // The full field before already moved the focus here, and nothing was typed yet:
            // the key the person pressed to move on is spent, not a second move past this field.
            if (auto *edit = dynamic_cast<Edit *>(Window::FromHandle(focus));
                edit && edit->GetText().empty())
                return true;
        }
    } else if (msg == WM_KEYDOWN && wParam >= '0' && wParam <= '9') {
        // A digit typed into a full phone group (the person clicked or went back into it) goes
        // into the next group, as though the group had moved the focus on.
        static constexpr int kGroups[] = {kShippingPhoneArea, kShippingPhoneExchange,
                                          kShippingPhoneNumber};
        for (size_t i = 0; i + 1 < std::size(kGroups); ++i) {
            CDataField *group = FieldById(kGroups[i]);
            if (!group || group->handle() != focus)
                continue;
            int start = 0, end = 0;
            group->GetSel(start, end);
            const int length = int(group->GetText().size());
            if (length < group->GetLimitText() || start != end || end != length)
                break;
            CDataField *next = FieldById(kGroups[i + 1]);
            if (!next)
                break;
            m_advancedInto = 0;
            next->SetFocus();
            next->SetText(std::wstring(1, wchar_t(wParam)));
            if (Window::FromHandle(next->handle()))
                next->SetSel(1, 1);
            return true;
        }
    }
    return QORDialogWnd::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT DlgEnterShippingPC::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        const int id = LOWORD(wParam);
        const unsigned code = HIWORD(wParam);
        if (code == EN_UPDATE) {
            if (IsAutoAdvanceField(id))
                OnAutoAdvance(id);
            return 0;
        }
        if (code == BN_CLICKED) {
            switch (id) {
            case kShippingNext:
                OnContinue();
                return 0;
            case kShippingBack:
                GoBack();
                return 0;
            case kShippingPrivacyPolicy:
                OpenDocument(m_viewer, *this, L"Privacy Policy", L"FILE_PRIVACYPOLICY");
                return 0;
            default:
                break;
            }
        }
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
