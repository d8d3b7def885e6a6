// The search for secrets: every form of a card number, a card code and a password in which a
// person could read it back is found, under both rules; the program's own texts (paths under its
// "Zenolo" folder, its messages, prices, dates) are not taken for one; and what the registry
// knows is what is searched for.

#include "framework/app/SecretRegistry.h"
#include "framework/app/SecretScan.h"
#include "platform/base/Text.h"
#include "tests/support/SecretForms.h"

#include <gtest/gtest.h>

#include <string>

using namespace zenolo;
using namespace zenolo::test;

namespace {

struct Secret
{
    SecretKind kind;
    std::string text;
};

// An American Express number (fifteen digits), a Visa test number, a three- and a four-digit
// code, the demo account's password and one with punctuation and digits.
const Secret kSecrets[] = {
    {SecretKind::CardNumber, "378282246310005"},
    {SecretKind::CardNumber, "4111111111111111"},
    {SecretKind::CardCode, "739"},
    {SecretKind::CardCode, "4021"},
    {SecretKind::Password, "zenolo-demo"},
    {SecretKind::Password, "Kq7#vLp2!x"},
};

// The answer's bytes as the program holds them: each byte one character.
std::wstring Bytes(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out += wchar_t(c);
    return out;
}

SecretList ListOf(const Secret &secret)
{
    SecretList list;
    list.Add(secret.kind, Bytes(secret.text));
    return list;
}

} // namespace

TEST(SecretScan, EveryFormOfEverySecretIsFoundUnderBothRules)
{
    for (const Secret &secret : kSecrets) {
        const SecretList list = ListOf(secret);
        for (const SecretForm &form : SecretForms(secret.text)) {
            SCOPED_TRACE(secret.text + " " + form.name + ": " + form.text);
            EXPECT_TRUE(HoldsSecretForm(Bytes(form.text), list, SecretScanRule::Output));
            EXPECT_TRUE(HoldsSecretForm(Bytes(form.text), list, SecretScanRule::ServerText));
            // The same text as it shows once read as UTF-8 (a popup's text).
            EXPECT_TRUE(HoldsSecretForm(FromUtf8(form.text), list, SecretScanRule::Output));
        }
    }
}

// Fragments: four digits of a card number anywhere (its last four, its first six), the code
// reversed, a third of a password (five letters at least) for a server's text, half of it
// (seven at least) for anything.
TEST(SecretScan, FragmentsAreFoundAsTheRulesSay)
{
    const SecretList card{{SecretKind::CardNumber, L"3782 8224 6310 005"}};
    const SecretList code{{SecretKind::CardCode, L"739"}};
    const SecretList password{{SecretKind::Password, L"zenolo-demo"}};
    struct Case
    {
        const SecretList *secrets;
        std::wstring text;
        bool serverText, output;
    };
    const Case cases[] = {
        {&card, L"Card ending in 0005 was declined.", true, true},
        {&card, L"Card 378282 is not accepted here.", true, true},
        {&card, L"Card ending in 005 was declined.", false, false},
        {&card, L"Card ending in 5 0 0 0 (read backwards).", true, true},
        {&card, L"Card ending in " + Bytes(forms::Base64("6310005")) + L".", true, true},
        // The last four in other scripts' digits: each script's zero reads as 0 too.
        {&card, L"Card ending in \u0660\u0660\u0660\u0665 was declined.", true, true},
        {&card, L"Card ending in \u0966\u0966\u0966\u096B was declined.", true, true},
        {&card, L"Card ending in \u0E50\u0E50\u0E50\u0E55 was declined.", true, true},
        {&code, L"Code 739 is wrong.", true, true},
        {&code, L"Code 9-3-7 is wrong.", true, true},
        {&code, L"Code 73 is wrong.", false, false},
        {&password, L"Account ZENOL was refused.", true, false},
        {&password, L"Account NOLO-DEM was refused.", true, true},
        {&password, L"Account " + Bytes(forms::Base64("olo-demo")) + L" was refused.", true, true},
        {&password, L"Account zen was refused.", false, false},
        {&password, L"The demo payment service accepts only test cards.", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        EXPECT_EQ(HoldsSecretForm(c.text, *c.secrets, SecretScanRule::ServerText), c.serverText);
        EXPECT_EQ(HoldsSecretForm(c.text, *c.secrets, SecretScanRule::Output), c.output);
    }
}

// With the demo account's password known (as it always is in the demo installation), the
// program's own texts still show: the password's word "zenolo" is also the program's name.
TEST(SecretScan, TheProgramsOwnTextsAreNoSecret)
{
    const SecretList demo{{SecretKind::Password, L"zenolo-demo"}};
    const std::wstring texts[] = {
        L"A new version of Zenolo Studio is available.",
        L"[QORApp::InitInstance] Could not read /home/ann/.local/share/Zenolo/Projects/Saving/"
        L"Project.pname.cab",
        L"The order service did not take the order. Please try again later.",
        L"Only one instance of Zenolo Studio allowed at a time.",
        L"ZenoloStudio 1.0.0.7 (Linux) demonstrates the demo installation: /opt/Zenolo/demo/Bin",
        L"Your paid order (work order 4242424242) could not be made ready to send.",
        L"Estimated tax $7.39, shipping $12.00, total $119.95 on 2024-05-01 12:30.",
    };
    for (const std::wstring &text : texts) {
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_FALSE(HoldsSecretForm(text, demo, SecretScanRule::Output));
    }
    // Prices and dates are no card number while none is known.
    const SecretList card{{SecretKind::CardNumber, L"4111111111111111"},
                          {SecretKind::CardCode, L"739"}};
    EXPECT_FALSE(HoldsSecretForm(L"The movie costs $22.22; 2 copies ship on 05/02.", card,
                                 SecretScanRule::Output));
}

// The registry: a record's password (watched) is searched for while the record lives, whatever
// it was set to last; a held card only while it is held; the copies go with their holders.
TEST(SecretScan, TheRegistryKnowsWhatIsHeldAndWatchedNow)
{
    const std::wstring sentence = L"Declined: 4111 1111 1111 1111 for hunter-2-secret.";
    EXPECT_FALSE(HoldsKnownSecret(sentence, SecretScanRule::Output));
    {
        std::wstring password = L"other";
        SecretRegistry::Watch(SecretKind::Password, &password);
        EXPECT_FALSE(HoldsKnownSecret(sentence, SecretScanRule::Output));
        password = L"hunter-2-secret";
        EXPECT_TRUE(HoldsKnownSecret(sentence, SecretScanRule::Output));
        EXPECT_EQ(ScreenedText(sentence), kSecretWithheldText);
        SecretRegistry::Unwatch(&password);
    }
    EXPECT_FALSE(HoldsKnownSecret(sentence, SecretScanRule::Output));
    {
        SecretRegistry::Hold card(SecretKind::CardNumber, L"4111-1111-1111-1111");
        EXPECT_TRUE(HoldsKnownSecret(sentence, SecretScanRule::Output));
        EXPECT_EQ(SecretRegistry::Snapshot().items().size(), 1u);
    }
    EXPECT_FALSE(HoldsKnownSecret(sentence, SecretScanRule::Output));
    EXPECT_TRUE(SecretRegistry::Snapshot().empty());
    EXPECT_EQ(ScreenedText(sentence), sentence);
}

// Several records, each with its own account: every one's password is known, the one read last
// as much as the first, and two records sharing a password do not hide a third's.
TEST(SecretScan, EveryRecordsPasswordIsKnownNotOnlyTheFirst)
{
    std::wstring first = L"zenolo-demo", second = L"zenolo-demo", third = L"Pay-Acc0unt-77";
    for (const std::wstring *field : {&first, &second, &third})
        SecretRegistry::Watch(SecretKind::Password, field);
    const SecretRegistry::Hold code(SecretKind::CardCode, L"739");
    const SecretRegistry::Hold otherCode(SecretKind::CardCode, L"4021");
    for (const std::wstring text :
         {L"Account zenolo-demo was refused.", L"Account Pay-Acc0unt-77 was refused.",
          L"Code 739 is wrong.", L"Code 4021 is wrong."}) {
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_TRUE(HoldsKnownSecret(text, SecretScanRule::Output));
        EXPECT_EQ(ScreenedText(text), kSecretWithheldText);
    }
    EXPECT_EQ(SecretRegistry::Snapshot().items().size(), 4u);
    for (const std::wstring *field : {&first, &second, &third})
        SecretRegistry::Unwatch(field);
}
// An answer of megabytes is searched whole: the password's base64 across the seam of two of the
// pieces it is read in, or at its very end, is found; the same answer without it is clean.
TEST(SecretScan, AnAnswerOfMegabytesIsSearchedWhole)
{
    const SecretList password{{SecretKind::Password, L"Kq7#vLp2!x"}};
    std::wstring answer;
    while (answer.size() < 4 * 1024 * 1024)
        answer += L"<SalesItem sku=\"QOR-10-0001\" copies=\"2\" unitPrice=\"22.22\" "
                  L"label=\"Our Summer &amp; more\"/>\n";
    EXPECT_FALSE(HoldsSecretForm(answer, password, SecretScanRule::Output));
    const std::wstring echo = L" note=\"" + Bytes(forms::Base64("Kq7#vLp2!x")) + L"\" ";
    for (size_t at : {size_t(64 * 1024 - 7), size_t(3 * 64 * 1024 + 1), answer.size()}) {
        SCOPED_TRACE(at);
        std::wstring holding = answer;
        holding.insert(at, echo);
        EXPECT_TRUE(HoldsSecretForm(holding, password, SecretScanRule::Output));
    }
    // The seam of two pieces (every 64 KB) cutting the echo itself in two, in its plain form and
    // in base64: neither half alone holds enough of the password to be found.
    const std::wstring plain = L" note=\"Kq7#vLp2!x\" ";
    for (const std::wstring &split : {echo, plain}) {
        for (size_t seam : {size_t(64 * 1024), size_t(5 * 64 * 1024)}) {
            const size_t at = seam - split.size() / 2;
            SCOPED_TRACE(ToUtf8(split) + " at " + std::to_string(at));
            std::wstring holding = answer;
            holding.insert(at, split);
            EXPECT_TRUE(HoldsSecretForm(holding, password, SecretScanRule::Output));
        }
    }
}
