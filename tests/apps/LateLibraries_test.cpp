// The programs start without the libraries that only some of their work needs: neither libcurl
// nor the XML parser library (Xerces-C), nor the libraries those two bring, is among what the
// dynamic loader loads before a program's main; the parser's module, which brings them when it is
// first needed, lies beside the programs.

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// The libraries the dynamic loader loads with program, as it lists them.
std::string LoadedWith(const fs::path &program)
{
    std::string out;
    const std::string command = "ldd '" + program.string() + "' 2>&1";
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

} // namespace

TEST(LateLibraries, ProgramsStartWithoutCurlOrTheXmlParserLibrary)
{
    const fs::path bin = test::BinDir();
    ASSERT_TRUE(fs::is_regular_file(bin / "libzenolo_xerces.so"));
    // Xerces-C itself, both builds of libcurl, and what only they bring (TLS, Kerberos, LDAP).
    const char *const late[] = {"libxerces-c", "libcurl",   "libgnutls", "libnettle",
                                "libkrb5",     "libldap",   "libssh2",   "librtmp",
                                "libzenolo_xerces"};
    for (const char *program : {"ZenoloStudio", "ZenoloInstall", "demo-services"}) {
        const std::string loaded = LoadedWith(bin / program);
        ASSERT_NE(loaded.find("libc.so"), std::string::npos) << program << ":\n" << loaded;
        for (const char *library : late)
            EXPECT_EQ(loaded.find(library), std::string::npos)
                << program << " loads " << library << " at its start:\n"
                << loaded;
    }
}
