#pragma once
// Text a server sent back: a refusal, an error page, an upload's answer. A server may echo what
// it was sent (the card, its code, the service account's password), in any form, so its text
// reaches a person only through Readable(), which gives a short excerpt, and only one that is
// provably free of every secret the program holds (SecretRegistry), read every way a person
// could read it (SecretScan); when in doubt, nothing. A page shows its own words instead.
//
// The answer is copied in and wiped when the ServerText goes.

#include <string>
#include <string_view>

namespace zenolo {

class ServerText
{
public:
    // Characters of the excerpt, beyond which it is cut and "..." added.
    static constexpr size_t kExcerptLength = 200;

    explicit ServerText(std::wstring_view answer);
    ~ServerText();
    ServerText(const ServerText &) = delete;
    ServerText &operator=(const ServerText &) = delete;

    // The answer's first line when it reads as plain text (not a page of markup, nor an echo of
    // an encoded form, nor anything encoded), blanks folded, at most kExcerptLength characters;
    // empty when the answer or the line holds a fragment of a secret (SecretScanRule::
    // ServerText), when the answer is longer than any sentence (64 KB), or when nothing is left.
    std::wstring Readable() const;
    // Readable(), or fallback (the page's own words) when that is empty.
    std::wstring ReadableOr(std::wstring_view fallback) const;

private:
    std::wstring m_answer;
};

} // namespace zenolo
