#pragma once
// Shared set-up of the data-model tests: the element-type names the model reads, a fresh
// database, the settings roots pointed at a temporary folder, and small XML helpers.

#include "tests/support/TempDir.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportContext.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zenolo::test {

// Parses text as an XML document read from outside (no validation); null when it does not read.
inline std::unique_ptr<XmlElement> ParseXml(const TempDir &dir, const std::string &name,
                                            const std::string &text)
{
    WriteFile(dir.file(name), text);
    XmlDocument document;
    std::wstring path = dir.systemPath() + L"\\" + std::wstring(name.begin(), name.end());
    if (!document.Open(path, XmlReadOptions::Outside()) || !document.Read())
        return nullptr;
    document.ReleaseParser();
    return document.DetachRoot();
}

// The source tree and the built programs. The environment CTest passes wins; without it (a test
// run by hand, or an environment list that did not reach the test) they are found from this
// file's place and the test program's.
inline std::filesystem::path ModelSourceDir()
{
    if (std::getenv("ZENOLO_SOURCE_DIR"))
        return SourceDir();
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

inline std::filesystem::path ModelBinDir()
{
    if (std::getenv("ZENOLO_BIN_DIR"))
        return BinDir();
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path().parent_path() / "bin";
}

inline std::wstring W(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

// The demo installation in the source tree as the program finds it: the server and host roots at
// demo/ (its folder comes back in demo), its configuration read into config and the database's
// resource lists taken from it. The installer writes the DTD the configuration names; the source
// tree has none, so it is read without it. Call inside ASSERT_NO_FATAL_FAILURE.
inline void OpenDemoInstallation(std::wstring &demo, XmlDocument &config)
{
    demo = W((ModelSourceDir() / "demo").string());
    SetSetting(Setting::ServerRoot, demo);
    SetSetting(Setting::HostRoot, demo);
    ASSERT_TRUE(config.Open(demo + L"\\Bin\\Resource.QOR_en_US\\Configuration.xml",
                            XmlReadOptions::Outside()));
    ASSERT_TRUE(config.Read());
    config.ReleaseParser();
    DatabaseHost host;
    host.appConfigurationRoot = [&config]() { return config.GetRoot(); };
    QORDatabase::SetHost(host);
    QORDatabase::InitResourceLists();
}

class ModelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!GetElementTypeId(L"ImageResourceList"))
            RegisterFrameworkElementTypes();
        // A fatal report ends the test's process only through this hook: record it instead.
        previousExit = SetExitHook([this](int code) { exitCodes.push_back(code); });
        QORDatabase::SetHost({});
        QORDatabase::ClassInitialize();
        SetSetting(Setting::ServerRoot, dir.systemPath());
        SetSetting(Setting::ClientRoot, dir.systemPath() + L"\\Client");
        SetSetting(Setting::WorkFolder, dir.systemPath() + L"\\Client\\Temp");
    }
    void TearDown() override
    {
        QORDatabase::ClassTerminate();
        MediaServerList.clear();
        SetSetting(Setting::WorkFolder, kDefaultWorkFolder);
        SetExitHook(previousExit);
        if (HasFailure()) {
            for (const auto &text : Reports())
                std::printf("report: %s\n", ToUtf8(text).c_str());
        }
        if (!expectExit) {
            EXPECT_TRUE(exitCodes.empty()) << "a fatal report: "
                                           << (Reports().empty() ? std::string()
                                                                 : ToUtf8(Reports().back()));
        }
    }

    QORDatabase &db() { return *QORDatabase::Instance(); }

    // The reports of the test (warnings are boxes).
    std::vector<std::wstring> Reports() const
    {
        std::vector<std::wstring> texts;
        for (const auto &box : boxes.boxes())
            texts.push_back(box.text);
        return texts;
    }
    bool Reported(std::wstring_view needle) const
    {
        for (const auto &text : Reports())
            if (text.find(needle) != std::wstring::npos)
                return true;
        return false;
    }

    TempDir dir;
    MessageBoxRecorder boxes;
    ExitHook previousExit;
    std::vector<int> exitCodes;
    bool expectExit = false;
};

} // namespace zenolo::test
