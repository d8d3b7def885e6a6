// The whole save of a project (written when the person leaves) against what it cannot do
// without: copying its prepared photos and packing them into a cabinet.
//
//   bench_save [--count N] [--rounds PAIRS] [--size WxH] [--folder DIR]
//
// Makes N (default 100) photo-like JPEGs of 2048 x 1536 (or the given size) and prepares them
// once into the work folder as the preparation thread does (1024 x 1024 at most). Then, in
// pairs (default 31), so that a machine whose load drifts moves both alike:
//   save:  CProject::Save of the product, Content::Whole (its inputs fixed, every photo
//          gathered into the project, the request written, packed, renamed into place)
//   anchor: cp of the prepared photos into a fresh folder (one process, as a person's copy),
//          then the same cabinet tool packing that folder's photos into a cabinet that
//          replaces the one of the pair before, as the save replaces its saved project
// One pair is run first and not counted, so that both start with the files and the programs in
// the cache; each starts with nothing left for the disk to write (see Settle), and each pair
// runs the other one first, so that neither always follows the other. Prints each pair, the
// medians, the median of the pairs' ratios (save over anchor) and the machine's load before and
// after.
// The goal: that median within 1.2 x.

#include "bench/BenchPhotos.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/cab/CabinetTool.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "model/CProject.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace zenolo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalRatio = 1.2;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Before each timed step, untimed: what the step before left for the disk is written out. The
// anchor writes nothing out itself; left to the kernel, its copies and its cabinet would be
// written while the next save waits for its own cabinet to reach the disk.
void Settle()
{
    ::sync();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

bool Run(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 100, rounds = 31, width = 2048, height = 1536;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--size" && i + 1 < argc &&
                 std::sscanf(argv[++i], "%dx%d", &width, &height) == 2 && width >= 16 &&
                 height >= 16)
            continue;
        else {
            std::printf("bench_save [--count N] [--rounds PAIRS] [--size WxH] [--folder DIR]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool madeFolder = folder.empty();
    if (madeFolder)
        folder = fs::temp_directory_path() / ("bench_save." + std::to_string(getpid()));
    fs::create_directories(folder / "photos");

    Application app(argc, argv);
    RegisterFrameworkElementTypes();
    QORDatabase::SetHost({});
    QORDatabase::ClassInitialize();
    const std::wstring client = FromNativePath((folder / "client").string());
    const std::wstring work = client + L"\\Temp";
    SetSetting(Setting::ClientRoot, client);
    SetSetting(Setting::WorkFolder, work);
    InitializeImaging();
    SetCabinetToolFolder(FromNativePath(fs::canonical("/proc/self/exe").parent_path().string()));
    ReportsToLogOnly noBoxes;

    std::printf("Making %d photos of %d x %d in %s ...\n", count, width, height,
                (folder / "photos").c_str());
    std::string xml = "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">";
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.jpg", i);
        const fs::path photo = folder / "photos" / name;
        if (!fs::exists(photo))
            bench::GeneratePhoto(photo, unsigned(i + 1), width, height);
        const std::string path = ToUtf8(FromNativePath(photo.string()));
        xml += "<ImageRequirements refId=\"" + std::to_string(i + 1) + "\" value=\"" + path +
               "\" defaultValue=\"" + path + "\"/>";
    }
    xml += "</BuildRequirements>";
    const fs::path reqFile = folder / "req.xml";
    std::ofstream(reqFile) << xml;
    XmlDocument document;
    if (!document.Open(FromNativePath(reqFile.string()), XmlReadOptions::Outside()) ||
        !document.Read()) {
        std::fprintf(stderr, "the requirements do not read\n");
        return 1;
    }
    document.ReleaseParser();
    auto root = document.DetachRoot();
    CProject product(*root);

    // Prepared once, as the preparation thread does after the photos are placed.
    auto start = Clock::now();
    product.PrepareWorkFolder(L"QOR-10-0001", gather::Prepare);
    const fs::path prepared = folder / "client" / "Temp" / "QOR-10-0001";
    std::vector<std::string> files;
    uintmax_t bytes = 0;
    for (const auto &entry : fs::directory_iterator(prepared))
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
            bytes += entry.file_size();
        }
    std::sort(files.begin(), files.end());
    std::printf("prepared %zu photos (%.1f MB) in %.2f s\n", files.size(), bytes / 1e6,
                Seconds(start));
    if (int(files.size()) != count) {
        std::fprintf(stderr, "the preparation left %zu files, not %d\n", files.size(), count);
        return 1;
    }

    const std::wstring projects = CProject::ProjectsFolder(client);
    const fs::path anchor = folder / "anchor";
    std::vector<double> saves, anchors, ratios;
    const std::string loadBefore = Load();
    bool ok = true;
    // The save, as the session asks it when the person leaves.
    auto runSave = [&] {
        auto copy = CProject::CopyOf(product);
        Settle();
        const auto begin = Clock::now();
        const bool written = copy->Save(L"Project.pname", client, CProject::Content::Whole);
        const double seconds = Seconds(begin);
        copy.reset();
        return written ? seconds : -1.0;
    };
    // The anchor: a plain copy of the prepared photos into a fresh folder, and the cabinet tool
    // packing them. Its cabinet of the pair before stays until the tool's new one replaces it.
    auto runAnchor = [&] {
        fs::remove_all(anchor / "Project.pname");
        fs::create_directories(anchor / "Project.pname");
        std::vector<std::string> cp = {"cp"};
        cp.insert(cp.end(), files.begin(), files.end());
        cp.push_back((anchor / "Project.pname").string());
        Settle();
        const auto begin = Clock::now();
        const bool packed =
            Run(cp) && QORMediaServer::CreateCabFile(L"Anchor.cab", FromNativePath(anchor.string()),
                                                     FromNativePath(anchor.string()),
                                                     {L"Project.pname\\*.jpg", L""});
        const double seconds = Seconds(begin);
        return packed ? seconds : -1.0;
    };
    fs::remove_all(anchor);
    ok = runSave() >= 0 && runAnchor() >= 0;
    for (int round = 0; round < rounds && ok; ++round) {
        const bool saveFirst = round % 2 == 0;
        double save = saveFirst ? runSave() : -1.0;
        const double plain = runAnchor();
        if (!saveFirst)
            save = runSave();
        ok = save >= 0 && plain >= 0;
        if (!ok)
            break;
        saves.push_back(save);
        anchors.push_back(plain);
        ratios.push_back(save / plain);
        std::printf("pair %2d (%s first): save %.3f s, cp + pack %.3f s, %.2f x  (load %s)\n",
                    round + 1, saveFirst ? "save" : "anchor", save, plain, save / plain,
                    Load().c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "a save or the anchor failed\n");
        return 1;
    }
    const std::wstring cabinet = projects + L"Project.pname.cab";
    std::printf("\n%d photos, %d pairs after one not counted; load before %s, after %s\n", count,
                rounds,
                loadBefore.c_str(), Load().c_str());
    std::printf("%-28s %8.3f s   (saved project %.1f MB)\n", "whole save (median)",
                Median(saves), GetFileSize(cabinet) / 1e6);
    std::printf("%-28s %8.3f s   (cabinet %.1f MB)\n", "cp + cabinet tool (median)",
                Median(anchors), fs::file_size(anchor / "Anchor.cab") / 1e6);
    const double ratio = Median(ratios);
    std::printf("save over cp + pack (median of the pairs): %.2f\n", ratio);
    std::printf("goal: at most %.1f x: %s\n", kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
    TerminateImaging();
    if (madeFolder)
        fs::remove_all(folder);
    return ratio <= kGoalRatio ? 0 : 3;
}
