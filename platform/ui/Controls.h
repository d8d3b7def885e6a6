#pragma once
// The two standard controls the toolkit draws itself: an owner-drawn push button and an
// owner-drawn static. The button behaves as the platform's button does: a left press captures
// the mouse and shows it pressed while the mouse stays over it; a release over it sends
// WM_COMMAND (id, BN_CLICKED) with its handle to the parent. Both draw through DrawItem in their
// paint.

#include "platform/ui/Window.h"

#include <cstdint>

namespace zenolo {

// Item states of DrawItem.
constexpr unsigned ODS_SELECTED = 0x0001;
constexpr unsigned ODS_DISABLED = 0x0004;
constexpr unsigned ODS_FOCUS = 0x0010;

struct DrawItemStruct
{
    DeviceContext *dc = nullptr;
    unsigned itemState = 0;
    Rect rcItem;
    WindowHandle hwndItem = 0;
    // The item of a list drawn (-1: none) and its data.
    int itemID = -1;
    std::uintptr_t itemData = 0;
};

class Button : public Window
{
public:
    ~Button() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Draws the button; the default draws nothing.
    virtual void DrawItem(const DrawItemStruct &item);
    // Shown pressed: the left button went down on it and the mouse is over it, or the space bar
    // is held while it has the focus (a click on release). Keys other than space go to the
    // parent. It repaints on focus changes (the item state has ODS_FOCUS while focused).
    bool IsPressed() const { return m_pressed; }

private:
    bool m_tracking = false;
    bool m_pressed = false;
    bool m_spacePressed = false; // pressed by the space bar, clicked on its release
};

class Static : public Window
{
public:
    ~Static() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    virtual void DrawItem(const DrawItemStruct &item);
};

} // namespace zenolo
