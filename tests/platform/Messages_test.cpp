// The message layer over Qt: checked handles, cross-thread sends served inside every kind of
// pump, posted order, WM_QUIT as a per-thread flag, timers by id, message boxes through sinks.
#include "platform/ui/Application.h"
#include "platform/ui/Message.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST_DESTROY = WM_USER + 2;

// Records what it receives; WM_TEST answers wParam * 2.
class RecordingWindow : public Window
{
public:
    ~RecordingWindow() override { DestroyWindow(); }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        received.push_back({msg, wParam, lParam});
        if (msg != WM_TIMER)
            onUiThread = onUiThread && IsUiThread();
        if (msg == WM_TIMER)
            ++timers[wParam];
        if (msg == WM_TEST_DESTROY)
            DestroyWindow();
        return msg == WM_TEST ? static_cast<LRESULT>(wParam * 2) : 0;
    }

    struct Msg
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Msg> received;
    std::map<WPARAM, int> timers;
    bool onUiThread = true;

    std::vector<WPARAM> paramsOf(UINT msg) const
    {
        std::vector<WPARAM> out;
        for (const auto &m : received)
            if (m.msg == msg)
                out.push_back(m.wParam);
        return out;
    }
};

// Pumps until done() with short sleeps, as the system's waits on the UI thread do.
template<class F> void PumpUntil(F done)
{
    while (!done()) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(Messages, CreateAndDestroyCheckTheHandle)
{
    RecordingWindow window;
    EXPECT_EQ(window.handle(), 0u);
    ASSERT_TRUE(window.Create());
    const WindowHandle h = window.handle();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(Window::FromHandle(h), &window);
    EXPECT_EQ(window.paramsOf(WM_CREATE).size(), 1u);
    EXPECT_FALSE(window.Create());

    EXPECT_EQ(SendMessage(h, WM_TEST, 21, 0), 42);
    window.DestroyWindow();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(window.paramsOf(WM_DESTROY).size(), 1u);
    EXPECT_EQ(SendMessage(h, WM_TEST, 21, 0), 0);
    EXPECT_FALSE(IsWindow(0));

    // A new window never gets the old handle back.
    RecordingWindow next;
    next.Create();
    EXPECT_NE(next.handle(), h);
}

TEST(Messages, PostedMessagesArriveInOrderAndNeverReachADestroyedWindow)
{
    auto window = std::make_unique<RecordingWindow>();
    window->Create();
    const WindowHandle h = window->handle();
    for (WPARAM i = 1; i <= 5; ++i)
        EXPECT_TRUE(PostMessage(h, WM_TEST, i, 0));
    EXPECT_TRUE(PumpPendingMessages());
    EXPECT_EQ(window->paramsOf(WM_TEST), (std::vector<WPARAM>{1, 2, 3, 4, 5}));

    // Queued before the window went, dropped with it; its payload is freed all the same.
    std::atomic<int> freed{0};
    auto payload = std::shared_ptr<void>(new int(7), [&](void *p) {
        delete static_cast<int *>(p);
        ++freed;
    });
    EXPECT_TRUE(PostPayloadMessage(h, WM_TEST, 99, std::move(payload)));
    EXPECT_TRUE(PostMessage(h, WM_TEST, 100, 0));
    window->DestroyWindow();
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(PostMessage(h, WM_TEST, 101, 0));
    EXPECT_TRUE(PumpPendingMessages());
    EXPECT_EQ(window->paramsOf(WM_TEST).size(), 5u);

    // The window object itself may be gone too: nothing touches it.
    window.reset();
    EXPECT_FALSE(PostMessage(h, WM_TEST, 102, 0));
    EXPECT_TRUE(PumpPendingMessages());
}

TEST(Messages, PayloadIsSeenByTheHandlerThenFreed)
{
    struct PayloadWindow : Window
    {
        int seen = 0;
        LRESULT OnMessage(UINT msg, WPARAM, LPARAM lParam) override
        {
            if (msg == WM_TEST)
                seen = *reinterpret_cast<int *>(lParam);
            return 0;
        }
    } window;
    window.Create();
    std::weak_ptr<int> watch;
    {
        auto payload = std::make_shared<int>(1234);
        watch = payload;
        PostPayloadMessage(window.handle(), WM_TEST, 0, payload);
    }
    EXPECT_FALSE(watch.expired());
    PumpPendingMessages();
    EXPECT_EQ(window.seen, 1234);
    EXPECT_TRUE(watch.expired());
    window.DestroyWindow();
}

TEST(Messages, CrossThreadSendIsServedInsideAPump)
{
    RecordingWindow window;
    window.Create();
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(window.handle(), WM_TEST, 50, 0); });
    PumpUntil([&] { return result.load() != -1; });
    worker.join();
    EXPECT_EQ(result, 100);
    EXPECT_TRUE(window.onUiThread);
}

TEST(Messages, CrossThreadSendIsServedInsideModalLoopsOfEveryKind)
{
    RecordingWindow window;
    window.Create();

    // Our modal loop.
    std::atomic<LRESULT> first{-1};
    std::thread a([&] { first = SendMessage(window.handle(), WM_TEST, 1, 0); });
    EXPECT_TRUE(RunModalLoop([&] { return window.paramsOf(WM_TEST).size() == 1; }));
    a.join();
    EXPECT_EQ(first, 2);

    // Qt's own nested loop (what QMessageBox and QDialog::exec run).
    std::atomic<LRESULT> second{-1};
    QEventLoop loop;
    std::thread b([&] {
        second = SendMessage(window.handle(), WM_TEST, 2, 0);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    b.join();
    EXPECT_EQ(second, 4);

    // Many senders at once, and a RunOnUiThread among them.
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            if (SendMessage(window.handle(), WM_TEST, 10 + i, 0) == 2 * (10 + i))
                ++answered;
        });
    }
    bool ranOnUi = false;
    std::thread caller([&] { EXPECT_TRUE(RunOnUiThread([&] { ranOnUi = IsUiThread(); })); });
    PumpUntil([&] { return answered.load() == 8 && ranOnUi; });
    for (auto &t : senders)
        t.join();
    caller.join();
    EXPECT_TRUE(window.onUiThread);
}

TEST(Messages, ASenderWaitingOnADestroyedWindowGetsZero)
{
    auto window = std::make_unique<RecordingWindow>();
    window->Create();
    const WindowHandle h = window->handle();
    std::atomic<bool> sending{false};
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] {
        sending = true;
        result = SendMessage(h, WM_TEST, 5, 0);
    });
    while (!sending)
        std::this_thread::yield();
    // Whether the send was queued before or after, it ends with 0 and without a call.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    window->DestroyWindow();
    PumpUntil([&] { return result.load() != -1; });
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(window->paramsOf(WM_TEST).empty());
}

TEST(Messages, NotifySendsNeverWait)
{
    RecordingWindow window;
    window.Create();
    std::thread worker([&] { EXPECT_TRUE(SendNotifyMessage(window.handle(), WM_TEST, 3, 0)); });
    worker.join(); // returned without the UI thread pumping
    EXPECT_TRUE(window.paramsOf(WM_TEST).empty());
    PumpPendingMessages();
    EXPECT_EQ(window.paramsOf(WM_TEST), std::vector<WPARAM>{3});
    // On the UI thread a direct call.
    SendNotifyMessage(window.handle(), WM_TEST, 4, 0);
    EXPECT_EQ(window.paramsOf(WM_TEST).size(), 2u);
}

TEST(Messages, QuitIsAPerThreadFlagThePumpsReport)
{
    RecordingWindow window;
    window.Create();
    PostMessage(window.handle(), WM_TEST, 1, 0);
    PostQuitMessage(3);
    EXPECT_TRUE(IsQuitPending());
    // It is seen once the queue is empty: the pump dispatches what was posted, reports the quit
    // and leaves it pending.
    EXPECT_FALSE(PumpPendingMessages());
    EXPECT_EQ(window.paramsOf(WM_TEST), std::vector<WPARAM>{1});
    PostMessage(window.handle(), WM_TEST, 2, 0);
    EXPECT_FALSE(PumpPendingMessages());
    EXPECT_EQ(window.paramsOf(WM_TEST), (std::vector<WPARAM>{1, 2}));
    // A modal loop ends on it and leaves it for the outer loop.
    EXPECT_FALSE(RunModalLoop([] { return false; }));
    EXPECT_TRUE(IsQuitPending());

    // Another thread has its own flag.
    std::thread worker([] {
        EXPECT_FALSE(IsQuitPending());
        PostQuitMessage(9);
        EXPECT_TRUE(IsQuitPending());
    });
    worker.join();
    EXPECT_EQ(QuitExitCode(), 3);

    // The main loop consumes it.
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_FALSE(IsQuitPending());
    EXPECT_TRUE(PumpPendingMessages());

    // Quit from inside a handler ends the main loop once the queue is empty.
    struct Quitter : Window
    {
        int seen = 0;
        LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM) override
        {
            if (msg == WM_TEST && ++seen == 2)
                PostQuitMessage(static_cast<int>(wParam));
            return 0;
        }
    } quitter;
    quitter.Create();
    for (WPARAM i = 0; i < 4; ++i)
        PostMessage(quitter.handle(), WM_TEST, 40 + i, 0);
    EXPECT_EQ(RunMessageLoop(), 41);
    EXPECT_EQ(quitter.seen, 4);
    EXPECT_FALSE(IsQuitPending());
    quitter.DestroyWindow();
}

TEST(Messages, TimersById)
{
    RecordingWindow window;
    window.Create();
    EXPECT_EQ(SetTimer(window.handle(), 7, 1), 7u);
    EXPECT_EQ(SetTimer(window.handle(), 9, 1), 9u);
    EXPECT_EQ(SetTimer(window.handle(), 0, 1), 0u);
    EXPECT_EQ(SetTimer(12345678, 1, 1), 0u);
    EXPECT_TRUE(RunModalLoop([&] { return window.timers[7] >= 3 && window.timers[9] >= 1; }));
    EXPECT_TRUE(KillTimer(window.handle(), 7));
    EXPECT_FALSE(KillTimer(window.handle(), 7));
    const int sevens = window.timers[7];
    const int nines = window.timers[9];
    EXPECT_TRUE(RunModalLoop([&] { return window.timers[9] >= nines + 2; }));
    EXPECT_EQ(window.timers[7], sevens);
    // A window's timers end with it.
    window.DestroyWindow();
    EXPECT_FALSE(KillTimer(window.handle(), 9));
}

TEST(Messages, AHandlerMayDestroyItsWindowAndChildrenGoWithTheirParent)
{
    RecordingWindow parent;
    parent.Create();
    RecordingWindow child;
    child.Create(parent.handle());
    ASSERT_NE(child.widget(), nullptr);
    EXPECT_EQ(child.widget()->parentWidget(), parent.widget());
    const WindowHandle childHandle = child.handle();

    SendMessage(parent.handle(), WM_TEST_DESTROY, 0, 0);
    EXPECT_FALSE(parent.isAlive());
    EXPECT_FALSE(IsWindow(childHandle));
    EXPECT_EQ(child.widget(), nullptr);
    EXPECT_EQ(child.paramsOf(WM_DESTROY).size(), 1u);

    // A window over a widget it does not own leaves the widget alone.
    QWidget outside;
    {
        RecordingWindow wrapper;
        EXPECT_TRUE(wrapper.Attach(&outside, false));
        EXPECT_EQ(wrapper.widget(), &outside);
    }
    EXPECT_TRUE(outside.isWindow());
}

TEST(MessageBox, GoesThroughTheSink)
{
    MessageBoxRecorder recorder;
    EXPECT_EQ(MessageBox(0, L"Only one instance of Zenolo Studio allowed at a time.", L"Error",
                         MB_OK | MB_ICONERROR),
              IDOK);
    EXPECT_EQ(MessageBox(0, L"Replace?", L"Warning", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2),
              IDNO);
    recorder.setAnswer(IDYES);
    EXPECT_EQ(MessageBox(0, L"Replace?", L"Warning", MB_YESNO), IDYES);
    Beep(440, 100);
    MessageBeep(MB_ICONERROR);
    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, L"Error");
    EXPECT_EQ(boxes[0].text, L"Only one instance of Zenolo Studio allowed at a time.");
    EXPECT_EQ(boxes[0].style, MB_OK | MB_ICONERROR);
    const auto sounds = recorder.sounds();
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_FALSE(sounds[0].isMessageBeep);
    EXPECT_EQ(sounds[0].typeOrFreq, 440u);
    EXPECT_TRUE(sounds[1].isMessageBeep);

    // A worker's box reaches the same sink without the UI thread.
    std::thread worker([] { MessageBox(0, L"from a worker", L"Information", MB_ICONINFORMATION); });
    worker.join();
    EXPECT_EQ(recorder.boxes().size(), 4u);
}

TEST(MessageBox, WithoutADisplayBoxesGoToStderr)
{
    ASSERT_TRUE(Application::IsHeadless()); // the tests run on the offscreen platform
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, L"Disk full: 100%s", L"Warning", MB_OKCANCEL | MB_ICONWARNING), IDOK);
    EXPECT_EQ(MessageBox(0, L"Retry?", L"Error", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: Disk full: 100%s\nError: Retry?\n");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
