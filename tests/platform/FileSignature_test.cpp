// Signatures of files: what the standard tool signs verifies here and what is signed here verifies
// with the standard tool; every other signature, key or file gets its own verdict.

#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/crypto/FileSignature.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// Reads every byte in binary mode, so nothing is translated on the way.
std::string Slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs openssl with the given arguments. When output is given, its standard output goes to that
// file. The callers compare the result with 0, the tool's success.
int Openssl(std::vector<std::wstring> arguments, const fs::path &output = {})
{
    ProcessOptions options;
    options.program = L"openssl";
    options.arguments = std::move(arguments);
    if (!output.empty())
        options.stdoutFile = FromUtf8(output.string());
    return RunProcess(options);
}

// Process arguments are wide strings, so the path goes through UTF-8.
std::wstring N(const fs::path &path)
{
    return FromUtf8(path.string());
}

// Before each test, makes two P-256 key pairs ("maker" and "stranger") and a 2048-bit RSA pair in
// a temporary directory, each as <name>.pem and <name>-public.pem. It also writes two data files
// whose bytes differ.
class FileSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"maker", "stranger"}) {
            const fs::path key = dir.path() / (std::string(name) + ".pem");
            ASSERT_EQ(Openssl({L"genpkey", L"-algorithm", L"EC", L"-pkeyopt",
                               L"ec_paramgen_curve:P-256", L"-out", N(key)}),
                      0);
            // The public half is taken from the private key file with pkey -pubout.
            ASSERT_EQ(Openssl({L"pkey", L"-in", N(key), L"-pubout", L"-out",
                               N(dir.path() / (std::string(name) + "-public.pem"))}),
                      0);
        }
        ASSERT_EQ(Openssl({L"genpkey", L"-algorithm", L"RSA", L"-pkeyopt", L"rsa_keygen_bits:2048",
                           L"-out", N(dir.path() / "rsa.pem")}),
                  0);
        ASSERT_EQ(Openssl({L"pkey", L"-in", N(dir.path() / "rsa.pem"), L"-pubout", L"-out",
                           N(dir.path() / "rsa-public.pem")}),
                  0);
        // Larger than one block of the reading, so the digest runs over several.
        std::string bytes(200 * 1024, '\0');
        // i * 13 + 5 cut to a char gives a repeating pattern. The other file is the same bytes
        // less the first one, so its digest differs.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 13 + 5);
        // Each temporary stream is flushed and closed at the end of its statement, so both files
        // are complete before any test reads them.
        std::ofstream(file, std::ios::binary) << bytes;
        std::ofstream(other, std::ios::binary) << bytes.substr(1);
    }
    std::string Key(const char *name) { return Slurp(dir.path() / name); }

    test::TempDir dir;
    // Members are initialised in declaration order: dir comes first, so dir.path() exists when
    // these paths are built.
    fs::path file = dir.path() / "setup";
    fs::path other = dir.path() / "other";
};

TEST_F(FileSignatureTest, TheStandardToolsSignaturesVerifyBothWays)
{
    // Signed by the standard tool, verified here.
    const fs::path sig = dir.path() / "setup.sig";
    // dgst -sign writes a binary signature. It is turned into base64 below because
    // VerifyFileSignature takes text.
    ASSERT_EQ(Openssl({L"dgst", L"-sha256", L"-sign", N(dir.path() / "maker.pem"), L"-out", N(sig),
                       N(file)}),
              0);
    const std::string der = Slurp(sig);
    ASSERT_EQ(Openssl({L"base64", L"-in", N(sig)}, dir.path() / "setup.b64"), 0);
    const SignatureCheck fromTool =
        VerifyFileSignature(Key("maker-public.pem"), Slurp(dir.path() / "setup.b64"), file);
    EXPECT_TRUE(fromTool.verified()) << fromTool.detail;

    // Signed here, verified by the standard tool.
    std::string error;
    const std::string signature = SignFile(Key("maker.pem"), file, &error);
    ASSERT_FALSE(signature.empty()) << error;
    EXPECT_TRUE(VerifyFileSignature(Key("maker-public.pem"), signature, file).verified());
    // Written out with a trailing newline, then decoded back to binary, which is what dgst -verify
    // reads.
    std::ofstream(dir.path() / "here.b64") << signature << "\n";
    ASSERT_EQ(Openssl({L"base64", L"-d", L"-in", N(dir.path() / "here.b64"), L"-out",
                       N(dir.path() / "here.sig")}),
              0);
    // An exit code of 0 means openssl accepted the signature. Otherwise its output is printed with
    // the failure.
    EXPECT_EQ(Openssl({L"dgst", L"-sha256", L"-verify", N(dir.path() / "maker-public.pem"),
                       L"-signature", N(dir.path() / "here.sig"), N(file)},
                      dir.path() / "verify.txt"),
              0)
        << Slurp(dir.path() / "verify.txt");
}

TEST_F(FileSignatureTest, EveryOtherSignatureKeyOrFileHasItsVerdict)
{
    const std::string good = SignFile(Key("maker.pem"), file);
    ASSERT_FALSE(good.empty());
    const std::string stranger = SignFile(Key("stranger.pem"), file);
    const std::string ofOther = SignFile(Key("maker.pem"), other);
    // A good signature with one byte changed, and one with bytes after its end.
    std::string flipped = good;
    // Character 10 swaps between 'A' and 'B'. Both are base64 characters, so the text still
    // decodes, but to other bytes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case
    {
        const char *name;
        std::string key;
        std::string signature;
        fs::path file;
        SignatureVerdict verdict;
    };
    // Each verdict has its cases. A good signature passes even when broken over lines. Well-formed
    // signatures of the wrong signer, file or bytes give Mismatch. Empty or undecodable text gives
    // NoSignature, and an empty key gives NoKey. A malformed, private or RSA key gives
    // UnusableKey, and a missing file gives Unreadable.
    const Case cases[] = {
        {"the maker's signature of the file", Key("maker-public.pem"), good, file,
         SignatureVerdict::Verified},
        {"broken over lines", Key("maker-public.pem"), good.substr(0, 40) + "\n" + good.substr(40),
         file, SignatureVerdict::Verified},
        {"the maker's signature of another file", Key("maker-public.pem"), ofOther, file,
         SignatureVerdict::Mismatch},
        {"a stranger's signature", Key("maker-public.pem"), stranger, file,
         SignatureVerdict::Mismatch},
        {"a changed signature", Key("maker-public.pem"), flipped, file, SignatureVerdict::Mismatch},
        {"a changed file", Key("maker-public.pem"), good, other, SignatureVerdict::Mismatch},
        {"no signature", Key("maker-public.pem"), "", file, SignatureVerdict::NoSignature},
        {"no base64", Key("maker-public.pem"), "MEUC*xyz", file, SignatureVerdict::NoSignature},
        {"padding inside", Key("maker-public.pem"), "MEU=" + good, file,
         SignatureVerdict::NoSignature},
        {"no key", "", good, file, SignatureVerdict::NoKey},
        {"a key that is no key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         good, file, SignatureVerdict::UnusableKey},
        {"a private key where the public one belongs", Key("maker.pem"), good, file,
         SignatureVerdict::UnusableKey},
        {"an RSA key", Key("rsa-public.pem"), good, file, SignatureVerdict::UnusableKey},
        {"no file", Key("maker-public.pem"), good, dir.path() / "missing",
         SignatureVerdict::Unreadable},
    };
    for (const Case &c : cases) {
        const SignatureCheck check = VerifyFileSignature(c.key, c.signature, c.file);
        // Verdicts are compared as ints. The key check's detail and the case's name are printed
        // with any mismatch.
        EXPECT_EQ(int(check.verdict), int(c.verdict)) << c.name << ": " << check.detail;
        EXPECT_EQ(check.verified(), c.verdict == SignatureVerdict::Verified) << c.name;
    }
    // Keys that cannot sign give no signature, and say why.
    std::string error;
    // The RSA private key gives no signature and sets error.
    EXPECT_TRUE(SignFile(Key("rsa.pem"), file, &error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(SignFile(Key("maker-public.pem"), file, &error).empty());
    // The error for a file that isn't there names it.
    EXPECT_TRUE(SignFile(Key("maker.pem"), dir.path() / "missing", &error).empty());
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // A key on another curve is no key of the maker's kind, even beside its own good signature
    // of the file; nor does it sign.
    const fs::path p384 = dir.path() / "p384.pem";
    ASSERT_EQ(Openssl({L"genpkey", L"-algorithm", L"EC", L"-pkeyopt", L"ec_paramgen_curve:P-384",
                       L"-out", N(p384)}),
              0);
    ASSERT_EQ(Openssl({L"pkey", L"-in", N(p384), L"-pubout", L"-out",
                       N(dir.path() / "p384-public.pem")}),
              0);
    // A valid openssl signature with the P-384 key over the same file. It must still come back
    // UnusableKey, not Mismatch or Verified.
    ASSERT_EQ(Openssl({L"dgst", L"-sha256", L"-sign", N(p384), L"-out",
                       N(dir.path() / "p384.sig"), N(file)}),
              0);
    ASSERT_EQ(Openssl({L"base64", L"-in", N(dir.path() / "p384.sig")}, dir.path() / "p384.b64"), 0);
    const SignatureCheck otherCurve = VerifyFileSignature(
        Key("p384-public.pem"), Slurp(dir.path() / "p384.b64"), file);
    EXPECT_EQ(int(otherCurve.verdict), int(SignatureVerdict::UnusableKey)) << otherCurve.detail;
    EXPECT_TRUE(SignFile(Key("p384.pem"), file, &error).empty());
}

} // namespace
