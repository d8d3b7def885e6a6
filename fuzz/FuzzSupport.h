#pragma once
// What every harness shares: a scratch folder of its own (removed at exit), message boxes that
// show nothing and record nothing, and a fatal report that does not end the fuzzing process.
// A harness that reads the demo installation points the server and host roots at demo/ of the
// source tree, as the program finds them when it runs from the installation.

#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace zenolo::fuzz {

class QuietBoxes : public MessageBoxSink
{
public:
    int ShowMessageBox(WindowHandle, std::wstring_view, std::wstring_view, unsigned style) override
    {
        return DefaultMessageBoxAnswer(style);
    }
    void Beep(unsigned, unsigned) override {}
    void MessageBeep(unsigned) override {}
};

// The scratch folder (native form), made on first use.
const std::filesystem::path &Scratch();
// The same in the system form the program's paths use ("\\" separators).
std::wstring ScratchSystemPath();
// "<scratch>\\<name>" (system form) holding the bytes.
std::wstring WriteScratchFile(std::string_view name, const uint8_t *data, size_t size);
// demo/ of the source tree (system form).
std::wstring DemoFolder();

// Boxes silent, fatal reports returning, the framework's element types registered, and the
// client root and work folder in the scratch folder. Once per process.
void InitBase();
// InitBase plus the demo installation's configuration in the resource database (server and host
// roots at demo/), the element classes, imaging and the real render node and effect classes.
void InitModel();

} // namespace zenolo::fuzz
