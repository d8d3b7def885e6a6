#pragma once
// A hold on the photo preparation, so that a road kills the program while it prepares photos
// whatever the machine's speed: the preparation's writes into one work folder pass until a
// number of them have, and every later one waits (in the encoder's write hook) until the hold
// is let go or the program is killed; bounded, so a program nobody kills still ends.

#include "platform/imaging/ImageCodec.h"
#include "tests/support/Wait.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace zenolo::e2e {

class PreparationHold
{
public:
    // Holds the writes into folder after the first `passing` of them.
    static void Start(const std::filesystem::path &folder, int passing)
    {
        PreparationHold &hold = Instance();
        {
            std::scoped_lock guard(hold.m_lock);
            hold.m_folder = folder.lexically_normal().string();
            hold.m_passing = passing;
            hold.m_passed = 0;
        }
        SetWriteFailureHook(&PreparationHold::OnWrite);
    }
    static void Release()
    {
        PreparationHold &hold = Instance();
        {
            std::scoped_lock guard(hold.m_lock);
            hold.m_folder.clear();
        }
        hold.m_released.notify_all();
        SetWriteFailureHook(nullptr);
    }
    // Writes that passed, and writes standing in the hold now.
    static int Passed()
    {
        std::scoped_lock guard(Instance().m_lock);
        return Instance().m_passed;
    }
    static int Waiting()
    {
        std::scoped_lock guard(Instance().m_lock);
        return Instance().m_waiting;
    }

private:
    static PreparationHold &Instance()
    {
        static PreparationHold hold;
        return hold;
    }
    static int OnWrite(const std::filesystem::path &file)
    {
        PreparationHold &hold = Instance();
        std::unique_lock guard(hold.m_lock);
        if (hold.m_folder.empty() || file.parent_path().lexically_normal().string() != hold.m_folder)
            return 0;
        if (hold.m_passed < hold.m_passing) {
            ++hold.m_passed;
            return 0;
        }
        ++hold.m_waiting;
        hold.m_released.wait_for(guard, 4 * test::kGiveUp, [&] { return hold.m_folder.empty(); });
        --hold.m_waiting;
        return 0;
    }

    std::mutex m_lock;
    std::condition_variable m_released;
    std::string m_folder; // native form; empty: no hold
    int m_passing = 0;
    int m_passed = 0;
    int m_waiting = 0;
};

} // namespace zenolo::e2e
