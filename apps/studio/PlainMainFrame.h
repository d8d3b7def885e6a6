#pragma once
// The main window until the production wizard exists: a frame titled "Zenolo Studio" with the
// design's client size. Closing it destroys it and ends the message loop.

#include "platform/ui/Window.h"

namespace zenolo {

class PlainMainFrame : public Window
{
public:
    PlainMainFrame() = default;
    ~PlainMainFrame() override;

    void Show();
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    QWidget *CreateWidget(QWidget *parent) override;
};

} // namespace zenolo
