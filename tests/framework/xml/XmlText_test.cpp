// Entity encoding and decoding, line-end escapes and the line writers.

#include "framework/xml/XmlText.h"

#include <gtest/gtest.h>

using namespace zenolo;

TEST(XmlText, EncodeEntities)
{
    struct Case
    {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"a\r\nb & c", L"a\\nb &amp; c"},
        {L"<'\">&", L"&lt;&apos;&quot;&gt;&amp;"},
        {L"\u263A", L"&#x263A;"},
        {L"caf\u00E9", L"caf\u00E9"}, // 128-255 stay; the writer makes them UTF-8
        {L"\u0100", L"&#x0100;"},
        // One reference to the whole code point, never two surrogate halves.
        {std::wstring(1, wchar_t(0x1F600)), L"&#x1F600;"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, L"&#x1F600;"},
        {std::wstring{wchar_t(0xD83D)}, L"&#xFFFD;"},
        // Control characters XML cannot carry are dropped; the tab is a reference (a parser
        // reads a bare tab in an attribute value as a blank).
        {std::wstring{L'a', wchar_t(1), L'\t', wchar_t(0x1F), L'b'}, L"a&#x0009;b"},
        {L"", L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodeEntities(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(XmlText, DecodeEntitiesRunsEachPassOverTheWholeText)
{
    EXPECT_EQ(DecodeEntities(L"&amp;lt;"), L"<");
    EXPECT_EQ(DecodeEntities(L"&AMP;"), L"&");
    EXPECT_EQ(DecodeEntities(L"a &quot;b&quot; &gt; &apos;c&apos;"), L"a \"b\" > 'c'");
    EXPECT_EQ(DecodeEntities(L"&zelm_namespace;"), L"&zelm_namespace;");
    EXPECT_EQ(DecodeEntities(L"abcdef", 4), L"abc");
}

TEST(XmlText, UnescapeAndEscape)
{
    EXPECT_EQ(UnescapeText(L"&amp;&amp;", false), L"&&");
    EXPECT_EQ(UnescapeText(L"a\\nb", false), L"a\\nb");
    EXPECT_EQ(UnescapeText(L"a\\nb &amp;amp;", true), L"a\r\nb &amp;");
    EXPECT_EQ(EscapeNewlines(L"one\r\ntwo\nthree"), L"one\\ntwo\\nthree");
}

TEST(XmlText, FilterAlphanumeric)
{
    EXPECT_EQ(FilterAlphanumeric(L"My Movie: 2nd cut! (draft)"), L"MyMovie2ndcut");
    EXPECT_EQ(FilterAlphanumeric(L"Caf\u00E9 au lait)x"), L"Caf\u00E9aulait");
    EXPECT_EQ(FilterAlphanumeric(L"(x"), L"");
}

TEST(XmlText, LineWriters)
{
    XmlOutput file;
    WriteLine(file, 2, "%s = \"%s\"", "name", "v");
    WriteLine(file, -1, "%d", 7);
    EXPECT_EQ(file, "\r\n\t\tname = \"v\"7");

    std::wstring text;
    AppendLine(text, 1, L"<%s>", L"Root");
    EXPECT_EQ(text, L"\r\n\t<Root>");
    // A value holding a percent sign is substituted, never read as a format.
    AppendLine(text, 0, L"%s", L"100%s");
    EXPECT_EQ(text, L"\r\n\t<Root>\r\n100%s");
}

TEST(XmlText, HeaderCommentHasSevenLines)
{
    XmlOutput file;
    WriteHeaderComment(file);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file.substr(0, 6), "<!--\r\n");
    EXPECT_EQ(file.substr(file.size() - 6), " -->\r\n");
    size_t lines = 0;
    for (size_t p = file.find("\r\n"); p != std::string::npos; p = file.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 7u);
    EXPECT_NE(file.find("\r\n *\r\n"), std::string::npos);
}
