#pragma once
// Where the cabinet archiver lies. The packing and unpacking themselves are
// QORMediaServer::CreateCabFile and QORMediaServer::ExtractCabFile.

#include <string>
#include <string_view>

namespace zenolo {

// The archiver's file name in its folder.
inline constexpr wchar_t kCabinetToolName[] = L"cabarc";
// The folder's initial value: the host root's "Bin" folder, expanded by InitializeImaging.
inline constexpr wchar_t kDefaultCabinetToolFolder[] = L"//qor_localhost/Bin";

// The folder (system form). The main program points it at its own installation folder while it
// starts, so it runs the archiver that lies beside its executable.
std::wstring GetCabinetToolFolder();
// Refused (false, old value kept) when the text does not fit 1024 characters.
bool SetCabinetToolFolder(std::wstring_view folder);
// "<folder>\\cabarc".
std::wstring GetCabinetToolPath();
// Back to "//qor_localhost/Bin" (unexpanded), for the framework's end.
void ResetCabinetToolFolder();

} // namespace zenolo
