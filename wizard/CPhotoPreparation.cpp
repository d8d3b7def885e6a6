#include "wizard/CPhotoPreparation.h"

#include "framework/imaging/Imaging.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

namespace {

// One photo to prepare: the requirement and the running number the sequential gathering would
// have given it (a requirement without refId is named after it).
struct Task
{
    XmlElement *requirement;
    int runningNumber;
};

// The image requirements in the order the work folder's gathering visits them, with their
// running numbers. Under the tree lock.
void CollectImages(XmlElement *element, std::vector<Task> &tasks, int &running)
{
    const std::uint32_t code = TypeCodeOf(element);
    if (code == dcode::ImageRequirements) {
        if (QORBuildRequirements::FindMedia(element))
            tasks.push_back({element, ++running});
        return;
    }
    if (code == dcode::AudioRequirements || code == dcode::TextRequirements ||
        code == dcode::VideoRequirements)
        return;
    for (const auto &child : element->GetChildren())
        CollectImages(child.get(), tasks, running);
}

// What one import may hold at once: the file's bytes, the decoded picture (a JPEG compresses a
// photo about ten to one), the scaled copy and the encoded result. An estimate from the file's
// size, never more than the whole budget (so one huge photo still runs, alone).
std::int64_t ImportCost(const std::wstring &path)
{
    const std::int64_t bytes = std::max<std::int64_t>(GetFileSize(path), 0);
    return std::clamp<std::int64_t>(bytes * 14, 2ll << 20, CPhotoPreparation::kMemoryBudget);
}

// Admits imports while their estimated costs fit into the budget together.
class MemoryGate
{
public:
    explicit MemoryGate(std::int64_t budget)
        : m_left(budget)
    {}
    void Enter(std::int64_t cost)
    {
        std::unique_lock guard(m_lock);
        m_room.wait(guard, [&] { return m_left >= cost; });
        m_left -= cost;
    }
    void Leave(std::int64_t cost)
    {
        {
            std::scoped_lock guard(m_lock);
            m_left += cost;
        }
        m_room.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_room;
    std::int64_t m_left;
};

} // namespace

int CPhotoPreparation::WorkerCount()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 32u));
}

CPhotoPreparation::Result CPhotoPreparation::Run(QORBuildRequirements &requirements,
                                                 const std::wstring &name, XmlElement *first)
{
    Result result;
    if (!IsSafeSku(name))
        return result;
    GatherOptions options;
    const std::wstring folder = Format(L"%s\\%s", QORBuildRequirements::WorkRoot(options), name);
    CreateFolders(folder + L"\\");

    std::vector<Task> tasks;
    {
        std::scoped_lock lock(requirements.TreeMutex());
        int running = 0;
        CollectImages(&requirements, tasks, running);
    }
    if (first) {
        auto it = std::find_if(tasks.begin(), tasks.end(),
                               [&](const Task &t) { return t.requirement == first; });
        if (it != tasks.end())
            std::rotate(tasks.begin(), it, it + 1);
    }

    std::atomic<size_t> next{0};
    std::atomic<int> imported{0}, failed{0};
    std::atomic<bool> diskFull{false};
    MemoryGate gate(kMemoryBudget);
    auto work = [&] {
        for (;;) {
            if (requirements.IsStopped() || diskFull)
                return;
            const size_t i = next++;
            if (i >= tasks.size())
                return;
            XmlElement *requirement = tasks[i].requirement;
            XmlAttribute *media = nullptr;
            std::wstring source;
            {
                std::scoped_lock lock(requirements.TreeMutex());
                media = QORBuildRequirements::FindMedia(requirement);
                if (media)
                    source = media->GetValue();
            }
            if (!media)
                continue;
            const std::int64_t cost = ImportCost(source);
            gate.Enter(cost);
            int running = tasks[i].runningNumber - 1; // GatherImage counts it up
            const HRESULT answer = requirements.GatherImage(requirement, media, name, running,
                                                            gather::Prepare, options);
            gate.Leave(cost);
            if (answer == kDiskFullResult) {
                diskFull = true;
            } else if (answer == 0) {
                ++imported;
            } else if (answer != kGatherOutdated) {
                ++failed;
            }
            // Reported at once, outside every lock: the panel marks or empties the zone now.
            requirements.NotifyListeners(requirement);
        }
    };
    const int workers = std::min<int>(WorkerCount(), int(tasks.size()));
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    if (workers > 0)
        work();
    for (std::thread &t : threads)
        t.join();

    result.imported = imported;
    result.failed = failed;
    result.diskFull = diskFull;
    if (result.diskFull)
        result.fullFolder = folder;
    // The rest of the work folder (songs, and the photos' final check: a photo already prepared
    // is not imported again) as the gathering always did, unless the disk is full or a stop came.
    if (!result.diskFull && !requirements.IsStopped())
        requirements.PrepareWorkFolder(name, gather::Prepare, options);
    result.stopped = requirements.IsStopped();
    return result;
}

} // namespace zenolo
