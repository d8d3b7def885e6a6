/*
 * Draws the frames of a picture looked up by image resource name, one after another, in a window
 * that paints itself when its background is erased. Create decodes the file once into m_image.
 * Start shows frame 0 and, for a picture of several frames, arms a one-shot-per-frame timer
 * through Schedule. Each WM_TIMER moves to the next frame, repaints and arms the timer again with
 * that frame's delay. Stop and WM_DESTROY end the cycle, since m_running gates the timer handler.
 */
#include "toolkit/CAnimatedGif.h"

#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Timer.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {
constexpr UINT_PTR kFrameTimer = 1;
} // namespace

CAnimatedGif::~CAnimatedGif()
{
    // Stop runs while the window still exists, so its isAlive check lets it kill the timer before
    // the window goes.
    Stop();
    DestroyWindow();
}

bool CAnimatedGif::Create(std::wstring_view imageName, const Rect &rect, WindowHandle parent,
                          std::uint32_t style, int id)
{
    if (!CreateEx(WS_EX_TRANSPARENT, L"CAnimatedGif", style, rect, parent, id))
        return false;
    // Every frame of the picture file, with its delays.
    XmlElement *entry = nullptr;
    std::wstring src;
    if (QORDatabase::FindImageResource(imageName, &entry, false) && entry) {
        if (const XmlAttribute *a = entry->GetAttribute(tok::src))
            src = a->GetValue();
    }
    std::string bytes;
    // An unresolved resource or an unreadable file leaves m_image untouched; Start checks IsNull
    // and then does nothing.
    if (!src.empty() && ReadFileBytes(src, bytes))
        m_image = Bitmap::Decode(bytes);
    return true;
}

unsigned CAnimatedGif::CurrentDelayMs() const
{
    const auto &delays = m_image.frameDelays();
    const int frame = m_image.activeFrame();
    // A frame past the end of the delay list counts as 0. A stored delay of 5 gives 50 ms; 0 gives
    // 0, raised to 20 on the next line.
    const unsigned delay = frame < int(delays.size()) ? delays[size_t(frame)] * 10 : 0;
    return delay < kMinimumDelayMs ? kMinimumDelayMs : delay;
}

void CAnimatedGif::Schedule()
{
    // Re-armed after every frame, so each frame waits for its own delay, not a fixed interval.
    SetTimer(handle(), kFrameTimer, CurrentDelayMs());
}

void CAnimatedGif::Start()
{
    if (m_running || m_image.IsNull() || !isAlive())
        return;
    m_running = true;
    m_image.SelectActiveFrame(0);
    Invalidate();
    // A picture of one frame is drawn once: redrawing it changes nothing the person sees, and
    // each redraw is a copy of the whole window to the screen.
    if (m_image.frameCount() > 1)
        Schedule();
}

void CAnimatedGif::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (isAlive())
        KillTimer(handle(), kFrameTimer);
}

void CAnimatedGif::Draw(Graphics &g) const
{
    const Rect client = GetClientRect();
    if (m_fill)
        g.FillSolid(*m_fill, 0, 0, client.Width(), client.Height());
    DrawFitted(g, m_image, Rect{0, 0, client.right - 1, client.bottom - 1}, 0);
}

LRESULT CAnimatedGif::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            Draw(*dc);
        return 1;
    case WM_PAINT:
        return 0;
    case WM_TIMER:
        if (wParam == kFrameTimer && m_running) {
            // The next frame, shown for its own delay.
            const int count = m_image.frameCount();
            // Wraps around: with 3 frames and frame 2 shown, (2 + 1) % 3 gives 0. A count of 0
            // selects frame 0 rather than dividing by zero.
            m_image.SelectActiveFrame(count > 0 ? (m_image.activeFrame() + 1) % count : 0);
            Invalidate();
            Schedule();
        }
        return 0;
    case WM_DESTROY:
        // The timer no longer drives frames once the window is going, and Stop later sees nothing
        // to end.
        m_running = false;
        return 0;
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
