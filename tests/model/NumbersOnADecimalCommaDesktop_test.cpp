// Every reader and writer of numbers in files, answers and settings, on a desktop whose locale
// writes a decimal comma (the application object takes that locale): each reads and writes what
// the C locale reads and writes. One row per reader.

#include "tests/model/ElementFixture.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDirectory.h"
#include "platform/base/Format.h"
#include "platform/base/Numbers.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxEffect.h"
#include "render/CBlurEffect.h"
#include "tests/support/DecimalComma.h"

#include <charconv>
#include <functional>
#include <vector>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Turns each reader's result into text, so that every row compares two strings and a failure
// prints both.
class NumbersTest : public ElementFixture
{
protected:
    static std::string Text(double v) { return NumberText(v); }
    // std::to_chars with no format writes the shortest text that reads back to the same float, and
    // never consults the locale, so 0.455f gives "0.455". The expected values of the float rows go
    // through this same function, so they match only when the float read is the float written.
    static std::string Text(float v)
    {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        return std::string(buffer, end);
    }

    // Builds a const attribute holding the given text and passes it to one getter, so each row
    // tests exactly one reader on one spelled value.
    static std::string Attribute(unsigned id, const wchar_t *value,
                                 const std::function<std::string(const XmlAttribute &)> &read)
    {
        const XmlAttribute attribute(int(id), value);
        return read(attribute);
    }

    // The children of a folder by creation time, their creation times given.
    static std::string SortedByCreation(std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> media)
    {
        // The three times differ only after the point (100.25, 100.5, 100.75), and the children
        // are added as late, early, middle, so "early middle late" comes back only if the fraction
        // of each createData is read; a reader that stopped at the '.' would see 100 for all
        // three.
        QORDirectory folder;
        for (auto [name, time] : media) {
            auto element = QORElement::Create(name);
            element->SetAttributeValue(tok::createData, time);
            folder.AddChild(std::move(element));
        }
        folder.SetSortMode(QORDirectory::SortByCreation);
        std::string names;
        for (QORElement *c = folder.GetFirstChild(); c; c = c->GetNextSibling())
            names += ToUtf8(c->GetName()) + " ";
        return names;
    }

    static std::string EffectFileNumbers(const char *parameter)
    {
        std::string messages;
        // A file that does not load gives "not read: " and the parser's messages, so the mismatch
        // in that row shows why.
        const auto effect = GfxEffect::CreateFromFile(
            FromUtf8((SourceDir() / "demo" / "QORMediaServer" / "Effects" / "Blur.fx").string()),
            &messages);
        if (!effect)
            return "not read: " + messages;
        const int handle = effect->GetParameterByName(parameter);
        // The max(1, …) keeps the step at least one, so a component count of zero cannot stall the
        // loop; with four components per element the values at 0, 4, 8 and so on are printed.
        const size_t n = size_t(std::max(1, effect->GetParameterComponents(handle)));
        const std::vector<float> values = effect->GetFloats(handle);
        std::string text;
        for (size_t i = 0; i < values.size(); i += n)
            text += Text(values[i]) + " ";
        return text;
    }
};

TEST_F(NumbersTest, EveryReaderAndWriterIsTheCLocalesOnADecimalCommaDesktop)
{
    // The test stops here if a decimal-comma locale cannot be set, since under the C locale every
    // row would pass and prove nothing.
    DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    struct Row
    {
        const char *reader;
        std::function<std::string()> read;
        std::string expected;
    };
    const Row rows[] = {
        {"the formatter's %f, %lf, %e and %g",
         [] { return ToUtf8(Format(L"%0.2f %lf %e %g", 1.5, 0.25, 1.5, 0.125)); },
         "1.50 0.250000 1.500000e+00 0.125"},
        {"the formatter given a number for text",
         [] { return ToUtf8(Format(L"%s", 0.5)); }, "0.500000"},
        {"XmlAttribute::SetDoubleValue ('%lf')",
         [] {
             // '%lf' writes six decimals: 29.97 becomes "29.970000", and a comma locale would have
             // written "29,970000".
             XmlAttribute a(int(tok::frameRate), L"");
             a.SetDoubleValue(29.97);
             return ToUtf8(a.GetValue());
         },
         "29.970000"},
        {"XmlAttribute::GetDoubleValue",
         [] { return Attribute(tok::frameRate, L"29.97", [](auto &a) { return Text(a.GetDoubleValue()); }); },
         "29.97"},
        {"XmlAttribute::GetFloatValue",
         [] { return Attribute(tok::fontSize, L"10.5pt", [](auto &a) { return Text(a.GetFloatValue()); }); },
         "10.5"},
        {"XmlAttribute::GetPercentValue",
         [] { return Attribute(tok::centerX, L"12.5", [](auto &a) { return Text(a.GetPercentValue()); }); },
         "0.125"},
        {"XmlAttribute::GetTimeValue",
         [] { return Attribute(tok::startTime, L"1.25", [](auto &a) { return std::to_string(a.GetTimeValue()); }); },
         "1250"},
        {"XmlAttribute::GetKeyFrameValue",
         [] {
             // Each space-separated group is time,x,y,z: the time in seconds comes back in
             // milliseconds (0.5 gives 500), and x, y and z come back divided by 100 (50 gives
             // 0.5, 0.5 gives 0.005, 100 gives 1).
             return Attribute(tok::eyeValues, L"0.5,50,25,12.5 1.5,-50,0.5,100", [](auto &a) {
                 std::vector<XmlKeyFrame> frames;
                 a.GetKeyFrameValue(frames);
                 std::string text;
                 for (const XmlKeyFrame &f : frames)
                     text += std::to_string(f.time) + " " + Text(f.x) + " " + Text(f.y) + " " +
                             Text(f.z) + "; ";
                 return text;
             });
         },
         "500 0.5 0.25 0.125; 1500 -0.5 0.005 1; "},
        {"XmlAttribute::GetLongValue and GetPairValue",
         [] {
             // Here the comma separates the two numbers: GetLongValue reads up to it and gives 4,
             // and GetPairValue gives 4 and 3.
             return Attribute(tok::aspectRatio, L"4,3", [](auto &a) {
                 long first = 0, second = 0;
                 a.GetPairValue(first, second);
                 return std::to_string(a.GetLongValue()) + " " + std::to_string(first) + " " +
                        std::to_string(second);
             });
         },
         "4 4 3"},
        {"a style's effect attribute (BlurEffect startLevel)",
         [] {
             CBlurEffect blur;
             // The level is written as a percentage, 45.5, and held as the fraction 0.455.
             XmlAttribute level(int(tok::startLevel), L"45.5");
             blur.SetAttribute(&level);
             return Text(blur.levelStart);
         },
         Text(0.455f)},
        {"an effect file's initial values (Blur.fx blurWeights)",
         [] { return EffectFileNumbers("blurWeights"); },
         Text(0.0702f) + " " + Text(0.1311f) + " " + Text(0.1907f) + " " + Text(0.2161f) + " " +
             Text(0.1907f) + " " + Text(0.1311f) + " " + Text(0.0702f) + " "},
        {"a folder's creation times (createData)",
         [] {
             return SortedByCreation({{L"late.jpg", L"100.75"},
                                      {L"early.mp3", L"100.25"},
                                      {L"middle.avi", L"100.5"}});
         },
         "early middle late "},
    };
    // EXPECT rather than ASSERT, so every row runs and each failure is labelled with its reader.
    for (const Row &row : rows)
        EXPECT_EQ(row.read(), row.expected) << row.reader;
    // Checked at the end so that no reader quietly put the process back to the C locale and made
    // the rows pass.
    EXPECT_TRUE(ProcessLocaleHasDecimalComma());
}

} // namespace
