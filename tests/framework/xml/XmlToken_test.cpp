// The attribute vocabulary: the token table, the name/id lookups and the enumeration tables.

#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <string>

using namespace zenolo;

namespace {

// Counts the entries ahead of the terminator and checks that the terminator carries
// kTokenTableEnd, so each expected count below is the number of words a table really holds.
size_t CountEntries(const XmlToken *table)
{
    size_t n = 0;
    while (!table[n].IsTerminator())
        ++n;
    EXPECT_EQ(table[n].id, kTokenTableEnd);
    return n;
}

} // namespace

TEST(XmlToken, TableHoldsEveryIdInOrder)
{
    EXPECT_STREQ(XmlTokenTable[0].Name(), L"unknown");
    EXPECT_EQ(XmlTokenTable[0].id, kTokenIdUnknown); // no tokenizer has run in this program
    // Ids 1 to 256 sit at their own index, so XmlTokenTable[id] is the entry for id. For example,
    // entry 21 is "createData". Every named entry takes a value and starts with an empty one.
    for (unsigned i = 1; i <= 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(XmlTokenTable[i].id, i);
        EXPECT_TRUE(XmlTokenTable[i].takesValue);
        EXPECT_TRUE(XmlTokenTable[i].value.empty());
        // Every name leads back to its own id: no name is spelled twice.
        EXPECT_EQ(GetTokenId(XmlTokenTable[i].Name()), i);
    }
    // The terminator follows directly after id 256, which makes the table 258 entries long. Unlike
    // the named entries, it takes no value.
    EXPECT_TRUE(XmlTokenTable[257].IsTerminator());
    EXPECT_EQ(XmlTokenTable[257].id, kTokenTableEnd);
    EXPECT_FALSE(XmlTokenTable[257].takesValue);
}

TEST(XmlToken, NamesAtKnownIds)
{
    const struct
    {
        unsigned id;
        const wchar_t *name;
    } cases[] = {
        {1, L"type"},
        {21, L"createData"},
        {29, L"stateOrProvinceCode"},
        {69, L"value"},
        {87, L"timeMeasurement"},
        {161, L"seriesType"},
        {176, L"xsi:schemaLocation"},
        {177, L"xmlns:xsi"},
        {178, L"xmlns"},
        {187, L"userAccess"},
        {210, L"id"},
        {235, L"disabledTextColor"},
        {236, L"+branding"},
        {246, L"-cleanup"},
        {256, L"+mediaType"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(GetTokenName(c.id), c.name);
    }
    // The tok:: constants must match the table positions: tok::src is 2, so GetTokenName(tok::src)
    // reads entry 2.
    EXPECT_EQ(tok::src, 2u);
    EXPECT_EQ(tok::xsiSchemaLocation, 176u);
    EXPECT_EQ(tok::cmdNoCleanup, 246u);
}

TEST(XmlToken, LookupsIgnoreCaseAndStopAtTheTerminator)
{
    EXPECT_EQ(GetTokenId(L"TYPE"), 1u);
    EXPECT_EQ(GetTokenId(L"UserAccess"), 187u);
    // Empty, null and unmatched names all give kTokenIdUnknown instead of failing.
    EXPECT_EQ(GetTokenId(L""), kTokenIdUnknown);
    EXPECT_EQ(GetTokenId(static_cast<const wchar_t *>(nullptr)), kTokenIdUnknown);
    EXPECT_EQ(GetTokenId(L"noSuchAttribute"), kTokenIdUnknown);
    EXPECT_EQ(GetTokenId(L"unknown"), kTokenIdUnknown); // entry 0's id before the tokenizer runs
    // Every name in every spelling of its case; a name that only begins or ends like one, or
    // that a table name only begins with, is none.
    for (unsigned i = 1; i <= 256; ++i) {
        SCOPED_TRACE(i);
        const std::wstring name = XmlTokenTable[i].Name();
        EXPECT_EQ(GetTokenId(ToUpper(name)), i);
        EXPECT_EQ(GetTokenId(ToLower(name)), i);
        EXPECT_EQ(GetTokenId(name + L"x"), kTokenIdUnknown);
        EXPECT_EQ(GetTokenId(L"x" + name), kTokenIdUnknown);
        // Only a match to this same id is ruled out, since a shortened name may still be another
        // entry's full name.
        if (name.size() > 1)
            EXPECT_EQ(GetTokenId(std::wstring_view(name).substr(0, name.size() - 1)) == i, false);
    }
    // A 300-character name is longer than any name in the table, so it matches nothing.
    EXPECT_EQ(GetTokenId(std::wstring(300, L'a')), kTokenIdUnknown);

    // Id 0 and the terminator's index give null, while kTokenIdUnknown, which is neither of them,
    // gives entry 0's name.
    EXPECT_EQ(GetTokenName(257), nullptr);
    EXPECT_EQ(GetTokenName(0), nullptr);
    EXPECT_STREQ(GetTokenName(kTokenIdUnknown), L"unknown");
}

TEST(XmlToken, RunTimeTokens)
{
    // With no name given, the token takes the table name for its id (23 is "name"), and the
    // escaped "\n" in the value becomes "\r\n".
    XmlToken named(nullptr, 23, L"a\\nb", true);
    EXPECT_STREQ(named.Name(), L"name");
    EXPECT_EQ(named.value, L"a\r\nb");

    // Id 300 lies past the table, so a token with no name given gets an empty name rather than
    // null.
    XmlToken outside(nullptr, 300, nullptr, false);
    EXPECT_STREQ(outside.Name(), L"");

    const std::wstring longName(300, L'n');
    // Names are cut to 255 characters and values to 2048, whatever length the caller passes.
    XmlToken cut(longName.c_str(), 5, std::wstring(3000, L'v').c_str(), true);
    EXPECT_EQ(std::wstring(cut.Name()).size(), 255u);
    EXPECT_EQ(cut.value.size(), 2048u);
}

TEST(XmlToken, EnumerationTablesAreComplete)
{
    const struct
    {
        const XmlToken *table;
        size_t count;
    } tables[] = {
        {AppModeTokens, 10},       {ServerTypeTokens, 7},     {RenderSettingTokens, 9},
        {FilterTokens, 13},        {AlignmentTokens, 22},     {TimeMeasurementTokens, 2},
        {BlurDirectionTokens, 3},  {BlurLevelTokens, 2},      {CameraSeriesTokens, 3},
        {PlayRateTokens, 7},       {TrackTypeTokens, 4},      {SequenceTokens, 3},
        {ElementSettingTokens, 8}, {BurnFormatTokens, 7},     {CaptureFormatTokens, 21},
        {EndActionTokens, 3},      {InstallSettingTokens, 1},
    };
    for (size_t i = 0; i < std::size(tables); ++i) {
        SCOPED_TRACE(i);
        // Adding or removing a word in a table must change its count here.
        EXPECT_EQ(CountEntries(tables[i].table), tables[i].count);
    }
}

TEST(XmlToken, BitwiseAndFormatValues)
{
    // The recorder catches every message box, so an empty list at the end proves that each word in
    // these cases matched.
    MessageBoxRecorder recorder;
    const struct
    {
        const XmlToken *table;
        const wchar_t *value;
        int expected;
    } cases[] = {
        {AppModeTokens, L"DEMO, TEST", 20},
        {AppModeTokens, L"DEMO ,TEST", 20},
        {AppModeTokens, L"demo,test", 20},
        {AppModeTokens, L"CLIENT", 2},
        {AppModeTokens, L"ADMINISTRATOR, PRODUCTION", 34},
        {AlignmentTokens, L"bottom", 8},
        {AlignmentTokens, L"vt-bottom, hz-left, dt-back", 0x80408},
        {FilterTokens, L"blur, grayscale", 0xA0000},
        {CaptureFormatTokens, L"H.264, DVD-PAL", 0x802},
        {BurnFormatTokens, L"PDF", 0x8000000},
        {ElementSettingTokens, L"read-only,  hidden, temporary", 0x8003},
        {AppModeTokens, L"", 0},
    };
    // Worked example: in "DEMO, TEST", DEMO gives 4 (see the case below) and TEST adds 16, for 20.
    // Spaces around the commas and the letter case make no difference, and an empty value gives 0
    // with no warning.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
        EXPECT_EQ(GetBitwiseValue(L"attr", c.value, c.table), c.expected);
    }
    EXPECT_TRUE(recorder.boxes().empty());

    // A format value is a single word matched regardless of case: "FRAMES" gives 2.
    EXPECT_EQ(GetFormatValue(L"timeMeasurement", L"FRAMES", TimeMeasurementTokens), 2);
    EXPECT_EQ(GetFormatValue(L"trackType", L"narrative", TrackTypeTokens), 3);
    EXPECT_TRUE(recorder.boxes().empty());

    // GetFormatName looks up one entry by its value, and 3 matches no AppModeTokens entry, so the
    // result is null.
    EXPECT_STREQ(GetFormatName(0x400, CaptureFormatTokens), L"DVD-NTSC");
    EXPECT_STREQ(GetFormatName(8, AlignmentTokens), L"vt-bottom");
    EXPECT_EQ(GetFormatName(3, AppModeTokens), nullptr);
}

TEST(XmlToken, UnknownWordsAreReported)
{
    MessageBoxRecorder recorder;
    // The unmatched word is left out and reported in a single Warning box, while the rest still
    // count: DEMO alone gives 4.
    EXPECT_EQ(GetBitwiseValue(L"userAccess", L"DEMO, bogus", AppModeTokens), 4);
    auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Warning");
    EXPECT_EQ(boxes[0].text,
              L"XML ATTRIBUTE ERROR - The bitwise value 'bogus' "
              L"does not match a valid pattern. The full attribute pair is: \n\t(attribute) "
              L"\"userAccess = DEMO, bogus\".");

    recorder.clear();
    // An unmatched single value gives 0 and shows one box that quotes the full attribute pair.
    EXPECT_EQ(GetFormatValue(L"timeMeasurement", L"minutes", TimeMeasurementTokens), 0);
    boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              L"XML ATTRIBUTE ERROR - The value 'minutes' does not "
              L"match a valid pattern. The full attribute pair is: \n\t(attribute) "
              L"\"timeMeasurement = minutes\".");

    // A value with a percent sign is shown as it is, never read as a format.
    recorder.clear();
    EXPECT_EQ(GetFormatValue(L"endAction", L"50%s", EndActionTokens), 0);
    boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"\"endAction = 50%s\""), std::wstring::npos);
}
