/*
 * Computes an HMAC-SHA-256 of the given bytes under a 32-byte key drawn once from the OpenSSL
 * random generator, and returns the digest as lower-case hex. The key lives only for the process,
 * so equal inputs give equal fingerprints only within one run.
 */
#include "platform/crypto/Fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

namespace zenolo {

namespace {

struct ProcessKey
{
    std::array<unsigned char, 32> bytes{};
    bool ok = false;
    // ok stays false when the random generator fails, and Fingerprint then returns empty instead
    // of hashing under an unfilled key.
    ProcessKey() { ok = RAND_bytes(bytes.data(), int(bytes.size())) == 1; }
    ~ProcessKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

const ProcessKey &Key()
{
    static ProcessKey key;
    return key;
}

} // namespace

std::string Fingerprint(std::string_view bytes)
{
    const ProcessKey &key = Key();
    if (!key.ok)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.bytes.data(), int(key.bytes.size()),
              reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest, &length))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace zenolo
