#include "platform/base/System.h"

#include "platform/base/Text.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zenolo {

std::wstring GetHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return FromUtf8(name);
}

std::wstring GetUserName()
{
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return FromUtf8(found->pw_name);
    const char *user = std::getenv("USER");
    return user ? FromUtf8(user) : std::wstring();
}

int GetCurrentProcessId()
{
    return static_cast<int>(::getpid());
}

std::optional<std::wstring> GetEnvironmentVariable(std::wstring_view name)
{
    const char *value = std::getenv(ToUtf8(name).c_str());
    if (!value)
        return std::nullopt;
    return FromUtf8(value);
}

void ReturnLargeBlocksToTheSystem()
{
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void SetUpMemoryAllocator()
{
#ifdef M_ARENA_MAX
    // Left alone, every thread that allocates while the others hold their heaps gets a heap of
    // its own (up to eight per core), and each keeps the memory freed in it: over a long
    // session the preparation's and the previews' threads leave megabytes behind in dozens of
    // them. Four heaps serve the preparation's threads without waiting on each other (their
    // photos' pixels are large blocks, outside the heaps).
    mallopt(M_ARENA_MAX, 4);
#endif
    ReturnLargeBlocksToTheSystem();
}

double GiveBackFreeMemory()
{
    const auto start = std::chrono::steady_clock::now();
    malloc_trim(0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace zenolo
