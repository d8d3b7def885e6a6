/*
 * Signs a file's contents with an ECDSA P-256 private key over SHA-256, and checks such a
 * signature against a public key; both keys are PEM text and signatures are base64. Both paths
 * read the key and refuse anything not P-256. They then stream the file into a digest context in
 * 64 KiB blocks through ReadFileInBlocks and finish. SignFile writes base64 in the form
 * DecodeBase64 accepts. Library handles live in unique_ptrs with the library's free functions, so
 * early returns release them.
 */
#include "platform/crypto/FileSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace zenolo {

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The library's own words for its last failure (and its queue emptied).
std::string LibraryError(const char *what)
{
    std::string text = what;
    // ERR_get_error takes the oldest queued code, the first failure of the failing call.
    // ERR_clear_error then drops the rest, so a later failure is not reported with a stale reason.
    const unsigned long code = ERR_get_error();
    if (code) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// Only the one curve and digest the maker signs with: a key of another kind is no key of ours,
// whatever it could verify.
bool IsP256Key(EVP_PKEY *key)
{
    // A null key, from PEM that did not parse, is refused here.
    if (!key || !EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    size_t length = 0;
    if (!EVP_PKEY_get_group_name(key, group, sizeof group, &length))
        return false;
    // The library may report this curve under either name.
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

Key ReadPublicKey(std::string_view pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio)
        return {};
    return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

Key ReadPrivateKey(std::string_view pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio)
        return {};
    // No pass phrase is ever asked for: an encrypted key is refused rather than prompted for.
    return Key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
}

// Strict base64: the alphabet, "=" only as the last one or two of a whole number of quads,
// blanks and line breaks ignored. False for anything else.
bool DecodeBase64(std::string_view text, std::vector<unsigned char> &bytes)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet && c != '=')
            return false;
        clean += c;
    }
    // Blanks are already stripped, so what is left must be whole quads. For example, "QUJD QUI="
    // leaves 8 characters.
    if (clean.empty() || clean.size() % 4 != 0)
        return false;
    size_t padding = 0;
    // Counts at most two trailing '='. Any '=' before them fails the next test: "QQ==QUJD" has no
    // padding but an '=' at 2, and "A===" counts two but has one at 1.
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=')
        ++padding;
    if (clean.find('=') < clean.size() - padding)
        return false;
    // EVP_DecodeBlock writes three bytes per quad, padding included. So the buffer is sized for
    // that, and the result must fill it exactly.
    bytes.resize(clean.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(
        bytes.data(), reinterpret_cast<const unsigned char *>(clean.data()), int(clean.size()));
    if (decoded < 0 || size_t(decoded) != bytes.size())
        return false;
    // Drops the zero bytes that the padding decoded to. For example, "QUI=" decodes to 3 bytes, of
    // which the 2 bytes "AB" are kept.
    bytes.resize(bytes.size() - padding);
    return !bytes.empty();
}

// Feeds the file to update in blocks; false (detail filled) when it cannot be read to its end.
template<class Update>
bool ReadFileInBlocks(const std::filesystem::path &file, Update update, std::string &detail)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        detail = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> block(1 << 16);
    // The last short read sets eof but still reports its count, so its bytes are fed before the
    // loop ends. Only bad() marks a real read error.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const std::streamsize count = in.gcount();
        if (count > 0 && !update(block.data(), size_t(count))) {
            detail = LibraryError("digest");
            return false;
        }
    }
    if (in.bad()) {
        detail = "cannot read " + file.string();
        return false;
    }
    return true;
}

} // namespace

SignatureCheck VerifyFileSignature(std::string_view publicKeyPem, std::string_view signatureBase64,
                                   const std::filesystem::path &file)
{
    SignatureCheck check;
    // The checks run cheapest first, each with its own verdict, so the file is read only when both
    // the key and the signature are usable.
    if (publicKeyPem.empty()) {
        check.verdict = SignatureVerdict::NoKey;
        check.detail = "no key";
        return check;
    }
    const Key key = ReadPublicKey(publicKeyPem);
    if (!IsP256Key(key.get())) {
        check.verdict = SignatureVerdict::UnusableKey;
        // A key that did not parse takes the library's reason, while a parsed key of another kind
        // gets its own text.
        check.detail = key ? "the key is no P-256 key" : LibraryError("key");
        return check;
    }
    std::vector<unsigned char> signature;
    if (!DecodeBase64(signatureBase64, signature)) {
        check.verdict = SignatureVerdict::NoSignature;
        // An empty signature and a malformed one share a verdict but differ in detail.
        check.detail = signatureBase64.empty() ? "no signature" : "the signature is no base64";
        return check;
    }
    const Context context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        check.verdict = SignatureVerdict::UnusableKey;
        check.detail = LibraryError("verify");
        return check;
    }
    if (!ReadFileInBlocks(
            file,
            [&](const char *data, size_t size) {
                return EVP_DigestVerifyUpdate(context.get(), data, size) == 1;
            },
            check.detail)) {
        check.verdict = SignatureVerdict::Unreadable;
        return check;
    }
    // Only 1 means a match. Both 0 and negative results end as Mismatch, with the library's
    // reason.
    if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
        check.verdict = SignatureVerdict::Mismatch;
        check.detail = LibraryError("the signature does not match");
        return check;
    }
    check.verdict = SignatureVerdict::Verified;
    return check;
}

std::string SignFile(std::string_view privateKeyPem, const std::filesystem::path &file,
                     std::string *error)
{
    std::string detail;
    // The error text is written only when the caller passed a place for it, and every failure
    // returns the empty string.
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return std::string();
    };
    const Key key = ReadPrivateKey(privateKeyPem);
    if (!IsP256Key(key.get()))
        return fail(key ? "the key is no P-256 key" : LibraryError("key"));
    const Context context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail(LibraryError("sign"));
    if (!ReadFileInBlocks(
            file,
            [&](const char *data, size_t size) {
                return EVP_DigestSignUpdate(context.get(), data, size) == 1;
            },
            detail))
        return fail(detail);
    size_t length = 0;
    // The first call, with no buffer, asks only for the largest possible length. The second writes
    // the signature and sets the real length, which for DER-encoded ECDSA can be shorter, hence
    // the resize below.
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1)
        return fail(LibraryError("sign"));
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1)
        return fail(LibraryError("sign"));
    signature.resize(length);
    // Base64 takes four characters per three bytes rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes. For example, 72 bytes take 96 + 1, and resizing to the count written
    // drops the NUL.
    std::string text((length + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                        signature.data(), int(signature.size()));
    text.resize(size_t(written));
    return text;
}

} // namespace zenolo
