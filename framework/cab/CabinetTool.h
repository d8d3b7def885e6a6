#pragma once
// Where the cabinet archiver lies. The packing and unpacking themselves are
// QORMediaServer::CreateCabFile and QORMediaServer::ExtractCabFile.

#include <cstdint>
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

// What a cabinet may unpack to: at most total bytes, and at most ratio times its own size (a
// small cabinet may still unpack to floor bytes, so a cabinet of a few text files is never
// refused). Every extraction is held to it, together with the free space of the disk it lands
// on; both are checked before the first byte is written and again before each file.
struct UnpackBounds
{
    std::uint64_t total = 4ull * 1024 * 1024 * 1024;
    std::uint64_t ratio = 32;
    std::uint64_t floor = 64ull * 1024 * 1024;
};
// Process-wide (the tests scale them down).
void SetUnpackBounds(const UnpackBounds &bounds);
UnpackBounds GetUnpackBounds();
// The most bytes a cabinet of packedBytes may unpack to: the one place that decides it.
std::uint64_t UnpackAllowance(std::uint64_t packedBytes);

// Why an extraction failed, in a person's words, from the archiver's last line ("ERROR: the disk
// is full: ... (530421 bytes to write, 0 bytes free)" is "There is not enough room on the disk to
// unpack it: it needs 530,421 bytes, and 0 bytes are free."): a sentence about "it", the
// cabinet.
std::wstring CabExtractFailureText(std::wstring_view line);

} // namespace zenolo
