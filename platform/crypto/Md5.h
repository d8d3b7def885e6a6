#pragma once
// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits, for the check sums that services
// compare against. Used only where a peer expects MD5; it is no protection against tampering.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void Update(const void *data, std::size_t size);
    // The digest of everything given so far, as 32 lower-case hex digits. Ends the digest.
    std::string HexDigest();

    static std::string OfText(std::string_view bytes);
    // Reads the file in blocks; false (digest untouched) when it cannot be read to its end.
    static bool OfFile(const std::filesystem::path &file, std::string &digest);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenolo
