#pragma once
// The splash frame shown while the main program starts: "Zenolo Studio", a client area of the
// design size (1000 by 698, or the screen's work area when that is smaller) centred on the
// screen, showing the splash bitmap.

#include "platform/ui/Window.h"

#include <memory>

class QImage;

namespace zenolo {

class IntroWindow : public Window
{
public:
    IntroWindow();
    ~IntroWindow() override;

    // Makes the frame (not yet shown).
    bool CreateIntro();
    void Show();
    void Hide();
    // Asks for a repaint.
    void Invalidate();

    // Copies the splash bitmap into the whole client area (deviceContext: the QPainter of the
    // paint), the source taken from bitmap position (1, 1); always true.
    bool OnEraseBkgnd(void *deviceContext);

    // The splash bitmap (1000 by 698, 24 bits), a picture the program carries (drawn when it
    // was built).
    static QImage SplashBitmap();

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    std::unique_ptr<QImage> m_splash;
};

} // namespace zenolo
