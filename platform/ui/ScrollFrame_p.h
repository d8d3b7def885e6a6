#pragma once
// Private to platform/ui: the frame of a child window with WS_HSCROLL or WS_VSCROLL, which holds
// the client widget and the bars beside it.

#include "platform/ui/ScrollBar.h"

#include <QPointer>
#include <QWidget>

class QScrollBar;

namespace zenolo::detail {

class ScrollFrame : public QWidget
{
public:
    ScrollFrame(QWidget *parent, bool horizontal, bool vertical);
    void setClient(QWidget *client);

    bool hasBar(int bar) const { return bar >= 0 && bar < 2 && m_bars[bar]; }
    ScrollInfo &info(int bar) { return m_info[bar]; }
    // Shows the stored range, page and position on the bar.
    void apply(int bar);
    // Hands a request to the window, then shows what it set.
    void request(int bar, unsigned code, int thumbPos);
    QScrollBar *scrollBar(int bar) const { return m_bars[bar]; }
    // Places the client and the bars in the frame's current size.
    void layoutChildren();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:

    QPointer<QWidget> m_client;
    QScrollBar *m_bars[2] = {nullptr, nullptr};
    ScrollInfo m_info[2];
};

} // namespace zenolo::detail
