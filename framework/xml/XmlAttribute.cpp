/*
 * Builds attributes either from code or from parsed text. The constructors derive the token id
 * from the name or the name from the id, and AssignValue then applies the length check and
 * optional path expansion. Typed getters re-parse the stored text on every call through the shared
 * number readers, and setters store formatted text. Write and WriteToString each emit one `name =
 * "value"` line, entity-encoded unless raw, and Write may contract path values. Two token lists
 * decide which ids count as paths when building, parsing and writing.
 */
#include "framework/xml/XmlAttribute.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Numbers.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>
#include <span>

namespace zenolo {

namespace {

// Equals 2047, leaving room for the terminator that kXmlValueSize counts.
constexpr size_t kValueLimit = kXmlValueSize - 1;

// Whole numbers, read with the numbers of every other file (a point in every locale).
bool ParseLong(std::wstring_view text, size_t &pos, long &value)
{
    int64_t v = 0;
    // ReadInteger advances pos past the number it read, so a caller such as GetPairValue can carry
    // on from there.
    if (!ReadInteger(text, pos, v))
        return false;
    value = static_cast<long>(v);
    return true;
}

// Truncates toward zero: 1.5 s gives 1500 ms and 2.0009 s gives 2000 ms. NaN and infinities give
// 0, and results outside int are clamped before the cast can overflow.
int SecondsToMs(float seconds)
{
    float ms = seconds * 1000.0f;
    if (!std::isfinite(ms))
        return 0;
    if (ms >= static_cast<float>(INT_MAX))
        return INT_MAX;
    if (ms <= static_cast<float>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(ms);
}

// An id with no token name gives an empty name rather than a null.
std::wstring TokenName(int id)
{
    const wchar_t *name = GetTokenName(static_cast<unsigned>(id));
    return name ? std::wstring(name) : std::wstring();
}

// Path-typed attributes: expanded when built, and when read from a document also the skin's
// pictures; contracted to root form when written (the cache folders stay real folders).
constexpr unsigned kPathTypeIds[] = {tok::src,       tok::dst,       tok::xlink,   tok::subdoc,
                                     tok::thumbnail, tok::overlay,   tok::glyph,   tok::outputDst,
                                     tok::reportSrc, tok::reportDst, tok::cacheIn, tok::cacheOut,
                                     tok::sample};
constexpr unsigned kParsedPathTypeIds[] = {
    tok::backgroundImage, tok::backgroundAlpha, tok::foregroundImage, tok::btnUp,
    tok::btnDown,         tok::btnDisabled,     tok::btnSelected};

bool Listed(int id, std::span<const unsigned> list)
{
    return std::find(list.begin(), list.end(), static_cast<unsigned>(id)) != list.end();
}

} // namespace

bool XmlAttribute::IsPathTypeId(int id)
{
    return Listed(id, kPathTypeIds);
}

bool XmlAttribute::IsParsedPathTypeId(int id)
{
    return Listed(id, kPathTypeIds) || Listed(id, kParsedPathTypeIds);
}

bool XmlAttribute::IsContractedPathTypeId(int id)
{
    return IsPathTypeId(id) && id != static_cast<int>(tok::cacheIn) &&
           id != static_cast<int>(tok::cacheOut);
}

XmlAttribute::XmlAttribute() = default;

// The token id is looked up from the full name, while SetName stores at most 255 characters of it.
XmlAttribute::XmlAttribute(std::wstring_view name, std::wstring_view value, bool raw,
                           bool expandPath)
    : m_tokenId(static_cast<int>(zenolo::GetTokenId(name)))
    , m_raw(raw)
{
    // SetName must run before AssignValue, because the too-long report in AssignValue prints
    // m_name.
    SetName(name);
    AssignValue(value, expandPath);
}

// For an id with no token name, the stored name is empty.
XmlAttribute::XmlAttribute(int id, std::wstring_view value, bool raw, bool expandPath)
    : m_tokenId(id)
    , m_name(TokenName(id))
    , m_raw(raw)
{
    AssignValue(value, expandPath);
}

XmlAttribute::XmlAttribute(Parsed, std::wstring_view name, std::wstring value)
    : m_tokenId(static_cast<int>(zenolo::GetTokenId(name)))
    , m_value(std::move(value))
{
    SetName(name);
    // Every id from xsiSchemaLocation through xmlns inclusive is marked raw. A parsed value gets
    // no length check and no path expansion.
    m_raw = m_tokenId >= static_cast<int>(tok::xsiSchemaLocation) &&
            m_tokenId <= static_cast<int>(tok::xmlns);
}

void XmlAttribute::AssignValue(std::wstring_view text, bool expandPath)
{
    // The limit applies to the text as given. Text that is too long is reported at severity 10 and
    // leaves an empty value, not a cut one.
    if (text.size() > kValueLimit) {
        ReportError("XmlAttribute::XmlAttribute", 10,
                    L"\nThe text entered for %s is too long.\nText information is limited to "
                    L"%d characters.\nThe %s text currently has %d characters",
                    m_name, static_cast<int>(kValueLimit), m_name, static_cast<int>(text.size()));
        m_value.clear();
        return;
    }
    // The value is the text itself: entity references are the written form, decoded once by
    // the parser and encoded once by Write; decoding here would turn a folder called
    // "Q&amp;A" into "Q&A", which is not there.
    if (expandPath && IsPathTypeId(m_tokenId))
        m_value = ExpandPath(text);
    else
        m_value = text;
    // Expansion can lengthen a value that passed the check. For example, 2000 characters whose
    // root expands by 100 characters are cut to 2047.
    if (m_value.size() > kValueLimit)
        m_value.resize(kValueLimit);
}

void XmlAttribute::SetName(std::wstring_view name)
{
    m_name = name.substr(0, kXmlNameSize - 1);
}

void XmlAttribute::CopyFrom(const XmlAttribute &source)
{
    m_tokenId = source.m_tokenId;
    m_name = source.m_name;
    m_value = source.m_value;
    m_raw = source.m_raw;
}

std::unique_ptr<XmlAttribute> XmlAttribute::Clone() const
{
    // The value is copied as stored (and already expanded).
    auto copy = std::make_unique<XmlAttribute>();
    copy->m_name = m_name;
    copy->m_value = m_value;
    copy->m_tokenId = m_tokenId;
    return copy;
}

void XmlAttribute::SetValue(std::wstring_view text)
{
    // Unlike the constructors, this cuts overlong text silently and never expands paths.
    m_value = text.substr(0, kValueLimit);
}

void XmlAttribute::SetIntValue(int value)
{
    m_value = std::to_wstring(value);
}

void XmlAttribute::SetLongValue(long value)
{
    m_value = std::to_wstring(value);
}

void XmlAttribute::SetDoubleValue(double value)
{
    // "%lf": six decimals, a point in every locale.
    m_value = WidenBytes(FixedNumberText(value, 6));
}

bool XmlAttribute::GetBoolValue() const
{
    // Only the whole word matches, so "1", "yes" and "true " all read as false.
    return EqualsNoCase(m_value, L"true");
}

long XmlAttribute::GetLongValue() const
{
    size_t pos = 0;
    long v = 0;
    // Text that does not start with a whole number gives 0.
    return ParseLong(m_value, pos, v) ? v : 0;
}

double XmlAttribute::GetDoubleValue() const
{
    return LeadingNumber(m_value);
}

float XmlAttribute::GetFloatValue() const
{
    return static_cast<float>(GetDoubleValue());
}

float XmlAttribute::GetPercentValue() const
{
    // For example, "50" gives 0.5.
    return GetFloatValue() / 100.0f;
}

int XmlAttribute::GetTimeValue() const
{
    // For example, "1.25" gives 1250.
    return SecondsToMs(GetFloatValue());
}

bool XmlAttribute::GetTimeValue(int &ms) const
{
    size_t pos = 0;
    double seconds = 0;
    bool outOfRange = false;
    // The number is read a second time here only to judge its range. Text without a number counts
    // as 0 seconds and passes the range test.
    if (!ReadNumber(m_value, pos, seconds, &outOfRange))
        seconds = 0;
    // For example, "100000" seconds is 100000000 ms, beyond 86400000. The stored ms becomes
    // 86400000 and the call returns false.
    ms = std::clamp(GetTimeValue(), -kMaxTimeMs, kMaxTimeMs);
    return !outOfRange && std::isfinite(seconds) &&
           std::fabs(seconds) * 1000.0 <= double(kMaxTimeMs);
}

std::uint32_t XmlAttribute::GetColorValue() const
{
    // The first character is skipped without being checked. Text shorter than two characters gives
    // 0.
    if (m_value.size() < 2)
        return 0;
    std::uint32_t rgb = 0;
    // At most eight hex digits are read, stopping at the first non-hex character.
    for (size_t i = 1; i < m_value.size() && i < 9; ++i) {
        wchar_t c = m_value[i];
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            break;
        rgb = (rgb << 4) | static_cast<std::uint32_t>(digit);
    }
    // For example, "#FF8000" accumulates 0xFF8000, giving red 0xFF, green 0x80 and blue 0x00, and
    // the result is 0x000080FF.
    std::uint32_t red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
    return red | (green << 8) | (blue << 16);
}

void XmlAttribute::GetPairValue(long &first, long &second) const
{
    size_t pos = 0;
    first = 0;
    second = 0;
    // For example, "640x480" reads 640, skips the 'x' and reads 480. "640" alone, or "640x"
    // followed by a non-number, leaves second at 0.
    if (!ParseLong(m_value, pos, first))
        return;
    if (pos >= m_value.size())
        return;
    ++pos; // the one separating character
    long v = 0;
    if (ParseLong(m_value, pos, v))
        second = v;
}

void XmlAttribute::GetKeyFrameValue(std::vector<XmlKeyFrame> &list) const
{
    std::wstring_view text = m_value;
    size_t pos = 0;
    // Leading spaces and tabs are skipped only before the first group. After that, exactly one
    // character is consumed after each number.
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t'))
        ++pos;
    while (pos < text.size()) {
        double numbers[4];
        for (double &number : numbers) {
            // A group cut short by the end of the text (or by a word) is not a key frame.
            if (!ReadNumber(text, pos, number))
                return;
            if (pos < text.size())
                ++pos; // one separator
        }
        XmlKeyFrame frame;
        // For example, "1.5 50 25 100" gives time 1500, x 0.5, y 0.25 and z 1.0.
        frame.time = SecondsToMs(static_cast<float>(numbers[0]));
        frame.x = static_cast<float>(numbers[1] / 100.0);
        frame.y = static_cast<float>(numbers[2] / 100.0);
        frame.z = static_cast<float>(numbers[3] / 100.0);
        list.push_back(frame);
    }
}

int XmlAttribute::GetFormatValue(const XmlToken *table) const
{
    return zenolo::GetFormatValue(m_name, m_value, table);
}

int XmlAttribute::GetBitwiseValue(const XmlToken *table) const
{
    return zenolo::GetBitwiseValue(m_name, m_value, table);
}

int XmlAttribute::Write(XmlOutput &file, int depth, const XmlWriteOptions &options) const
{
    std::wstring value;
    // Raw values go out exactly as stored, so entity references such as those of the schema
    // attributes stay references in the file.
    if (m_raw)
        value = m_value;
    else if (options.contractPath && IsContractedPathTypeId(m_tokenId))
        value = EncodeEntities(ContractPath(m_value));
    else
        value = EncodeEntities(m_value);
    WriteNewLine(file, depth);
    file += ToUtf8(m_name);
    file += " = \"";
    file += ToUtf8(SpelledOutBytes(value)); // a name's stray bytes kept, the file well-formed
    file += '"';
    return 1;
}

int XmlAttribute::WriteToString(std::wstring &text, int depth) const
{
    AppendNewLine(text, depth);
    text += m_name;
    text += L" = \"";
    // Path values stay expanded here, since this line never contracts.
    text += m_raw ? m_value : EncodeEntities(m_value);
    text += L'"';
    return 1;
}

} // namespace zenolo
