#pragma once
// One XML attribute: its token id in the attribute vocabulary, its name and its value. Values of
// path-typed attributes are stored expanded (real folders) and written in root form.

#include "framework/xml/XmlFlags.h"
#include "framework/xml/XmlText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class XmlToken;

constexpr int kUnknownTokenId = 0xFFFF;
constexpr size_t kXmlValueSize = 2048; // characters including the terminator: 2047 usable
constexpr size_t kXmlNameSize = 256;

// One key frame of a camera path: time in ms, x, y, z as fractions.
struct XmlKeyFrame
{
    int time = 0;
    float x = 0, y = 0, z = 0;
};

class XmlAttribute
{
public:
    // Built from code: values of path-typed ids are expanded (while expandPath), every other
    // value is kept as given. Values are text, never written XML: "&amp;" stays five
    // characters (the writer encodes, the parser decodes). A value of 2048 characters or more
    // is refused with a fatal report and the value stays empty.
    XmlAttribute();
    XmlAttribute(std::wstring_view name, std::wstring_view value, bool raw = false,
                 bool expandPath = XmlExpandPathFlag.load());
    XmlAttribute(int id, std::wstring_view value, bool raw = false,
                 bool expandPath = XmlExpandPathFlag.load());

    // Built from a parsed document: the value is stored as the parser delivered it (already
    // decoded). Raw for `xsi:schemaLocation`, `xmlns:xsi` and `xmlns`.
    struct Parsed
    {
    };
    XmlAttribute(Parsed, std::wstring_view name, std::wstring value);

    // Copies token id, name, value and raw flag (not the user words).
    void CopyFrom(const XmlAttribute &source);
    // A copy with this one's name, value and token id; the raw flag of the copy is clear.
    std::unique_ptr<XmlAttribute> Clone() const;

    int GetTokenId() const { return m_tokenId; }
    void SetTokenId(int id) { m_tokenId = id; }
    const std::wstring &GetName() const { return m_name; }
    void SetName(std::wstring_view name);
    bool IsRaw() const { return m_raw; }
    void SetRaw(bool raw) { m_raw = raw; }

    // Two words for the users of the attribute; the XML layer never reads or copies them.
    std::uintptr_t GetUserWord1() const { return m_user1; }
    void SetUserWord1(std::uintptr_t v) { m_user1 = v; }
    std::uintptr_t GetUserWord2() const { return m_user2; }
    void SetUserWord2(std::uintptr_t v) { m_user2 = v; }

    const std::wstring &GetValue() const { return m_value; }
    // At most 2047 characters are kept.
    void SetValue(std::wstring_view text);
    void SetIntValue(int value);       // "%d"
    void SetLongValue(long value);     // "%ld"
    void SetDoubleValue(double value); // "%lf"

    bool GetBoolValue() const;     // "true" in any case
    long GetLongValue() const;     // leading decimal number
    double GetDoubleValue() const; // leading floating-point number
    float GetFloatValue() const;
    float GetPercentValue() const;       // the number / 100
    int GetTimeValue() const; // seconds -> ms, cut toward zero
    // Times of a style's nodes and effects: whole days at most either way, so that sums of a
    // node's times and its ancestors' stay far inside 32-bit milliseconds. False when the text's
    // number lies beyond +-kMaxTimeMs (ms then holds it clamped).
    static constexpr int kMaxTimeMs = 24 * 3600 * 1000;
    bool GetTimeValue(int &ms) const;
    std::uint32_t GetColorValue() const; // "#RRGGBB" -> 0x00BBGGRR
    // Two decimal numbers separated by one character; second is 0 when absent.
    void GetPairValue(long &first, long &second) const;
    // Groups of t, x, y, z appended to list (t in s -> ms, x y z / 100).
    void GetKeyFrameValue(std::vector<XmlKeyFrame> &list) const;

    // The number of the first word of the enumeration table equal to the whole value; 0 and a
    // report when none.
    int GetFormatValue(const XmlToken *table) const;
    // The OR of the numbers of the comma-separated words; an unknown word is reported.
    int GetBitwiseValue(const XmlToken *table) const;

    // One line at depth: name = "value". Returns 1 (one written item).
    int Write(XmlOutput &file, int depth, const XmlWriteOptions &options = {}) const;
    // The same line as wide text, without path contraction.
    int WriteToString(std::wstring &text, int depth) const;

    // Path-typed ids: expanded when built from code, also when read from a document, and
    // contracted when written.
    static bool IsPathTypeId(int id);
    static bool IsParsedPathTypeId(int id);
    static bool IsContractedPathTypeId(int id);

private:
    void AssignValue(std::wstring_view text, bool expandPath);

    int m_tokenId = 0;
    std::uintptr_t m_user1 = 0;
    std::wstring m_name;
    std::uintptr_t m_user2 = 0;
    std::wstring m_value;
    bool m_raw = false;
};

} // namespace zenolo
