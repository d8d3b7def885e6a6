// Packing the order cabinet: our cabarc against gcab -c -z (libgcab's own packer, MSZIP at zlib's
// default level on one thread), on the same photos, in turn (ours, gcab, ours, gcab ...) so that
// a machine whose speed drifts moves both alike. Each run is a whole process, timed from its
// start to its end. Then cabextract and gcab unpack our cabinet and every file is compared.
//
//   bench_cab [--photos DIR] [--count N] [--runs N]
//     --photos DIR  the photos (*.jpg) to pack; default: N photo-like 12-megapixel JPEGs made
//                   in a temporary folder (the same as bench_imaging's)
//     --count N     how many photos to make (default 40)
//     --runs N      timed runs of each (default 5; the medians are compared)
//
// The goal: our median time at most 0.2 times gcab's, and both readers give back every byte.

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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 0.2;

// Runs argv in folder with its output thrown away; the wall seconds, or a negative value when
// it failed.
double Run(const std::vector<std::string> &args, const fs::path &folder)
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
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        return -1;
    }
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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
    const fs::path ours = work / "ours.cab", theirs = work / "gcab.cab";
    std::vector<std::string> oursArgs = {cabarc, "-r", "-p", "N", ours.string(), "*.jpg"};
    std::vector<std::string> gcabArgs = {"gcab", "-c", "-z", theirs.string()};
    for (const fs::path &photo : photos)
        gcabArgs.push_back(photo.filename().string());

    std::printf("Packing %zu photos (%.1f MB), %d runs each, in turn ...\n", photos.size(),
                total / 1e6, runs);
    std::vector<double> oursTimes, gcabTimes, ratios;
    for (int run = 0; run <= runs; ++run) {
        fs::remove(ours);
        fs::remove(theirs);
        const double a = Run(oursArgs, photosFolder);
        const double b = Run(gcabArgs, photosFolder);
        if (a < 0 || b < 0)
            return 1;
        if (run == 0)
            continue; // the first pair only fills the page cache
        oursTimes.push_back(a);
        gcabTimes.push_back(b);
        ratios.push_back(a / b);
    }

    const fs::path byCabextract = work / "cabextract", byGcab = work / "gcab";
    fs::create_directories(byCabextract);
    fs::create_directories(byGcab);
    const bool cabextractOk =
        Run({"cabextract", "-q", "-d", byCabextract.string(), ours.string()}, work) >= 0 &&
        SameFiles(photos, byCabextract, "cabextract");
    const bool gcabOk = Run({"gcab", "-x", "-C", byGcab.string(), ours.string()}, work) >= 0 &&
                        SameFiles(photos, byGcab, "gcab -x");

    const double ratio = Median(ratios);
    std::printf("\n%-24s %10s %12s\n", "packer", "median s", "cabinet MB");
    std::printf("%-24s %10.3f %12.1f\n", "zenolo cabarc", Median(oursTimes),
                fs::file_size(ours) / 1e6);
    std::printf("%-24s %10.3f %12.1f\n", "gcab -c -z", Median(gcabTimes),
                fs::file_size(theirs) / 1e6);
    std::printf("\nours over gcab's (median of the pairs): %.3f\n", ratio);
    std::printf("unpacked byte for byte: cabextract %s, gcab -x %s\n", cabextractOk ? "yes" : "NO",
                gcabOk ? "yes" : "NO");
    const bool met = ratio <= kGoalRatio && cabextractOk && gcabOk;
    std::printf("goal: at most %.1fx gcab's time, read back by both: %s\n", kGoalRatio,
                met ? "met" : "NOT met");
    return 0;
}
