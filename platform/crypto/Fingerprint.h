#pragma once
// A keyed fingerprint (HMAC-SHA-256 under a key made at random once per process) of data that
// must not be kept itself, such as a payment request with its card data: two fingerprints tell
// whether the data is the same, and neither the data nor a guess at it can be checked against a
// fingerprint outside this process.

#include <string>
#include <string_view>

namespace zenolo {

// 64 lower-case hexadecimal digits; empty when the digest cannot be made.
std::string Fingerprint(std::string_view bytes);

} // namespace zenolo
