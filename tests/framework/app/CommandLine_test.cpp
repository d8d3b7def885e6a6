// The command line: rebuilding it from the argument vector, and reading its options.

#include "framework/app/CommandLine.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zenolo;

namespace {

struct Read
{
    unsigned id;
    std::wstring value;
};

// Every token of the line until the tokenizer or a "<" ends the scan.
std::vector<Read> Tokens(const std::wstring &line, const wchar_t **stop = nullptr)
{
    std::vector<Read> tokens;
    const wchar_t *cursor = line.c_str();
    while (XmlToken *token = NextCommandLineToken(cursor)) {
        tokens.push_back({token->id, token->value});
        if (CommandLineScanEnds(cursor))
            break;
    }
    if (stop)
        *stop = cursor;
    return tokens;
}

void ExpectTokens(const std::wstring &line, const std::vector<Read> &expected)
{
    SCOPED_TRACE(testing::PrintToString(line));
    const auto tokens = Tokens(line);
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].id, expected[i].id) << "token " << i;
        EXPECT_EQ(tokens[i].value, expected[i].value) << "token " << i;
    }
}

} // namespace

TEST(CommandLine, BuiltFromArguments)
{
    const char *argv[] = {"/opt/zenolo/ZenoloInstall",
                          "+branding",
                          "ZNX",
                          "+path",
                          "/srv/my media",
                          "+locale=de DE",
                          "/s"};
    EXPECT_EQ(BuildCommandLine(7, argv),
              L"+branding ZNX +path \"/srv/my media\" +locale=\"de DE\" /s");
    EXPECT_EQ(BuildCommandLine(1, argv), L"");

    // The rebuilt line reads back into the same options.
    const std::wstring line = BuildCommandLine(7, argv);
    ExpectTokens(line, {{tok::cmdBranding, L"ZNX"},
                        {tok::cmdPath, L"/srv/my media"},
                        {tok::cmdLocale, L"de DE"},
                        {0, L"/s"}});
}

TEST(CommandLine, Options)
{
    ExpectTokens(L"+branding ZNX +locale=de_DE",
                 {{tok::cmdBranding, L"ZNX"}, {tok::cmdLocale, L"de_DE"}});
    ExpectTokens(L"  +branding ZNX\t+locale de_DE \r\n",
                 {{tok::cmdBranding, L"ZNX"}, {tok::cmdLocale, L"de_DE"}});
    ExpectTokens(L"+locale", {{tok::cmdLocale, L""}});
    ExpectTokens(L"+bra,nding ZNX", {{tok::cmdBranding, L"ZNX"}});
    ExpectTokens(L"+setting silent,other", {{tok::cmdSetting, L"silent,other"}});
    ExpectTokens(L"+path \"C:\\Program Files\\Zenolo\" -s",
                 {{tok::cmdPath, L"C:\\Program Files\\Zenolo"}, {0, L"-s"}});
    // Option names are compared with regard to case.
    ExpectTokens(L"+BRANDING ZNX", {{0, L"+BRANDING"}, {0, L"ZNX"}});
    ExpectTokens(L"hello world", {{0, L"hello"}, {0, L"world"}});
    ExpectTokens(L"", {});
    ExpectTokens(L" \t\r\n", {});
}

TEST(CommandLine, ScanEndsAtLessThan)
{
    const wchar_t *stop = nullptr;
    const std::wstring line = L"+branding ZNX +locale<en_US";
    const auto tokens = Tokens(line, &stop);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].id, 0u);
    EXPECT_EQ(*stop, L'<'); // the "<" stays unread
    EXPECT_TRUE(CommandLineScanEnds(stop));
    // Called again, the tokenizer stays where it is.
    const wchar_t *cursor = stop;
    ASSERT_NE(NextCommandLineToken(cursor), nullptr);
    EXPECT_EQ(cursor, stop);
}

TEST(CommandLine, AlwaysMovesOn)
{
    // Lines that start a word with a delimiter: every call that returns a token either moves
    // the cursor or stops on a "<", so a caller's loop always ends.
    const wchar_t *lines[] = {
        L"\"quoted word\" +locale x",
        L"= +locale x",
        L"\"unclosed",
        L"+path \"unclosed value",
        L"==\"\"==",
        L"\"\"",
        L"+locale=\"\"",
        L"a\"b\"c",
    };
    for (const wchar_t *line : lines) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
        const wchar_t *cursor = line;
        int calls = 0;
        for (;;) {
            const wchar_t *before = cursor;
            XmlToken *token = NextCommandLineToken(cursor);
            if (!token || CommandLineScanEnds(cursor))
                break;
            ASSERT_GT(cursor, before);
            ASSERT_LT(++calls, 100);
        }
    }
    ExpectTokens(L"\"quoted word\" +locale x", {{0, L"quoted word"}, {tok::cmdLocale, L"x"}});
    ExpectTokens(L"= +locale x", {{0, L""}, {tok::cmdLocale, L"x"}});
}

TEST(CommandLine, LongValuesAreCut)
{
    const std::wstring longValue(5000, L'v');
    ExpectTokens(L"+path " + longValue + L" +locale x",
                 {{tok::cmdPath, std::wstring(2048, L'v')}, {tok::cmdLocale, L"x"}});
    ExpectTokens(L"+path \"" + longValue + L"\" +locale x",
                 {{tok::cmdPath, std::wstring(2048, L'v')}, {tok::cmdLocale, L"x"}});
    ExpectTokens(longValue + L" +locale x",
                 {{0, std::wstring(2048, L'v')}, {tok::cmdLocale, L"x"}});
}

TEST(CommandLine, ScratchEntryAfterTheTokenizerRan)
{
    // As the program starts, entry 0 is "unknown" with the unknown id, and names are looked up
    // (the configuration is read) before the command line is: the lookup then already knows
    // every name, yet must answer entry 0's id as the tokenizer has since set it.
    XmlTokenTable[0].id = kTokenIdUnknown;
    EXPECT_EQ(GetTokenId(L"unknown"), kTokenIdUnknown);
    EXPECT_EQ(GetTokenId(L"UNKNOWN"), kTokenIdUnknown);
    EXPECT_EQ(GetTokenId(L"type"), 1u);

    Tokens(L"word");
    EXPECT_EQ(XmlTokenTable[0].id, 0u);
    EXPECT_EQ(XmlTokenTable[0].value, L"word");
    EXPECT_EQ(GetTokenId(L"unknown"), 0u);
    EXPECT_EQ(GetTokenId(L"Unknown"), 0u);
    EXPECT_EQ(GetTokenId(L"type"), 1u);
    EXPECT_STREQ(GetTokenName(0), L"unknown");
}

TEST(CommandLine, AnOptionWithoutItsValueIsFound)
{
    struct Case
    {
        const wchar_t *line;
        const wchar_t *missing; // empty: every option has its value
    };
    const Case cases[] = {
        {L"+path", L"+path"},
        {L"+locale", L"+locale"},
        {L"+branding ZNX +locale", L"+locale"},
        {L"+path +setting silent", L"+path"},
        {L"+branding=", L"+branding"},
        {L"+branding ZNX <x +locale", L"+locale"}, // nothing hides behind a "<"
        {L"+branding ZNX +locale de_DE", L""},
        {L"+path \"/srv/zenolo media\" /s", L""},
        {L"", L""},
        {L"<x", L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.line));
        EXPECT_EQ(FindOptionWithoutValue(c.line), c.missing);
    }
}
