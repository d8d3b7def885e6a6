#pragma once
// Numbers as files, service answers, settings and command lines spell them: decimal digits and a
// point before the decimals, whatever locale the process runs in. The application object takes
// the person's locale, in which the C library's strtod, atof, printf and std::to_string read and
// write "0,5" (German, French, Russian ... desktops). Every number read from or written into such
// text goes through here, and nothing here looks at the process locale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

// Reads the decimal number at pos, after blanks, tabs, carriage returns and line feeds: a sign,
// digits with a point and decimals (either part may be missing, not both), an exponent; what
// strtod reads in the C locale, without its hexadecimal, "inf" and "nan". On success pos moves
// past the number and the result is true; a number beyond a double's range is read as 0 with
// *outOfRange set. False, pos unchanged, when no number starts there.
bool ReadNumber(std::string_view text, size_t &pos, double &value, bool *outOfRange = nullptr);
bool ReadNumber(std::wstring_view text, size_t &pos, double &value, bool *outOfRange = nullptr);
// The leading number of the text; 0 when it begins with none.
double LeadingNumber(std::string_view text);
double LeadingNumber(std::wstring_view text);

// Reads the whole number at pos in the given base (2 to 36; no "0x" before a hexadecimal one),
// after the blanks, with a sign: what strtol reads. Digits beyond the range leave the largest
// value of the sign.
bool ReadInteger(std::string_view text, size_t &pos, int64_t &value, int base = 10);
bool ReadInteger(std::wstring_view text, size_t &pos, int64_t &value, int base = 10);
// The leading whole number of the text; 0 when it begins with none.
int64_t LeadingInteger(std::string_view text, int base = 10);
int64_t LeadingInteger(std::wstring_view text, int base = 10);

// The shortest text that reads back as the same double ("0.4", "3", "1e-07").
std::string NumberText(double value);
// The number with that many decimals, as "%.*f" writes it in the C locale ("0.400000").
std::string FixedNumberText(double value, int decimals);

// One numeric conversion of the printf family ("%08.3f", "%lld", "%#x" ...) in the C locale,
// whatever the process's: the system's formatter writes its numbers through here.
std::string PrintNumber(const char *format, double value);
std::string PrintNumber(const char *format, long long value);
std::string PrintNumber(const char *format, unsigned long long value);

} // namespace zenolo
