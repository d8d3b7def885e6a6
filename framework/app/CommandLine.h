#pragma once
// The command line as one text, and the tokenizer that reads options of the token vocabulary out
// of it ("+branding ZNX +locale=de_DE +path \"/srv/zenolo media\"").

#include "framework/xml/XmlToken.h"

#include <string>

namespace zenolo {

// The arguments after the program's name joined by blanks; an argument holding a blank or a tab
// is put in double quotes (only its value when it has the form name=value).
std::wstring BuildCommandLine(int argc, const char *const *argv);

// The process's command line, kept by the application object at start-up.
void SetCommandLineText(std::wstring text);
std::wstring CommandLineText();

// Reads the next token at the cursor and advances the cursor past it. Returns the matched
// XmlTokenTable entry with its value read, entry 0 (id 0, the word in its value) for a word of no
// option, or nullptr at the end of the text. A "<" ends the scan: entry 0 is returned and the
// cursor stays on the "<", so a caller loops only while CommandLineScanEnds is false.
// Copied words and values keep at most 2048 characters. Only the UI thread calls it: the result
// lives in the shared token table.
XmlToken *NextCommandLineToken(const wchar_t *&cursor);

// True at the end of the text or at a "<", where a caller ends its scan.
bool CommandLineScanEnds(const wchar_t *cursor);

// True when token (just read by NextCommandLineToken) is an option that takes a value and got
// none: nothing followed it, or the next word is itself an option ("+path +setting silent").
// Such an option is refused, never taken as an empty value.
bool CommandLineValueMissing(const XmlToken &token);

// The first option of the whole text that takes a value and has none (its name), or empty when
// every option has its value. Reads past a "<", so nothing hides behind one.
std::wstring FindOptionWithoutValue(std::wstring_view commandLine);

} // namespace zenolo
