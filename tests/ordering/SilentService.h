#pragma once
// A service that reads the whole request and then says nothing: it holds its answer for ten
// minutes unless the test lets it go (then it answers 503: an order was never taken). While it
// is there, the transfers' no-progress limit is twenty minutes, so nothing but the program itself
// ends a request before the hold does: a request that ends while the service still holds it was
// ended by a Cancel, a close or a quit, at once.

#include "framework/net/Transfers.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/Wait.h"
#include "tools/demo-services/ServiceHost.h"

#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zenolo::test {

class SilentService
{
public:
    static constexpr std::chrono::minutes kHold{10};

    SilentService()
        : m_limits(GetTransferTimeouts())
    {
        SetTransferTimeouts(m_limits.connectMs, 20 * 60 * 1000);
    }
    ~SilentService()
    {
        LetGo();
        SetTransferTimeouts(m_limits.connectMs, m_limits.transferMs);
    }
    SilentService(const SilentService &) = delete;
    SilentService &operator=(const SilentService &) = delete;

    // Serves requests of method to path on the host (the host may outlive this object).
    void Install(services::ServiceHost &host, const std::string &path,
                 const std::string &method = "POST")
    {
        host.Route(method, path, [state = m_state](const services::ServiceRequest &) {
            std::function<void()> onArrival;
            {
                std::scoped_lock lock(state->mutex);
                ++state->arrived;
                onArrival = state->onArrival;
            }
            if (onArrival)
                onArrival();
            WakeMessageLoop();
            std::unique_lock lock(state->mutex);
            state->changed.wait_for(lock, kHold, [&] { return state->letGo; });
            ++state->answered;
            return services::TextReply(503, "The order service is busy. Please try again.");
        });
    }

    // Runs on the service's thread as each request has been read, before the hold.
    void OnArrival(std::function<void()> act)
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->onArrival = std::move(act);
    }

    // Serves messages until count requests were read (false once the tests' bound has passed).
    bool WaitForArrivals(int count)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
        QTimer tick; // looks at the clock now and then, should nothing arrive
        tick.start(1000);
        RunModalLoop([&] { return Arrived() >= count || std::chrono::steady_clock::now() > giveUp; });
        return Arrived() >= count;
    }

    int Arrived() const
    {
        std::scoped_lock lock(m_state->mutex);
        return m_state->arrived;
    }
    // Requests read whose answer is still held.
    bool Holding() const
    {
        std::scoped_lock lock(m_state->mutex);
        return m_state->arrived > m_state->answered;
    }
    void LetGo()
    {
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->letGo = true;
        }
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int answered = 0;
        bool letGo = false;
        std::function<void()> onArrival;
    };
    TransferTimeouts m_limits;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zenolo::test
