// Data fields: the validator tables (text, state, digits, ZIP with the country rule), their
// warnings, and the yellow bar of a failed field until it loses the focus.
#include "tests/toolkit/ToolkitFixture.h"

#include "toolkit/CDataField.h"

#include <QTest>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class DataFieldTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        ASSERT_TRUE(field.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{100, 100, 300, 124},
                                 MainWindow().handle(), 0x100));
        field.SetFont(Font(L"Liberation Sans", 10));
        boxes.clear();
    }
    void TearDown() override
    {
        field.DestroyWindow();
        ToolkitFixture::TearDown();
    }
    int Warnings(std::wstring_view text) const
    {
        int n = 0;
        for (const auto &box : boxes.boxes())
            n += box.text.find(text) != std::wstring::npos ? 1 : 0;
        return n;
    }

    CDataField field;
};

} // namespace

TEST_F(DataFieldTest, TextAndRequired)
{
    EXPECT_EQ(field.bounds(), (Rect{100, 100, 300, 124}));
    struct Case
    {
        const wchar_t *text;
        bool required;
        int result;
        const wchar_t *after;
    } cases[] = {
        {L"   ", true, 31, L"   "},
        {L"   ", false, 0, L""},
        {L"", true, 31, L""},
        {L"", false, 0, L""},
        {L"  Main Street 5 ", true, 0, L"Main Street 5"},
        {L"Zo\u00EB M\u00FCller", true, 0, L"Zo\u00EB M\u00FCller"},
        {L"tab\there", false, 31, L"tab\there"},
        {L"line\u0007bell", true, 31, L"line\u0007bell"},
    };
    for (const Case &c : cases) {
        field.SetText(c.text);
        EXPECT_EQ(field.ValidateText(c.required), c.result) << field.GetText().size();
        EXPECT_EQ(field.GetText(), c.after);
        EXPECT_EQ(field.GetErrorState(), c.result);
    }
    field.SetText(L" ");
    EXPECT_EQ(field.ValidateRequired(), 0); // white space counts as text
    field.SetText(L"");
    EXPECT_EQ(field.ValidateRequired(), 31);
    EXPECT_TRUE(boxes.boxes().empty()); // these validators show nothing
}

// A text longer than the 256 characters the validators read is refused with a warning and kept
// whole; one of exactly 256 passes whole.
TEST_F(DataFieldTest, ATextOverTheLimitIsRefusedWithAWarningNotCut)
{
    const std::wstring longest(256, L'a');
    field.SetText(longest);
    EXPECT_EQ(field.ValidateText(true), 0);
    EXPECT_EQ(field.GetText(), longest);
    EXPECT_TRUE(boxes.boxes().empty());

    const std::wstring tooLong = L" " + std::wstring(256, L'b');
    field.SetText(tooLong);
    EXPECT_EQ(field.ValidateText(false), 31);
    EXPECT_EQ(field.GetErrorState(), 31);
    EXPECT_EQ(field.GetText(), tooLong);
    EXPECT_EQ(Warnings(L"at most 256 characters"), 1);
}

// What a secret field shows: bullets throughout, or, unless it is being edited, bullets but for
// the last four characters of a text longer than four.
TEST_F(DataFieldTest, SecretFieldsMaskTheirText)
{
    const std::wstring b = L"\u2022";
    auto bullets = [&](size_t n) {
        std::wstring out;
        for (size_t i = 0; i < n; ++i)
            out += b;
        return out;
    };
    struct Case
    {
        CDataField::Secret secret;
        const wchar_t *text;
        std::wstring shown;
    } cases[] = {
        {CDataField::Secret::None, L"4111", L"4111"},
        {CDataField::Secret::Always, L"", L""},
        {CDataField::Secret::Always, L"123", bullets(3)},
        {CDataField::Secret::Always, L"4111111111111111", bullets(16)},
        {CDataField::Secret::UnlessEditing, L"", L""},
        {CDataField::Secret::UnlessEditing, L"123", bullets(3)},
        // Exactly four characters: all hidden, or the "last four" would be the whole text.
        {CDataField::Secret::UnlessEditing, L"1234", bullets(4)},
        {CDataField::Secret::UnlessEditing, L"12345", bullets(1) + L"2345"},
        {CDataField::Secret::UnlessEditing, L"4111111111111111", bullets(12) + L"1111"},
    };
    for (const Case &c : cases) {
        field.SetSecret(c.secret);
        field.SetText(c.text);
        EXPECT_EQ(field.ShownText(), c.shown) << std::wstring(c.text).size();
    }
}

TEST_F(DataFieldTest, StateCodes)
{
    struct Case
    {
        const wchar_t *text;
        int result;
    } cases[] = {{L"ny", 0},   {L"NY", 0}, {L" ca ", 0}, {L"Pr", 0}, {L"AP", 0},
                 {L"NYC", 31}, {L"99", 31}, {L"", 31},    {L"XX", 31}};
    int failures = 0;
    for (const Case &c : cases) {
        field.SetText(c.text);
        EXPECT_EQ(field.ValidateState(), c.result) << std::wstring(c.text).size();
        failures += c.result ? 1 : 0;
    }
    // Every invalid outcome, the empty field too, shows the warning (a plain box while the main
    // window has no page).
    EXPECT_EQ(Warnings(L"Please choose a state."), failures);
    int codes = 0;
    for (const wchar_t *const *code = CDataField::StateCodes(); std::wstring_view(*code) != L"99";
         ++code)
        ++codes;
    EXPECT_EQ(codes, 62);
}

TEST_F(DataFieldTest, Digits)
{
    struct Case
    {
        int minimum;
        const wchar_t *text;
        int result;
    } cases[] = {{3, L"12", 31},  {3, L"123", 0}, {3, L"1234", 0}, {3, L"12a", 31},
                 {0, L"", 0},     {0, L"7", 0},   {4, L"", 31},    {0, L"1 2", 31},
                 {16, L"4111111111111111", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(CDataField::CheckDigits(c.minimum, c.text), c.result);
        field.SetText(c.text);
        EXPECT_EQ(field.ValidateDigits(c.minimum), c.result);
        EXPECT_EQ(field.GetErrorState(), c.result);
    }
}

TEST_F(DataFieldTest, ZipCodesAndTheCountryRule)
{
    struct Case
    {
        const wchar_t *text;
        int result;
    } cases[] = {
        {L"12345", 0},     {L"12345-6789", 0}, {L"1234a-6789", 31}, {L"12345 6789", 31},
        {L"123456", 0}, // six digits pass
        {L"12345x", 31}, {L"12345X", 31}, {L"12345-", 31}, // a sixth character must be a digit
    {L"1234", 31},      {L"1234a", 31},      {L"12345-678a", 31},
        {L"", 31},
    };
    int failures = 0;
    for (const Case &c : cases) {
        field.SetText(c.text);
        EXPECT_EQ(field.ValidateZip(L"US"), c.result) << std::wstring(c.text).size();
        EXPECT_EQ(field.GetErrorState(), c.result);
        failures += c.result ? 1 : 0;
    }
    EXPECT_EQ(Warnings(L"Please enter a valid ZIP code."), failures);

    // Any other country fails at once, without a message and without marking the field.
    field.SetText(L"12345");
    field.SetErrorState(0);
    boxes.clear();
    for (const wchar_t *country : {L"CA", L"us", L"", L"USA"}) {
        EXPECT_EQ(field.ValidateZip(country), 31);
        EXPECT_EQ(field.GetErrorState(), 0);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DataFieldTest, FailedFieldShowsTheBarUntilItLosesTheFocus)
{
    Window &main = MainWindow();
    CDataField other;
    ASSERT_TRUE(other.Create(WS_CHILD | WS_VISIBLE, Rect{100, 150, 300, 174}, main.handle(), 0));
    field.SetText(L"12");
    field.SetFocus();
    PumpPendingMessages();
    ASSERT_EQ(field.ValidateDigits(3), 31);
    PumpPendingMessages();
    const Rect format = field.GetFormatRect();
    Bitmap shot = field.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    EXPECT_EQ(shot.pixel(format.left + 150, format.bottom - 2), 0xFFFFFF00u);
    EXPECT_EQ(shot.pixel(format.left + 150, format.top + 1), 0xFFFFFFFFu);

    // Losing the focus clears the mark.
    other.SetFocus();
    PumpPendingMessages();
    EXPECT_EQ(field.GetErrorState(), 0);
    shot = field.Snapshot();
    EXPECT_EQ(shot.pixel(format.left + 150, format.bottom - 2), 0xFFFFFFFFu);

    // The text is drawn by the field itself, with its parent's background when it has one.
    Bitmap background(1000, 698);
    {
        Graphics g(background);
        g.FillSolid(0xFF336699, 0, 0, 1000, 698);
    }
    field.SetParentBackground(&background);
    field.Invalidate();
    shot = field.Snapshot();
    EXPECT_EQ(shot.pixel(190, 2), 0xFF336699u);
    // Typed text reaches the validators.
    field.SetText(L"");
    field.SetFocus();
    QTest::keyClicks(field.widget(), "NY");
    EXPECT_EQ(field.GetText(), L"NY");
    EXPECT_EQ(field.ValidateState(), 0);
}

ZENOLO_TOOLKIT_TEST_MAIN()
