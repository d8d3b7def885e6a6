/*
 * Shows the program's message popups (error, warning and verify) built from string resources.
 * ReadMessage takes a resource's label, summary and description; the helpers fill placeholders,
 * cut the result to kMessageLimit and hand it to RunMessage. RunMessage screens the texts for
 * secrets and runs a DlgMessage modally over the main window and page that the owner lookup gives.
 * The lookup is a function set by SetMessageOwnerLookup and read under a lock. Once installed,
 * PopupBoxSink turns OK-only message boxes into these popups and passes everything else to the
 * sink it replaced.
 */
#include "toolkit/MessagePopups.h"

#include "framework/app/SecretScan.h"
#include "framework/app/ServerText.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/imaging/Image.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/SkinSupport.h"

#include <cwctype>
#include <memory>
#include <mutex>

namespace zenolo {

namespace {

// Upper bound in characters for a filled text: Cut keeps the first 2048 characters of a
// 3000-character summary.
constexpr size_t kMessageLimit = 2048;

// Guards g_lookup only; CurrentMessageOwners copies the function out and calls it after releasing
// the lock, so a lookup that calls SetMessageOwnerLookup cannot block on this non-recursive mutex.
std::mutex g_lookupLock;
MessageOwnerLookup g_lookup;
// True only while RunMessage's popup is in RunModal; IsMessageOpen reads it.
bool g_messageOpen = false;

// summary and description stay empty optionals when the entry lacks the attribute, which callers
// tell apart from an attribute with an empty value.
struct MessageTexts
{
    bool found = false;
    std::wstring title;
    std::optional<std::wstring> summary;
    std::optional<std::wstring> description;
};

MessageTexts ReadMessage(std::wstring_view id)
{
    MessageTexts texts;
    XmlElement *entry = nullptr;
    // A missing resource gives found false and an empty title, so the popup shows with neither
    // text.
    if (!QORDatabase::FindStringResource(id, &entry) || !entry)
        return texts;
    texts.found = true;
    if (const XmlAttribute *a = entry->GetAttribute(tok::label))
        texts.title = a->GetValue();
    if (const XmlAttribute *a = entry->GetAttribute(tok::summary))
        texts.summary = a->GetValue();
    if (const XmlAttribute *a = entry->GetAttribute(tok::description))
        texts.description = a->GetValue();
    return texts;
}

// Only the "%s" form counts; callers use it to drop a text whose placeholder nobody fills.
bool HasPlaceholder(const std::wstring &text)
{
    return text.find(L"%s") != std::wstring::npos;
}

std::wstring Cut(std::wstring text)
{
    if (text.size() > kMessageLimit)
        text.resize(kMessageLimit);
    return text;
}

// Runs one message popup over the main window and its current page. Whoever filled the texts in,
// a text that holds a form of a secret the program knows is not shown: a fixed sentence stands.
void RunMessage(std::wstring_view face, const std::wstring &title, const std::wstring *text,
                const std::wstring *subtext, const Bitmap *image,
                MessageOwners owners = CurrentMessageOwners())
{
    std::optional<std::wstring> shownText, shownSubtext;
    if (text)
        shownText = ScreenedText(*text);
    if (subtext)
        shownSubtext = ScreenedText(*subtext);
    // Nor across the two: a secret cut in half where a message is split into text and subtext.
    auto bothHold = [&] {
        return shownText && shownSubtext &&
               HoldsKnownSecret(*shownText + L"\n" + *shownSubtext, SecretScanRule::Output);
    };
    // The subtext is withheld first; if the text joined to the withheld sentence still holds a
    // secret, the secret lies in the text alone, so the second check withholds that as well.
    if (bothHold())
        shownSubtext = kSecretWithheldText;
    if (bothHold())
        shownText = kSecretWithheldText;
    // Owned here: the popup is destroyed when RunMessage returns, after RunModal ends.
    auto popup = std::make_unique<DlgMessage>();
    // A failed Create returns before g_messageOpen is set, so the flag never stays true.
    if (!popup->Create(owners.mainWindow, owners.currentPage, face, ScreenedText(title),
                       shownText ? &*shownText : nullptr, shownSubtext ? &*shownSubtext : nullptr,
                       image))
        return;
    g_messageOpen = true;
    popup->RunModal(true);
    g_messageOpen = false;
}

void ShowFilled(std::wstring_view id, std::wstring_view face,
                std::initializer_list<std::wstring_view> values,
                MessageOwners owners = CurrentMessageOwners())
{
    // Only the summary is filled and cut; the description goes to the popup as it stands.
    const MessageTexts texts = ReadMessage(id);
    std::optional<std::wstring> text;
    if (texts.summary)
        text = Cut(FillPlaceholders(*texts.summary, values));
    std::optional<std::wstring> subtext = texts.description;
    RunMessage(face, texts.title, text ? &*text : nullptr, subtext ? &*subtext : nullptr,
               nullptr, owners);
}

// Message boxes as popups.
class PopupBoxSink : public MessageBoxSink
{
public:
    // previous is the sink that was active before installation; Forward uses the default sink when
    // it is null.
    explicit PopupBoxSink(MessageBoxSink *previous)
        : m_previous(previous)
    {}
    MessageBoxSink *previous() const { return m_previous; }

    int ShowMessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
                       unsigned style) override
    {
        // Only boxes whose only button is OK become popups, because a popup can only answer IDOK;
        // every other style, and any box ShowAsPopup declines, goes to the forwarded sink.
        if ((style & MB_TYPEMASK) == MB_OK) {
            bool shown = false;
            const std::wstring t(text);
            const std::wstring c(caption);
            RunOnUiThread([&] { shown = ShowAsPopup(t, c, style); });
            if (shown)
                return IDOK;
        }
        return Forward().ShowMessageBox(owner, text, caption, style);
    }
    void Beep(unsigned freq, unsigned ms) override { Forward().Beep(freq, ms); }
    void MessageBeep(unsigned type) override { Forward().MessageBeep(type); }

private:
    MessageBoxSink &Forward() { return m_previous ? *m_previous : DefaultMessageBoxSink(); }

    // True when the box was shown as a popup.
    bool ShowAsPopup(const std::wstring &text, const std::wstring &caption, unsigned style)
    {
        // A box raised while a popup of this kind is being made goes to the platform's box.
        if (m_busy || !IsUiThread())
            return false;
        // Both windows must be set and still exist; before the first page shows, boxes go to the
        // platform's box.
        const MessageOwners owners = CurrentMessageOwners();
        if (!owners.mainWindow || !owners.currentPage || !IsWindow(owners.mainWindow) ||
            !IsWindow(owners.currentPage))
            return false;
        // Chosen from the icon: MB_ICONERROR gives DLG_ERROR; MB_ICONWARNING, or a caption of
        // exactly "Warning", gives DLG_WARNING; anything else gives DLG_MESSAGE.
        std::wstring face = L"DLG_MESSAGE";
        if ((style & MB_ICONMASK) == MB_ICONERROR)
            face = L"DLG_ERROR";
        else if ((style & MB_ICONMASK) == MB_ICONWARNING || caption == L"Warning")
            face = L"DLG_WARNING";
        // Without the skin's face and text there is nothing to draw the popup with.
        if (!QORDatabase::Instance() ||
            !QORDatabase::FindImageResource(face, nullptr, false) ||
            !QORDatabase::FindStringResource(L"MSG_DISPLAY", nullptr, false) ||
            !QORDatabase::FindButtonResource(L"BTN_OK", nullptr, false))
            return false;
        // Held over RunMessage, so a box raised while this popup is made or running goes to the
        // platform's box instead of nesting another popup.
        m_busy = true;
        RunMessage(face, caption, &text, nullptr, nullptr);
        m_busy = false;
        return true;
    }

    MessageBoxSink *m_previous;
    bool m_busy = false;
};

// Non-null exactly while installed; created by InstallMessagePopupBoxes and deleted by
// UninstallMessagePopupBoxes.
PopupBoxSink *g_popupSink = nullptr;

} // namespace

void SetMessageOwnerLookup(MessageOwnerLookup lookup)
{
    std::scoped_lock lock(g_lookupLock);
    g_lookup = std::move(lookup);
}

MessageOwners CurrentMessageOwners()
{
    MessageOwnerLookup lookup;
    {
        std::scoped_lock lock(g_lookupLock);
        lookup = g_lookup;
    }
    // With no lookup set, both owner handles are null.
    return lookup ? lookup() : MessageOwners{};
}

bool IsMessageOpen()
{
    return g_messageOpen;
}

namespace {

// The owners of a popup shown over owner: before the main window shows any page (at start), the
// popup covers the main window itself.
MessageOwners OwnersOver(WindowHandle owner)
{
    // At start, with no main window and no page known, both become owner, so the popup dims the
    // owner itself.
    MessageOwners owners = CurrentMessageOwners();
    if (!owners.mainWindow)
        owners.mainWindow = owner;
    if (!owners.currentPage)
        owners.currentPage = owners.mainWindow; // nothing to hide: the popup covers it all
    return owners;
}

// first fills the summary and second the description. A summary "Could not reach %s" with no first
// gives an empty text rather than a raw "%s". With no description resource, second alone becomes
// the subtext.
void ShowErrorFilled(std::wstring_view messageId, std::optional<std::wstring_view> first,
                     std::optional<std::wstring_view> second, const MessageOwners &owners)
{
    const MessageTexts texts = ReadMessage(messageId);
    std::optional<std::wstring> text;
    if (texts.summary) {
        if (first)
            text = Cut(FillPlaceholders(*texts.summary, {*first}));
        else
            text = HasPlaceholder(*texts.summary) ? std::wstring() : *texts.summary;
    }
    // A plain string: left empty, it is passed to RunMessage as no subtext.
    std::wstring subtext;
    if (texts.description) {
        if (second)
            subtext = Cut(FillPlaceholders(*texts.description, {*second}));
        else if (!HasPlaceholder(*texts.description))
            subtext = *texts.description;
    } else if (second) {
        subtext = std::wstring(*second);
    }
    RunMessage(L"DLG_ERROR", texts.title, text ? &*text : nullptr,
               subtext.empty() ? nullptr : &subtext, nullptr, owners);
}

} // namespace

void ShowErrorMessage(std::wstring_view messageId, std::optional<std::wstring_view> first,
                      std::optional<std::wstring_view> second)
{
    ShowErrorFilled(messageId, first, second, CurrentMessageOwners());
}

void ShowErrorMessageOver(WindowHandle owner, std::wstring_view messageId,
                          std::optional<std::wstring_view> first,
                          std::optional<std::wstring_view> second)
{
    ShowErrorFilled(messageId, first, second, OwnersOver(owner));
}

// Splits at the first dot: "Timeout.  Try later" gives "Timeout." and "Try later", skipping the
// spaces. "Timeout." alone, or only spaces after the dot, gives no second. Text without a dot is
// all first.
DetailParts SplitErrorDetail(std::wstring_view message)
{
    DetailParts parts;
    const size_t dot = message.find(L'.');
    if (dot == std::wstring_view::npos) {
        parts.first = std::wstring(message);
        return parts;
    }
    parts.first = std::wstring(message.substr(0, dot + 1));
    size_t rest = dot + 1;
    while (rest < message.size() && std::iswspace(message[rest]))
        ++rest;
    if (rest < message.size())
        parts.second = std::wstring(message.substr(rest));
    return parts;
}

void ShowErrorDetail(std::wstring_view messageId, std::wstring_view message)
{
    const DetailParts parts = SplitErrorDetail(message);
    // The first sentence fills the summary's placeholder and the rest fills the description's; a
    // one-sentence message leaves the description unfilled, so a description with a placeholder is
    // dropped.
    if (parts.second)
        ShowErrorMessage(messageId, std::wstring_view(parts.first),
                         std::wstring_view(*parts.second));
    else
        ShowErrorMessage(messageId, std::wstring_view(parts.first));
}

void ShowErrorDetail(std::wstring_view messageId, const ServerText &serverText,
                     std::wstring_view fallback)
{
    ShowErrorDetail(messageId, serverText.ReadableOr(fallback));
}

void ShowWarningMessage(std::wstring_view messageId,
                        std::initializer_list<std::wstring_view> values)
{
    ShowFilled(messageId, L"DLG_WARNING", values);
}

void ShowStartupWarning(std::wstring_view messageId)
{
    // An empty description keeps the resource's own description.
    ShowStartupWarning(messageId, {});
}

namespace {

// A message's words with its lower text replaced by description, unless that is empty.
struct DescribedMessage
{
    MessageTexts texts;
    std::optional<std::wstring> text, subtext;
};

DescribedMessage ReadDescribedMessage(std::wstring_view messageId, std::wstring_view description)
{
    // The summary is filled with no values, then cut.
    DescribedMessage m{ReadMessage(messageId), std::nullopt, std::nullopt};
    if (m.texts.summary)
        m.text = Cut(FillPlaceholders(*m.texts.summary, {}));
    // A non-empty description replaces the resource's description; an empty one keeps it.
    m.subtext =
        description.empty() ? m.texts.description : std::optional<std::wstring>(description);
    return m;
}

} // namespace

void ShowVerifyWords(std::wstring_view messageId, std::wstring_view description)
{
    const DescribedMessage m = ReadDescribedMessage(messageId, description);
    RunMessage(L"DLG_VERIFY", m.texts.title, m.text ? &*m.text : nullptr,
               m.subtext ? &*m.subtext : nullptr, nullptr, CurrentMessageOwners());
}

void ShowStartupWarning(std::wstring_view messageId, std::wstring_view description)
{
    const DescribedMessage m = ReadDescribedMessage(messageId, description);
    // No page shows yet: the popup covers the main window itself.
    MessageOwners owners = CurrentMessageOwners();
    // At startup no page is set yet, so the main window serves as the window to hide.
    if (!owners.currentPage)
        owners.currentPage = owners.mainWindow;
    RunMessage(L"DLG_WARNING", m.texts.title, m.text ? &*m.text : nullptr,
               m.subtext ? &*m.subtext : nullptr, nullptr, owners);
}

std::wstring MessageText(std::wstring_view messageId,
                         std::initializer_list<std::wstring_view> values)
{
    const MessageTexts texts = ReadMessage(messageId);
    // The filled summary without showing anything; empty when the resource has no summary or does
    // not exist.
    return texts.summary ? Cut(FillPlaceholders(*texts.summary, values)) : std::wstring();
}

void ShowVerifyMessage(std::wstring_view messageId,
                       std::initializer_list<std::wstring_view> values)
{
    ShowFilled(messageId, L"DLG_VERIFY", values);
}

void ShowVerifyMessageOver(WindowHandle owner, std::wstring_view messageId,
                           std::initializer_list<std::wstring_view> values)
{
    ShowFilled(messageId, L"DLG_VERIFY", values, OwnersOver(owner));
}

void ShowWarningImage(std::wstring_view messageId, const Bitmap *image,
                      std::optional<std::wstring_view> subject)
{
    const MessageTexts texts = ReadMessage(messageId);
    std::optional<std::wstring> subtext = texts.description;
    // The subject goes into the lower text. With "Delete %s?" and "a.jpg" it gives "Delete
    // a.jpg?"; with "Cannot open" it gives "Cannot open a.jpg"; with no description or an empty
    // one it gives "a.jpg".
    if (subject) {
        if (!subtext || subtext->empty())
            subtext = std::wstring(*subject);
        else if (HasPlaceholder(*subtext))
            subtext = Cut(FillPlaceholders(*subtext, {*subject}));
        else
            subtext = Cut(*subtext + L" " + std::wstring(*subject));
    } else if (subtext && HasPlaceholder(*subtext)) {
        subtext.reset(); // nothing to name: the popup's own lead-in
    }
    // The summary is passed as it stands, without filling or cutting; the owners are the current
    // ones.
    RunMessage(L"DLG_WARNING", texts.title, texts.summary ? &*texts.summary : nullptr,
               subtext ? &*subtext : nullptr, image);
}

void InstallMessagePopupBoxes()
{
    // A second install does nothing, so previous stays the sink from before the first install.
    if (g_popupSink)
        return;
    // The sink active now becomes the target that every declined box is forwarded to.
    MessageBoxSink *previous = SetMessageBoxSink(nullptr);
    g_popupSink = new PopupBoxSink(previous);
    SetMessageBoxSink(g_popupSink);
}

void UninstallMessagePopupBoxes()
{
    if (!g_popupSink)
        return;
    // The replaced sink goes back in before the popup sink is deleted.
    SetMessageBoxSink(g_popupSink->previous());
    delete g_popupSink;
    g_popupSink = nullptr;
}

} // namespace zenolo
