// Installing a downloaded style cabinet: a style folder left half by an interrupted unpacking is
// installed whole by the next installation; an unpacking that is cut short (a damaged cabinet, a
// full disk, the archiver or the program killed) leaves the installation as it was, with no half
// folder in place; a whole style, the demo installation's among them, is not unpacked again; the
// style's own folder is put in place after everything else its cabinet holds; a folder that
// cannot be moved into place leaves the one that was there as it was, and the person is told.

#include "tests/model/MediaFixture.h"

#include "framework/cab/CabinetTool.h"
#include "model/StyleInstallHook.h"
#include "platform/base/FileSystem.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "tests/support/FolderPermissionsHold.h"
#include "tests/support/TestPaths.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

const std::string kStoryboard =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Storyboard sku=\"QOR-10-0002-STORYBOARD\" label=\"Sunset\">\n"
    "\t<Scene id=\"1\" duration=\"4\"/>\n\t<Scene id=\"2\" duration=\"4\"/>\n"
    "\t<Audio id=\"DVD_USER_AUDIO1\" refSku=\"QOR-20-0009\"/>\n</Storyboard>\n";

// The style QOR-50-0002 as its cabinet holds it (paths below the server root).
const std::map<std::string, std::string> &StyleFiles()
{
    static const std::map<std::string, std::string> files = {
        {"QORMediaServer/QOR-50-0002/BuildRequirements.xml",
         "<BuildRequirements sku=\"QOR-50-0002\" label=\"Sunset\"/>\n"},
        {"QORMediaServer/QOR-50-0002/BuildAssembly.xml",
         "<BuildResource sku=\"QOR-50-0002\"><BuildResource sku=\"QOR-10-0002\"/>"
         "<BuildResource sku=\"QOR-11-0001\"/></BuildResource>\n"},
        {"QORMediaServer/QOR-10-0002/BuildRequirements.xml",
         "<BuildRequirements sku=\"QOR-10-0002\"><ImageRequirements "
         "id=\"1\"/></BuildRequirements>\n"},
        {"QORMediaServer/QOR-10-0002/Storyboard.xml", kStoryboard},
        {"QORMediaServer/QOR-10-0002/Media/Background.png", std::string(3000, '\x5a')},
        {"QORAudioServer/QOR-20-0009/xlink.xml", "<AudioResource sku=\"QOR-20-0009\"/>\n"},
    };
    return files;
}

// Every folder below root writable by its owner again.
void MakeWritable(const fs::path &root)
{
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator(root, error))
        if (entry.is_directory())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
}

class StyleInstallTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        server = dir.path() / "server";
        fs::create_directories(server);
        SetSetting(Setting::ServerRoot, SystemPath(server));
        // The cabinet, packed by the archiver from the style's folders.
        const fs::path source = dir.path() / "source";
        for (const auto &[name, bytes] : StyleFiles())
            WriteFile(source / name, bytes);
        ASSERT_TRUE(QORMediaServer::CreateCabFile(
            L"QOR-50-0002.cab", SystemPath(dir.path() / "packed"), SystemPath(source),
            {L"QORMediaServer\\QOR-50-0002\\*.*", L"QORMediaServer\\QOR-10-0002\\*.*",
             L"QORAudioServer\\QOR-20-0009\\*.*", L""}));
        packed = dir.path() / "packed" / "QOR-50-0002.cab";
    }
    void TearDown() override
    {
        ResetCabinetToolFolder();
        MediaFixture::TearDown();
    }

    // The downloaded cabinet, as the download leaves it in the work folder.
    std::wstring Downloaded()
    {
        const fs::path work = dir.path() / "Client" / "Temp";
        fs::create_directories(work);
        fs::copy_file(packed, work / "QOR-50-0002.cab", fs::copy_options::overwrite_existing);
        return SystemPath(work / "QOR-50-0002.cab");
    }
    bool Install(const std::wstring &cabinet, bool consume = true)
    {
        std::wstring sku;
        const bool installed = QORDatabase::InstallStyle(cabinet, sku, consume);
        EXPECT_EQ(sku, L"QOR-50-0002");
        return installed;
    }

    // Every file and folder below the server root, with the bytes of each file.
    std::map<std::string, std::string> Listing() const
    {
        std::map<std::string, std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(server)) {
            const std::string name = fs::relative(entry.path(), server).generic_string();
            found[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
        }
        return found;
    }
    // The runs' own folders left in the server root.
    int UnpackingFolders() const
    {
        int n = 0;
        for (const auto &entry : fs::directory_iterator(server))
            n += entry.path().filename().string().starts_with(".unpacking-") ? 1 : 0;
        return n;
    }
    // The style exactly as the cabinet holds it, each folder it put in place marked; kept: the
    // folders that were there whole before, which stay as they were.
    void ExpectInstalledWhole(const std::vector<std::string> &kept = {})
    {
        for (const auto &[name, bytes] : StyleFiles())
            EXPECT_EQ(ReadFile(server / name), bytes) << name;
        for (const char *folder : {"QORMediaServer/QOR-50-0002", "QORMediaServer/QOR-10-0002",
                                   "QORAudioServer/QOR-20-0009"}) {
            const bool wasKept = std::find(kept.begin(), kept.end(), folder) != kept.end();
            EXPECT_EQ(fs::is_regular_file(server / folder / ".installed"), !wasKept) << folder;
            // Nothing of the half folder stays beside what was unpacked.
            for (const auto &entry : fs::recursive_directory_iterator(server / folder)) {
                const std::string name =
                    (fs::path(folder) / fs::relative(entry.path(), server / folder))
                        .generic_string();
                EXPECT_TRUE(entry.is_directory() || StyleFiles().count(name) ||
                            entry.path().filename() == ".installed")
                    << name;
            }
        }
        EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
        EXPECT_EQ(UnpackingFolders(), 0);
    }
    void LayOut(const std::map<std::string, std::string> &files)
    {
        for (const auto &[name, bytes] : files) {
            if (name.ends_with("/"))
                fs::create_directories(server / name);
            else
                WriteFile(server / name, bytes);
        }
    }
    void LayOutWhole()
    {
        for (const auto &[name, bytes] : StyleFiles())
            WriteFile(server / name, bytes);
    }
    // The mark an installation writes: "<size> <path>" per file of the folder.
    void Mark(const std::string &folder)
    {
        std::string text;
        for (const auto &[name, bytes] : StyleFiles()) {
            if (!name.starts_with(folder + "/"))
                continue;
            std::string relative = name.substr(folder.size() + 1);
            std::replace(relative.begin(), relative.end(), '/', '\\');
            text += std::to_string(bytes.size()) + " " + relative + "\n";
        }
        WriteFile(server / folder / ".installed", text);
    }

    fs::path server;
    fs::path packed;
};

} // namespace

TEST_F(StyleInstallTest, AStyleLeftHalfIsInstalledWholeByTheNextInstallation)
{
    const std::string style = "QORMediaServer/QOR-50-0002/";
    const std::string product = "QORMediaServer/QOR-10-0002/";
    const std::string cut = kStoryboard.substr(0, kStoryboard.size() / 2);
    const std::vector<std::string> wholeBefore{"QORMediaServer/QOR-10-0002",
                                               "QORAudioServer/QOR-20-0009"};
    const struct
    {
        const char *name;
        std::function<void()> layOut;
        std::vector<std::string> kept; // there whole before: stays as it was
    } cases[] = {
        {"an empty style folder",
         [&] {
             LayOut({{style, ""}});
         }},
        {"the style folder without its requirements",
         [&] {
             LayOut({{style + "BuildAssembly.xml", StyleFiles().at(style + "BuildAssembly.xml")}});
         }},
        {"its assembly cut short",
         [&] {
             LayOutWhole();
             LayOut({{style + "BuildAssembly.xml", "<BuildResource sku=\"QOR-50-0002\"><Build"}});
         },
         wholeBefore},
        {"a product's storyboard cut short and no requirements",
         [&] {
             LayOut({{style + "BuildRequirements.xml",
                      StyleFiles().at(style + "BuildRequirements.xml")},
                     {style + "BuildAssembly.xml", StyleFiles().at(style + "BuildAssembly.xml")},
                     {product + "Storyboard.xml", cut}});
         }},
        {"a product's storyboard cut short",
         [&] {
             LayOutWhole();
             LayOut({{product + "Storyboard.xml", cut}, {product + "Storyboard.xml.tmp", "x"}});
         },
         {"QORAudioServer/QOR-20-0009"}},
        {"a marked folder that lost a file",
         [&] {
             LayOutWhole();
             Mark("QORMediaServer/QOR-10-0002");
             fs::remove(server / product / "Media/Background.png");
         },
         {"QORAudioServer/QOR-20-0009"}},
        {"a marked style whose assembly lost its bytes but not its size",
         [&] {
             LayOutWhole();
             Mark("QORMediaServer/QOR-50-0002");
             const std::string &assembly = StyleFiles().at(style + "BuildAssembly.xml");
             LayOut({{style + "BuildAssembly.xml", std::string(assembly.size(), '\0')}});
         },
         wholeBefore},
        {"a marked folder with a file cut short",
         [&] {
             LayOutWhole();
             Mark("QORMediaServer/QOR-10-0002");
             LayOut({{product + "Media/Background.png", std::string(1000, '\x5a')}});
         },
         {"QORAudioServer/QOR-20-0009"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(server);
        fs::create_directories(server);
        c.layOut();
        EXPECT_FALSE(QORDatabase::IsStyleWhole(SystemPath(server / style)));
        const std::wstring cabinet = Downloaded();
        ASSERT_TRUE(Install(cabinet));
        ExpectInstalledWhole(c.kept);
        EXPECT_FALSE(fs::exists(ToNativePath(cabinet))); // consumed once its files were out
    }
    EXPECT_TRUE(Reports().empty());
}

// A style's mark says which files make it whole: a mark that lists none (a write cut short
// before its first line) says nothing, and the style is installed again.
TEST_F(StyleInstallTest, AnEmptyMarkIsNoWholeStyle)
{
    LayOutWhole();
    Mark("QORMediaServer/QOR-50-0002");
    const std::wstring style = SystemPath(server / "QORMediaServer/QOR-50-0002");
    EXPECT_TRUE(QORDatabase::IsStyleWhole(style));
    WriteFile(server / "QORMediaServer/QOR-50-0002/.installed", "");
    fs::remove(server / "QORMediaServer/QOR-50-0002/BuildAssembly.xml");
    EXPECT_FALSE(QORDatabase::IsStyleWhole(style));
    EXPECT_TRUE(Install(Downloaded()));
    EXPECT_EQ(ReadFile(server / "QORMediaServer/QOR-50-0002/BuildAssembly.xml"),
              StyleFiles().at("QORMediaServer/QOR-50-0002/BuildAssembly.xml"));
    EXPECT_TRUE(QORDatabase::IsStyleWhole(style));
}

TEST_F(StyleInstallTest, AWholeStyleIsNotUnpackedAgain)
{
    // Without an archiver any unpacking would fail: true means nothing had to be unpacked.
    SetCabinetToolFolder(SystemPath(dir.path() / "no-archiver-here"));

    // Installed by an earlier installation (marked).
    {
        SetCabinetToolFolder(SystemPath(ModelBinDir()));
        ASSERT_TRUE(Install(Downloaded()));
        SetCabinetToolFolder(SystemPath(dir.path() / "no-archiver-here"));
        const auto before = Listing();
        const std::wstring cabinet = Downloaded();
        EXPECT_TRUE(Install(cabinet, false));
        EXPECT_EQ(Listing(), before);
    }
    // Laid out by the installer, without marks.
    {
        fs::remove_all(server);
        LayOutWhole();
        const auto before = Listing();
        EXPECT_TRUE(Install(Downloaded(), false));
        EXPECT_EQ(Listing(), before);
    }
    // The demo installation's styles, as scripts/run and the installer lay them out.
    const fs::path demo = ModelSourceDir() / "demo";
    SetSetting(Setting::ServerRoot, SystemPath(demo));
    for (const char *sku : {"QOR-50-0001", "QOR-10-0001", "QOR-11-0001", "QOR-13-0001"}) {
        EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(demo / "QORMediaServer" / sku))) << sku;
        std::wstring got;
        EXPECT_TRUE(QORDatabase::InstallStyle(L"C:\\downloads\\" + W(sku) + L".cab", got, false))
            << sku;
    }
    EXPECT_FALSE(fs::exists(demo / "QORMediaServer" / "QOR-50-0001" / ".installed"));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(StyleInstallTest, AnUnpackingCutShortLeavesTheInstallationAsItWas)
{
    // A stand-in archiver that writes part of the style into the folder it is given, then ends
    // as a full disk or a kill ends it.
    auto standIn = [&](const std::string &name, const std::string &end) {
        const fs::path folder = dir.path() / name;
        WriteFile(
            folder / "cabarc",
            "#!/bin/sh\n"
            "for last; do :; done\n"
            "mkdir -p \"$last/QORMediaServer/QOR-50-0002\" \"$last/QORMediaServer/QOR-10-0002\"\n"
            "printf '<BuildRequirements sku=\"QOR-50-0002\"/>' > "
            "\"$last/QORMediaServer/QOR-50-0002/BuildRequirements.xml\"\n"
            "printf '<Storyboard><Sce' > \"$last/QORMediaServer/QOR-10-0002/Storyboard.xml\"\n" +
                end);
        fs::permissions(folder / "cabarc", fs::perms::owner_all);
        return SystemPath(folder);
    };
    const std::string bytes = ReadFile(packed);
    const fs::path cutCabinet = dir.path() / "cut" / "QOR-50-0002.cab";
    WriteFile(cutCabinet, bytes.substr(0, bytes.size() * 2 / 3));
    // A cabinet that holds the product but not the style itself.
    const fs::path partSource = dir.path() / "part-source";
    for (const auto &[name, content] : StyleFiles())
        if (name.starts_with("QORMediaServer/QOR-10-0002/"))
            WriteFile(partSource / name, content);
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"QOR-50-0002.cab", SystemPath(dir.path() / "part"),
                                              SystemPath(partSource),
                                              {L"QORMediaServer\\QOR-10-0002\\*.*", L""}));

    const struct
    {
        const char *name;
        std::wstring tool; // empty: the real archiver
        fs::path cabinet;
    } cases[] = {
        {"a cabinet cut short", L"", cutCabinet},
        {"a full disk",
         standIn("full",
                 "echo 'ERROR: cannot write Storyboard.xml: No space left on device'\nexit 1\n"),
         packed},
        {"the archiver killed", standIn("killed", "kill -9 $$\n"), packed},
        {"a cabinet without the style", L"", dir.path() / "part" / "QOR-50-0002.cab"},
    };
    // Another style installed, and the style itself left half by an older program.
    LayOut({{"QORMediaServer/QOR-50-0001/BuildRequirements.xml", "<BuildRequirements/>"},
            {"QORMediaServer/QOR-50-0002/BuildRequirements.xml",
             StyleFiles().at("QORMediaServer/QOR-50-0002/BuildRequirements.xml")},
            {"QORMediaServer/QOR-50-0002/BuildAssembly.xml",
             StyleFiles().at("QORMediaServer/QOR-50-0002/BuildAssembly.xml")},
            {"QORMediaServer/QOR-10-0002/Storyboard.xml", kStoryboard.substr(0, 40)}});
    const auto before = Listing();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetCabinetToolFolder(c.tool.empty() ? SystemPath(ModelBinDir()) : c.tool);
        const fs::path cabinet = dir.path() / "Client" / "Temp" / "QOR-50-0002.cab";
        fs::create_directories(cabinet.parent_path());
        fs::copy_file(c.cabinet, cabinet, fs::copy_options::overwrite_existing);
        boxes.clear();
        EXPECT_FALSE(Install(SystemPath(cabinet)));
        EXPECT_EQ(Listing(), before);
        EXPECT_EQ(UnpackingFolders(), 0);
        // Not consumed: nothing of it was installed.
        EXPECT_TRUE(fs::exists(cabinet));
        EXPECT_FALSE(Reports().empty()) << "the failure was not told";
    }
    // The next installation of a whole cabinet installs it whole.
    SetCabinetToolFolder(SystemPath(ModelBinDir()));
    boxes.clear();
    ASSERT_TRUE(Install(Downloaded()));
    ExpectInstalledWhole();
    EXPECT_EQ(ReadFile(server / "QORMediaServer/QOR-50-0001/BuildRequirements.xml"),
              "<BuildRequirements/>");
}

TEST_F(StyleInstallTest, WhatAKilledProgramLeftIsClearedByTheNextInstallation)
{
    // A run of a program killed while it unpacked: its folder with half of the style in it.
    const fs::path abandoned = server / ".unpacking-k1ll3d";
    WriteFile(abandoned / "unpacked/QORMediaServer/QOR-10-0002/Storyboard.xml", "<Story");
    // A run of a program still at work: its folder is locked and stays.
    const fs::path running = server / ".unpacking-runn1n";
    WriteFile(running / "unpacked/QORMediaServer/QOR-50-0002/BuildAssembly.xml", "<Build");
    LockFile held;
    ASSERT_TRUE(held.TryLock(SystemPath(running / ".lock")));
    LayOut({{"QORMediaServer/QOR-10-0002/Storyboard.xml", "<Storyboard>"}});

    ASSERT_TRUE(Install(Downloaded()));
    for (const auto &[name, bytes] : StyleFiles())
        EXPECT_EQ(ReadFile(server / name), bytes) << name;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(running / "unpacked/QORMediaServer/QOR-50-0002/BuildAssembly.xml"));
    EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
}

// A link in the server root named like a killed run's folder is no folder of the installation:
// the next installation neither locks, empties nor removes what it points at.
TEST_F(StyleInstallTest, ALinkNamedLikeAKilledRunsFolderIsLeftAlone)
{
    const fs::path outside = dir.path() / "outside";
    WriteFile(outside / "letter.txt", "mine");
    fs::create_directory_symlink(outside, server / ".unpacking-l1nked");

    ASSERT_TRUE(Install(Downloaded()));
    for (const auto &[name, bytes] : StyleFiles())
        EXPECT_EQ(ReadFile(server / name), bytes) << name;
    EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
    std::vector<std::string> left;
    for (const auto &entry : fs::recursive_directory_iterator(outside))
        left.push_back(fs::relative(entry.path(), outside).generic_string());
    EXPECT_EQ(left, std::vector<std::string>{"letter.txt"});
    EXPECT_EQ(ReadFile(outside / "letter.txt"), "mine");
}

TEST_F(StyleInstallTest, TheStyleArrivesInPlaceOnlyAfterEveryFolderItAssembles)
{
    // A style whose products lie on both sides of it by name: one of them is put in place after
    // the style's own folder would be in the order of the names.
    std::map<std::string, std::string> files = StyleFiles();
    files["QORMediaServer/QOR-50-0002/BuildAssembly.xml"] =
        "<BuildResource sku=\"QOR-50-0002\"><BuildResource sku=\"QOR-10-0002\"/>"
        "<BuildResource sku=\"QOR-60-0001\"/></BuildResource>\n";
    files["QORMediaServer/QOR-60-0001/BuildRequirements.xml"] =
        "<BuildRequirements sku=\"QOR-60-0001\"/>\n";
    files["QORMediaServer/QOR-60-0001/Media/Menu.png"] = std::string(2000, '\x33');
    const fs::path source = dir.path() / "source-60";
    for (const auto &[name, bytes] : files)
        WriteFile(source / name, bytes);
    ASSERT_TRUE(QORMediaServer::CreateCabFile(
        L"QOR-50-0002.cab", SystemPath(dir.path() / "packed-60"), SystemPath(source),
        {L"QORMediaServer\\QOR-50-0002\\*.*", L"QORMediaServer\\QOR-10-0002\\*.*",
         L"QORMediaServer\\QOR-60-0001\\*.*", L"QORAudioServer\\QOR-20-0009\\*.*", L""}));

    const struct
    {
        const char *name;
        std::map<std::string, std::string> before; // laid out first
    } cases[] = {
        {"a style not there yet", {{"QORMediaServer/", ""}, {"QORAudioServer/", ""}}},
        {"a style left half, a product of it cut short",
         {{"QORMediaServer/QOR-50-0002/BuildAssembly.xml",
           files.at("QORMediaServer/QOR-50-0002/BuildAssembly.xml")},
          {"QORMediaServer/QOR-60-0001/BuildRequirements.xml", "<BuildRequ"},
          {"QORAudioServer/", ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(server);
        fs::create_directories(server);
        LayOut(c.before);
        // The folders as they arrive where the styles are installed, in the order they arrive.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        for (const char *parent : {"QORMediaServer", "QORAudioServer"})
            ASSERT_GE(inotify_add_watch(watch, (server / parent).c_str(), IN_MOVED_TO | IN_CREATE),
                      0);
        const fs::path cabinet = dir.path() / "Client" / "Temp" / "QOR-50-0002.cab";
        fs::create_directories(cabinet.parent_path());
        fs::copy_file(dir.path() / "packed-60" / "QOR-50-0002.cab", cabinet,
                      fs::copy_options::overwrite_existing);
        EXPECT_TRUE(Install(SystemPath(cabinet)));
        std::vector<std::string> arrived;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len)
                    arrived.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        // When the style is there, everything it assembles is there, whole.
        ASSERT_FALSE(arrived.empty());
        EXPECT_EQ(arrived.back(), "QOR-50-0002") << ::testing::PrintToString(arrived);
        EXPECT_EQ(std::count(arrived.begin(), arrived.end(), "QOR-50-0002"), 1);
        for (const char *folder : {"QOR-10-0002", "QOR-60-0001", "QOR-20-0009"})
            EXPECT_NE(std::find(arrived.begin(), arrived.end(), folder), arrived.end()) << folder;
        for (const auto &[name, bytes] : files)
            EXPECT_EQ(ReadFile(server / name), bytes) << name;
        EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
        EXPECT_EQ(UnpackingFolders(), 0);
    }
    EXPECT_TRUE(Reports().empty());
}

// A folder of the style that cannot be moved into place (here the folder it was unpacked into
// refuses to let it go): the folder the installation held there before is put back with its files
// as they were, whichever of the style's folders it is, the style's own one that moves last
// among them, and the person is told which style could not be installed.
TEST_F(StyleInstallTest, AFolderThatCannotBePutInPlaceLeavesTheOneThatWasThere)
{
    // A style without products whose own storyboard names its song: the song's folder moves
    // first, the style's own folder last.
    const std::string songXlink = StyleFiles().at("QORAudioServer/QOR-20-0009/xlink.xml");
    const std::map<std::string, std::string> files = {
        {"QORMediaServer/QOR-50-0002/BuildRequirements.xml",
         StyleFiles().at("QORMediaServer/QOR-50-0002/BuildRequirements.xml")},
        {"QORMediaServer/QOR-50-0002/Storyboard.xml", kStoryboard},
        {"QORAudioServer/QOR-20-0009/xlink.xml", songXlink},
    };
    const fs::path source = dir.path() / "source-own";
    for (const auto &[name, bytes] : files)
        WriteFile(source / name, bytes);
    ASSERT_TRUE(QORMediaServer::CreateCabFile(
        L"QOR-50-0002.cab", SystemPath(dir.path() / "packed-own"), SystemPath(source),
        {L"QORMediaServer\\QOR-50-0002\\*.*", L"QORAudioServer\\QOR-20-0009\\*.*", L""}));

    // The real archiver, after which the server folder of the unpacked package given refuses to
    // let its folders go.
    auto refusing = [&](const std::string &serverFolder) {
        const fs::path folder = dir.path() / ("refusing-" + serverFolder);
        WriteFile(folder / "cabarc", "#!/bin/sh\n"
                                     "for last; do :; done\n"
                                     "'" +
                                         (ModelBinDir() / "cabarc").string() +
                                         "' \"$@\" || exit $?\n"
                                         "chmod a-w \"$last/" +
                                         serverFolder + "\"\n");
        fs::permissions(folder / "cabarc", fs::perms::owner_all);
        return SystemPath(folder);
    };
    const struct
    {
        const char *name;
        std::string refusing; // the server folder whose unpacked folders cannot move
        const char *told;     // the folder told
        bool songPlaced;      // the song's folder moved before the failure
    } cases[] = {
        {"the style's own folder, the last to move", "QORMediaServer",
         "QOR-50-0002 could not be put in place", true},
        {"the song's folder, the first to move", "QORAudioServer",
         "QOR-20-0009 could not be put in place", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeWritable(server);
        fs::remove_all(server);
        fs::create_directories(server);
        // Another style, the style left half by an older program (its storyboard cut short) with
        // a file of its own, and its song with a mark that no longer holds.
        LayOut({{"QORMediaServer/QOR-50-0001/BuildRequirements.xml", "<BuildRequirements/>"},
                {"QORMediaServer/QOR-50-0002/BuildRequirements.xml",
                 "<BuildRequirements sku=\"QOR-50-0002\" label=\"Dawn\"/>\n"},
                {"QORMediaServer/QOR-50-0002/Storyboard.xml", kStoryboard.substr(0, 40)},
                {"QORMediaServer/QOR-50-0002/Media/Title.png", std::string(40, '\x21')},
                {"QORAudioServer/QOR-20-0009/xlink.xml", "<AudioResource sku=\"QOR-20-0009\"/>"},
                {"QORAudioServer/QOR-20-0009/.installed", "999 xlink.xml\n"}});
        ASSERT_FALSE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
        const auto before = Listing();

        const fs::path cabinet = dir.path() / "Client" / "Temp" / "QOR-50-0002.cab";
        fs::create_directories(cabinet.parent_path());
        fs::copy_file(dir.path() / "packed-own" / "QOR-50-0002.cab", cabinet,
                      fs::copy_options::overwrite_existing);
        SetCabinetToolFolder(refusing(c.refusing));
        boxes.clear();
        {
            FolderPermissionsHold hold;
            // The refusal is real on this thread.
            const fs::path probe = dir.path() / "probe";
            fs::create_directories(probe);
            fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec);
            const bool refused = ::mkdir((probe / "x").c_str(), 0700) != 0 && errno == EACCES;
            fs::permissions(probe, fs::perms::owner_all);
            ASSERT_TRUE(refused) << "this thread may still write into a read-only folder";

            EXPECT_FALSE(Install(SystemPath(cabinet)));
        }
        // What the failed run left of its own folder is no part of the installation.
        std::map<std::string, std::string> after = Listing();
        std::erase_if(after,
                      [](const auto &entry) { return entry.first.starts_with(".unpacking-"); });
        std::map<std::string, std::string> expected = before;
        if (c.songPlaced) {
            // The song moved in whole before the style's folder failed.
            std::erase_if(expected, [](const auto &entry) {
                return entry.first.starts_with("QORAudioServer/QOR-20-0009/");
            });
            EXPECT_EQ(after["QORAudioServer/QOR-20-0009/xlink.xml"], songXlink);
            EXPECT_TRUE(after.count("QORAudioServer/QOR-20-0009/.installed"));
            std::erase_if(after, [](const auto &entry) {
                return entry.first.starts_with("QORAudioServer/QOR-20-0009/");
            });
        }
        EXPECT_EQ(after, expected);
        ASSERT_EQ(Reports().size(), 1u);
        const std::wstring told = Reports().front();
        EXPECT_TRUE(told.starts_with(L"The style QOR-50-0002 could not be installed: "))
            << ToUtf8(told);
        EXPECT_NE(told.find(W(c.told)), std::wstring::npos) << ToUtf8(told);
        EXPECT_NE(told.find(L"Permission denied"), std::wstring::npos) << ToUtf8(told);
        EXPECT_TRUE(fs::exists(cabinet)); // not consumed: the style is not installed

        // The next installation clears what the failed run left and installs the style whole.
        MakeWritable(server);
        SetCabinetToolFolder(SystemPath(ModelBinDir()));
        boxes.clear();
        EXPECT_TRUE(Install(SystemPath(cabinet)));
        for (const auto &[name, bytes] : files)
            EXPECT_EQ(ReadFile(server / name), bytes) << name;
        EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
        EXPECT_EQ(UnpackingFolders(), 0);
        EXPECT_TRUE(Reports().empty());
    }
}

// A Cancel that comes once the cabinet is wholly unpacked, before its folders are put in place,
// installs nothing: the installation stays as it was and nothing of the run is left.
TEST_F(StyleInstallTest, ACancelAfterTheUnpackingInstallsNothing)
{
    LayOut({{"QORMediaServer/QOR-50-0001/BuildRequirements.xml", "<BuildRequirements/>"}});
    const auto before = Listing();
    std::atomic<bool> cancel{false};
    int told = 0;
    SetStyleUnpackedHook([&] {
        ++told;
        cancel = true;
    });
    const std::wstring cabinet = Downloaded();
    std::wstring sku;
    EXPECT_FALSE(QORDatabase::InstallStyle(cabinet, sku, true, &cancel));
    SetStyleUnpackedHook(nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(UnpackingFolders(), 0);
    EXPECT_FALSE(QORDatabase::IsStyleWhole(SystemPath(server / "QORMediaServer/QOR-50-0002")));
    // Not consumed: it can be installed later.
    EXPECT_TRUE(fs::exists(dir.path() / "Client" / "Temp" / "QOR-50-0002.cab"));
    EXPECT_TRUE(Reports().empty());
}
