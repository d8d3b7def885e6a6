#include "ordering/services/ServiceRequest.h"

#include "framework/net/QORMediaServer.h"
#include "platform/inet/Internet.h"
#include "platform/ui/InputBlock.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/MessagePopups.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zenolo {

namespace {

// Where the pages show their waiting picture.
constexpr Rect kWaitingRect{394, 670, 606, 690};

// What the worker and the waiting UI thread share; the worker keeps it alive for itself.
struct PostState
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    HRESULT result = E_FAIL;
    std::wstring answer;
    PostReceipt receipt;
};

} // namespace

HRESULT PostServiceRequest(QORMediaServer &server, std::wstring_view url, std::wstring_view body,
                           std::wstring *answer, PostReceipt *receipt)
{
    if (receipt)
        *receipt = PostReceipt{};
    if (!IsUiThread())
        return server.PostRequest(url, body, answer, receipt);
    if (IsQuitPending()) {
        // The program is closing: nothing more is sent.
        server.lastError.store(inet::ERROR_INTERNET_OPERATION_CANCELLED);
        return kServiceRequestAborted;
    }

    auto state = std::make_shared<PostState>();
    std::thread worker([state, &server, url = std::wstring(url), body = std::wstring(body)]() mutable {
        std::wstring received;
        PostReceipt receipt;
        const HRESULT result = server.PostRequest(url, body, &received, &receipt);
        // The body may hold card data or passwords.
        volatile wchar_t *p = body.data();
        for (size_t i = 0; i < body.size(); ++i)
            p[i] = 0;
        {
            std::scoped_lock lock(state->mutex);
            state->result = result;
            state->answer = std::move(received);
            state->receipt = receipt;
            state->done = true;
        }
        state->finished.notify_all();
        WakeMessageLoop();
    });

    bool completed = false;
    {
        // The waiting picture on the page, input held back; painting and closing go on.
        UserInputBlock block;
        const MessageOwners owners = CurrentMessageOwners();
        const WindowHandle parent = owners.currentPage ? owners.currentPage : owners.mainWindow;
        CAnimatedGif waiting;
        if (parent && IsWindow(parent) &&
            waiting.Create(L"WAITING", kWaitingRect, parent, WS_CHILD | WS_VISIBLE, 0))
            waiting.Start();
        completed = RunModalLoop([&] {
            std::scoped_lock lock(state->mutex);
            return state->done;
        });
        waiting.Stop();
        waiting.DestroyWindow();
    }
    if (!completed) {
        // A quit: break the request off and wait the moment it takes to end. Asked again while
        // waiting, in case the worker had not begun to send when first asked.
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            if (server.httpConnection)
                server.httpConnection->Abort();
            state->finished.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    worker.join();
    if (!completed) {
        server.lastError.store(inet::ERROR_INTERNET_OPERATION_CANCELLED);
        return kServiceRequestAborted;
    }
    if (answer)
        *answer = std::move(state->answer);
    if (receipt)
        *receipt = state->receipt;
    return state->result;
}

} // namespace zenolo
