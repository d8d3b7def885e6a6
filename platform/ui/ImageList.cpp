/*
 * Keeps copies of pictures scaled to one size, and runs a single drag image shared by the whole
 * application. Add draws each picture into a new bitmap of the list's size. The drag state is one
 * static shared by every list. BeginDrag copies a picture and hot spot into it, DragEnter puts a
 * translucent widget over a window, and DragMove places that widget at the point minus the hot
 * spot. DragLeave deletes the widget, and EndDrag also ends the drag. Outside BeginDrag and
 * EndDrag, the drag calls return false.
 */
#include "platform/ui/ImageList.h"

#include "platform/ui/Window.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace zenolo {

namespace {

// The drag image: a widget over the window that draws the picture and lets the mouse through.
class DragImageWidget : public QWidget
{
public:
    DragImageWidget(QWidget *parent, QImage image)
        : QWidget(parent)
        , m_image(std::move(image))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        resize(m_image.size());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(0.75); // translucent, as a drag image is
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

struct DragState
{
    bool dragging = false;
    QImage image;
    Point hotSpot;
    WindowHandle window = 0;
    Point topLeft;
    QPointer<DragImageWidget> widget;
};

DragState &Drag()
{
    static DragState state;
    return state;
}

void RemoveWidget()
{
    DragState &d = Drag();
    delete d.widget.data();
    d.widget.clear();
    d.window = 0;
}

} // namespace

ImageList::ImageList(int width, int height)
    : m_width(width)
    , m_height(height)
{}

ImageList::~ImageList() = default;

int ImageList::Add(const Bitmap &image)
{
    Bitmap copy(m_width, m_height);
    // A null image still takes an index, as a blank bitmap of the list's size.
    if (!image.IsNull()) {
        Graphics g(copy);
        g.DrawImage(image, 0, 0, m_width, m_height);
    }
    m_images.push_back(std::move(copy));
    return int(m_images.size()) - 1;
}

bool ImageList::BeginDrag(int index, Point hotSpot)
{
    if (index < 0 || index >= GetImageCount())
        return false;
    // Removes the drag image of any earlier drag, so at most one is ever shown.
    EndDrag();
    DragState &d = Drag();
    d.dragging = true;
    // The picture is copied into the drag state, so the drag does not read the list's bitmaps
    // afterwards.
    d.image = m_images[size_t(index)].image().copy();
    d.hotSpot = hotSpot;
    return true;
}

bool ImageList::DragEnter(WindowHandle window, Point p)
{
    DragState &d = Drag();
    Window *w = Window::FromHandle(window);
    if (!d.dragging || !w || !w->widget())
        return false;
    // A widget already shown over another window goes first, so the drag image moves to the new
    // window.
    RemoveWidget();
    d.window = window;
    d.widget = new DragImageWidget(w->widget(), d.image);
    d.widget->show();
    return DragMove(p);
}

bool ImageList::DragMove(Point p)
{
    DragState &d = Drag();
    if (!d.dragging)
        return false;
    // A hot spot of (8, 8) at p = (100, 50) gives a top-left corner of (92, 42). The corner is
    // stored even without a widget, so DragImagePosition keeps following the point.
    d.topLeft = {p.x - d.hotSpot.x, p.y - d.hotSpot.y};
    if (d.widget) {
        d.widget->move(d.topLeft.x, d.topLeft.y);
        // Keeps the image above sibling widgets shown since.
        d.widget->raise();
    }
    return true;
}

bool ImageList::DragLeave(WindowHandle window)
{
    DragState &d = Drag();
    // A null window, or no entered window, matches any window. A different window than the one
    // entered is refused.
    if (!d.dragging || (window && d.window && window != d.window))
        return false;
    RemoveWidget();
    return true;
}

void ImageList::EndDrag()
{
    RemoveWidget();
    Drag().dragging = false;
    Drag().image = QImage();
}

WindowHandle ImageList::DragWindow()
{
    const DragState &d = Drag();
    // Reports 0 once the widget is gone, also when Qt deleted it together with its parent.
    return d.widget ? d.window : 0;
}

Point ImageList::DragImagePosition()
{
    return Drag().topLeft;
}

bool ImageList::IsDragging()
{
    return Drag().dragging;
}

} // namespace zenolo
