/*
 * Wraps an OpenSSL EVP MD5 context: Update feeds bytes until HexDigest finalizes once and turns
 * the digest into hex, after which both do nothing or return empty. OfText and OfFile run that
 * sequence on a fresh Md5, over a string or over a file read in 64 KiB blocks.
 */
#include "platform/crypto/Md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace zenolo {

struct Md5::Private
{
    EVP_MD_CTX *context = nullptr;
    bool finished = false;
};

Md5::Md5()
    : d(std::make_unique<Private>())
{
    d->context = EVP_MD_CTX_new();
    if (d->context)
        EVP_DigestInit_ex(d->context, EVP_md5(), nullptr);
}

Md5::~Md5()
{
    EVP_MD_CTX_free(d->context);
}

void Md5::Update(const void *data, std::size_t size)
{
    if (d->context && !d->finished && size > 0)
        EVP_DigestUpdate(d->context, data, size);
}

std::string Md5::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->context || d->finished || EVP_DigestFinal_ex(d->context, digest, &length) != 1)
        return {};
    d->finished = true;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string Md5::OfText(std::string_view bytes)
{
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.HexDigest();
}

bool Md5::OfFile(const std::filesystem::path &file, std::string &digest)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    Md5 md5;
    std::vector<char> block(1 << 16);
    // The last read stops short at end of file and sets failbit, but gcount still counts its
    // bytes, so they are hashed before the loop ends; only badbit means a read failure.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        md5.Update(block.data(), size_t(in.gcount()));
    }
    if (in.bad())
        return false;
    digest = md5.HexDigest();
    return !digest.empty();
}

} // namespace zenolo
