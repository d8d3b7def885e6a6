/*
 * Looks up a string value in the program's linked version table by a key compared without regard
 * to case; the first matching entry wins.
 */
#include "framework/app/VersionResource.h"

#include "platform/base/Text.h"

namespace zenolo {

const VersionResource *GetModuleVersionResource()
{
    // A weak reference: null unless the program links a definition.
    return &zenolo_version_resource;
}

bool QueryVersionValue(const VersionResource *resource, std::wstring_view key, std::wstring &value)
{
    if (!resource || !resource->strings)
        return false;
    for (int i = 0; i < resource->stringCount; ++i) {
        const VersionString &entry = resource->strings[i];
        // Entries missing a key or a value are skipped rather than matched.
        if (entry.key && entry.value && EqualsNoCase(entry.key, key)) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

} // namespace zenolo
