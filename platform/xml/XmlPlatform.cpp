#include "platform/xml/XmlPlatform.h"

#include "platform/base/Path.h"
#include "platform/base/PrivateLibrary.h"
#include "platform/base/Process.h"
#include "platform/xml/XercesModule_p.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace zenolo::xml {

namespace {

struct Loaded
{
    const detail::XercesModule *module = nullptr;
    std::string error; // why there is none
};

std::mutex g_foldersMutex;
std::vector<std::string> g_folders; // where to look instead of the usual places (tests)
bool g_foldersSet = false;

// Where the module is: beside the program (ModuleFolders), unless a test named the folders.
std::vector<std::string> XercesModuleFolders()
{
    {
        std::scoped_lock lock(g_foldersMutex);
        if (g_foldersSet)
            return g_folders;
    }
    return ModuleFolders();
}

Loaded Load()
{
    Loaded loaded;
    std::string tried;
    for (const std::string &folder : XercesModuleFolders()) {
        const std::string candidate = folder + "/" + detail::kXercesModuleName;
        if (access(candidate.c_str(), R_OK) != 0)
            continue;
        std::string why;
        if (void *module = OpenPrivateLibrary(candidate, &why)) {
            auto entry = reinterpret_cast<detail::XercesEntry>(dlsym(module, detail::kXercesEntryName));
            loaded.module = entry ? entry() : nullptr;
            if (loaded.module)
                return loaded;
            tried += " " + candidate + ": no parser in it;";
        } else {
            tried += " " + why + ";";
        }
    }
    if (!tried.empty())
        tried.pop_back();
    loaded.error = tried.empty() ? std::string(" not found") : tried;
    return loaded;
}

// The one load, run by whichever thread comes first; the others wait for it.
const Loaded &Module()
{
    static const Loaded loaded = Load();
    return loaded;
}

std::mutex startMutex;
int startCount = 0;

} // namespace

namespace detail {

const XercesModule &Xerces()
{
    const Loaded &loaded = Module();
    if (!loaded.module) {
        std::fprintf(stderr,
                     "Zenolo Studio cannot read its documents: the XML parser (%s) could not be "
                     "loaded:%s. Install Zenolo Studio again.\n",
                     kXercesModuleName, loaded.error.c_str());
        std::exit(1);
    }
    return *loaded.module;
}

void SetXercesModuleFolders(std::vector<std::string> folders)
{
    std::scoped_lock lock(g_foldersMutex);
    g_folders = std::move(folders);
    g_foldersSet = true;
}

} // namespace detail

void PreloadXmlParser()
{
    // A failure is kept for the first use, which reports it.
    (void)Module();
}

bool StartXerces(std::wstring *error)
{
    const detail::XercesModule &module = detail::Xerces();
    std::scoped_lock lock(startMutex);
    if (startCount > 0) {
        ++startCount;
        return true;
    }
    if (!module.start(error))
        return false;
    ++startCount;
    return true;
}

void StopXerces()
{
    std::scoped_lock lock(startMutex);
    if (startCount == 0)
        return;
    if (--startCount == 0)
        detail::Xerces().stop();
}

bool EnsureXercesStarted()
{
    const detail::XercesModule &module = detail::Xerces();
    std::scoped_lock lock(startMutex);
    if (startCount > 0)
        return true;
    if (!module.start(nullptr))
        return false;
    // Held until the process ends: whoever parses first without a start gets a library that
    // stays up.
    startCount = 1;
    return true;
}

bool XercesStarted()
{
    std::scoped_lock lock(startMutex);
    return startCount > 0;
}

} // namespace zenolo::xml
