/*
 * Starts the main program's application object and reads its file version. InitInstance sets the
 * debug flag before QORApp::InitInstance runs. GetFileVersion stores what ReadFileVersion finds in
 * the version text setting, and keeps the old text when it finds nothing.
 */
#include "framework/app/Kestrada.h"

#include "framework/app/Settings.h"
#include "framework/app/VersionResource.h"
#include "platform/base/Format.h"

namespace zenolo {

Kestrada::Kestrada() = default;
Kestrada::~Kestrada() = default;

BOOL Kestrada::InitInstance()
{
    const std::wstring &name = moduleName();
    kestradaDebugFlag = !name.empty() && name.back() == L'D';
    // The toolkit's design size (1000 by 698) is set by the toolkit when it starts.
    QORApp::InitInstance();
    return TRUE;
}

bool ReadFileVersion(const VersionResource *resource, std::wstring &version)
{
    if (!resource || !resource->translations || resource->translationCount < 1)
        return false;
    const std::uint32_t translation = resource->translations[0];
    std::wstring value;
    if (!QueryVersionValue(resource,
                           Format(L"\\StringFileInfo\\%08lx\\FileVersion",
                                  static_cast<unsigned long>(translation)),
                           value))
        return false;
    if (value.size() > 255)
        value.resize(255);
    for (auto &c : value)
        if (c == L',')
            c = L'.';
    version = value;
    return true;
}

void Kestrada::GetFileVersion()
{
    std::wstring version;
    if (ReadFileVersion(GetModuleVersionResource(), version))
        SetSetting(Setting::VersionText, version);
}

} // namespace zenolo
