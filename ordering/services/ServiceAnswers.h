#pragma once
// What the clients of the online services share: values escaped for the XML requests they send,
// and answers read through the XML layer as answers (XmlReadOptions::Answer(): no validation,
// nothing external loaded, no DTD of their own, an answer's memory; a broken answer fails only
// itself), written to a file of the work folder only when they read and hold no secret of the
// program's. A server's failure text reaches a person only through ServerText
// (framework/app/ServerText.h); secrets are wiped with WipeText.

#include "framework/app/SecretRegistry.h"
#include "framework/app/ServerText.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

// "&", "<", ">" and the double quote as entity references, for an attribute value.
std::wstring EscapeXmlAttribute(std::wstring_view value);

// "%s\\<name>" in the work folder "//qor_localclient/Temp", expanded.
std::wstring WorkFolderFile(std::wstring_view name);

// Reads prefix + the answer (its characters are the bytes the server sent, widened one to one)
// as a document and writes it into path, replacing an old file, with owner-only permissions.
// Null, and nothing written (an old file is deleted), when it does not read or has no root
// element, when it holds a form of a secret the program knows (a service echoing the account's
// password: SecretScan), or when it cannot be written. The file stays.
std::unique_ptr<XmlDocument> WriteAndReadAnswer(std::wstring_view path, std::wstring_view answer,
                                                std::string_view prefix = {});
// Reads an answer held in memory (its characters are the bytes the server sent, widened one to
// one) as a document from outside; nothing is written to disk. Null when it does not read or has
// no root element.
std::unique_ptr<XmlDocument> ReadAnswerText(std::wstring_view answer);
// Reads an answer file written before; null when it does not read or has no root.
std::unique_ptr<XmlDocument> ReadAnswerFile(std::wstring_view path);

} // namespace zenolo
