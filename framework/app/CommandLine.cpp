#include "framework/app/CommandLine.h"

#include "platform/base/Text.h"

#include <mutex>

namespace zenolo {

namespace {

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Stores c unless the text already holds the most a token value can hold.
void Store(std::wstring &text, wchar_t c)
{
    if (text.size() < XmlToken::kValueLimit)
        text += c;
}

std::mutex g_commandLineLock;
std::wstring g_commandLine;

} // namespace

std::wstring BuildCommandLine(int argc, const char *const *argv)
{
    std::wstring line;
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i])
            continue;
        std::wstring arg = FromUtf8(argv[i]);
        if (!line.empty())
            line += L' ';
        if (arg.find_first_of(L" \t") == std::wstring::npos) {
            line += arg;
            continue;
        }
        // "+path=/a b" is quoted after its "=", so the option's name stays a word of its own.
        std::size_t eq = arg.find(L'=');
        std::size_t blank = arg.find_first_of(L" \t");
        if (eq != std::wstring::npos && eq < blank) {
            line += arg.substr(0, eq + 1);
            line += L'"';
            line += arg.substr(eq + 1);
            line += L'"';
        } else {
            line += L'"';
            line += arg;
            line += L'"';
        }
    }
    return line;
}

void SetCommandLineText(std::wstring text)
{
    std::scoped_lock lock(g_commandLineLock);
    g_commandLine = std::move(text);
}

std::wstring CommandLineText()
{
    std::scoped_lock lock(g_commandLineLock);
    return g_commandLine;
}

bool CommandLineValueMissing(const XmlToken &token)
{
    if (token.id == 0 || !token.takesValue)
        return false;
    if (token.value.empty())
        return true;
    if (token.value[0] != L'+' && token.value[0] != L'-')
        return false;
    for (const XmlToken *t = XmlTokenTable; !t->IsTerminator(); ++t)
        if (t->id != 0 && token.value == t->Name())
            return true;
    return false;
}

std::wstring FindOptionWithoutValue(std::wstring_view commandLine)
{
    const std::wstring text(commandLine);
    const wchar_t *cursor = text.c_str();
    while (*cursor) {
        if (*cursor == L'<') {
            ++cursor; // a "<" word is no option; what follows it is still looked at
            continue;
        }
        XmlToken *token = NextCommandLineToken(cursor);
        if (!token)
            break;
        if (CommandLineValueMissing(*token))
            return token->Name();
    }
    return {};
}

bool CommandLineScanEnds(const wchar_t *cursor)
{
    return !cursor || *cursor == 0 || *cursor == L'<';
}

XmlToken *NextCommandLineToken(const wchar_t *&cursor)
{
    if (!cursor || *cursor == 0)
        return nullptr;
    while (IsSpace(*cursor))
        ++cursor;
    if (*cursor == 0)
        return nullptr;

    XmlToken &scratch = XmlTokenTable[0];
    scratch.id = 0;
    std::wstring &word = scratch.value;
    word.clear();

    for (;; ++cursor) {
        const wchar_t c = *cursor;
        if (c == 0 || c == L' ' || c == L'\t' || c == L'"' || c == L'=')
            break;
        if (c == L'<')
            return &scratch; // the caller ends its scan here; the "<" stays unread
        if (c == L',')
            continue;
        Store(word, c);
    }

    if (word.empty()) {
        // The cursor stands on a delimiter that starts no word. Step over it, so that a caller
        // that calls again always gets further: a quoted text is an unmatched word, a lone "="
        // is nothing.
        if (*cursor == L'"') {
            ++cursor;
            while (*cursor != 0 && *cursor != L'"')
                Store(word, *cursor++);
            if (*cursor != 0)
                ++cursor;
        } else if (*cursor == L'=') {
            ++cursor;
        }
        return &scratch;
    }

    if (*cursor != 0)
        ++cursor; // the delimiter

    XmlToken *result = &scratch;
    for (XmlToken *t = XmlTokenTable; !t->IsTerminator(); ++t) {
        if (word == t->Name()) {
            result = t;
            break;
        }
    }

    if (result->id != 0 && result->takesValue) {
        std::wstring &value = result->value;
        value.clear();
        while (IsSpace(*cursor) || *cursor == L'=')
            ++cursor;
        if (*cursor == L'"') {
            ++cursor;
            while (*cursor != 0 && *cursor != L'"')
                Store(value, *cursor++);
        } else {
            while (*cursor != 0 && !IsSpace(*cursor) && *cursor != L'"')
                Store(value, *cursor++);
        }
        if (*cursor != 0)
            ++cursor;
    }
    return result;
}

} // namespace zenolo
