#pragma once
// The version resource of a program: a small table linked into the executable at build time
// (apps/ generate it from the project version), read the way a program reads its own file
// version. A program built without one (the tests) has none.

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

struct VersionString
{
    const wchar_t *key;   // "\\StringFileInfo\\040904b0\\FileVersion"
    const wchar_t *value; // "2, 18, 0, 0"
};

struct VersionResource
{
    // Translations: language in the high word, code page in the low word.
    const std::uint32_t *translations;
    int translationCount;
    const VersionString *strings;
    int stringCount;
};

// The running program's resource, or null when it was built without one.
const VersionResource *GetModuleVersionResource();

// The value of a key of the resource ("\\StringFileInfo\\%08lx\\FileVersion"); false when the
// resource or the key is missing. Keys compare without regard to case.
bool QueryVersionValue(const VersionResource *resource, std::wstring_view key, std::wstring &value);

} // namespace zenolo

// Defined by a program that has a version resource.
extern "C" const zenolo::VersionResource zenolo_version_resource __attribute__((weak));
