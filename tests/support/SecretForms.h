#pragma once
// The forms in which a server (or anything else) could hand a secret back so that a person can
// still read it: with separators, reversed, in another case, encoded (base64 of the whole and of
// the secret at each alignment, of a longer text cut anywhere, hex, percent escapes, XML/HTML
// references, backslash escapes, quoted-printable, UTF-16, full-width digits, other scripts'
// digits, digit words) and combinations of these up to three steps deep, each in a sentence as a
// server would send it. Byte texts (the answer goes over the wire as bytes).

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace zenolo::test {

struct SecretForm
{
    std::string name;
    std::string text; // the form in a sentence
    std::string bare; // the form alone
};

namespace forms {

inline std::string Base64(const std::string &bytes, bool pad = true, bool urlSafe = false)
{
    const char *alphabet = urlSafe
                               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += alphabet[(v >> k) & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += "=";
    }
    return out;
}

// The characters of the base64 of a longer text that the secret's bytes reach, when the secret
// stands `shift` bytes into it (0, 1 or 2): what a server shows when it encodes a text that holds
// the secret and the rest is cut away.
inline std::string Base64At(const std::string &secret, size_t shift)
{
    const std::string encoded = Base64(std::string(shift, 'x') + secret + "yyy", false);
    const size_t first = (shift * 8) / 6;
    const size_t last = ((shift + secret.size()) * 8 + 5) / 6;
    return encoded.substr(first, last - first);
}

// The base64 of a longer text that holds the secret, with its first `cut` characters (1, 2 or 3)
// cut away: the secret's bytes then start 2, 4 or 6 bits into the first character left.
inline std::string Base64Cut(const std::string &secret, size_t cut)
{
    return Base64("No. " + secret + ".", false).substr(cut);
}

// The digits in another script's digit block (its zero's code point), as UTF-8; the rest as it is.
inline std::string ScriptDigits(const std::string &text, unsigned zero)
{
    std::string out;
    for (char c : text) {
        if (c < '0' || c > '9') {
            out += c;
            continue;
        }
        const unsigned cp = zero + unsigned(c - '0');
        if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

inline std::string Hex(const std::string &bytes, bool upper, const std::string &between = "",
                       const std::string &before = "")
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += between;
        out += before;
        out += digits[(unsigned char)bytes[i] >> 4];
        out += digits[(unsigned char)bytes[i] & 15];
    }
    return out;
}

inline std::string Each(const std::string &bytes,
                        const std::function<std::string(unsigned char)> &form)
{
    std::string out;
    for (unsigned char c : bytes)
        out += form(c);
    return out;
}

inline std::string Spaced(const std::string &text, size_t group, const std::string &between)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i && i % group == 0)
            out += between;
        out += text[i];
    }
    return out;
}

inline std::string Reversed(std::string text)
{
    return std::string(text.rbegin(), text.rend());
}

inline std::string Upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper((unsigned char)c));
    return text;
}

inline std::string Alternating(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char(i % 2 ? std::tolower((unsigned char)text[i])
                             : std::toupper((unsigned char)text[i]));
    return text;
}

inline std::string Percent(const std::string &text, bool lowerHex = false)
{
    return Each(text, [lowerHex](unsigned char c) {
        return "%" + Hex(std::string(1, char(c)), !lowerHex);
    });
}

inline std::string Utf16Le(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

inline std::string FullWidth(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c > 0x20 && c < 0x7F) {
            const unsigned cp = 0xFF01 + (c - 0x21);
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(c);
        }
    }
    return out;
}

inline std::string DigitWords(const std::string &text)
{
    static const char *names[] = {"zero", "one", "two",   "three", "four",
                                  "five", "six", "seven", "eight", "nine"};
    std::string out;
    for (char c : text) {
        if (!out.empty())
            out += ' ';
        if (c >= '0' && c <= '9')
            out += names[c - '0'];
        else
            out += c;
    }
    return out;
}

} // namespace forms

// Every form of secret, each set in a sentence as a refusal would carry it.
inline std::vector<SecretForm> SecretForms(const std::string &secret)
{
    using namespace forms;
    const auto dec = [](unsigned char c) { return "&#" + std::to_string(c) + ";"; };
    const std::vector<std::pair<std::string, std::string>> bare = {
        {"as it is", secret},
        {"one character apart", Spaced(secret, 1, " ")},
        {"in pairs", Spaced(secret, 2, " ")},
        {"in fours with dots", Spaced(secret, 4, ".")},
        {"in fours with dashes", Spaced(secret, 4, "-")},
        {"with commas and blanks", Spaced(secret, 1, ", ")},
        {"reversed", Reversed(secret)},
        {"reversed in pairs", Spaced(Reversed(secret), 2, " ")},
        {"upper case", Upper(secret)},
        {"alternating case", Alternating(secret)},
        {"base64", Base64(secret)},
        {"base64 unpadded", Base64(secret, false)},
        {"base64 URL-safe", Base64("?>" + secret, true, true)},
        {"base64 at alignment 0", Base64At(secret, 0)},
        {"base64 at alignment 1", Base64At(secret, 1)},
        {"base64 at alignment 2", Base64At(secret, 2)},
        {"base64 of the upper case", Base64(Upper(secret))},
        {"base64 of the reversed", Base64(Reversed(secret))},
        {"base64 reversed", Reversed(Base64(secret))},
        {"base64 of the form", Base64("username=demo&password=" + secret + "&ccNum=" + secret)},
        {"base64 wrapped", Spaced(Base64("card: " + secret + "; "), 6, "\r\n ")},
        {"base64 cut one character in", Base64Cut(secret, 1)},
        {"base64 cut two characters in", Base64Cut(secret, 2)},
        {"base64 cut three characters in", Base64Cut(secret, 3)},
        {"base64 of base64", Base64(Base64(secret))},
        {"base64 of base64 of base64", Base64(Base64(Base64(secret)))},
        {"base64 of UTF-16", Base64(Utf16Le(secret))},
        {"hex", Hex(secret, false)},
        {"hex upper case", Hex(secret, true)},
        {"hex with blanks", Hex(secret, false, " ")},
        {"hex with colons", Hex(secret, true, ":")},
        {"hex with 0x", Hex(secret, false, ",", "0x")},
        {"hex escapes", Hex(secret, false, "", "\\x")},
        {"hex of UTF-16", Hex(Utf16Le(secret), true)},
        {"hex of base64", Hex(Base64(secret), false)},
        {"hex reversed", Hex(Reversed(secret), true)},
        {"percent escapes", Percent(secret)},
        {"percent escapes lower case", Percent(secret, true)},
        {"percent escapes of base64", Percent(Base64(secret))},
        {"base64 of percent escapes", Base64(Percent(secret))},
        {"percent escapes twice", Percent(Percent(secret))},
        {"decimal references", Each(secret, dec)},
        {"hex references",
         Each(secret,
              [](unsigned char c) { return "&#x" + Hex(std::string(1, char(c)), false) + ";"; })},
        {"hex references upper case",
         Each(secret,
              [](unsigned char c) { return "&#X" + Hex(std::string(1, char(c)), true) + ";"; })},
        {"decimal references without semicolons",
         Each(secret, [](unsigned char c) { return "&#" + std::to_string(c); })},
        {"references of the reversed", Each(Reversed(secret), dec)},
        {"escaped references",
         Each(secret, [&](unsigned char c) { return "&amp;" + dec(c).substr(1); })},
        {"unicode escapes",
         Each(secret,
              [](unsigned char c) { return "\\u00" + Hex(std::string(1, char(c)), false); })},
        {"quoted-printable",
         Each(secret, [](unsigned char c) { return "=" + Hex(std::string(1, char(c)), true); })},
        {"full width", FullWidth(secret)},
        {"percent escapes of the reversed in pairs", Percent(Spaced(Reversed(secret), 2, " "))},
        {"percent escapes of the hex of base64", Percent(Hex(Base64(secret), false))},
    };
    std::vector<std::pair<std::string, std::string>> all = bare;
    // A number reads as one through any one character, and spelt out.
    if (secret.find_first_not_of("0123456789") == std::string::npos) {
        all.push_back({"one letter apart", Spaced(secret, 1, "x")});
        all.push_back({"digit words", DigitWords(secret)});
        all.push_back({"Arabic-Indic digits", ScriptDigits(secret, 0x0660)});
        all.push_back({"Devanagari digits", ScriptDigits(secret, 0x0966)});
    }
    std::vector<SecretForm> out;
    for (const auto &[name, form] : all)
        out.push_back({name, "Declined: " + form + " was refused. Try again.", form});
    return out;
}

} // namespace zenolo::test
