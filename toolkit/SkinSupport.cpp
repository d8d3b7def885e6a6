/*
 * Loads skin pictures as window-layer bitmaps, from image resources or from files, and keeps a
 * shared cache that background threads fill ahead of need. PrepareImageBitmaps starts a thread
 * that decodes its lists into the cache while taking is set, and FindImageBitmap and
 * LoadSkinBitmap take a share from the cache before decoding anything themselves.
 * ForgetPreparedImageBitmaps stops the keeping and empties the cache. FinishPreparingImageBitmaps
 * does the same and also joins the threads, as the static's destructor does at exit. The rest
 * parses font style words, decodes labels, fills "%s" placeholders and draws pictures fitted into
 * a rectangle.
 */
#include "toolkit/SkinSupport.h"

#include "framework/imaging/FitRectangle.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlText.h"
#include "model/QORDatabase.h"
#include "platform/imaging/Image.h"
#include "toolkit/PreparedImages.h"

#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

namespace {

// Case-insensitive search of a word in a name.
size_t FindWord(const std::wstring &name, std::wstring_view word)
{
    if (word.size() > name.size())
        return std::wstring::npos;
    // Each start where the whole word fits is tried in turn, character by character through
    // towlower, so " Bold" matches " BOLD".
    for (size_t i = 0; i + word.size() <= name.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k)
            same = std::towlower(name[i + k]) == std::towlower(word[k]);
        if (same)
            return i;
    }
    return std::wstring::npos;
}

// The pictures decoded ahead (PreparedImages.h) and the threads decoding them.
struct PreparedImages
{
    std::mutex lock;
    std::map<std::wstring, Bitmap, std::less<>> bitmaps;
    std::map<std::wstring, Bitmap, std::less<>> files; // by path
    std::vector<std::thread> threads;
    bool taking = false; // set while prepared pictures are handed out
    ~PreparedImages() { Finish(); }
    void Finish()
    {
        // The threads and maps are moved out under the lock, but the joins run after it is
        // released. A running thread blocks in KeepPrepared on this lock, so joining while holding
        // it would never return.
        std::vector<std::thread> running;
        std::map<std::wstring, Bitmap, std::less<>> dropped, droppedFiles;
        {
            std::scoped_lock l(lock);
            taking = false;
            running.swap(threads);
            dropped.swap(bitmaps);
            droppedFiles.swap(files);
        }
        for (std::thread &thread : running)
            thread.join();
    }
};

PreparedImages &Prepared()
{
    // Built on first use. Its destructor joins any thread still running at exit.
    static PreparedImages prepared;
    return prepared;
}

// A share of the prepared picture of a resource (or of a file); null when there is none.
Bitmap TakePrepared(std::map<std::wstring, Bitmap, std::less<>> PreparedImages::*map,
                    std::wstring_view key)
{
    PreparedImages &prepared = Prepared();
    std::scoped_lock l(prepared.lock);
    const auto it = (prepared.*map).find(key);
    // The entry stays in the map, so every later take of the same key also gets a share.
    return it != (prepared.*map).end() ? it->second.Share() : Bitmap();
}

// Keeps a decoded picture for the ones asking; false once they no longer take any.
bool KeepPrepared(std::map<std::wstring, Bitmap, std::less<>> PreparedImages::*map,
                  const std::wstring &key, Bitmap bitmap)
{
    PreparedImages &prepared = Prepared();
    std::scoped_lock l(prepared.lock);
    // Once taking is cleared, the decoded bitmap is dropped and false makes the thread skip the
    // rest of its lists.
    if (!prepared.taking)
        return false;
    // A null bitmap (missing resource, failed load) is not kept, so a later take falls back to
    // loading it. For a duplicate key, emplace keeps the first bitmap.
    if (!bitmap.IsNull())
        (prepared.*map).emplace(key, std::move(bitmap));
    return true;
}

} // namespace

void PrepareImageBitmaps(std::vector<std::wstring> ids, std::vector<std::wstring> files)
{
    PreparedImages &prepared = Prepared();
    std::scoped_lock l(prepared.lock);
    // Set under the lock before the thread exists, so its first KeepPrepared already sees it.
    prepared.taking = true;
    prepared.threads.emplace_back([ids = std::move(ids), files = std::move(files)] {
        for (const std::wstring &id : ids) {
            // Misses are not reported here; FindImageBitmap reports them when the picture is
            // actually asked for.
            std::unique_ptr<Image> image = QORDatabase::FindImageResource(id, nullptr, false);
            if (!KeepPrepared(&PreparedImages::bitmaps, id, ToBitmap(image.get())))
                return;
        }
        for (const std::wstring &file : files) {
            std::unique_ptr<Image> image =
                file.empty() ? nullptr : QORMediaServer::LoadBitmap(file);
            if (!KeepPrepared(&PreparedImages::files, file, ToBitmap(image.get())))
                return;
        }
    });
}

void ForgetPreparedImageBitmaps()
{
    std::map<std::wstring, Bitmap, std::less<>> dropped, droppedFiles;
    PreparedImages &prepared = Prepared();
    // The locals are declared before the lock, so the dropped bitmaps are freed after it is
    // released. Running threads are not joined; they stop at their next KeepPrepared.
    std::scoped_lock l(prepared.lock);
    prepared.taking = false;
    dropped.swap(prepared.bitmaps);
    droppedFiles.swap(prepared.files);
}

void FinishPreparingImageBitmaps()
{
    Prepared().Finish();
}

Bitmap ToBitmap(const Image *image)
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return {};
    if (image->format() == PixelFormat::Bgra32)
        return Bitmap::FromBgra(image->bits(), image->width(), image->height(), image->stride(),
                                true);
    // Palette and 24-bit pictures: through their colours (the palette's alpha kept).
    const int w = image->width();
    const int h = image->height();
    // Other formats are read pixel by pixel into a packed 32-bit buffer. A 3 x 2 picture gives 6
    // values and a stride of 12 bytes. The size_t products keep w * h from overflowing int.
    std::vector<std::uint32_t> rows(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[size_t(y) * size_t(w) + size_t(x)] = image->pixel(x, y);
    return Bitmap::FromBgra(reinterpret_cast<const std::uint8_t *>(rows.data()), w, h, w * 4, true);
}

Bitmap LoadSkinBitmap(std::wstring_view path)
{
    if (path.empty())
        return {};
    if (Bitmap prepared = TakePrepared(&PreparedImages::files, path); !prepared.IsNull())
        return prepared;
    std::unique_ptr<Image> image = QORMediaServer::LoadBitmap(path);
    return ToBitmap(image.get());
}

Bitmap FindImageBitmap(std::wstring_view id, bool report)
{
    if (Bitmap prepared = TakePrepared(&PreparedImages::bitmaps, id); !prepared.IsNull())
        return prepared;
    std::unique_ptr<Image> image = QORDatabase::FindImageResource(id, nullptr, report);
    return ToBitmap(image.get());
}

unsigned ParseFontName(std::wstring &name)
{
    unsigned style = 0;
    static const struct
    {
        std::wstring_view word;
        unsigned bit;
    } words[] = {{L" BOLD", 1}, {L" Italic", 2}, {L" Underline", 4}};
    for (const auto &w : words) {
        const size_t at = FindWord(name, w.word);
        if (at != std::wstring::npos) {
            name.erase(at, w.word.size());
            style |= w.bit;
        }
    }
    return style;
}

std::wstring DecodeLabel(std::wstring_view text, size_t limit)
{
    std::wstring decoded = DecodeEntities(text);
    std::wstring out;
    out.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        // An "&amp;" that survives entity decoding becomes "&". Adding 4 here and the loop's own
        // step skips all five characters.
        if (decoded.compare(i, 5, L"&amp;") == 0) {
            out += L'&';
            i += 4;
        } else if (decoded[i] == L'\\' && i + 1 < decoded.size() && decoded[i + 1] == L'n') {
            out += L"\r\n";
            ++i;
        } else {
            out += decoded[i];
        }
    }
    // The cut comes after expansion, so a line break counts as two characters and the limit can
    // split it.
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

std::wstring FillPlaceholders(std::wstring_view format,
                              std::initializer_list<std::wstring_view> values)
{
    std::wstring out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" as the last character is kept. For example, "%s of %s%%" with "3" and "5" gives "3
        // of 5%".
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            if (format[i + 1] == L's') {
                if (next != values.end())
                    out += *next++;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void DrawFitted(Graphics &graphics, const Bitmap &image, const Rect &area, unsigned alignment)
{
    if (image.IsNull())
        return;
    FitRect rect{area.left, area.top, area.right, area.bottom};
    FitSize size;
    // FitRectangle moves rect's left and top to the placed picture's corner and writes the drawn
    // size. A zero size draws nothing.
    FitRectangle(size, image.width(), image.height(), rect, alignment);
    if (size.cx > 0 && size.cy > 0)
        graphics.DrawImage(image, int(rect.left), int(rect.top), int(size.cx), int(size.cy));
}

} // namespace zenolo
