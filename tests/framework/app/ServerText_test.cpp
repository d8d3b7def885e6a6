// What of a server's text a person may read: the first line of a plain sentence, folded and cut;
// nothing of a page of markup, an echoed form, escapes or encoded values, a dump, or a text that
// holds any fragment of a secret the program knows, while a sentence that only shares a plain
// word with a password still shows.

#include "framework/app/SecretRegistry.h"
#include "framework/app/ServerText.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace zenolo;

TEST(ServerText, OnlyAPlainFirstLineIsShown)
{
    struct Case
    {
        std::wstring answer;
        std::wstring shown;
    };
    const Case cases[] = {
        {L"The card was declined. Try another card.", L"The card was declined. Try another card."},
        {L"\r\n  The order service is busy.\r\nTrace: x/y/z\r\n", L"The order service is busy."},
        {L"Too\tmany \x01 blanks   here.", L"Too many blanks here."},
        {std::wstring(300, L'a'), std::wstring(200, L'a') + L"..."},
        {L"<html><body>Bad gateway</body></html>", L""},
        {L"username=demo&password=secret&ccNum=4111", L""},
        {L"Refused: %7A%65%6E", L""},
        {L"Refused: &#122;&#101;", L""},
        {L"Refused: \\x7a\\x65", L""},
        {L"Refused: =7A=65=6E", L""},
        {L"Refused token dXNlcm5hbWU9ZGVtbyZwYXNz was wrong.", L""},
        {L"   \r\n\r\n", L""},
        {L"A line.\n" + std::wstring(70 * 1024, L'x'), L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.answer.substr(0, 80)));
        const ServerText text(c.answer);
        EXPECT_EQ(text.Readable(), c.shown);
        EXPECT_EQ(text.ReadableOr(L"Our own words."),
                  c.shown.empty() ? L"Our own words." : c.shown);
    }
}

TEST(ServerText, NothingIsShownOfATextThatHoldsAFragmentOfASecret)
{
    std::wstring password = L"zenolo-demo";
    SecretRegistry::Watch(SecretKind::Password, &password);
    {
        const SecretRegistry::Hold card(SecretKind::CardNumber, L"4111111111111111");
        const SecretRegistry::Hold code(SecretKind::CardCode, L"739");
        const std::wstring refusals[] = {
            L"Card ending in 1111 was declined.",
            L"Code 9 3 7 is wrong.",
            L"Account ZeNoLo was refused.",
            L"Account olo-demo was refused.",
            // Only the second line holds it: the echo makes the whole answer doubtful.
            L"Refused.\nusername=demo&password=zenolo-demo",
        };
        for (const std::wstring &refusal : refusals) {
            SCOPED_TRACE(ToUtf8(refusal));
            EXPECT_EQ(ServerText(refusal).Readable(), L"");
        }
    }
    // The demo service's own sentence shares the word "demo" with the password: it shows.
    const std::wstring demo = L"The card was declined. The demo payment service accepts only the "
                              L"usual test card numbers, such as 4111 1111 1111 1111.";
    EXPECT_EQ(ServerText(demo).Readable(), demo);
    SecretRegistry::Unwatch(&password);
}
