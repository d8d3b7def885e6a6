// The graphics layer on a thread where another library has a GL context current: Qt's xcb
// platform draws a web view with GLX on the UI thread and leaves its context current there. The
// devices made and used on that thread (the book and poster previews) still draw their pictures,
// and the other library finds its own context current again afterwards. The test starts its own
// X server (Xvfb) for the GLX context.
#include "platform/gfx/GfxDevice.h"
#include "tests/support/OwnXServer.h"

#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
// Xlib's names that clash with the layer's.
constexpr auto kXNone = None;
#undef None
#undef Bool
#undef Status

#include <cstdlib>
#include <string>
#include <thread>

using namespace zenolo;

namespace {

constexpr int kSize = 32;

// A display on an X server of the test's own.
class OwnDisplay
{
public:
    ~OwnDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // False with the reason when no server could be started.
    bool Start(std::string &why)
    {
        const std::string display = m_server.Start("64x64x24");
        if (display.empty()) {
            why = m_server.why();
            return false;
        }
        m_display = XOpenDisplay(display.c_str());
        if (!m_display)
            why = "the display " + display + " did not open";
        return m_display != nullptr;
    }
    Display *display() const { return m_display; }

private:
    test::OwnXServer m_server;
    Display *m_display = nullptr;
};

// A GLX context current on this thread, as Qt leaves its own.
class GlxBinding
{
public:
    explicit GlxBinding(Display *display)
        : m_display(display)
    {
        int attributes[] = {GLX_RGBA, GLX_RED_SIZE,  8, GLX_GREEN_SIZE,
                            8,        GLX_BLUE_SIZE, 8, int(kXNone)};
        XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
        if (!visual)
            return;
        XSetWindowAttributes window{};
        window.colormap = XCreateColormap(display, RootWindow(display, visual->screen),
                                          visual->visual, AllocNone);
        m_colormap = window.colormap;
        m_window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 16, 16, 0,
                                 visual->depth, InputOutput, visual->visual, CWColormap, &window);
        m_context = glXCreateContext(display, visual, nullptr, True);
        XFree(visual);
        if (m_context)
            glXMakeCurrent(display, m_window, m_context);
    }
    ~GlxBinding()
    {
        glXMakeCurrent(m_display, kXNone, nullptr);
        if (m_context)
            glXDestroyContext(m_display, m_context);
        if (m_window)
            XDestroyWindow(m_display, m_window);
        if (m_colormap)
            XFreeColormap(m_display, m_colormap);
    }
    GLXContext context() const { return m_context; }
    Window window() const { return m_window; }

private:
    Display *m_display;
    GLXContext m_context = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
};

} // namespace

TEST(GfxForeignContextTest, ADeviceDrawsBesideAnotherLibrarysGlxContextAndGivesItBack)
{
    OwnDisplay server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    GlxBinding qt(server.display());
    ASSERT_NE(qt.context(), nullptr) << "no GLX context on the test's X server";
    ASSERT_EQ(glXGetCurrentContext(), qt.context());

    // Made on this thread, as the cross-sell page's previews are.
    std::string error;
    std::unique_ptr<GfxDevice> device = GfxDevice::Create(kSize, kSize, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(glXGetCurrentContext(), qt.context()) << "making the device took the binding";

    // A red quad over the whole frame; the colour in the middle of the frame read back.
    auto drawRed = [&device]() -> std::string {
        auto red = GfxTexture::Create(4, 4, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
        {
            GfxLockedRect rect = red->LockRect();
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    rect.Row(y)[x] = 0xffe02010u;
        }
        GfxVertex quad[4];
        quad[0] = {-1, 1, 0, 0xffffffffu, 0, 0, 0, 0};
        quad[1] = {1, 1, 0, 0xffffffffu, 1, 0, 0, 0};
        quad[2] = {-1, -1, 0, 0xffffffffu, 0, 1, 0, 0};
        quad[3] = {1, -1, 0, 0xffffffffu, 1, 1, 0, 0};
        GfxDevice::ContextLock lock(*device);
        device->BeginScene();
        device->Clear(0xff000000u);
        device->SetTexture(0, red);
        device->SetStageOp(GfxStageOp::Modulate);
        device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, quad);
        device->EndScene();
        uint32_t middle = 0;
        if (device->Present() == S_OK && device->LastPresentedFrame())
            middle = device->LastPresentedFrame()->Pixel(kSize / 2, kSize / 2) & 0x00ffffffu;
        device->SetTexture(0, nullptr);
        char text[16];
        std::snprintf(text, sizeof text, "%06X", middle);
        return text;
    };
    // The clock thread draws the frames, with nothing else bound there.
    std::string clockColour;
    std::thread clock([&] { clockColour = drawRed(); });
    clock.join();
    EXPECT_EQ(clockColour, "E02010") << "the quad was not drawn on the clock thread";
    // The UI thread steps a frame itself, beside the other binding.
    EXPECT_EQ(drawRed(), "E02010") << "the quad was not drawn on the UI thread";

    // The other library's context is current again, with its own window.
    EXPECT_EQ(glXGetCurrentContext(), qt.context());
    EXPECT_EQ(glXGetCurrentDrawable(), qt.window());
    device.reset();
    EXPECT_EQ(glXGetCurrentContext(), qt.context());
}
