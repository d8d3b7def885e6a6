#pragma once
// Facts about the machine and the process.

#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

std::wstring GetHostName();
std::wstring GetUserName();
int GetCurrentProcessId();
// Environment variables as wide text; nullopt when unset.
std::optional<std::wstring> GetEnvironmentVariable(std::wstring_view name);

} // namespace zenolo
