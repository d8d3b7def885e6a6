#pragma once
// Set-up of the toolkit's tests: the demo installation's skin loaded into a fresh resource
// database (as the program loads it), the imaging side started, and a shown main window of the
// design size on which pages, popups and controls are made. Reports are recorded as boxes.

#include "tests/model/MediaFixture.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "toolkit/CThumbnailCache.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

namespace zenolo::test {

// Whether two colours differ by at most tolerance in each of their four channels.
inline bool Near(ARGB a, ARGB b, int tolerance = 3)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class ToolkitFixture : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenDemoInstallation(demo, config));
        boxes.clear();
    }
    void TearDown() override
    {
        main.DestroyWindow();
        PumpPendingMessages();
        // Thumbnails are made from the server records the framework's end removes.
        CThumbnailCache::Instance().Stop();
        MediaFixture::TearDown();
    }

    // A shown top-level window with a client area of the design size.
    Window &MainWindow()
    {
        if (!main.isAlive()) {
            main.CreateEx(0, L"Zenolo Studio", 0, Rect{0, 0, 1000, 698}, 0, 0);
            main.widget()->resize(1000, 698);
            main.SetBackgroundColour(0xFF102030);
            main.ShowWindow(SW_SHOW);
            QApplication::setActiveWindow(main.widget());
            PumpPendingMessages();
        }
        return main;
    }

    std::wstring demo;
    XmlDocument config;
    Window main;
};

} // namespace zenolo::test

// The toolkit's tests need the Qt application object.
#define ZENOLO_TOOLKIT_TEST_MAIN()                                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        testing::InitGoogleTest(&argc, argv);                                                      \
        zenolo::Application app(argc, argv);                                                       \
        return RUN_ALL_TESTS();                                                                    \
    }
