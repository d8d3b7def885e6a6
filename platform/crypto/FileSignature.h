#pragma once
// Detached signatures of files: ECDSA on the P-256 curve over the SHA-256 digest of the file's
// bytes, the signature DER-encoded, exactly as the standard tool makes and checks them:
//
//     openssl dgst -sha256 -sign maker.pem -out setup.sig setup
//     openssl dgst -sha256 -verify maker-public.pem -signature setup.sig setup
//
// Keys are PEM texts: the public key as `openssl pkey -pubout` writes it, the private key as
// PKCS#8 or an EC private key. Signatures travel as base64 text (the bytes of setup.sig).

#include <filesystem>
#include <string>
#include <string_view>

namespace zenolo {

enum class SignatureVerdict {
    Verified,    // the file is the one the key's owner signed
    NoKey,       // no key text
    UnusableKey, // the key text is no P-256 public key
    NoSignature, // no signature text, or one that is no base64
    Mismatch,    // a signature, but not the key's owner's of this file
    Unreadable,  // the file cannot be read to its end
};

struct SignatureCheck
{
    SignatureVerdict verdict = SignatureVerdict::Mismatch;
    // What the library or the file system said, for the log; empty when verified.
    std::string detail;
    bool verified() const { return verdict == SignatureVerdict::Verified; }
};

// Checks the signature (base64, blanks and line breaks allowed) of the file against the public
// key (PEM). The file is read in blocks, so its size does not matter.
SignatureCheck VerifyFileSignature(std::string_view publicKeyPem, std::string_view signatureBase64,
                                   const std::filesystem::path &file);

// Signs the file with the private key (PEM); the signature as base64 on one line, empty (and
// error filled) when the key or the file cannot be used.
std::string SignFile(std::string_view privateKeyPem, const std::filesystem::path &file,
                     std::string *error = nullptr);

} // namespace zenolo
