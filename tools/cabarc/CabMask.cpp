/*
 * Matches file names against DOS-style masks without regard to ASCII case, decides whether a name
 * stored in a cabinet stays inside the destination, and prints errors to both output streams.
 * Extract and Pack call MatchMask on base names and stored paths, and Extract refuses the whole
 * cabinet when any name fails IsSafeStoredName.
 */
#include "tools/cabarc/CabTool.h"

#include <cstdio>

namespace zenolo::cabarc {

namespace {

char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool Match(const char *mask, const char *name)
{
    // Iterative "*" matching with one back-track point.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || (*mask && Fold(*mask) == Fold(*name))) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

} // namespace

bool MatchMask(const std::string &mask, const std::string &name)
{
    if (Match(mask.c_str(), name.c_str()))
        return true;
    const bool hasDot = name.find('.') != std::string::npos;
    // "*.*" and "x.*" also take names without an extension; "x." takes exactly those.
    if (!hasDot && mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0)
        return Match(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
    if (!hasDot && !mask.empty() && mask.back() == '.')
        return Match(mask.substr(0, mask.size() - 1).c_str(), name.c_str());
    return false;
}

bool IsSafeStoredName(const std::string &name)
{
    if (name.empty() || name[0] == '\\' || name[0] == '/')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false; // drive letter
    for (unsigned char c : name)
        if (c < 0x20 || c == ':')
            return false;
    size_t start = 0;
    // Using <= also visits the piece after a trailing separator, so "a\\" yields an empty part and
    // is refused.
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void PrintError(const std::string &text)
{
    std::printf("ERROR: %s\n", text.c_str());
    // Flushed first so the ERROR line comes out before the stderr line when both reach one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "cabarc: %s\n", text.c_str());
}

} // namespace zenolo::cabarc
