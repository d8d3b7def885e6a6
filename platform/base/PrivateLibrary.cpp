#include "platform/base/PrivateLibrary.h"

#include "platform/base/Path.h"
#include "platform/base/Process.h"

#include <dlfcn.h>

#include <cstdlib>

namespace zenolo {

namespace {

// The sanitizers see the program's allocations through the program's own names (malloc, free
// ...): a library that looked its references up among its own libraries first would pass them
// by. Their builds load it as any library is loaded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                        \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

} // namespace

void *OpenPrivateLibrary(const std::string &path, std::string *error)
{
    // Lazy: its functions are bound when first called, not all at the load.
    const int flags = RTLD_LAZY | RTLD_LOCAL | (kSanitized ? 0 : RTLD_DEEPBIND);
    void *handle = dlopen(path.c_str(), flags);
    if (!handle && error) {
        const char *why = dlerror();
        *error = why ? why : path + ": cannot be loaded";
    }
    return handle;
}

} // namespace zenolo

namespace zenolo {

std::vector<std::string> ModuleFolders()
{
    std::vector<std::string> folders{ToNativePath(GetExecutableFolder())};
#ifdef ZENOLO_TEST_MODULE_SEARCH
    if (const char *test = std::getenv("ZENOLO_TEST_MODULE_DIR"); test && test[0] == '/')
        folders.emplace_back(test);
#endif
    return folders;
}

} // namespace zenolo
