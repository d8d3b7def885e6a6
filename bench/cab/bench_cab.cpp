// Packing the order cabinet: our cabarc against libgcab's own packer, stored (gcab -c: no
// compression, as ours stores photos) and compressing (gcab -c -z: MSZIP at zlib's default level
// on one thread), on the same photos, in turn (ours, gcab -c, gcab -c -z, ours ...) so that a
// machine whose speed drifts moves all alike. Each run is a whole process, timed from its start
// to its end, its CPU seconds (user and system) taken from the kernel's account of it. Prints
// the minimum, median and maximum of each, and the machine's load before and after. Then
// cabextract and gcab unpack our cabinet and every file is compared.
//
//   bench_cab [--photos DIR] [--count N] [--runs N]
//     --photos DIR  the photos (*.jpg) to pack; default: N photo-like 12-megapixel JPEGs made
//                   in a temporary folder (the same as bench_imaging's)
//     --count N     how many photos to make (default 40)
//     --runs N      timed runs of each (default 5; the medians are compared)
//
// The goals: our median time and CPU at most 1.0 times the stored gcab's, at most 0.2 times the
// compressing gcab's time, and both readers give back every byte.

#include "bench/BenchPhotos.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 0.2;       // against gcab -c -z, in time
constexpr double kStoredGoalRatio = 1.0; // against gcab -c, in time and in CPU

struct Timing
{
    double wall = -1; // negative: the run failed
    double cpu = 0;   // user and system seconds
};

// Runs argv in folder with its output thrown away; its wall and CPU seconds.
Timing Run(const std::vector<std::string> &args, const fs::path &folder)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
        return {};
    }
    int status = 0;
    struct rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    Timing timing;
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    timing.cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                 double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        return {};
    }
    return timing;
}

std::string Load()
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3)
        return "unknown";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f on %ld cores", load[0], load[1], load[2],
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// "min / median / max"
std::string Range(const std::vector<double> &values)
{
    if (values.empty())
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f",
                  *std::min_element(values.begin(), values.end()), Median(values),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

std::string Bytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every photo found again under folder with the same bytes.
bool SameFiles(const std::vector<fs::path> &photos, const fs::path &folder, const char *reader)
{
    for (const fs::path &photo : photos) {
        const fs::path copy = folder / photo.filename();
        if (!fs::exists(copy) || Bytes(copy) != Bytes(photo)) {
            std::printf("%s: %s differs from the original\n", reader, photo.filename().c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path photosFolder;
    int count = 40, runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--photos") && i + 1 < argc)
            photosFolder = argv[++i];
        else if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::printf("usage: bench_cab [--photos DIR] [--count N] [--runs N]\n");
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "zenolo-bench-cab-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s: %s\n",
                     fs::temp_directory_path().c_str(), std::strerror(errno));
        return 1;
    }
    const fs::path work = tmpl;
    // The folder goes however the run ends (the cabinets are as large as the photos).
    struct Cleanup
    {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    } cleanup{work};
    if (photosFolder.empty()) {
        photosFolder = work / "photos";
        fs::create_directories(photosFolder);
        std::printf("Making %d photos of 4000 x 3000 in %s ...\n", count, photosFolder.c_str());
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%03d.jpg", i);
            zenolo::bench::GeneratePhoto(photosFolder / name, unsigned(i + 1));
        }
    }
    std::vector<fs::path> photos;
    uintmax_t total = 0;
    for (const auto &entry : fs::directory_iterator(photosFolder))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") {
            photos.push_back(entry.path());
            total += entry.file_size();
        }
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) {
        std::fprintf(stderr, "no *.jpg in %s\n", photosFolder.c_str());
        return 1;
    }

    const std::string cabarc = (fs::canonical("/proc/self/exe").parent_path() / "cabarc").string();
    const fs::path ours = work / "ours.cab", stored = work / "gcab-stored.cab",
                   zipped = work / "gcab-mszip.cab";
    struct Packer
    {
        const char *name;
        std::vector<std::string> args;
        fs::path cabinet;
        std::vector<double> wall, cpu;
    };
    std::vector<Packer> packers = {
        {"zenolo cabarc", {cabarc, "-r", "-p", "N", ours.string(), "*.jpg"}, ours, {}, {}},
        {"gcab -c (stored)", {"gcab", "-c", stored.string()}, stored, {}, {}},
        {"gcab -c -z (MSZIP)", {"gcab", "-c", "-z", zipped.string()}, zipped, {}, {}},
    };
    for (Packer &packer : packers)
        if (packer.args[0] == "gcab")
            for (const fs::path &photo : photos)
                packer.args.push_back(photo.filename().string());

    std::printf("Packing %zu photos (%.1f MB), %d runs each, in turn ...\n", photos.size(),
                total / 1e6, runs);
    const std::string loadBefore = Load();
    std::vector<double> storedRatios, storedCpuRatios, zippedRatios;
    for (int run = 0; run <= runs; ++run) {
        std::vector<Timing> times;
        for (Packer &packer : packers) {
            fs::remove(packer.cabinet);
            const Timing t = Run(packer.args, photosFolder);
            if (t.wall < 0)
                return 1;
            times.push_back(t);
        }
        if (run == 0)
            continue; // the first round only fills the page cache
        for (size_t i = 0; i < packers.size(); ++i) {
            packers[i].wall.push_back(times[i].wall);
            packers[i].cpu.push_back(times[i].cpu);
        }
        storedRatios.push_back(times[0].wall / times[1].wall);
        storedCpuRatios.push_back(times[0].cpu / std::max(1e-6, times[1].cpu));
        zippedRatios.push_back(times[0].wall / times[2].wall);
    }
    const std::string loadAfter = Load();

    const fs::path byCabextract = work / "cabextract", byGcab = work / "gcab";
    fs::create_directories(byCabextract);
    fs::create_directories(byGcab);
    const bool cabextractOk =
        Run({"cabextract", "-q", "-d", byCabextract.string(), ours.string()}, work).wall >= 0 &&
        SameFiles(photos, byCabextract, "cabextract");
    const bool gcabOk = Run({"gcab", "-x", "-C", byGcab.string(), ours.string()}, work).wall >= 0 &&
                        SameFiles(photos, byGcab, "gcab -x");

    std::printf("\n%-20s %26s %26s %11s\n", "packer", "wall s min / median / max",
                "CPU s min / median / max", "cabinet MB");
    for (const Packer &packer : packers)
        std::printf("%-20s %26s %26s %11.1f\n", packer.name, Range(packer.wall).c_str(),
                    Range(packer.cpu).c_str(), fs::file_size(packer.cabinet) / 1e6);
    std::printf("\nload average before: %s; after: %s\n", loadBefore.c_str(), loadAfter.c_str());
    std::printf("ours over gcab -c, per round: time %s, CPU %s\n", Range(storedRatios).c_str(),
                Range(storedCpuRatios).c_str());
    std::printf("ours over gcab -c -z, per round: time %s\n", Range(zippedRatios).c_str());
    std::printf("unpacked byte for byte: cabextract %s, gcab -x %s\n", cabextractOk ? "yes" : "NO",
                gcabOk ? "yes" : "NO");
    const bool storedMet = Median(storedRatios) <= kStoredGoalRatio &&
                           Median(storedCpuRatios) <= kStoredGoalRatio;
    const bool zippedMet = Median(zippedRatios) <= kGoalRatio;
    std::printf("goal: at most %.1fx gcab -c's time and CPU: %s; at most %.1fx gcab -c -z's "
                "time: %s; read back by both: %s\n",
                kStoredGoalRatio, storedMet ? "met" : "NOT met", kGoalRatio,
                zippedMet ? "met" : "NOT met", cabextractOk && gcabOk ? "yes" : "NO");
    return 0;
}
