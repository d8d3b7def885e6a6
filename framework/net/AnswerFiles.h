#pragma once
// The one writer of service answers to disk, and the readers of answers.
//
// Every answer of a web service that is kept in a file (a price list, the update check, the
// song catalogue, the address check, the sales information) is written by WriteAndReadAnswer
// and by nothing else: it is read first as an answer (XmlReadOptions::Answer(): no validation,
// nothing external loaded, no DTD of its own, an answer's memory; a broken answer fails only
// itself), searched for every secret the program holds (SecretScan: the account's password a
// service was sent, card data while a payment is made), and only an answer that reads and holds
// none is written, whole or not at all (a temporary file renamed over the old one), readable by
// its owner alone (0600).

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

// What becomes of an old file when an answer is not written.
enum class OldAnswerFile {
    Delete, // a stale answer must not be read in place of this one
    Keep,   // the old file stands (a catalogue the program cannot be without)
};

// Reads prefix + the answer (its characters are the bytes the server sent, widened one to one)
// as a document and writes it into path, replacing an old file, with owner-only permissions.
// Null, and nothing written, when it does not read or has no root element, when it holds a form
// of a secret the program knows, or when it cannot be written; the old file is then deleted or
// kept as old says. The file stays.
std::unique_ptr<XmlDocument> WriteAndReadAnswer(std::wstring_view path, std::wstring_view answer,
                                                std::string_view prefix = {},
                                                OldAnswerFile old = OldAnswerFile::Delete);
// As WriteAndReadAnswer, for an answer the program uses at once and keeps on disk only as a copy
// (the sales information): an answer that reads and holds no secret is returned even when the
// disk could not take the copy; written then says false, and no old copy stays.
std::unique_ptr<XmlDocument> ReadAnswerKeepingCopy(std::wstring_view path, std::wstring_view answer,
                                                   bool &written);
// Reads an answer held in memory (its characters are the bytes the server sent, widened one to
// one) as a document from outside; nothing is written to disk. Null when it does not read or has
// no root element.
std::unique_ptr<XmlDocument> ReadAnswerText(std::wstring_view answer);
// Reads an answer file written before; null when it does not read or has no root.
std::unique_ptr<XmlDocument> ReadAnswerFile(std::wstring_view path);

} // namespace zenolo
