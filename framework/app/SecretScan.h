#pragma once
// Whether a text holds a form of a secret that a person could read back.
//
// The text is read the ways a person (or a person with a decoder at hand) could read it: as it
// is; reversed; with percent escapes, XML/HTML character references, backslash escapes and
// quoted-printable escapes undone; as base64 (standard and URL-safe, from each bit a byte of the
// encoded text can start at, so a secret inside a longer encoded text or a piece cut out of one
// reads back too; with and without its white space); as hex (either case, with or
// without "0x", separators between the bytes allowed); as UTF-8; with digit words ("four one")
// as digits; and each of these read again the same ways, so that a form made of several steps
// is found too. In every reading:
// - a card number or code is found among its digits, whatever separates them (up to three
//   blanks or punctuation marks, or any one character), forwards or backwards, full-width or
//   in other scripts;
// - a password is found among its letters and digits in any case, the rest left out (but a
//   path's "/" ends a stretch, unless a password holds one), forwards or backwards.
// A fragment is enough: how long one must be is the rule's.

#include "framework/app/SecretRegistry.h"

#include <string>
#include <string_view>

namespace zenolo {

enum class SecretScanRule {
    // A server's text, shown only when provably free of secrets: four digits of a card number,
    // the whole card code, a third of a password (at least five of its letters and digits, so
    // that a plain word such as "demo" in "zenolo-demo" is not taken for it).
    ServerText,
    // Whatever the program shows, logs or writes, its own words included: four digits of a card
    // number, the whole card code, half a password (at least seven of its letters and digits, so
    // that a word the password shares with the program's own texts is no match).
    Output,
};

bool HoldsSecretForm(std::wstring_view text, const SecretList &secrets, SecretScanRule rule);
// Against every secret the registry knows now.
bool HoldsKnownSecret(std::wstring_view text, SecretScanRule rule);

// The sentence that stands where a text was left out because it held a secret.
inline constexpr wchar_t kSecretWithheldText[] =
    L"Part of this message is not shown: it held a password or card details.";

// text, or kSecretWithheldText when it holds a form of a known secret (Output rule).
std::wstring ScreenedText(std::wstring_view text);

} // namespace zenolo
