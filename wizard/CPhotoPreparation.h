#pragma once
// The photo preparation of the drop-zone panel, run on the panel's preparation thread: every
// photo requirement's photo is converted into the product's work folder, several photos at once
// (one worker per core; the photos are independent of each other), each reported to the
// requirements' listeners (WM_MEDIA_GATHERED, sent) as soon as it is done; then the rest of the
// work folder (songs and the other media) is gathered as before, one requirement after another.
//
// Memory: each import holds its photo's bytes and pictures while it runs; a budget bounds what
// the running imports may hold together, so many workers never mean many photos in memory.
//
// A full disk ends the run early: the photos not yet written keep their own files (their zones
// keep them; they are prepared again by a later run) and the run reports the folder that had no
// room.
//
// Threads: the workers never touch windows (they report by the requirements' sent notice, which
// the UI thread serves in every pump); the stop flag of the requirements is read between photos.
// The calling thread and the workers run below ordinary threads (a high nice value), so that
// the window's thread gets a core at once whenever it has messages to handle.

#include <cstdint>
#include <string>

namespace zenolo {

class QORBuildRequirements;
class XmlElement;

class CPhotoPreparation
{
public:
    struct Result
    {
        int imported = 0; // photos gathered by this run (prepared or found prepared)
        int failed = 0;   // photos that could not be prepared
        bool stopped = false;
        bool diskFull = false;
        std::wstring fullFolder; // the work folder that had no room (system form)
    };

    // Prepares the photos of the requirements under the product folder name; first (or none) is
    // prepared before the others (the zone the user selected). Background work: the calling
    // thread is lowered with its workers (never call it on the window's thread).
    static Result Run(QORBuildRequirements &requirements, const std::wstring &name,
                      XmlElement *first = nullptr);

    // Workers of one run: one per core the calling thread may run on.
    static int WorkerCount();
    // Bytes the running imports may hold together.
    static constexpr std::int64_t kMemoryBudget = 48ll << 20;

    // Asked on a worker each time an import finds no room in the budget and waits (under the
    // budget's lock: it must return at once). Tests hold an import and see the others wait
    // instead of running beside it. nullptr: none.
    using RoomWaitHook = void (*)();
    static void SetRoomWaitHook(RoomWaitHook hook);
};

} // namespace zenolo
