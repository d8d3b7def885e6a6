#pragma once
// The thumbnails of photos, made off the window's thread and shared: one per photo file for the
// media list, the drop zones and anyone else who shows it. A window asks for a photo's thumbnail
// and is posted WM_THUMBNAIL_READY when it is made; it then takes it with Find. Thumbnails are
// made by QORMediaServer::LoadThumbnail (the picture the camera stored in the file, else a
// reduced JPEG decode), on threads of the cache's own (one per core, below every other thread),
// in the order they were asked for; a photo asked for by several windows is made once.
//
// A thumbnail is kept with its file's stamp (identity, size and times): a file written again (a
// rotated photo, a prepared copy made anew) is made again. A window told that a thumbnail is
// ready finds it with Find unless the file changed once more since (it then asks again).
// Workers never touch windows: they only post.

#include "platform/ui/Graphics.h"
#include "platform/ui/Message.h"

#include <functional>
#include <memory>
#include <string>

namespace zenolo {

// Posted to a window that asked for a thumbnail: lParam points to the photo's path (a
// std::wstring, valid while the handler runs). Also posted when the thumbnail could not be made
// (Find then gives a null bitmap).
constexpr UINT WM_THUMBNAIL_READY = WM_USER + 0x1F4;

class CThumbnailCache
{
public:
    static CThumbnailCache &Instance();

    // The thumbnail of the photo when one has been made of the file as it is now; null otherwise.
    // The bitmap shares its pixels with the cache's.
    Bitmap Find(const std::wstring &path);
    // Whether a try to make the file's thumbnail has ended (made or failed).
    bool IsKnown(const std::wstring &path);
    // Asks for the photo's thumbnail: window is posted WM_THUMBNAIL_READY when it is made (at
    // once when it is known already). An empty path is ignored.
    void Request(const std::wstring &path, WindowHandle window);
    // The window no longer waits for anything it asked for; thumbnails nobody waits for are not
    // made.
    void Cancel(WindowHandle window);
    // Makes the thumbnail on the calling thread (for a photo just changed by the user) and keeps
    // it.
    Bitmap Make(const std::wstring &path);
    // Thumbnails made so far (tests count decodes with it).
    int madeCount() const;
    // Jobs waiting for a maker.
    int queuedCount() const;
    // While held, the makers take no new job (tests look at a queue as it stands).
    void HoldMakers(bool hold);
    // Called on a maker's thread with the photo's path just before it is read (tests change the
    // file or ask again at that moment); empty: none.
    void SetMakingHook(std::function<void(const std::wstring &path)> hook);
    // Called on a maker's thread with the photo's path once its thumbnail is made and the file
    // looked at again, just before the thumbnail is kept and its askers told (tests change the
    // file or ask again at that moment); empty: none.
    void SetMadeHook(std::function<void(const std::wstring &path)> hook);
    // Thumbnails kept beyond those the windows hold themselves (a 160 x 120 thumbnail is 75 KB):
    // the least recently used goes first.
    static constexpr size_t kKept = 100;
    // Ends the makers (a thumbnail being made is finished, the rest dropped) and forgets every
    // thumbnail: called before the framework's image functions and server records end. Later
    // requests start the makers again.
    void Stop();

    ~CThumbnailCache();
    CThumbnailCache(const CThumbnailCache &) = delete;
    CThumbnailCache &operator=(const CThumbnailCache &) = delete;

private:
    CThumbnailCache();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenolo
