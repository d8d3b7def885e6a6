// The XML parser's module, loaded at the first use: by many threads at once it is loaded once and
// every one of them parses; where it cannot be loaded, the first use ends the program with a
// message naming it. The threaded test is the first use in its process (a program of its own):
// the death tests, which run first, each run in a process of their own.

#include "platform/xml/XercesModule_p.h"
#include "platform/xml/XmlParser.h"
#include "platform/xml/XmlPlatform.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zenolo;
using namespace zenolo::xml;
namespace fs = std::filesystem;

namespace {

// How many copies of the module the process holds.
int LoadedModules()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            if (name && std::strcmp(name + 1, detail::kXercesModuleName) == 0)
                ++*static_cast<int *>(data);
            return 0;
        },
        &count);
    return count;
}

// The file the module was loaded from; empty when none is loaded.
std::string LoadedModuleFile()
{
    std::string file;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            if (name && std::strcmp(name + 1, detail::kXercesModuleName) == 0)
                *static_cast<std::string *>(data) = info->dlpi_name;
            return 0;
        },
        &file);
    return file;
}

// Set in the copy of this program that the test below runs from a folder of its own.
constexpr const char *kCopyVariable = "ZENOLO_TEST_XML_MODULE_COPY";

} // namespace

TEST(XmlModule, FirstUseFromManyThreadsAtOnceLoadsOnceAndEveryOneParses)
{
    ASSERT_EQ(LoadedModules(), 0) << "this test must be the first use in its process";
    ASSERT_FALSE(XercesStarted());
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::wstring> names(kThreads);
    std::vector<int> valid(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Every way in: a preload, a text, a name check, a file.
            switch (i % 4) {
            case 0:
                PreloadXmlParser();
                [[fallthrough]];
            case 1: {
                const std::string text = "<thread number=\"" + std::to_string(i) + "\"/>";
                XmlParseResult result = ParseXmlText(text, XmlParseSettings::Answer(), nullptr);
                if (result.status == XmlParseStatus::Ok && result.root &&
                    !result.root->attributes.empty())
                    names[i] = result.root->name + L"=" + result.root->attributes[0].second;
                break;
            }
            case 2:
                valid[i] = IsValidXmlName(L"thread") && !IsValidXmlName(L"1thread");
                names[i] = L"thread=" + std::to_wstring(i);
                break;
            case 3: {
                test::TempDir dir;
                const std::string path = dir.file("thread.xml").string();
                std::ofstream(path) << "<thread number=\"" << i << "\"/>";
                XmlParseSettings settings;
                settings.validate = false;
                XmlParseResult result = ParseXmlFile(path, settings, nullptr);
                if (result.status == XmlParseStatus::Ok && result.root &&
                    !result.root->attributes.empty())
                    names[i] = result.root->name + L"=" + result.root->attributes[0].second;
                break;
            }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(names[i], L"thread=" + std::to_wstring(i)) << "thread " << i;
        if (i % 4 == 2)
            EXPECT_EQ(valid[i], 1) << "thread " << i;
    }
    EXPECT_EQ(LoadedModules(), 1);
    EXPECT_TRUE(XercesStarted());
}

// The module keeps its names and the parser library's to itself: nothing of them joins the
// program's, where they could stand in for another library's.
TEST(XmlModule, TheModulesNamesStayOutOfTheProgramsOwn)
{
    PreloadXmlParser();
    ASSERT_EQ(LoadedModules(), 1);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, detail::kXercesEntryName), nullptr);
}

// An installed program reads its documents with the module that lies beside it, whatever other
// copy the machine has (here the build's): the test runs a copy of itself from a folder of its
// own with a copy of the module beside it, and that copy parses with the module beside it.
TEST(XmlModule, AProgramUsesTheModuleBesideItself)
{
    if (std::getenv(kCopyVariable)) {
        XmlParseResult result = ParseXmlText("<beside/>", XmlParseSettings::Answer(), nullptr);
        ASSERT_TRUE(result.root);
        const fs::path loaded = LoadedModuleFile();
        std::printf("module: %s\n", loaded.c_str());
        EXPECT_EQ(loaded.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
        return;
    }
    test::TempDir dir;
    const fs::path program = dir.file("copy_test");
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    fs::copy_file(test::BinDir() / detail::kXercesModuleName, dir.file(detail::kXercesModuleName));
    const std::string command = std::string(kCopyVariable) + "=1 '" + program.string() +
                                "' --gtest_filter=XmlModule.AProgramUsesTheModuleBesideItself 2>&1";
    std::string out;
    int status = -1;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        status = pclose(pipe);
    }
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("module: " + dir.file(detail::kXercesModuleName).string()),
              std::string::npos)
        << out;
}

// A program never loads a module from the folder it was built in: a copy of this program in a
// folder of its own, with no module beside it, finds none (its first parse ends it, saying so)
// although the build's folder of programs holds one, unless a test names that folder explicitly
// (ZENOLO_TEST_MODULE_DIR, which only a build with the tests reads); and no build folder is
// written into the layers that load modules.
TEST(XmlModule, AProgramLoadsModulesOnlyFromBesideItself)
{
    if (std::getenv("ZENOLO_TEST_XML_MODULE_ALONE")) {
        const XmlParseResult result =
            ParseXmlText("<alone/>", XmlParseSettings::Answer(), nullptr);
        EXPECT_TRUE(result.root);
        std::printf("module: %s\n", LoadedModuleFile().c_str());
        return;
    }
    const fs::path bin = test::BinDir();
    ASSERT_TRUE(fs::exists(bin / detail::kXercesModuleName));
    test::TempDir dir;
    const fs::path program = dir.file("alone_test");
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    auto run = [&](const std::string &environment) {
        const std::string command =
            "env -u ZENOLO_TEST_MODULE_DIR " + environment +
            " ZENOLO_TEST_XML_MODULE_ALONE=1 '" + program.string() +
            "' --gtest_filter=XmlModule.AProgramLoadsModulesOnlyFromBesideItself 2>&1";
        std::string out;
        int status = -1;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            status = pclose(pipe);
        }
        return std::pair(status, out);
    };
    // Without the setting: no module, the first use says so and ends the program.
    const auto [alone, aloneOut] = run("");
    ASSERT_TRUE(WIFEXITED(alone)) << aloneOut;
    EXPECT_EQ(WEXITSTATUS(alone), 1) << aloneOut;
    EXPECT_NE(aloneOut.find("could not be loaded: not found"), std::string::npos) << aloneOut;
    EXPECT_EQ(aloneOut.find("module: "), std::string::npos) << aloneOut;
    // A relative folder is no setting either.
    const auto [relative, relativeOut] = run("ZENOLO_TEST_MODULE_DIR=.");
    EXPECT_EQ(WEXITSTATUS(relative), 1) << relativeOut;
    // Named explicitly, the build's folder serves the copy (so the copy can load a module at all).
    const auto [named, namedOut] = run("ZENOLO_TEST_MODULE_DIR='" + bin.string() + "'");
    EXPECT_EQ(WEXITSTATUS(named), 0) << namedOut;
    EXPECT_NE(namedOut.find("module: " + (bin / detail::kXercesModuleName).string()),
              std::string::npos)
        << namedOut;

    // No library of the program carries the build's folder of programs as a place to look.
    std::vector<std::string> libraries;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            for (const char *layer : {"libplatform_xml", "libplatform_web", "libplatform_base"})
                if (name.find(layer) != std::string::npos)
                    static_cast<std::vector<std::string> *>(data)->push_back(name);
            return 0;
        },
        &libraries);
    for (const std::string &library : libraries) {
        std::ifstream in(library, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty()) << library;
        EXPECT_EQ(bytes.find(bin.string() + '\0'), std::string::npos) << library;
    }
}

// Every start of the library is counted: holders that started it keep it up until the last of
// them stops, beside the hold the parser took at its first parse (above), so a document is read
// between and after their starts and stops.
TEST(XmlModule, TheLibraryStaysUpUntilItsLastHolderStops)
{
    const auto parses = [] {
        XmlParseResult result = ParseXmlText("<held/>", XmlParseSettings::Answer(), nullptr);
        return result.status == XmlParseStatus::Ok && result.root && result.root->name == L"held";
    };
    ASSERT_TRUE(XercesStarted()) << "the parses above hold the library";
    for (int holders = 1; holders <= 3; ++holders) {
        for (int i = 0; i < holders; ++i)
            ASSERT_TRUE(StartXerces()) << holders << " holders";
        for (int i = 0; i < holders; ++i) {
            EXPECT_TRUE(XercesStarted()) << i << " of " << holders << " holders stopped";
            StopXerces();
        }
        EXPECT_TRUE(XercesStarted()) << "the parser's own hold is lost after " << holders
                                     << " holders stopped";
        EXPECT_TRUE(parses()) << holders << " holders";
    }
}

// Where the module cannot be had, the first use says which file it looked for and why it could
// not use it, and ends the program (which cannot read its documents) instead of going on
// without a parser.
TEST(XmlModuleDeathTest, AModuleThatCannotBeLoadedIsNamedAtTheFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const std::string empty = (dir.path() / "empty").string();
    const std::string broken = (dir.path() / "broken").string();
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(broken);
    std::ofstream(broken + "/" + detail::kXercesModuleName) << "not a library";

    struct Case
    {
        const char *what;
        std::string folder;
        std::string message; // a regular expression
    };
    const Case cases[] = {
        {"no module in its folders", empty,
         "the XML parser \\(libzenolo_xerces.so\\) could not be loaded: not found"},
        {"a file that is no library", broken,
         "the XML parser \\(libzenolo_xerces.so\\) could not be loaded: .*broken/"
         "libzenolo_xerces.so"},
    };
    using Use = void (*)();
    const Use uses[] = {
        [] { ParseXmlText("<a/>", XmlParseSettings::Answer(), nullptr); },
        [] { StartXerces(); },
        [] { IsValidXmlName(L"a"); },
    };
    for (const Case &c : cases) {
        for (Use use : uses) {
            EXPECT_EXIT(
                {
                    detail::SetXercesModuleFolders({c.folder});
                    PreloadXmlParser(); // keeps the failure for the first use
                    use();
                },
                testing::ExitedWithCode(1), c.message)
                << c.what;
        }
    }
}
