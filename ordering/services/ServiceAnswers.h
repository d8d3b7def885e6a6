#pragma once
// What the clients of the online services share: values escaped for the XML requests they send,
// secrets wiped from buffers once sent, and answers written to a file of the work folder and
// read back through the XML layer as answers (XmlReadOptions::Answer(): no validation, nothing
// external loaded, no DTD of their own, an answer's memory; a broken answer fails only itself).

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

// "&", "<", ">" and the double quote as entity references, for an attribute value.
std::wstring EscapeXmlAttribute(std::wstring_view value);

// Overwrites the characters (or bytes) with zeros in a way the compiler keeps, then empties the
// text. For buffers that held card data or passwords.
void WipeText(std::wstring &text);
void WipeText(std::string &text);

// What of a server's failure text may be shown to the person: its first line when it reads as
// plain text (not a page of markup, nor an echo of an encoded form), at most
// kServerExcerptLength characters, with every secret the request carried taken out (the secret
// as it is, URL-encoded and escaped for XML, and every run of three or more digits that is part
// of, or holds, a secret made of digits: a card number, a card code). Empty when nothing of it
// may be shown.
constexpr size_t kServerExcerptLength = 200;
std::wstring ServerTextExcerpt(std::wstring_view answer,
                               std::initializer_list<std::wstring_view> secrets);
// The excerpt, or fallback (the page's own words) when there is none.
std::wstring ServerFailureText(std::wstring_view answer, std::wstring_view fallback,
                               std::initializer_list<std::wstring_view> secrets);

// "%s\\<name>" in the work folder "//qor_localclient/Temp", expanded.
std::wstring WorkFolderFile(std::wstring_view name);

// Writes prefix + the answer (its characters are the bytes the server sent, widened one to one)
// into path, replacing an old file, with owner-only permissions, then reads it as a document.
// Null when it cannot be written or read, or has no root element. The file stays.
std::unique_ptr<XmlDocument> WriteAndReadAnswer(std::wstring_view path, std::wstring_view answer,
                                                std::string_view prefix = {});
// Reads an answer held in memory (its characters are the bytes the server sent, widened one to
// one) as a document from outside; nothing is written to disk. Null when it does not read or has
// no root element.
std::unique_ptr<XmlDocument> ReadAnswerText(std::wstring_view answer);
// Reads an answer file written before; null when it does not read or has no root.
std::unique_ptr<XmlDocument> ReadAnswerFile(std::wstring_view path);

} // namespace zenolo
