// What a style's package may install, by what it holds, on both roads a package takes into the
// installation: downloaded through the download popup, and a cabinet lying in the installation
// installed by the resource database. A package writes only its own style folder and the
// product and song folders its own documents name (never over one the installation holds whole
// already); one that holds anything else is refused whole, the installation stays byte for byte
// as it was, and the person is told which style could not be installed.

#include "tests/ordering/OrderingSupport.h"

#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "model/QORDatabase.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/Text.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

// Every file, folder and link below root, with the bytes of each file and the target of each
// link.
std::map<std::string, std::string> Listing(const fs::path &root)
{
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            found[name] = "<link to " + fs::read_symlink(it->path()).string() + ">";
        else
            found[name] = it->is_regular_file() ? test::ReadFile(it->path()) : "<folder>";
    }
    return found;
}

enum class Road { Download, OwnCabinet };
// The longest name a cabinet stores, in bytes.
constexpr size_t kLongestStored = 255;

struct Content
{
    const char *name;
    // Files added to the package (paths below the server root, "/" separated).
    std::map<std::string, std::string> extra;
    // Whether the package is installed (its style and its movie put in place).
    bool installed;
    // Done to the installation before the package arrives.
    std::function<void(const fs::path &root, const fs::path &outside)> prepare = {};
    // Files of the package left out (the style's own folder spelt otherwise, say).
    std::vector<std::string> without = {};
    // The length of the longest path the package writes, when it is to be made exactly that.
    size_t pathLength = 0;
    // Stored names changed in the packed cabinet (same length), as another packer would store
    // them: our own archiver never stores two names that differ only in case.
    std::vector<std::pair<std::string, std::string>> renames = {};
};

class StylePackagesTest : public StandInFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInFixture::SetUp());
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        fs::create_directories(Work());
        Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
        // The style the services offer: its own folder and its movie.
        const fs::path offered = ModelSourceDir() / "demo" / "DemoServices" / "OfferedStyles";
        for (const auto &entry : fs::recursive_directory_iterator(offered)) {
            if (entry.is_regular_file())
                styleFiles[fs::relative(entry.path(), offered).generic_string()] =
                    test::ReadFile(entry.path());
        }
    }

    fs::path Work() const { return dir.path() / "Client" / "Temp"; }

    // A fresh installation at root: the demo's server folders, its schemas and a server
    // configuration with its DTD.
    void LayOutInstallation(const fs::path &root)
    {
        fs::remove_all(root);
        fs::create_directories(root);
        for (const char *folder :
             {"QORMediaServer", "BaseMediaServer", "BaseAudioServer", "ZELMSchema"})
            fs::copy(ModelSourceDir() / "demo" / folder, root / folder,
                     fs::copy_options::recursive);
        // Songs: their documents, and small stand-ins of their sound.
        for (const char *song : {"QOR-20-0001", "QOR-20-0002"}) {
            const fs::path folder = root / "QORAudioServer" / song;
            fs::create_directories(folder);
            fs::copy_file(ModelSourceDir() / "demo/QORAudioServer" / song / "xlink.xml",
                          folder / "xlink.xml");
            test::WriteFile(folder / "src.mp3", std::string("ID3 the song ") + song);
        }
        test::WriteFile(root / "Configuration.xml", "<Configuration><ServerResourceList/></Configuration>\n");
        test::WriteFile(root / "configuration.dtd", "<!ELEMENT Configuration ANY>\n");
        // A photo of the installed movie that a package must never take away.
        test::WriteFile(root / "QORMediaServer/QOR-10-0001/Media/Photo.jpg", std::string(500, '\xd8'));
        SetSetting(Setting::ServerRoot, SystemPath(root));
    }

    // The cabinet "QOR-50-0002.cab" of the offered style with the content's changes, in folder.
    fs::path Pack(const Content &content, const fs::path &folder, size_t rootLength)
    {
        std::map<std::string, std::string> files = styleFiles;
        for (const std::string &name : content.without)
            files.erase(name);
        for (const auto &[name, bytes] : content.extra)
            files[name] = bytes;
        if (content.pathLength) {
            // One file under the longest name a cabinet stores (255 bytes), in the installation
            // at the length asked for (the root is made long enough).
            const std::string base = "QORMediaServer/QOR-10-0002/Media/";
            const std::string name =
                base + std::string(kLongestStored - base.size() - 4, 'n') + ".png";
            EXPECT_EQ(rootLength + 1 + name.size(), content.pathLength);
            files[name] = "long";
            longName = name;
        }
        const fs::path source = folder / "source";
        fs::remove_all(source);
        for (const auto &[name, bytes] : files)
            test::WriteFile(source / name, bytes);
        EXPECT_TRUE(QORMediaServer::CreateCabFile(L"QOR-50-0002.cab", SystemPath(folder),
                                                  SystemPath(source), {L"*.*", L""}));
        fs::remove_all(source);
        const fs::path cabinet = folder / "QOR-50-0002.cab";
        if (!content.renames.empty()) {
            std::string bytes = test::ReadFile(cabinet);
            for (auto [from, to] : content.renames) {
                std::replace(from.begin(), from.end(), '/', '\\');
                std::replace(to.begin(), to.end(), '/', '\\');
                const size_t at = bytes.find(from + '\0');
                EXPECT_NE(at, std::string::npos) << from;
                if (at != std::string::npos)
                    bytes.replace(at, from.size(), to);
            }
            test::WriteFile(cabinet, bytes);
        }
        return cabinet;
    }

    // Installs the package by the road; true when the style is installed.
    bool Install(Road road, const fs::path &cabinet)
    {
        if (road == Road::OwnCabinet) {
            std::wstring sku;
            const bool installed =
                QORDatabase::InstallStyle(SystemPath(cabinet), sku, /*deleteCabinet=*/false);
            EXPECT_EQ(sku, L"QOR-50-0002");
            return installed;
        }
        standIn.QueueReply("GET", "/style", ScriptedReply{200, test::ReadFile(cabinet)});
        auto popup = std::make_unique<DlgDownloading>();
        EXPECT_TRUE(
            popup->Layout(MainWindow().handle(), L"DLG_DOWNLOAD_STYLE", L"Sunset photo movie"));
        popup->ShowOverOwner();
        popup->SetSku(L"QOR-50-0002");
        const HRESULT result = popup->DownloadStyle();
        popup->Close(true);
        EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
        return result == S_OK;
    }

    std::map<std::string, std::string> styleFiles;
    std::string longName;
};

const std::string kHostile = "HOSTILE";

std::vector<Content> Contents()
{
    const std::string own = "QORMediaServer/QOR-50-0002/";
    return {
        {"its own style", {}, true},
        {"another style", {{"QORMediaServer/QOR-10-0001/Storyboard.xml", kHostile}}, false},
        {"a whole other style",
         {{"QORMediaServer/QOR-10-0001/BuildRequirements.xml",
           "<BuildRequirements sku=\"QOR-10-0001\"/>"}},
         false},
        {"a product it names that is installed already",
         {{"QORMediaServer/QOR-11-0001/BuildRequirements.xml",
           "<BuildRequirements sku=\"QOR-11-0001\" label=\"" + kHostile + "\"/>"}},
         true},
        {"a song", {{"QORAudioServer/QOR-20-0009/src.mp3", kHostile}}, false},
        {"a song it names that is installed already",
         {{"QORAudioServer/QOR-20-0001/src.mp3", kHostile},
          {"QORAudioServer/QOR-20-0001/xlink.xml", "<Audio sku=\"QOR-20-0001\"/>"}},
         true},
        {"a file at the server root", {{"Readme.txt", kHostile}}, false},
        {"a file beside the style folders", {{"QORMediaServer/BLD-en_US.xml", kHostile}}, false},
        {"the server configuration", {{"Configuration.xml", kHostile}}, false},
        {"the configuration's DTD", {{"configuration.dtd", kHostile}}, false},
        {"a schema", {{"ZELMSchema/zelm.xsd", kHostile}}, false},
        {"the style folders' DTD", {{"QORMediaServer/entities.dtd", kHostile}}, false},
        {"an effect", {{"QORMediaServer/Effects/Blur.fx", kHostile}}, false},
        {"a folder of its own at the root", {{"Bin/ZenoloStudio", kHostile}}, false},
        {"its style folder twice, in two spellings",
         {{"xormediaserver/xor-50-0002/BuildRequirements.xml",
           "<BuildRequirements sku=\"QOR-50-0002\"/>"},
          {"xormediaserver/xor-50-0002/BuildAssembly.xml", "<BuildResource/>"}},
         false,
         {},
         {},
         0,
         {{"xormediaserver/xor-50-0002/BuildRequirements.xml",
           "qormediaserver/qor-50-0002/BuildRequirements.xml"},
          {"xormediaserver/xor-50-0002/BuildAssembly.xml",
           "qormediaserver/qor-50-0002/BuildAssembly.xml"}}},
        {"its style folder only in another spelling",
         {{"QORMediaServer/qor-50-0002/BuildRequirements.xml",
           "<BuildRequirements sku=\"QOR-50-0002\"/>"},
          {"QORMediaServer/qor-50-0002/BuildAssembly.xml", "<BuildResource sku=\"QOR-50-0002\"/>"}},
         false,
         {},
         {own + "BuildRequirements.xml", own + "BuildAssembly.xml"}},
        {"two files whose names differ only in case",
         {{"QORMediaServer/QOR-10-0002/Media/xackground.png", kHostile}},
         false,
         {},
         {},
         0,
         {{"QORMediaServer/QOR-10-0002/Media/xackground.png",
           "QORMediaServer/QOR-10-0002/Media/background.png"}}},
        {"a folder the installation spells otherwise",
         {},
         false,
         [](const fs::path &root, const fs::path &) {
             test::WriteFile(root / "QORMediaServer/qor-10-0002/BuildRequirements.xml",
                  "<BuildRequirements sku=\"QOR-10-0002\"/>");
         }},
        {"a folder that is a link in the installation",
         {},
         false,
         [](const fs::path &root, const fs::path &outside) {
             test::WriteFile(outside / "kept.txt", "outside");
             fs::create_directory_symlink(outside, root / "QORMediaServer/QOR-10-0002");
         }},
        {"a name at the length limit", {}, true, {}, {}, 1023},
        {"a name past the length limit", {}, false, {}, {}, 1024},
    };
}

} // namespace

TEST_F(StylePackagesTest, OnlyWhatAStyleMayHoldIsInstalledOnEitherRoad)
{
    int n = 0;
    for (const Road road : {Road::Download, Road::OwnCabinet}) {
        for (const Content &content : Contents()) {
            SCOPED_TRACE(std::string(road == Road::Download ? "downloaded: " : "own cabinet: ") +
                         content.name);
            // A root deep enough that the longest path comes out at the length asked for.
            fs::path root = dir.path() / ("inst" + std::to_string(++n));
            if (content.pathLength) {
                const size_t want = content.pathLength - 1 - kLongestStored;
                for (size_t have = SystemPath(root).size(); have < want;) {
                    const size_t left = want - have;
                    const size_t part =
                        left - 1 <= 200 ? left - 1 : std::min<size_t>(200, left - 3);
                    root /= std::string(part, 'r');
                    have += part + 1;
                }
                ASSERT_EQ(SystemPath(root).size(), want);
            }
            const fs::path outside = dir.path() / ("outside" + std::to_string(n));
            LayOutInstallation(root);
            if (content.prepare)
                content.prepare(root, outside);
            const fs::path cabinet =
                Pack(content, dir.path() / ("packed" + std::to_string(n)), SystemPath(root).size());
            const auto before = Listing(root);
            const auto outsideBefore = fs::exists(outside) ? Listing(outside) : decltype(before){};
            boxes.clear();

            const bool installed = Install(road, cabinet);
            EXPECT_EQ(installed, content.installed);
            const auto after = Listing(root);
            if (fs::exists(outside))
                EXPECT_EQ(Listing(outside), outsideBefore);
            EXPECT_TRUE(fs::exists(cabinet)); // a cabinet of the installation stays
            for (const auto &entry : fs::directory_iterator(root))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".unpacking-"));
            if (!content.installed) {
                EXPECT_EQ(after, before) << "the installation changed";
                EXPECT_TRUE(Reported(L"The style QOR-50-0002 could not be installed"))
                    << (Reports().empty() ? std::string("nothing told")
                                          : ToUtf8(Reports().front()));
                continue;
            }
            // Whatever was there is there still, byte for byte.
            for (const auto &[name, bytes] : before) {
                const auto found = after.find(name);
                ASSERT_NE(found, after.end()) << name;
                EXPECT_EQ(found->second, bytes) << name;
            }
            // What is new: the style's own folder and its movie's, as the package holds them
            // (each marked), and on the download road the catalogues rebuilt.
            for (const auto &[name, bytes] : after) {
                if (before.count(name))
                    continue;
                const bool ownFolders = name.starts_with("QORMediaServer/QOR-50-0002") ||
                                        name.starts_with("QORMediaServer/QOR-10-0002");
                const bool catalogue = road == Road::Download &&
                                       name.find('/') == name.rfind('/') &&
                                       name.ends_with("-en_US.xml");
                EXPECT_TRUE(ownFolders || catalogue) << name;
                if (bytes != "<folder>" && ownFolders && !name.ends_with("/.installed") &&
                    name != longName)
                    EXPECT_EQ(bytes, styleFiles.at(name)) << name;
            }
            EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(root / "QORMediaServer/QOR-50-0002")));
            if (!longName.empty() && content.pathLength)
                EXPECT_EQ(after.at(longName), "long");
            EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
        }
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
