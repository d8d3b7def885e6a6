/*
 * Joins the Win32 scroll-bar calls to QScrollBar widgets held by a ScrollFrame that wraps a
 * window's client widget. Each bar's range, page, position and track position live in the frame's
 * ScrollInfo, and apply() copies that record onto the widget. User actions go the other way:
 * request() sends WM_HSCROLL or WM_VSCROLL to the client's window, then re-applies the record, so
 * the bar ends where the window put the position.
 */
#include "platform/ui/ScrollBar.h"

#include "platform/ui/MessageCore_p.h"
#include "platform/ui/ScrollFrame_p.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowWidget_p.h"

#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace zenolo {

namespace detail {

namespace {

// The bar's width on the original platform at 96 dpi.
constexpr int kBarExtent = 17;

} // namespace

ScrollFrame::ScrollFrame(QWidget *parent, bool horizontal, bool vertical)
    : QWidget(parent)
{
    // Only the bars asked for are created; the other slot stays null, which hasBar, apply, request
    // and layoutChildren all test.
    for (int bar : {SB_HORZ, SB_VERT}) {
        if ((bar == SB_HORZ && !horizontal) || (bar == SB_VERT && !vertical))
            continue;
        auto *scroll = new QScrollBar(bar == SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
        scroll->setFocusPolicy(Qt::NoFocus);
        m_bars[bar] = scroll;
        apply(bar);
        // Maps Qt's slider actions onto request codes; a thumb drag reports SB_THUMBTRACK with the
        // slider's live position, and actions with no code here are dropped.
        QObject::connect(scroll, &QAbstractSlider::actionTriggered, this, [this, bar](int action) {
            QScrollBar *s = m_bars[bar];
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                request(bar, SB_LINEDOWN, 0);
                break;
            case QAbstractSlider::SliderSingleStepSub:
                request(bar, SB_LINEUP, 0);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                request(bar, SB_PAGEDOWN, 0);
                break;
            case QAbstractSlider::SliderPageStepSub:
                request(bar, SB_PAGEUP, 0);
                break;
            case QAbstractSlider::SliderToMinimum:
                request(bar, SB_TOP, 0);
                break;
            case QAbstractSlider::SliderToMaximum:
                request(bar, SB_BOTTOM, 0);
                break;
            case QAbstractSlider::SliderMove:
                request(bar, SB_THUMBTRACK, s->sliderPosition());
                break;
            default:
                break;
            }
        });
        // Releasing the thumb ends a drag with SB_THUMBPOSITION at the release point, then
        // SB_ENDSCROLL.
        QObject::connect(scroll, &QAbstractSlider::sliderReleased, this, [this, bar] {
            request(bar, SB_THUMBPOSITION, m_bars[bar]->sliderPosition());
            request(bar, SB_ENDSCROLL, 0);
        });
    }
}

void ScrollFrame::setClient(QWidget *client)
{
    m_client = client;
    layoutChildren();
}

void ScrollFrame::apply(int bar)
{
    QScrollBar *scroll = m_bars[bar];
    if (!scroll)
        return;
    const ScrollInfo &i = m_info[bar];
    // Qt's maximum is the highest thumb position, not the last unit: nMin 0, nMax 99, nPage 10
    // gives the range 0..90 with page step 10; a page of 0 counts as 1.
    const int page = int(std::max(1u, i.nPage));
    const int top = std::max(i.nMin, i.nMax - page + 1);
    // Signals stay blocked while the stored state is pushed onto the bar, so these changes are not
    // heard as user actions.
    const QSignalBlocker block(scroll);
    scroll->setRange(i.nMin, top);
    scroll->setPageStep(page);
    scroll->setSingleStep(1);
    scroll->setValue(i.nPos);
    scroll->setSliderPosition(i.nPos);
    // A page covering the range, or an empty range, disables the bar without hiding it: nMin 0,
    // nMax 99 and nPage 100 gives 100 <= 99, false.
    scroll->setEnabled(int(i.nPage) <= i.nMax - i.nMin && i.nMax > i.nMin);
}

void ScrollFrame::request(int bar, unsigned code, int thumbPos)
{
    if (!m_bars[bar])
        return;
    m_info[bar].nTrackPos = thumbPos;
    const WindowHandle h = HandleOfWidget(m_client);
    // The window's handler may destroy this frame; the guard turns null then and apply is skipped.
    const QPointer<ScrollFrame> self(this);
    if (h)
        DispatchToWindow(h, bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL,
                         MAKEWPARAM(code, unsigned(thumbPos)), 0);
    // Re-showing the stored record undoes the user's move unless the handler called SetScrollInfo
    // or SetScrollPos.
    if (self)
        apply(bar);
}

void ScrollFrame::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void ScrollFrame::layoutChildren()
{
    const int w = width();
    const int h = height();
    // Each bar stops short of the other: a 300x200 frame with both gets a 283x183 client, and the
    // 17x17 corner stays uncovered.
    const int right = m_bars[SB_VERT] ? kBarExtent : 0;
    const int bottom = m_bars[SB_HORZ] ? kBarExtent : 0;
    if (m_bars[SB_VERT])
        m_bars[SB_VERT]->setGeometry(w - right, 0, right, std::max(0, h - bottom));
    if (m_bars[SB_HORZ])
        m_bars[SB_HORZ]->setGeometry(0, h - bottom, std::max(0, w - right), bottom);
    if (m_client)
        m_client->setGeometry(0, 0, std::max(0, w - right), std::max(0, h - bottom));
}

} // namespace detail

namespace {

detail::ScrollFrame *FrameOf(const Window &window)
{
    // A window whose frame is not a ScrollFrame has no bars, so the calls below find null and
    // return 0 or false.
    return dynamic_cast<detail::ScrollFrame *>(window.frameWidget());
}

int Clamp(const ScrollInfo &i, int pos)
{
    const int top = std::max(i.nMin, i.nMax - int(std::max(1u, i.nPage)) + 1);
    return std::clamp(pos, i.nMin, top);
}

} // namespace

int ScrollBarExtent()
{
    return detail::kBarExtent;
}

int SetScrollInfo(Window &window, int bar, const ScrollInfo &info, bool redraw)
{
    detail::ScrollFrame *frame = FrameOf(window);
    if (!frame || !frame->hasBar(bar))
        return 0;
    ScrollInfo &i = frame->info(bar);
    if (info.fMask & SIF_RANGE) {
        i.nMin = info.nMin;
        i.nMax = std::max(info.nMin, info.nMax);
    }
    if (info.fMask & SIF_PAGE)
        i.nPage = std::min(info.nPage, unsigned(std::max(0, i.nMax - i.nMin + 1)));
    if (info.fMask & SIF_POS)
        i.nPos = info.nPos;
    // Re-clamped even without SIF_POS, so narrowing the range or widening the page pulls the
    // position in.
    i.nPos = Clamp(i, i.nPos);
    frame->apply(bar);
    if (redraw)
        frame->update();
    return i.nPos;
}

bool GetScrollInfo(const Window &window, int bar, ScrollInfo &info)
{
    detail::ScrollFrame *frame = FrameOf(window);
    if (!frame || !frame->hasBar(bar))
        return false;
    const ScrollInfo &i = frame->info(bar);
    // Only the parts fMask names are written; the rest of info keeps what the caller put there.
    if (info.fMask & SIF_RANGE) {
        info.nMin = i.nMin;
        info.nMax = i.nMax;
    }
    if (info.fMask & SIF_PAGE)
        info.nPage = i.nPage;
    if (info.fMask & SIF_POS)
        info.nPos = i.nPos;
    if (info.fMask & SIF_TRACKPOS)
        info.nTrackPos = i.nTrackPos;
    return true;
}

int SetScrollPos(Window &window, int bar, int pos, bool redraw)
{
    detail::ScrollFrame *frame = FrameOf(window);
    if (!frame || !frame->hasBar(bar))
        return 0;
    ScrollInfo &i = frame->info(bar);
    const int old = i.nPos;
    i.nPos = Clamp(i, pos);
    frame->apply(bar);
    if (redraw)
        frame->update();
    return old;
}

int GetScrollPos(const Window &window, int bar)
{
    detail::ScrollFrame *frame = FrameOf(window);
    return frame && frame->hasBar(bar) ? frame->info(bar).nPos : 0;
}

bool HasScrollBar(const Window &window, int bar)
{
    detail::ScrollFrame *frame = FrameOf(window);
    return frame && frame->hasBar(bar);
}

void TriggerScrollRequest(Window &window, int bar, unsigned code, int thumbPos)
{
    if (detail::ScrollFrame *frame = FrameOf(window))
        frame->request(bar, code, thumbPos);
}

} // namespace zenolo
