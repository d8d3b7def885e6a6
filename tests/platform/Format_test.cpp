#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/TextLines.h"
#include "tests/support/DecimalComma.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <clocale>

using namespace zenolo;

TEST(Format, MsvcConversions)
{
    struct Case
    {
        std::wstring got;
        std::wstring want;
    };
    const std::string narrow = "n\xC3\xA9";
    const Case cases[] = {
        {Format(L"%s and %S", L"wide", narrow), L"wide and n\u00e9"},
        {Format(L"%03d|%08lx|%0.2f|%.2d", 7, 0xBEEFu, 3.14159, 5), L"007|0000beef|3.14|05"},
        {Format(L"%d %i %u %x %X", -3, 42, 7u, 255, 255), L"-3 42 7 ff FF"},
        {Format(L"%lld %I64u", -5000000000LL, 5000000000ULL), L"-5000000000 5000000000"},
        {Format(L"%x", -1), L"ffffffff"},
        {Format(L"%c%c", L'A', 0x263A), L"A\u263A"},
        {Format(L"%-5s|%5s|%.3s", L"ab", L"cd", L"abcdef"), L"ab   |   cd|abc"},
        {Format(L"100%% %lf", 0.5), L"100% 0.500000"},
        {Format(L"%*d", 4, 9), L"   9"},
        {Format(L"%s", static_cast<const wchar_t *>(nullptr)), L"(null)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, ValuesNeverActAsFormats)
{
    EXPECT_EQ(Format(L"[%s] %s", L"src", L"50% off %s %d %n"), L"[src] 50% off %s %d %n");
    // Missing arguments print nothing rather than reading past the list.
    EXPECT_EQ(Format(L"a%sb%dc"), L"abc");
    EXPECT_EQ(FormatNarrow("%s = \"%s\"", "name", std::string("v\xC3\xA9")), "name = \"v\xC3\xA9\"");
}

TEST(Text, Utf8RoundTripKeepsAstralAndInvalidBytes)
{
    std::wstring w = L"A\u00e9\u263A\U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(w)), w);
    // A byte that is not UTF-8 is kept as a byte (an escaped byte), never taken for a letter.
    EXPECT_EQ(FromUtf8("\xff" "a"), std::wstring(L"\xDCFF" L"a"));
    EXPECT_NE(FromUtf8("Caf\xE9"), FromUtf8("Caf\xC3\xA9"));
    for (const std::string bytes : {"Caf\xE9", "Caf\xC3\xA9", "\xFF\xFE\x80", "half\xE2\x82",
                                    "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
                                    "\xEF\xB7\x98\xEF\xB7\xA9\xE9", "\xEF\xB7\x90\xE9"}) {
        const std::wstring wide = FromUtf8(bytes);
        EXPECT_EQ(ToUtf8(wide), bytes) << testing::PrintToString(bytes);
        // Spelled out for an XML file: valid Unicode with no escaped byte, and back exactly.
        const std::wstring spelled = SpelledOutBytes(wide);
        EXPECT_EQ(std::count_if(spelled.begin(), spelled.end(), IsEscapedByte), 0);
        EXPECT_EQ(RestoredBytes(spelled), wide) << testing::PrintToString(bytes);
    }
    EXPECT_TRUE(EqualsNoCase(L"SystemInfo", L"SYSTEMINFO"));
    EXPECT_EQ(FindNoCase(L"abcDEF", L"cd"), 2u);
}

// A text's lines end at line feeds; the carriage return of a line written on Windows is dropped,
// one anywhere else is kept.
TEST(Text, LinesEndAtLineFeedsWithoutTheirCarriageReturns)
{
    const struct
    {
        std::wstring_view text;
        std::vector<std::wstring_view> lines;
    } rows[] = {
        {L"", {L""}},
        {L"one", {L"one"}},
        {L"one\n", {L"one", L""}},
        {L"one\r\ntwo", {L"one", L"two"}},
        {L"one\ntwo\r\n", {L"one", L"two", L""}},
        {L"\n\r\n", {L"", L"", L""}},
        {L"one\rtwo\r\r\n", {L"one\rtwo\r", L""}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TextLines(row.text), row.lines) << ToUtf8(row.text);
}

TEST(Format, NumbersIgnoreTheProcessLocale)
{
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(Format(L"%0.2f|%lf|%g|%e|%5.1f", 1.5, 0.25, 0.5, 1.5, -2.25),
              L"1.50|0.250000|0.5|1.500000e+00| -2.2");
    // A number given for text is written as "%f" writes it.
    EXPECT_EQ(Format(L"%s", 0.5), L"0.500000");
    EXPECT_EQ(Format(L"%d|%u|%x", -1234567, 1234567u, 0xabcu), L"-1234567|1234567|abc");
}
