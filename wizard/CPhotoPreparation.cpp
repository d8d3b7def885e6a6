#include "wizard/CPhotoPreparation.h"

#include "framework/app/PathRoots.h"
#include "framework/imaging/Imaging.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Thread.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>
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

// The pixel size a JPEG file's frame header gives; false for other files or when the header is
// not within the first bytes.
bool JpegSize(const std::wstring &path, int &width, int &height)
{
    std::string head;
    return ReadFileHead(ExpandPath(path), head, 256 * 1024) &&
           ReadJpegFrameSize(reinterpret_cast<const std::uint8_t *>(head.data()), head.size(),
                             width, height) &&
           width > 0 && height > 0;
}

// What one import may hold at once: the picture decoded at the JPEG scale that still covers the
// product's box (a JPEG's bytes are read through a small window; another file is held whole),
// the pass between the two resampling passes, the scaled copy and the encoded result. From the
// file's header where it has one, else a photo's usual ten to one compression. Never more than
// the whole budget, so one huge photo still runs (alone).
std::int64_t ImportCost(const std::wstring &path, const GatherOptions &options)
{
    std::int64_t bytes = std::max<std::int64_t>(GetFileSize(path), 0);
    std::int64_t pixels = bytes * 10 / 3;
    int width = 0, height = 0;
    if (JpegSize(path, width, height)) {
        // The decoder's own rule: the smallest scale in eighths that covers the box.
        int coverW = 0, coverH = 0;
        ShrunkSizeForImport(width, height, options.maxWidth, options.maxHeight, coverW, coverH);
        const int eighths = JpegEighthsCovering(width, height, coverW, coverH);
        pixels = std::int64_t(JpegScaledSide(width, eighths)) * JpegScaledSide(height, eighths);
        bytes = 0;
    }
    const std::int64_t box =
        std::int64_t(std::max(options.maxWidth, 1)) * std::max(options.maxHeight, 1);
    const std::int64_t target = std::min(pixels, box);
    const std::int64_t cost = bytes + 3 * pixels + 3 * (pixels + target) / 2 + 3 * target + target;
    return std::clamp<std::int64_t>(cost, 1ll << 20, CPhotoPreparation::kMemoryBudget);
}

std::atomic<CPhotoPreparation::RoomWaitHook> g_roomWait{nullptr};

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
        m_room.wait(guard, [&] {
            if (m_left >= cost)
                return true;
            if (const CPhotoPreparation::RoomWaitHook hook = g_roomWait.load())
                hook();
            return false;
        });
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

void CPhotoPreparation::SetRoomWaitHook(RoomWaitHook hook)
{
    g_roomWait.store(hook);
}

int CPhotoPreparation::WorkerCount()
{
    // The cores this thread may run on (a machine may keep some for other work), not every core
    // the machine has: more workers than cores only take turns.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        cores = unsigned(CPU_COUNT(&allowed));
    return int(std::clamp(cores, 1u, 32u));
}

CPhotoPreparation::Result CPhotoPreparation::Run(QORBuildRequirements &requirements,
                                                 const std::wstring &name, XmlElement *first)
{
    Result result;
    if (!IsSafeSku(name))
        return result;
    // The calling thread works as one of the workers.
    LowerCurrentThreadPriority();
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
            const std::int64_t cost = ImportCost(source, options);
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
    // The workers take every core, below the window's thread: a photo decodes a little later
    // rather than the window waiting tens of milliseconds for a core to answer its messages.
    for (int i = 1; i < workers; ++i)
        threads.emplace_back([&work] {
            LowerCurrentThreadPriority();
            work();
        });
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
