#pragma once
// An animated picture from an image resource. Each frame shows for its own delay (at least 20 ms,
// so a picture with no delays does not spin), driven by a timer of the UI thread: only the UI
// thread draws windows. A picture of one frame is drawn once, without a timer.

#include "platform/ui/Window.h"

#include <optional>
#include <string_view>

namespace zenolo {

class CAnimatedGif : public Window
{
public:
    static constexpr unsigned kMinimumDelayMs = 20;

    ~CAnimatedGif() override;
    // Window text "CAnimatedGif"; a missing image resource is not reported: nothing animates.
    bool Create(std::wstring_view imageName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    // Shows the first frame and starts the animation unless it runs or there is no picture.
    void Start();
    // Ends it; the shown frame stays. Nothing when it does not run.
    void Stop();
    bool IsRunning() const { return m_running; }
    void SetFill(std::optional<ARGB> brush) { m_fill = brush; }

    int frameCount() const { return m_image.frameCount(); }
    int currentFrame() const { return m_image.activeFrame(); }
    // How long the shown frame stays, in ms.
    unsigned CurrentDelayMs() const;
    const Bitmap &image() const { return m_image; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Draw(Graphics &g) const;
    void Schedule();

    Bitmap m_image;
    std::optional<ARGB> m_fill;
    bool m_running = false;
};

} // namespace zenolo
