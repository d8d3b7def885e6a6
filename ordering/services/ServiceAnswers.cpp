/*
 * Escapes text for double-quoted XML attribute values and builds the paths of files in the
 * expanded work folder.
 */
#include "ordering/services/ServiceAnswers.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "platform/base/Path.h"

namespace zenolo {

std::wstring EscapeXmlAttribute(std::wstring_view value)
{
    std::wstring out;
    // Only a lower bound: each escaped character adds three to five more.
    out.reserve(value.size());
    for (wchar_t c : value) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        // Every other character, the apostrophe included, is copied unchanged.
        default:
            out += c;
        }
    }
    return out;
}

std::wstring WorkFolderFile(std::wstring_view name)
{
    // The work folder is expanded on every call.
    return ExpandPath(GetWorkFolder()) + L"\\" + std::wstring(name);
}

} // namespace zenolo
