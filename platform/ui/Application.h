#pragma once
// The application object of the platform: owns the Qt application and the message layer.
// Programs make one in main, before any window, and keep it until their windows are gone.

#include <memory>

class QApplication;

namespace zenolo {

class Application
{
public:
    // Without a display and with allowHeadless, the offscreen platform is chosen (boxes then go to
    // stderr: the installer's silent mode on a server). A program that needs a display checks
    // HasDisplay() first and says so plainly.
    Application(int &argc, char **argv, bool allowHeadless = true);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // A display to show windows on: DISPLAY or WAYLAND_DISPLAY set, or QT_QPA_PLATFORM chosen.
    static bool HasDisplay();
    // True when no window can be seen: no Qt application, or the offscreen or minimal platform.
    static bool IsHeadless();

    QApplication *qt() const { return m_app.get(); }
    // The main message loop; returns WM_QUIT's exit code.
    int Run();

private:
    std::unique_ptr<QApplication> m_app;
};

} // namespace zenolo
