#pragma once
// Every message the user sees: the five message functions fill a message popup from a string
// resource ("MSG_..."): its `label` is the title, `summary` the text and `description` the
// subtext, with the values filled into their "%s" placeholders. The popup covers the main window
// and hides its current page while it runs modally. No popup shows a form of a secret the
// program holds (a password, card data: SecretScan), whatever its values: a text that would is
// replaced by a fixed sentence.
//
// Once the main window shows pages, the platform's message boxes become message popups too
// (InstallMessagePopupBoxes): a report the user must read looks like the rest of the program.

#include "platform/ui/Graphics.h"
#include "platform/ui/Message.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

class ServerText;

// How the message functions find the main window and its current page (0 when there is none).
// The main window sets it when it is made and clears it when it goes.
struct MessageOwners
{
    WindowHandle mainWindow = 0;
    WindowHandle currentPage = 0;
};
using MessageOwnerLookup = std::function<MessageOwners()>;
void SetMessageOwnerLookup(MessageOwnerLookup lookup);
MessageOwners CurrentMessageOwners();

// True while one of the five functions runs its popup (the main window does not close then).
bool IsMessageOpen();

// Text: `summary` filled with the first value when one is given, else `summary` unless it holds
// "%s"; subtext likewise from `description` and the second value; without a `description` the
// subtext is the second value. Face "DLG_ERROR".
void ShowErrorMessage(std::wstring_view messageId,
                      std::optional<std::wstring_view> first = std::nullopt,
                      std::optional<std::wstring_view> second = std::nullopt);
// Splits a message after its first '.': the sentence with its period is the first value, the rest
// (leading white space skipped) the second.
void ShowErrorDetail(std::wstring_view messageId, std::wstring_view message);
// The same with a server's failure text: its excerpt where one may be shown (ServerText::
// Readable: plain text, free of every secret the program holds), else fallback, the page's own
// words. Every page that shows what a server said shows it through this.
void ShowErrorDetail(std::wstring_view messageId, const ServerText &serverText,
                     std::wstring_view fallback);
// Text: `summary` filled with the values (at most 2048 characters); subtext: `description`.
// Face "DLG_WARNING".
void ShowWarningMessage(std::wstring_view messageId,
                        std::initializer_list<std::wstring_view> values = {});
// As ShowWarningMessage; before any page is shown (at start) the popup covers the main window.
void ShowStartupWarning(std::wstring_view messageId);
// Text unchanged, the picture beside the subtext. Face "DLG_WARNING". With a subject (the photo
// the warning is about), the subtext names it: `description` filled with it where it holds "%s",
// else followed by it (a space between), so that a skin whose text only leads in ("Image:")
// still names it.
void ShowWarningImage(std::wstring_view messageId, const Bitmap *image,
                      std::optional<std::wstring_view> subject = std::nullopt);
// The text a warning of the message shows: its `summary` filled with the values (empty when it
// has none). For a page that tells several things in one message.
std::wstring MessageText(std::wstring_view messageId,
                         std::initializer_list<std::wstring_view> values = {});
// As ShowWarningMessage with face "DLG_VERIFY".
void ShowVerifyMessage(std::wstring_view messageId,
                       std::initializer_list<std::wstring_view> values = {});
// The same with the words given for the message's `description` (empty: its own): the title and
// the text it heads stay together, the words below them.
void ShowVerifyWords(std::wstring_view messageId, std::wstring_view description);
// As ShowStartupWarning with the words given for the message's `description` (empty: its own).
void ShowStartupWarning(std::wstring_view messageId, std::wstring_view description);

// As ShowVerifyMessage; before the main window (owner when none is known) shows any page, the
// popup covers the main window itself (at start, before the first page).
void ShowVerifyMessageOver(WindowHandle owner, std::wstring_view messageId,
                           std::initializer_list<std::wstring_view> values = {});
// As ShowErrorMessage, over the main window likewise.
void ShowErrorMessageOver(WindowHandle owner, std::wstring_view messageId,
                          std::optional<std::wstring_view> first = std::nullopt,
                          std::optional<std::wstring_view> second = std::nullopt);

// The two values ShowErrorDetail makes of a message.
struct DetailParts
{
    std::wstring first;
    std::optional<std::wstring> second;
};
DetailParts SplitErrorDetail(std::wstring_view message);

// Shows the platform's OK message boxes as message popups while the main window has a current
// page and the skin has the face pictures; other boxes (and every box before that) go to the
// sink that was there before. Beeps pass through. Uninstall restores the previous sink.
void InstallMessagePopupBoxes();
void UninstallMessagePopupBoxes();

} // namespace zenolo
