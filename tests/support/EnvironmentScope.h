#pragma once
// Variables of the environment set or unset for one test and put back as they were afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zenolo::test {

class EnvironmentScope
{
public:
    EnvironmentScope() = default;
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;
    ~EnvironmentScope()
    {
        // Latest first, so a variable changed twice gets its first value back.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void Set(const char *name, const std::string &value)
    {
        Save(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char *name)
    {
        Save(name);
        unsetenv(name);
    }

private:
    void Save(const char *name)
    {
        const char *old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace zenolo::test
