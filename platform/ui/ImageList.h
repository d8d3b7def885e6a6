#pragma once
// A list of equally sized pictures, and the drag image drawn from one of them while something
// is dragged: it is shown over a window (the one given to DragEnter), follows DragMove with its
// hot spot under the given point, lets the mouse through, and goes with DragLeave or EndDrag.
// One drag at a time for the application, as on the original platform. UI thread only.

#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Message.h"

#include <vector>

namespace zenolo {

class ImageList
{
public:
    ImageList(int width, int height);
    ~ImageList();
    ImageList(const ImageList &) = delete;
    ImageList &operator=(const ImageList &) = delete;

    // Appends a picture (scaled to the list's size when it differs); returns its index.
    int Add(const Bitmap &image);
    int GetImageCount() const { return int(m_images.size()); }
    Size GetImageSize() const { return {m_width, m_height}; }
    const Bitmap &GetImage(int index) const { return m_images.at(size_t(index)); }

    // Starts a drag with a picture of the list; hotSpot is the point of the picture that
    // follows the mouse. False for an index the list does not have.
    bool BeginDrag(int index, Point hotSpot);
    // Shows the drag image over the window, its hot spot at p (the window's client coordinates).
    static bool DragEnter(WindowHandle window, Point p);
    static bool DragMove(Point p);
    // Hides the drag image (the drag goes on).
    static bool DragLeave(WindowHandle window);
    static void EndDrag();

    // What a running drag shows: the window it is over (0 when none), the picture's top-left
    // corner there, and whether a drag runs.
    static WindowHandle DragWindow();
    static Point DragImagePosition();
    static bool IsDragging();

private:
    int m_width;
    int m_height;
    std::vector<Bitmap> m_images;
};

} // namespace zenolo
