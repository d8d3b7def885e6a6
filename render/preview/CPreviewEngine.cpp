#include "render/preview/CPreviewEngine.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORApp.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlFlags.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "model/QORDatabase.h"
#include "model/QORImageData.h"
#include "model/QORPresentation.h"
#include "model/QORTextData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/Thread.h"
#include "platform/gfx/GfxSurface.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/Window.h"
#include "render/CSubgraph.h"
#include "render/RenderClasses.h"

#include <algorithm>
#include <chrono>

namespace zenolo {

namespace {

constexpr wchar_t kPlaceholderTitle[] = L"Your Title Here";
constexpr wchar_t kPlaceholderText[] = L"Your Text Here";
// Photos a style takes when its requirements do not say.
constexpr int kDefaultPhotoCount = 40;
// The type code of a text requirement.
constexpr std::uint32_t kTextRequirementCode = 0x10004000;

std::wstring TrimSeparators(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

const std::wstring *AttributeValue(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? &attribute->GetValue() : nullptr;
}

bool HasChildWithRefId(const XmlElement *request, std::wstring_view refId)
{
    for (const auto &child : request->GetChildren()) {
        const std::wstring *value = AttributeValue(child.get(), tok::refId);
        if (value && EqualsNoCase(*value, refId))
            return true;
    }
    return false;
}

XmlElement *ChildWithId(XmlElement *parent, std::wstring_view id)
{
    if (!parent)
        return nullptr;
    for (const auto &child : parent->GetChildren()) {
        const std::wstring *value = AttributeValue(child.get(), tok::id);
        if (value && EqualsNoCase(*value, id))
            return child.get();
    }
    return nullptr;
}

void AddText(XmlElement *request, std::wstring_view refId, std::wstring_view caption)
{
    auto text = std::make_unique<QORTextData>();
    text->AddAttribute(int(tok::refId), refId);
    text->AddAttribute(int(tok::caption), caption);
    request->InsertChildById(std::move(text));
}

// The style's sku of a presentation's sku ("QOR-10-0001-STORYBOARD" -> "QOR-10-0001").
std::wstring StyleSku(std::wstring sku)
{
    size_t cut = FindNoCase(sku, L"-STORYBOARD");
    if (cut == std::wstring::npos)
        cut = FindNoCase(sku, L"-SAMPLE");
    if (cut != std::wstring::npos)
        sku.resize(cut);
    return sku;
}

XmlElement *FindResource(const std::wstring &sku)
{
    return sku.empty() ? nullptr : QORDatabase::FindBuildResource(sku, nullptr, false);
}

} // namespace

CPreviewEngine::CPreviewEngine()
    : m_previewLoader(std::make_unique<Thread>())
{}

CPreviewEngine::~CPreviewEngine()
{
    // The preview loader works on the presentation: it ends first. Then the presentation's
    // nodes leave the engine before they are deleted with it, so neither the clock nor the
    // engine's own shutdown touches a deleted node.
    CPreviewEngine::WaitForLoader();
    StopClock();
    CRenderEngine::WaitForLoader();
    if (m_presentation)
        m_presentation->EndPresentation(this);
    {
        std::scoped_lock lock(Lock());
        if (GfxDevice *device = GetDevice()) {
            GfxDevice::ContextLock context(*device);
            m_captureCopy.reset();
            m_depthSurface.reset();
            m_captureTarget.reset();
        }
        m_captureCopy.reset();
        m_depthSurface.reset();
        m_captureTarget.reset();
    }
    m_presentation.reset();
}

HRESULT CPreviewEngine::InitializePreview(WindowHandle notifyWindow, WindowHandle renderWindow,
                                          int previewMode, int rate)
{
    int width = 0, height = 0;
    if (Window *window = renderWindow ? Window::FromHandle(renderWindow) : nullptr) {
        Rect client = window->GetClientRect();
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
    return InitializePreview(notifyWindow, renderWindow, width, height, previewMode, rate);
}

HRESULT CPreviewEngine::InitializePreview(WindowHandle notifyWindow, WindowHandle renderWindow,
                                          int clientWidth, int clientHeight, int previewMode,
                                          int rate)
{
    HRESULT hr =
        Initialize(renderWindow, clientWidth, clientHeight, rate, RENDER_MODE_PREVIEW, true);
    if (FAILED(hr))
        return hr;
    SetNotifyWindow(notifyWindow);
    SetPreviewMode(previewMode);
    if (previewMode & (PREVIEW_MODE_BOOK | PREVIEW_MODE_POSTER))
        return CreateCaptureSurfaces();
    return hr;
}

HRESULT CPreviewEngine::CreateCaptureSurfaces()
{
    std::scoped_lock lock(Lock());
    GfxDevice *device = GetDevice();
    if (!device)
        return E_FAIL;
    GfxFormat format = GfxFormat::A8R8G8B8;
    if (std::shared_ptr<GfxSurface> back = device->GetBackBuffer())
        format = back->Format();
    const int width = GetViewportWidth(), height = GetViewportHeight();
    std::shared_ptr<GfxSurface> target, copy;
    HRESULT hr = device->CreateRenderTarget(width, height, format, &target);
    if (FAILED(hr))
        return hr;
    hr = device->CreateOffscreenPlainSurface(width, height, GfxFormat::X8R8G8B8, &copy);
    if (FAILED(hr))
        return hr;
    m_captureTarget = std::move(target);
    m_captureCopy = std::move(copy);
    return S_OK;
}

std::unique_ptr<QORPresentation> CPreviewEngine::OpenPresentation(const XmlElement *resource)
{
    const std::wstring *xlink = AttributeValue(resource, tok::xlink);
    if (!xlink || xlink->empty())
        return nullptr;
    return std::make_unique<QORPresentation>(*xlink);
}

int CPreviewEngine::StartPreview(std::wstring_view sku, bool sampleOnly)
{
    if (!m_presentation) {
        const std::wstring style(sku);
        auto find = [&]() {
            XmlElement *resource = sampleOnly ? nullptr : FindResource(style + L"-STORYBOARD");
            return resource ? resource : FindResource(style + L"-SAMPLE");
        };
        XmlElement *resource = find();
        if (!resource && IsSafeSku(style)) {
            // The presentations are listed by the product's own style folder.
            QORDatabase::LoadStyleFolder(style);
            resource = find();
        }
        m_presentation = OpenPresentation(resource);
        if (!m_presentation) {
            // Nothing to load: no loader runs and no WM_RENDER_LOADED comes, so the player
            // keeps its empty preview window.
            ReportError("CPreviewEngine::StartPreview", 3,
                        L"The style %s has no presentation to preview.", style);
            return E_FAIL;
        }
    }
    if (!m_previewLoaderRunning.exchange(true)) {
        m_previewLoader->Join();
        m_previewLoader->Start([this] { PreviewLoaderThread(); });
    }
    return 0;
}

void CPreviewEngine::PreviewLoaderThread()
{
    m_previewLoaderThread = std::this_thread::get_id();
    MakeSampleRequest(m_loaderRequest);
    if (m_presentation)
        m_presentation->BeginPresentation(this);
    StartLoader();
    m_loaderWaitFlag = false;
    m_previewLoaderThread = std::thread::id();
    m_previewLoaderRunning = false;
}

bool CPreviewEngine::BeginPresentation()
{
    if (!m_presentation)
        return false;
    m_presentation->BeginPresentation(this);
    PrepareToRender();
    int start = 0, end = 0;
    if (CSubgraph *node = m_presentation->GetRenderNode()) {
        start = node->GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS);
        end = node->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    }
    for (QORElement *parent = m_presentation->GetParent(); end == 0 && parent;
         parent = parent->GetParent()) {
        if (CSubgraph *node = parent->GetRenderNode())
            end = node->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS);
    }
    // A still presentation (a poster) may give its own node no length: it lasts as long as
    // its content, or the timeline would be empty and nothing would ever be drawn.
    if (end == 0) {
        if (CSubgraph *node = m_presentation->GetRenderNode()) {
            for (CSubgraph *child : node->GetChildren())
                end = std::max(end, child->GetEnd(TIME_RAW, TIME_RAW));
        }
    }
    SetTimeline(start, end);
    return true;
}

void CPreviewEngine::MakeSampleRequest(XmlElement *request)
{
    if (!m_presentation && request) {
        if (const std::wstring *refSku = AttributeValue(request, tok::refSku)) {
            XmlElement *resource = FindResource(*refSku + L"-STORYBOARD");
            if (!resource)
                resource = FindResource(*refSku + L"-SAMPLE");
            if (!resource)
                resource = FindResource(*refSku);
            m_presentation = OpenPresentation(resource);
        }
    }
    if (!m_presentation)
        return;
    // The drop deletes render nodes and makes new ones. A presentation still in the engine (the
    // caller did not stop the preview) leaves it first, as StopPreview takes it out: from then
    // on neither the clock nor the loader walks the tree the drop changes. The timeline is
    // empty afterwards; the caller begins the presentation again.
    if (IsPresented()) {
        StopPreview();
        if (IsPresented())
            m_presentation->EndPresentation(this);
    }
    // Effects read with the style resolve their files in the media-server folder current while
    // they are read: that is this style's, not the one presented last (which may lie elsewhere).
    SetMediaServerFolder(m_presentation->GetAttributeText(tok::src));
    if (m_presentation->HasFlags(eflag::NotLoaded)) {
        // Style documents are read without validation here; the switch is the process's, so
        // it is set again at once.
        XmlValidationFlag = false;
        m_presentation->Expand(false);
        XmlValidationFlag = true;
    }

    QORBuildRequest local;
    XmlElement *working = request ? request : &local;

    std::wstring sku = m_presentation->GetAttributeText(tok::sku);
    if (sku.empty()) {
        if (const std::wstring *refSku = AttributeValue(working, tok::refSku))
            sku = *refSku;
    }
    if (sku.empty())
        return;
    sku = StyleSku(sku);

    std::unique_ptr<QORBuildRequirements> temporary;
    QORBuildRequirements *requirements = QORDatabase::FindBuildRequirements(sku, nullptr, false);
    if (!requirements) {
        if (XmlElement *resource = QORDatabase::FindBuildResource(sku, nullptr, false)) {
            temporary = std::make_unique<QORBuildRequirements>(*resource);
            requirements = temporary.get();
        }
    }
    if (!requirements)
        return; // the presentation plays with the style's own content

    XmlElement *collateral = ChildWithId(requirements, L"PRODUCTION_COLLATERAL");
    if (!collateral)
        collateral = ChildWithId(requirements, L"MOVIE_COLLATERAL");
    if (!collateral)
        collateral = ChildWithId(requirements, L"UI_COLLATERAL");

    size_t added = 0;
    if (!HasChildWithRefId(working, L"PRESENTATION_TITLE") ||
        !HasChildWithRefId(working, L"DVD_TITLE")) {
        AddText(working, L"PRESENTATION_TITLE", kPlaceholderTitle);
        AddText(working, L"DVD_TITLE", kPlaceholderTitle);
        added = 2;
    }
    if (collateral) {
        for (const auto &child : collateral->GetChildren()) {
            const std::wstring *output = AttributeValue(child.get(), tok::outputRefId);
            if (TypeCodeOf(child.get()) != kTextRequirementCode || !output)
                continue;
            if (!HasChildWithRefId(working, *output)) {
                AddText(working, *output, kPlaceholderText);
                ++added;
            }
        }
    }

    XmlElement *photoResource = nullptr;
    std::unique_ptr<Image> photo =
        QORDatabase::FindImageResource(L"IMG_YOURPHOTO", &photoResource, false);
    const std::wstring *sample = AttributeValue(photoResource, tok::src);
    if (photo && sample) {
        const std::wstring src = *sample;
        if (!HasChildWithRefId(working, L"USER_PHOTO")) {
            auto image = std::make_unique<QORImageData>();
            image->AddAttribute(int(tok::refId), L"USER_PHOTO");
            image->AddAttribute(int(tok::src), src);
            working->InsertChildById(std::move(image));
        }
        if (!(GetPreviewMode() & PREVIEW_MODE_POSTER)) {
            size_t most = kDefaultPhotoCount;
            XmlElement *photos = ChildWithId(requirements, L"PRODUCTION_PHOTOS");
            if (photos && !photos->GetChildren().empty()) {
                if (const XmlAttribute *max =
                        photos->GetChildren().front()->GetAttribute(int(tok::maxOccurs)))
                    most = size_t(std::max(0L, max->GetLongValue()));
            }
            while (working->GetChildren().size() < most + added) {
                auto image = std::make_unique<QORImageData>();
                image->AddAttribute(int(tok::src), src);
                working->InsertChildById(std::move(image));
            }
        }
    }

    working->TakeAttributes();
    if (auto *data = dynamic_cast<QORData *>(working)) {
        m_presentation->Drop(data);
    } else {
        QORBuildRequest copy(*working);
        m_presentation->Drop(&copy);
    }
}

bool CPreviewEngine::IsPresented() const
{
    CSubgraph *node = m_presentation ? m_presentation->GetRenderNode() : nullptr;
    if (!node)
        return false;
    const std::vector<CSubgraph *> list = GetRenderList();
    return std::find(list.begin(), list.end(), node) != list.end();
}

void CPreviewEngine::WaitForLoader()
{
    CRenderEngine::WaitForLoader();
    // The loader itself may come here (a node it begins prepares the engine): it cannot wait
    // for itself.
    if (m_previewLoaderThread.load() == std::this_thread::get_id())
        return;
    if (m_previewLoaderRunning && !m_loaderWaitFlag.exchange(true)) {
        UiWaitCursor wait;
        // The window stays alive while the loader makes the request and builds the nodes.
        while (!m_previewLoader->Wait(100))
            PumpMessages();
        m_loaderWaitFlag = false;
    } else if (m_previewLoaderRunning) {
        // Somebody waits already (a pump inside that wait came back here, or another
        // thread): wait for the loader's end without pumping again or joining its thread.
        while (m_previewLoaderRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CRenderEngine::WaitForLoader();
}

int CPreviewEngine::StopPreview()
{
    WaitForLoader();
    int result = GetState();
    if (!IsState(RENDER_STATE_NOT_READY)) {
        result = Stop();
        if (m_presentation)
            m_presentation->EndPresentation(this);
        result = Rewind();
    }
    SetTimeline(0, 0);
    return result;
}

std::wstring CPreviewEngine::GetCaptureFile(int frame) const
{
    const std::wstring work = TrimSeparators(ExpandPath(GetWorkFolder()));
    if (GetPreviewMode() & PREVIEW_MODE_BOOK)
        return Format(L"%s\\%s\\Preview\\pg%02d.jpg", work, GetBranding(), frame);
    const std::wstring sku = m_presentation ? m_presentation->GetAttributeText(tok::sku) : L"";
    if (FindNoCase(sku, L"-13-") != std::wstring::npos)
        return Format(L"%s\\Render\\Poster.jpg", work);
    if (FindNoCase(sku, L"-11-") != std::wstring::npos)
        return Format(L"%s\\Render\\Book.jpg", work);
    if (FindNoCase(sku, L"-24-") != std::wstring::npos)
        return Format(L"%s\\Render\\Collateral.jpg", work);
    return {};
}

HRESULT CPreviewEngine::RenderFrame()
{
    if (!m_captureCopy)
        return CRenderEngine::RenderFrame();

    std::scoped_lock lock(Lock());
    GfxDevice *device = GetDevice();
    if (!device || IsState(RENDER_STATE_NOT_READY))
        return S_OK;
    const int frame = GetCurrentFrame();
    HRESULT hr =
        RenderSubgraphs(m_captureTarget, m_depthSurface, GetViewportWidth(), GetViewportHeight());
    if (FAILED(hr))
        return hr;
    {
        GfxDevice::ContextLock context(*device);
        hr = device->GetRenderTargetData(m_captureTarget, m_captureCopy);
    }
    if (FAILED(hr))
        return hr;

    const bool book = GetPreviewMode() & PREVIEW_MODE_BOOK;
    const std::wstring file = GetCaptureFile(frame);
    // A presentation that is no poster, book cover or collateral has no picture to keep.
    if (file.empty())
        return hr;
    size_t cut = file.find_last_of(L'\\');
    if (cut != std::wstring::npos)
        CreateFolders(file.substr(0, cut));
    if (FAILED(QORMediaServer::SaveSurface(m_captureCopy.get(), file)) && book) {
        const std::wstring work = TrimSeparators(ExpandPath(GetWorkFolder()));
        QORMediaServer::SaveSurface(
            m_captureCopy.get(),
            Format(L"%s\\%s\\Preview\\collision_pg%02d.jpg", work, GetBranding(), frame));
    }
    m_lastCaptured = frame;
    if (GetPreviewMode() & PREVIEW_MODE_POSTER)
        PostMessage(GetNotifyWindow(), WM_RENDER_PROGRESS, 0x40000, 0);
    return hr;
}

} // namespace zenolo
