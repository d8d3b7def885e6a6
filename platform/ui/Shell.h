#pragma once
// Opening a document with the program the desktop associates with it (the shell's "open" verb).
// Tests replace the opener so that nothing is started.

#include <functional>
#include <string>
#include <string_view>

namespace zenolo {

// Opens a file (system path form) or an http, https or file URL; false when nothing opened it.
bool ShellOpen(std::wstring_view pathOrUrl);

using ShellOpener = std::function<bool(const std::wstring &pathOrUrl)>;
// Replaces the opener (an empty function restores the desktop's); returns the previous one.
ShellOpener SetShellOpener(ShellOpener opener);

} // namespace zenolo
