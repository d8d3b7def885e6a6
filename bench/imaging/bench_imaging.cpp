// Photo import and cabinet packing against the usual Linux tools, on the same files in one run.
//
//   bench_imaging [--count N] [--folder DIR] [--keep]
//   bench_imaging --photos DIR [N]            only generate the photos (for outside timers)
//   bench_imaging --import OUT FILE...        only our import, as one whole process
//
// Generates N (default 40) photo-like 4000 x 3000 (12-megapixel) JPEG files, then times, each as
// its own whole process so that time and peak memory (the process's maximum resident set) are
// measured the same way on both sides:
//   import:  our import (load, resample into 1024 x 1024, save at quality 85),
//            vipsthumbnail --size 1024x1024, ImageMagick convert -resize 1024x1024 -quality 85
//   pack:    our cabarc (MSZIP) against gcab -c -z
//   unpack:  our cabarc X against cabextract and gcab -x
// and prints seconds, our time over each tool's (below 1: we are faster) and peak memory.
// Missing tools are skipped.
//
// The goal of the import: at most 0.8 times vipsthumbnail's time on the same photos, with a peak
// memory under 100 MB. The last lines say whether this run met it.

#include "bench/BenchPhotos.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace zenolo;

namespace {

struct Measure
{
    bool ran = false;
    double seconds = 0;
    long peakKb = 0;
};

fs::path g_self;
fs::path g_resultFile;

// Starts argv (output to /dev/null), waits; returns the exit status and fills the wall time.
int RunAndWait(char **argv, const char *folder, double &seconds, long &peakKb)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (folder)
        posix_spawn_file_actions_addchdir_np(&actions, folder);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKb = usage.ru_maxrss;
    return status;
}

// Runs argv in folder through the measuring process; adds its wall time and keeps the largest
// peak memory.
bool Spawn(const std::vector<std::string> &argv, const fs::path &folder, Measure &measure)
{
    std::vector<std::string> all = {(g_self.parent_path() / "bench_measure").string(),
                                    g_resultFile.string(), folder.string()};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    for (const std::string &a : all)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    double outer = 0;
    long outerKb = 0;
    fs::remove(g_resultFile);
    RunAndWait(args.data(), nullptr, outer, outerKb);
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
    FILE *in = std::fopen(g_resultFile.c_str(), "r");
    if (!in || std::fscanf(in, "%lf %ld %d", &seconds, &peakKb, &status) != 3) {
        if (in)
            std::fclose(in);
        std::fprintf(stderr, "%s could not be measured\n", argv[0].c_str());
        return false;
    }
    std::fclose(in);
    measure.ran = true;
    measure.seconds += seconds;
    measure.peakKb = std::max(measure.peakKb, peakKb);
    if (status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        return false;
    }
    return true;
}

bool Exists(const char *program)
{
    for (const char *folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(folder) + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::wstring Wide(const fs::path &path)
{
    const std::string text = path.string();
    std::wstring wide(text.begin(), text.end());
    for (wchar_t &c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

int ImportChild(int argc, char **argv)
{
    // --import <out folder> <files...>
    SetJpegQuality(85);
    const fs::path out = argv[2];
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        std::wstring destination = Wide(out / fs::path(argv[i]).filename());
        const HRESULT result =
            QORMediaServer::ImportImage(Wide(argv[i]), destination, 1024, 1024, false);
        failures += result != S_OK && result != kSmallPhotoFlag;
    }
    return failures ? 1 : 0;
}

constexpr double kImportGoalRatio = 0.8;  // our time over vipsthumbnail's, at most
constexpr double kImportGoalPeakMb = 100; // our peak memory, below

// One row; a tool's row carries our time over the tool's.
void Row(const char *task, const char *tool, const Measure &m, const Measure &ours)
{
    if (!m.ran) {
        std::printf("%-10s %-22s %10s\n", task, tool, "skipped");
        return;
    }
    if (&m == &ours) {
        std::printf("%-10s %-22s %10.2f %9s %10.1f\n", task, tool, m.seconds, "-",
                    m.peakKb / 1024.0);
        return;
    }
    std::printf("%-10s %-22s %10.2f %9.2f %10.1f\n", task, tool, m.seconds,
                m.seconds > 0 ? ours.seconds / m.seconds : 0.0, m.peakKb / 1024.0);
}

void GeneratePhotos(const fs::path &photos, int count, std::vector<std::string> &files)
{
    fs::create_directories(photos);
    std::printf("Generating %d photos of 4000 x 3000 in %s ...\n", count, photos.c_str());
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.jpg", i);
        const fs::path file = photos / name;
        if (!fs::exists(file))
            bench::GeneratePhoto(file, unsigned(i + 1));
        files.push_back(file.string());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--import") == 0)
        return ImportChild(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--photos") == 0) {
        std::vector<std::string> files;
        GeneratePhotos(argv[2], argc > 3 ? std::atoi(argv[3]) : 40, files);
        return 0;
    }

    int count = 40;
    fs::path folder;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else {
            std::printf("usage: bench_imaging [--count N] [--folder DIR] [--keep]\n");
            return 2;
        }
    }
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        std::string tmpl = (fs::temp_directory_path() / "zenolo-bench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
    }
    const fs::path photos = folder / "photos";
    std::vector<std::string> files;
    GeneratePhotos(photos, count, files);

    const fs::path self = fs::canonical("/proc/self/exe");
    g_self = self;
    g_resultFile = folder / "measure.txt";
    const fs::path bin = self.parent_path();
    auto fresh = [&](const char *name) {
        const fs::path path = folder / name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    };

    // ---- import
    Measure ours, vips, magick;
    {
        std::vector<std::string> argv_ = {self.string(), "--import", fresh("out-zenolo").string()};
        argv_.insert(argv_.end(), files.begin(), files.end());
        Spawn(argv_, folder, ours);
    }
    if (Exists("vipsthumbnail")) {
        const fs::path out = fresh("out-vips");
        std::vector<std::string> argv_ = {"vipsthumbnail", "--size", "1024x1024", "-o",
                                          (out / "%s.jpg[Q=85]").string()};
        argv_.insert(argv_.end(), files.begin(), files.end());
        Spawn(argv_, folder, vips);
    }
    // Debian's ImageMagick by its full name: /usr/local may hold something else called convert.
    if (access("/usr/bin/convert", X_OK) == 0) {
        const fs::path out = fresh("out-magick");
        for (const std::string &file : files)
            Spawn({"/usr/bin/convert", file, "-resize", "1024x1024", "-quality", "85",
                   (out / fs::path(file).filename()).string()},
                  folder, magick);
    }

    // ---- pack and unpack
    Measure packOurs, packGcab, unpackOurs, unpackCabextract, unpackGcab;
    const std::string cabarc = (bin / "cabarc").string();
    fs::remove(photos / "bench.cab");
    Spawn({cabarc, "-r", "-p", "N", (folder / "bench.cab").string(), "*.jpg"}, photos, packOurs);
    if (Exists("gcab")) {
        std::vector<std::string> argv_ = {"gcab", "-c", "-z", (folder / "bench-gcab.cab").string()};
        for (const std::string &file : files)
            argv_.push_back(fs::path(file).filename().string());
        fs::remove(folder / "bench-gcab.cab");
        Spawn(argv_, photos, packGcab);
    }
    Spawn({cabarc, "-o", "-p", "X", (folder / "bench.cab").string(), "*.*",
           fresh("unpack-zenolo").string() + "/"},
          folder, unpackOurs);
    if (Exists("cabextract"))
        Spawn({"cabextract", "-q", "-d", fresh("unpack-cabextract").string(),
               (folder / "bench.cab").string()},
              folder, unpackCabextract);
    if (Exists("gcab"))
        Spawn({"gcab", "-x", "-C", fresh("unpack-gcab").string(), (folder / "bench.cab").string()},
              folder, unpackGcab);

    std::printf("\n%-10s %-22s %10s %9s %10s\n", "task", "tool", "seconds", "ours/tool",
                "peak MB");
    char importTask[32];
    std::snprintf(importTask, sizeof importTask, "import %d", count);
    Row(importTask, "zenolo ImportImage", ours, ours);
    Row("", "vipsthumbnail", vips, ours);
    Row("", "convert (per file)", magick, ours);
    Row("pack", "zenolo cabarc", packOurs, packOurs);
    Row("", "gcab -c -z", packGcab, packOurs);
    Row("unpack", "zenolo cabarc", unpackOurs, unpackOurs);
    Row("", "cabextract", unpackCabextract, unpackOurs);
    Row("", "gcab -x", unpackGcab, unpackOurs);
    if (fs::exists(folder / "bench.cab") && fs::exists(folder / "bench-gcab.cab"))
        std::printf("\ncabinet sizes: zenolo %.1f MB, gcab %.1f MB\n",
                    fs::file_size(folder / "bench.cab") / 1048576.0,
                    fs::file_size(folder / "bench-gcab.cab") / 1048576.0);
    std::printf("(ours/tool: our time over the tool's; below 1 means we are faster)\n");
    if (ours.ran && vips.ran && vips.seconds > 0) {
        const double ratio = ours.seconds / vips.seconds;
        const double peak = ours.peakKb / 1024.0;
        const bool met = ratio <= kImportGoalRatio && peak < kImportGoalPeakMb;
        std::printf("\nimport goal: at most %.1fx vipsthumbnail's time, peak under %.0f MB\n"
                    "this run:    %.2fx, peak %.1f MB: %s\n",
                    kImportGoalRatio, kImportGoalPeakMb, ratio, peak, met ? "met" : "NOT met");
    }

    if (ownFolder && !keep)
        fs::remove_all(folder);
    else
        std::printf("files kept in %s\n", folder.c_str());
    return 0;
}
