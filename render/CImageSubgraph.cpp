#include "render/CImageSubgraph.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/Thread.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxSurface.h"
#include "platform/imaging/Image.h"
#include "render/CBlurEffect.h"
#include "render/CRenderEngine.h"
#include "render/RenderCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <cwctype>

namespace zenolo {

namespace {

// Preview modes that render print pages (book pages, poster): full-size textures.
constexpr int kPrintModes = 0x8c0000;
// Preview modes that magnify with the nearest texel.
constexpr int kPointMagnifyModes = 0x880000;

} // namespace

CImageSubgraph::CImageSubgraph() = default;

CImageSubgraph::CImageSubgraph(const CImageSubgraph &source)
    : CSubgraphClass(source)
    , m_colorKeyMin(source.m_colorKeyMin)
    , m_colorKeyMax(source.m_colorKeyMax)
    , m_index(source.m_index)
    , m_inFrame(source.m_inFrame)
    , m_outFrame(source.m_outFrame)
{}

CImageSubgraph::~CImageSubgraph()
{
    ReleaseTexture();
}

namespace {
void ClearPrefetched();
}

void CImageSubgraph::ClassTerminate()
{
    ClearPrefetched();
    TheImageTextureCache().Clear();
}

void CImageSubgraph::SetSource(std::wstring_view path)
{
    if (EqualsNoCase(path, m_source))
        return;
    CSubgraph::SetSource(path);
    ReleaseTexture();
}

bool CImageSubgraph::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::colorKeyMin:
        m_colorKeyMin = m_colorKeyMax = attribute->GetColorValue();
        return true;
    case tok::colorKeyMax:
        m_colorKeyMax = attribute->GetColorValue();
        return true;
    case tok::inFrame:
        m_inFrame = int(attribute->GetLongValue());
        return true;
    case tok::outFrame:
        m_outFrame = int(attribute->GetLongValue());
        return true;
    default:
        return CSubgraph::SetAttribute(attribute);
    }
}

namespace {

// Textures made ahead of the frame that first shows them, by cache key, on one thread of low
// priority (on two cores the clock thread keeps the other). Each is taken once; one nobody
// takes (the preview stopped first) goes when newer ones push it out. A scene of the copy
// template shows every photo at once, so the store holds more than one scene's worth.
constexpr size_t kMaxPrefetched = 48;

struct Job
{
    std::wstring key;
    std::packaged_task<CImageSubgraph::BuiltTexture()> task;
};

struct PrefetchStore
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs; // not started
    std::deque<std::pair<std::wstring, std::future<CImageSubgraph::BuiltTexture>>> results;
    std::thread worker;
    std::atomic<int> workerId{0}; // its kernel thread id, once it runs
    bool stopping = false;
    std::function<void(const std::wstring &key)> startHook; // under lock
};

PrefetchStore &Store()
{
    static PrefetchStore store;
    return store;
}

void PrefetchWorker()
{
    // Below the clock thread, whose frames must not wait for it, but not so far below that the
    // clock waits long for the picture it is making (TakePrefetched lifts it meanwhile).
    SetThreadPriority(CurrentThreadId(), BelowDeadlinePriority());
    PrefetchStore &store = Store();
    store.workerId.store(CurrentThreadId());
    for (;;) {
        Job job;
        std::function<void(const std::wstring &key)> hook;
        {
            std::unique_lock guard(store.lock);
            store.wake.wait(guard, [&] { return store.stopping || !store.jobs.empty(); });
            if (store.stopping)
                return;
            job = std::move(store.jobs.front());
            store.jobs.pop_front();
            hook = store.startHook;
        }
        if (hook)
            hook(job.key);
        job.task();
    }
}

void ClearPrefetched()
{
    PrefetchStore &store = Store();
    std::thread worker;
    std::deque<Job> jobs;
    std::deque<std::pair<std::wstring, std::future<CImageSubgraph::BuiltTexture>>> results;
    {
        std::scoped_lock guard(store.lock);
        store.stopping = true;
        worker = std::move(store.worker);
        jobs.swap(store.jobs);
        results.swap(store.results);
    }
    store.wake.notify_all();
    if (worker.joinable())
        worker.join();
    std::scoped_lock guard(store.lock);
    store.stopping = false;
}

} // namespace

bool CImageSubgraph::TakePrefetched(const std::wstring &key, BuiltTexture &built)
{
    PrefetchStore &store = Store();
    std::future<BuiltTexture> future;
    Job mine;
    {
        std::scoped_lock guard(store.lock);
        auto it = std::find_if(store.results.begin(), store.results.end(),
                               [&](const auto &r) { return r.first == key; });
        if (it == store.results.end())
            return false;
        future = std::move(it->second);
        store.results.erase(it);
        // Not started yet: made here rather than after every job queued before it.
        auto job = std::find_if(store.jobs.begin(), store.jobs.end(),
                                [&](const Job &j) { return j.key == key; });
        if (job != store.jobs.end()) {
            mine = std::move(*job);
            store.jobs.erase(job);
        }
    }
    if (mine.task.valid())
        mine.task();
    if (!future.valid())
        return false;
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The worker is making it now, below the waiting thread's priority: on a busy machine
        // it would hardly get a core while the frame waits. It works for the deadline
        // meanwhile (where the system allows), then goes back below.
        const int worker = store.workerId.load();
        if (worker != 0 &&
            IsAbove(GetThreadPriority(CurrentThreadId()), BelowDeadlinePriority())) {
            WorkForDeadline lifted(worker, BelowDeadlinePriority());
            future.wait();
        }
    }
    try {
        built = future.get();
    } catch (const std::future_error &) {
        return false;
    }
    return true;
}

void CImageSubgraph::PrefetchPicture()
{
    if (m_texture || !Previewing() || BookOrPosterMode() || (m_settings & SETTING_SEQUENCE))
        return;
    const std::wstring path = CurrentPath();
    if (path.empty())
        return;
    const std::wstring key = CacheKey(path);
    if (TheImageTextureCache().References(key) >= 0)
        return;
    PrefetchStore &store = Store();
    std::future<BuiltTexture> pushedOut;
    Job dropped;
    {
        std::scoped_lock guard(store.lock);
        if (store.stopping || std::any_of(store.results.begin(), store.results.end(),
                                          [&](const auto &r) { return r.first == key; }))
            return;
        if (store.results.size() >= kMaxPrefetched) {
            const std::wstring oldest = store.results.front().first;
            pushedOut = std::move(store.results.front().second);
            store.results.pop_front();
            auto job = std::find_if(store.jobs.begin(), store.jobs.end(),
                                    [&](const Job &j) { return j.key == oldest; });
            if (job != store.jobs.end()) {
                dropped = std::move(*job);
                store.jobs.erase(job);
            }
        }
        // Everything the job needs is copied into the recipe: the node may be gone before it
        // runs. The pixels are made in memory and uploaded here, in this thread's own context
        // (the upload and the mip levels of a photo are what the frame that first shows it
        // would otherwise wait for); without a context they are uploaded when first drawn.
        Job job{key, std::packaged_task<BuiltTexture()>([recipe = Recipe(path)] {
                    BuiltTexture built = BuildTexture(recipe, nullptr, nullptr);
                    if (built.texture)
                        GfxDevice::UploadAhead(*built.texture);
                    return built;
                })};
        store.results.emplace_back(key, job.task.get_future());
        store.jobs.push_back(std::move(job));
        if (!store.worker.joinable())
            store.worker = std::thread(PrefetchWorker);
    }
    store.wake.notify_one();
}

void CImageSubgraph::PrefetchPictures(CSubgraph *node, int within)
{
    if (!node)
        return;
    const int start = node->RelativeStart();
    if (start > within)
        return;
    if (auto *image = dynamic_cast<CImageSubgraph *>(node))
        image->PrefetchPicture();
    for (CSubgraph *child : node->GetChildren())
        PrefetchPictures(child, within - start);
}

void CImageSubgraph::SetPrefetchStartHook(std::function<void(const std::wstring &key)> hook)
{
    std::scoped_lock guard(Store().lock);
    Store().startHook = std::move(hook);
}

size_t CImageSubgraph::PrefetchedPictures()
{
    std::scoped_lock guard(Store().lock);
    return Store().results.size();
}

bool CImageSubgraph::Previewing() const
{
    return m_engine && (m_engine->GetEngineMode() & RENDER_MODE_PREVIEW);
}

bool CImageSubgraph::BookOrPosterMode() const
{
    return m_engine && (m_engine->GetPreviewMode() & kPrintModes);
}

int CImageSubgraph::TextureSide(int requested, int cap)
{
    int side = 1;
    while (side < requested && side < cap)
        side *= 2;
    return side;
}

void CImageSubgraph::TextureSize(int w, int h, int *tw, int *th) const
{
    int capX = 2048, capY = 2048;
    if (Previewing() && !(m_settings & SETTING_STOCK_MEDIA)) {
        w = std::max(w, 512);
        h = std::max(h, 512);
        capX = capY = 1024;
    } else if (BookOrPosterMode() && m_device) {
        capX = std::min(m_device->MaxTextureWidth(), 4096);
        capY = std::min(m_device->MaxTextureHeight(), 4096);
    }
    *tw = TextureSide(w, capX);
    *th = TextureSide(h, capY);
}

std::wstring CImageSubgraph::SequencePath(std::wstring_view format, int index)
{
    std::wstring out;
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        // %[0][width](d|i|u)
        size_t j = i + 1;
        bool zero = false;
        if (j < format.size() && format[j] == L'0') {
            zero = true;
            ++j;
        }
        int width = 0;
        while (j < format.size() && std::iswdigit(format[j]) && width < 100)
            width = width * 10 + int(format[j++] - L'0');
        if (!filled && j < format.size() &&
            (format[j] == L'd' || format[j] == L'i' || format[j] == L'u')) {
            std::wstring number = std::to_wstring(index < 0 ? -int64_t(index) : int64_t(index));
            std::wstring sign = index < 0 ? L"-" : L"";
            const size_t room = size_t(std::min(width, 64));
            while (sign.size() + number.size() < room) {
                if (zero)
                    number.insert(number.begin(), L'0');
                else
                    sign.insert(sign.begin(), L' ');
            }
            out += sign + number;
            filled = true;
            i = j;
            continue;
        }
        out += L'%';
    }
    return out;
}

std::wstring CImageSubgraph::CurrentPath() const
{
    if (m_settings & SETTING_SEQUENCE)
        return SequencePath(m_source, m_index);
    return m_source;
}

std::wstring CImageSubgraph::CacheKey(std::wstring_view path) const
{
    // The key names everything that changes the texture's pixels or size, so two nodes share a
    // texture only when they would have made the same one.
    std::wstring key(path);
    if (HasGrayscale())
        key += L"-G";
    if (HasBlur())
        key += L"|soft";
    if (m_colorKeyMin != 0xffffff || m_colorKeyMax != 0)
        key += Format(L"|key %06x-%06x", m_colorKeyMin, m_colorKeyMax);
    if (m_settings & SETTING_STOCK_MEDIA)
        key += L"|stock";
    // Book pages and the poster lay a photo at its own size in the corner of a texture of up to
    // the device's largest size, where a movie stretches it over a texture of at most 1024: a
    // page that took the movie's texture would crop the photo a second time, and a movie that
    // took a page's would show it squeezed into a corner.
    if (BookOrPosterMode())
        key += L"|print";
    return key;
}

void CImageSubgraph::WarnOnce(std::wstring_view path, const wchar_t *format)
{
    if (!m_warned.insert(std::wstring(path)).second)
        return;
    ReportError("CImageSubgraph::AllocateTexture", 3, format, std::wstring(path));
}

CImageSubgraph::TextureRecipe CImageSubgraph::Recipe(const std::wstring &path) const
{
    TextureRecipe recipe;
    recipe.path = path;
    recipe.printMode = BookOrPosterMode();
    recipe.stock = (m_settings & SETTING_STOCK_MEDIA) != 0;
    recipe.previewing = Previewing();
    recipe.maxTexture = m_device ? std::max(m_device->MaxTextureWidth(), 1) : 0;
    recipe.maxTextureHeight = m_device ? std::max(m_device->MaxTextureHeight(), 1) : 0;
    recipe.mipmap = HasMipmap();
    recipe.wasMipmapped = (m_settings & SETTING_MIPMAPPED) != 0;
    recipe.blur = HasBlur();
    recipe.grayscale = HasGrayscale();
    recipe.compress = HasCompressTexture() && !recipe.previewing;
    recipe.colorKeyMin = m_colorKeyMin;
    recipe.colorKeyMax = m_colorKeyMax;
    return recipe;
}

// The texture size as TextureSize gives it, from the recipe.
static void RecipeTextureSize(const CImageSubgraph::TextureRecipe &r, int w, int h, int *tw,
                              int *th)
{
    int capX = 2048, capY = 2048;
    if (r.previewing && !r.stock) {
        w = std::max(w, 512);
        h = std::max(h, 512);
        capX = capY = 1024;
    } else if (r.printMode && r.maxTexture > 0) {
        capX = std::min(r.maxTexture, 4096);
        capY = std::min(r.maxTextureHeight, 4096);
    }
    *tw = CImageSubgraph::TextureSide(w, capX);
    *th = CImageSubgraph::TextureSide(h, capY);
}

CImageSubgraph::BuiltTexture CImageSubgraph::BuildTexture(const TextureRecipe &recipe,
                                                          GfxDevice *device,
                                                          std::unique_ptr<Image> picture)
{
    BuiltTexture built;
    if (!picture)
        picture = QORMediaServer::LoadBitmap(recipe.path);
    if (!picture) {
        built.warning = L"Unable to render the image file %s.";
        return built;
    }
    const int pw = picture->width(), ph = picture->height();
    built.width = pw;
    built.height = ph;
    int tw = 0, th = 0;
    RecipeTextureSize(recipe, pw, ph, &tw, &th);

    const bool printMode = recipe.printMode;
    std::shared_ptr<GfxTexture> texture;
    if (!printMode && picture->format() == PixelFormat::Indexed8) {
        if (!device) {
            // Made through the device: left to the thread that has it.
            built.picture = std::move(picture);
            return built;
        }
        texture = AllocateFrom8bppIndexed(device, *picture, tw, th);
    } else {
        if (picture->format() == PixelFormat::Indexed8) {
            // Palette pictures are read as 24-bit RGB here.
            auto rgb = Image::Create(pw, ph, PixelFormat::Bgr24);
            if (!rgb) {
                built.warning = L"Image file: %s.\nHas an error and may be corrupt!";
                return built;
            }
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    rgb->setPixel(x, y, picture->pixel(x, y));
            picture = std::move(rgb);
        }
        // As the device makes it: refused beyond its largest texture.
        HRESULT hr = S_OK;
        if (recipe.maxTexture > 0) {
            if (tw > recipe.maxTexture || th > recipe.maxTextureHeight)
                hr = GFXERR_INVALIDCALL;
            else
                texture = GfxTexture::Create(tw, th, 0, GfxUsage::None, GfxFormat::A8R8G8B8,
                                             GfxPool::Managed);
            if (SUCCEEDED(hr) && !texture)
                hr = GFXERR_INVALIDCALL;
        } else {
            texture = GfxTexture::Create(tw, th, 0, GfxUsage::None, GfxFormat::A8R8G8B8);
        }
        if (FAILED(hr) || !texture) {
            built.error = FAILED(hr) ? hr : GFXERR_OUTOFVIDEOMEMORY;
            return built;
        }
        GfxLockedRect rect = texture->LockRect();
        if (!rect) {
            built.error = GFXERR_INVALIDCALL;
            return built;
        }
        for (int y = 0; y < rect.height; ++y)
            std::fill(rect.Row(y), rect.Row(y) + rect.width, 0u);
        int dw = tw, dh = th;
        if (printMode && !recipe.stock && pw <= tw && ph <= th) {
            dw = pw;
            dh = ph;
        }
        ResampleRequest request;
        request.source = {const_cast<uint8_t *>(picture->bits()), pw, ph, picture->stride(),
                          picture->bytesPerPixel()};
        request.destination = {rect.bits, dw, dh, rect.pitch, 4};
        QORMediaServer::ResampleBitmap(request);
    }
    if (!texture)
        return built;
    // Plain photos outside print pages are mip-mapped when the chain asks for it.
    built.mipmapped = !printMode && picture->format() == PixelFormat::Bgr24 && recipe.mipmap;

    if (recipe.colorKeyMin != 0xffffff || recipe.colorKeyMax != 0)
        ApplyColorKey(texture.get(), recipe.colorKeyMin, recipe.colorKeyMax);
    if (recipe.blur)
        SoftenTexture(texture.get());
    if (recipe.grayscale)
        GrayscaleTexture(texture.get());

    if (recipe.compress) {
        const bool mipmapped = built.mipmapped || recipe.wasMipmapped;
        const int levels = mipmapped && texture->LevelCount() > 1 ? 0 : 1;
        if (auto packed = GfxTexture::Create(texture->Width(), texture->Height(), levels,
                                             GfxUsage::None, GfxFormat::DXT5)) {
            GfxLockedRect from = texture->LockRect(0, true);
            GfxLockedRect to = packed->LockRect();
            if (from && to) {
                for (int y = 0; y < to.height; ++y)
                    std::copy(from.Row(y), from.Row(y) + to.width, to.Row(y));
                from.Unlock();
                to.Unlock();
                texture = std::move(packed);
            }
        }
    }
    built.texture = std::move(texture);
    return built;
}

HRESULT CImageSubgraph::AllocateTexture()
{
    if (m_texture)
        return S_OK;
    const std::wstring path = CurrentPath();
    if (path.empty())
        return E_FAIL;
    const bool sequence = (m_settings & SETTING_SEQUENCE) != 0;
    const bool cacheable = Previewing() && !sequence;
    const std::wstring key = CacheKey(path);

    if (cacheable) {
        int w = 0, h = 0;
        if (auto cached = TheImageTextureCache().Find(key, &w, &h)) {
            m_texture = std::move(cached);
            m_fromCache = true;
            m_loadedPath = path;
            SetSourceSize(w, h);
            return S_OK;
        }
    }

    // Made ahead on another thread when the node was about to show (the same recipe), else now.
    BuiltTexture built;
    bool made = false;
    if (cacheable)
        made = TakePrefetched(key, built);
    if (!made || (!built.texture && built.picture))
        built = BuildTexture(Recipe(path), m_device, std::move(built.picture));
    if (built.width > 0 || built.height > 0)
        SetSourceSize(built.width, built.height);
    if (built.warning) {
        WarnOnce(path, built.warning);
        return E_FAIL;
    }
    if (FAILED(built.error)) {
        ReportError("CImageSubgraph::AllocateTexture", 3,
                    L"Unable to create the texture.\nError code:0x%x", uint32_t(built.error));
        return E_FAIL;
    }
    std::shared_ptr<GfxTexture> texture = std::move(built.texture);
    if (!texture)
        return E_FAIL;
    if (built.mipmapped)
        m_settings |= SETTING_MIPMAPPED;

    if (cacheable) {
        // Another node may have loaded the same picture meanwhile: share the first one.
        int w = 0, h = 0;
        if (auto cached = TheImageTextureCache().Find(key, &w, &h)) {
            texture = std::move(cached);
        } else {
            TheImageTextureCache().Add(key, texture, built.width, built.height,
                                       (m_settings & SETTING_STOCK_MEDIA) != 0);
        }
        m_fromCache = true;
    }
    m_texture = std::move(texture);
    m_loadedPath = path;
    return S_OK;
}

void CImageSubgraph::ReleaseTexture()
{
    if (!m_texture)
        return;
    if (m_fromCache)
        TheImageTextureCache().Release(m_texture.get());
    m_texture.reset();
    m_fromCache = false;
    m_loadedPath.clear();
}

HRESULT CImageSubgraph::AllocateVertexBuffer()
{
    m_vertexCount = 4;
    if (!m_vertexBuffer) {
        HRESULT hr = m_device ? m_device->CreateVertexBuffer(4, &m_vertexBuffer) : E_FAIL;
        if (!m_device)
            m_vertexBuffer = GfxVertexBuffer::Create(4);
        if (!m_vertexBuffer) {
            ReportError("CImageSubgraph::AllocateVertexBuffer", 3,
                        L"Unable to create vertex buffer for %s.", m_source);
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    if (NeedsSmoothEdge() && !m_edgeBuffer) {
        if (m_device)
            m_device->CreateVertexBuffer(12, &m_edgeBuffer);
        else
            m_edgeBuffer = GfxVertexBuffer::Create(12);
    }
    return S_OK;
}

HRESULT CImageSubgraph::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    HRESULT hr = CSubgraph::Initialize(engine, device);
    if (FAILED(hr))
        return hr;
    m_index = m_inFrame;
    SetState(RENDER_STATE_READY);
    if (Previewing() && (m_settings & SETTING_STOCK_MEDIA)) {
        AllocateTexture();
        AllocateVertexBuffer();
        // The loader's thread uploads it as well, and renders its blur, which the effect keeps
        // while the picture stays: the first frame only draws them.
        if (m_texture) {
            GfxDevice::UploadAhead(*m_texture);
            if (m_device) {
                GfxDevice::ContextLock context(*m_device);
                for (const auto &effect : m_effects)
                    if (auto *blur = dynamic_cast<CBlurEffect *>(effect.get()))
                        blur->Apply(m_texture, m_transforms, m_transformCount, nullptr, 0, 0,
                                    0, 0);
            }
        }
    }
    return S_OK;
}

HRESULT CImageSubgraph::BuildVertices(GfxVertex *v, int count, int time, int width, int height)
{
    HRESULT hr = CSubgraph::BuildVertices(v, count, time, width, height);
    if (FAILED(hr) || !BookOrPosterMode() || (m_settings & SETTING_STOCK_MEDIA) || !m_texture)
        return hr;
    const int tw = m_texture->Width(), th = m_texture->Height();
    if (tw < m_sourceWidth || th < m_sourceHeight || tw <= 0 || th <= 0)
        return hr;
    // The picture lies at its own size in the top left of the texture: the window that the
    // quad shows of the picture (its crop, by the justification) is scaled into that part, so
    // a photo keeps its proportions on a print page as on the screen.
    const float fu = float(m_sourceWidth) / float(tw), fv = float(m_sourceHeight) / float(th);
    for (int i = 0; i < 4; ++i) {
        v[i].u *= fu;
        v[i].v *= fv;
    }
    return hr;
}

HRESULT CImageSubgraph::Render(int t, int width, int height)
{
    if (!IsActive(t)) {
        if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
            Stop();
        return S_OK;
    }
    if (!m_texture) {
        AllocateTexture();
        if (!m_vertexBuffer)
            AllocateVertexBuffer();
    }
    // A sequence shows its next picture on every rendered frame (Step waits for playing, so the
    // first frame shows the first picture).
    if (m_texture && m_vertexBuffer && (m_settings & SETTING_SEQUENCE) && m_engine &&
        !m_engine->IsState(RENDER_STATE_AUDIO_ONLY_CAPTURE))
        Step(t, 1);
    if (!m_vertexBuffer || m_vertexBuffer->VertexCount() < 4)
        return S_OK;

    GfxVertex *quad = m_vertexBuffer->Lock();
    SetTransforms(m_transforms, m_transformCount, t, width, height);
    BuildVertices(quad, 4, t, width, height);
    std::shared_ptr<GfxTexture> drawn = ApplyEffects(this, m_texture, m_transforms,
                                                     m_transformCount, quad, 4,
                                                     t - RelativeStart(), width, height);
    const uint32_t alphaBottomRight = quad[3].diffuse >> 24;
    const uint32_t alphaTopLeft = quad[0].diffuse >> 24;
    m_vertexBuffer->Unlock();
    if ((alphaBottomRight == 0 && alphaTopLeft == 0) || !drawn)
        return S_OK;

    if (!IsVisible(width, height)) {
        if (IsState(RENDER_STATE_PLAYING))
            Stop();
        return S_OK;
    }
    if (IsState(RENDER_STATE_READY))
        SetState(RENDER_STATE_PLAYING);
    if (!IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))
        return S_OK;
    if (NeedsSmoothEdge()) {
        if (!m_edgeBuffer)
            AllocateVertexBuffer();
        BuildSmoothEdge(m_edgeBuffer.get(), width, height);
    }
    if (m_device)
        Draw(m_device, drawn);
    return S_OK;
}

void CImageSubgraph::Draw(GfxDevice *device, const std::shared_ptr<GfxTexture> &texture)
{
    device->SetTransform(GfxTransformType::World, m_transforms[0]);
    device->SetTransform(GfxTransformType::View, m_transforms[1]);
    device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
    if (m_settings & SETTING_LOOP)
        device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Wrap));
    if (m_settings & SETTING_MIPMAPPED)
        device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::Linear));
    if (m_engine && (m_engine->GetPreviewMode() & kPointMagnifyModes))
        device->SetSamplerState(0, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Point));
    device->SetTexture(0, texture);
    device->SetStageOp(GfxStageOp::Modulate);
    const bool edge = NeedsSmoothEdge() && m_edgeBuffer && m_edgeBuffer->VertexCount() >= 12;
    device->SetStreamSource(edge ? m_edgeBuffer : m_vertexBuffer);
    device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, edge ? 10 : 2);
    device->SetStreamSource(nullptr);
    device->SetSamplerState(0, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Linear));
    device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::None));
    device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Border));
    device->SetTexture(0, nullptr);
}

int CImageSubgraph::Step(int t, int count)
{
    if (!IsState(RENDER_STATE_PLAYING) || !(m_settings & SETTING_SEQUENCE) ||
        t < RelativeStart() || m_index < m_inFrame || m_index > m_outFrame)
        return 0;
    m_index += count;
    if (m_index > m_outFrame || !QORMediaServer::FileExists(SequencePath(m_source, m_index)))
        m_index = (m_settings & SETTING_LOOP) ? m_inFrame : -1;
    if (m_index >= m_inFrame) {
        ReleaseTexture();
        AllocateTexture();
    }
    return 0;
}

HRESULT CImageSubgraph::Uninitialize(int reason)
{
    m_state = reason | (m_state & 0xf00);
    ReleaseTexture();
    m_vertexBuffer.reset();
    m_edgeBuffer.reset();
    return CSubgraph::Uninitialize(reason);
}

} // namespace zenolo
