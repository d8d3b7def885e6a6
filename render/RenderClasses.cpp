#include "render/RenderClasses.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "platform/base/Event.h"
#include "platform/base/Text.h"
#include "render/CCameraEffect.h"
#include "render/CEffect.h"
#include "render/CFadeEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CMotionEffect.h"
#include "render/CRenderEngine.h"
#include "render/CRollEffect.h"
#include "render/CRotateEffect.h"
#include "render/CSceneSubgraph.h"
#include "render/CShadowEffect.h"
#include "render/CSizeEffect.h"
#include "render/CSubgraph.h"
#include "render/CTextSubgraph.h"
#include "render/CWipeEffect.h"
#include "render/CZoomEffect.h"
#include "render/RenderCache.h"

#include <mutex>

namespace zenolo {

namespace {

std::mutex g_folderLock;
std::wstring g_mediaServerFolder;

std::mutex g_eventLock;
std::unique_ptr<Event> g_mp3Event;

} // namespace

Event *InitializeRenderClasses()
{
    CRenderEngine::ClassInitialize();
    CSubgraph::RegisterNames();
    // The node classes in the registry's order: audio, image, text, video, scene.
    CImageSubgraph::RegisterClass();
    CTextSubgraph::RegisterClass();
    CSceneSubgraph::RegisterClass();
    RegisterEffectClasses();
    // A second start (after a graphics download) keeps the event it made the first time: a
    // decoder may be holding it.
    std::scoped_lock lock(g_eventLock);
    if (!g_mp3Event)
        g_mp3Event = std::make_unique<Event>(true, true);
    return g_mp3Event.get();
}

void RegisterEffectClasses()
{
    CEffect::RegisterNames();
    // In the registry's order; the drawing, shader and playback effects (render, filter, frame,
    // blur, shadow) register here as they join.
    CCameraEffect::RegisterClass();
    CFadeEffect::RegisterClass();
    CMotionEffect::RegisterClass();
    CRollEffect::RegisterClass();
    CRotateEffect::RegisterClass();
    CShadowEffect::RegisterClass();
    CSizeEffect::RegisterClass();
    CWipeEffect::RegisterClass();
    CZoomEffect::RegisterClass();
}

void TerminateRenderClasses()
{
    {
        std::scoped_lock lock(g_eventLock);
        g_mp3Event.reset();
    }
    ThePixelShaderCache().Clear();
    TheShaderTextureCache().Clear();
    CEffect::ClassTerminate();
    CImageSubgraph::ClassTerminate();
    CSubgraph::ClassTerminate();
}

void FlushRenderCaches()
{
    TheImageTextureCache().Clear();
    ThePixelShaderCache().Clear();
    TheShaderTextureCache().Clear();
}

Event *GetMp3DecodingEvent()
{
    std::scoped_lock lock(g_eventLock);
    return g_mp3Event.get();
}

void SetMediaServerFolder(std::wstring_view path)
{
    if (path.empty())
        return;
    std::wstring folder;
    const size_t at = FindNoCase(path, L"MediaServer");
    if (at != std::wstring_view::npos)
        folder = std::wstring(path.substr(0, at + 11));
    else
        folder = GetServerRoot() + L"\\BaseMediaServer";
    std::scoped_lock lock(g_folderLock);
    g_mediaServerFolder = Truncated(folder, 1024);
}

std::wstring GetMediaServerFolder()
{
    std::scoped_lock lock(g_folderLock);
    return g_mediaServerFolder;
}

} // namespace zenolo
