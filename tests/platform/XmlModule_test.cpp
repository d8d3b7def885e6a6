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
