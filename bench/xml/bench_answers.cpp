// Reading documents built to expand (an entity of 1 KB to almost 4 MB referenced 10 to hundreds
// of thousands of times, in text, in an attribute, as an attribute default, as a parameter
// entity, nested, external) and plain documents, all of at most the largest answer a service may
// send. Each document is read in a child process of its own, three ways: as an answer held in
// memory (the payment page), as an answer from its file (the other services), and as a document
// from outside that may carry a DTD (a saved project, a catalogue). Printed per document and
// way: read or refused, wall milliseconds, and the growth of the child's peak resident memory.
//
//   bench_xml_answers [--limit BYTES] [--only TEXT]
//     --limit BYTES  the largest document (default 4194304, the services' answer limit)
//     --only TEXT    only the documents whose name holds TEXT
//
// The goal: every document read or refused as an answer within one second and 100 MB of growth.

#include "framework/xml/XmlDocument.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "tests/support/ExpandingXml.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zenolo;

namespace {

constexpr double kGoalSeconds = 1.0;
constexpr long kGoalGrowthKb = 100 * 1024;

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

enum class Way { AnswerText, AnswerFile, Outside };

const char *Name(Way way)
{
    switch (way) {
    case Way::AnswerText: return "answer in memory";
    case Way::AnswerFile: return "answer file";
    case Way::Outside: return "document from outside";
    }
    return "";
}

// In the child: reads the document one way; prints nothing, answers through the pipe.
struct Outcome
{
    bool read = false;
    double seconds = 0;
    long growthKb = 0;
};

Outcome ReadOnce(const std::string &bytes, Way way, const std::wstring &file)
{
    Outcome outcome;
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    XmlDocument document;
    if (way == Way::AnswerText) {
        outcome.read = document.ReadText(bytes) && document.GetRoot();
    } else {
        const XmlReadOptions options =
            way == Way::AnswerFile ? XmlReadOptions::Answer() : XmlReadOptions::Outside();
        outcome.read = document.Open(file, options) && document.Read() && document.GetRoot();
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.growthKb = PeakKb() - before;
    return outcome;
}

Outcome InChild(const std::string &bytes, Way way, const std::wstring &file)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Outcome outcome = ReadOnce(bytes, way, file);
        ssize_t written = write(fds[1], &outcome, sizeof outcome);
        _exit(written == sizeof outcome ? 0 : 1);
    }
    close(fds[1]);
    Outcome outcome;
    outcome.seconds = -1;
    if (read(fds[0], &outcome, sizeof outcome) != sizeof outcome)
        outcome.seconds = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t limit = 4u << 20;
    const char *only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--limit") && i + 1 < argc)
            limit = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--limit BYTES] [--only TEXT]\n", argv[0]);
            return 2;
        }
    }
    // Reports of refused documents go nowhere; the outcome is what counts here.
    std::freopen("/dev/null", "w", stderr);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zenolo-bench-xml-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string native = (folder / "temp.xml").string();
    const std::wstring file = FromNativePath(native);

    double slowest = 0;
    long largest = 0;
    int documents = 0, failures = 0;
    auto measure = [&](const test::ExpandingDocument &document) {
        if (only && document.name.find(only) == std::string::npos)
            return;
        {
            std::ofstream out(native, std::ios::binary | std::ios::trunc);
            out.write(document.bytes.data(), std::streamsize(document.bytes.size()));
        }
        ++documents;
        for (Way way : {Way::AnswerText, Way::AnswerFile, Way::Outside}) {
            const Outcome outcome = InChild(document.bytes, way, file);
            // The goal is the answers'; a document from outside may take more (a catalogue of
            // many photos is a large tree), within its own limit.
            const bool answer = way != Way::Outside;
            const bool met = !answer || (outcome.seconds >= 0 && outcome.seconds <= kGoalSeconds &&
                                         outcome.growthKb <= kGoalGrowthKb);
            failures += !met;
            if (answer) {
                slowest = std::max(slowest, outcome.seconds);
                largest = std::max(largest, outcome.growthKb);
            }
            std::printf("%-44s %8zu B  %-22s %-8s %8.1f ms %8.1f MB%s\n", document.name.c_str(),
                        document.bytes.size(), Name(way), outcome.read ? "read" : "refused",
                        outcome.seconds * 1000, outcome.growthKb / 1024.0, met ? "" : "  (goal missed)");
        }
    };
    for (const auto &[entity, references] : test::ExpandingSizes(limit))
        for (const test::ExpandingDocument &document :
             test::ExpandingDocuments(entity, references, limit))
            measure(document);
    for (const test::ExpandingDocument &document : test::PlainDocuments(limit))
        measure(document);
    std::filesystem::remove_all(folder);

    std::printf("\n%d documents; as answers: slowest %.1f ms, most growth %.1f MB; goal (%.0f ms, "
                "%ld MB) %s\n",
                documents, slowest * 1000, largest / 1024.0, kGoalSeconds * 1000,
                kGoalGrowthKb / 1024, failures ? "missed" : "met");
    return failures ? 1 : 0;
}
