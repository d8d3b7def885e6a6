/*
 * Holds the render engine's process-wide state behind two mutexes: one for the media-server folder
 * and one for the MP3 decoding event. InitializeRenderClasses must run before nodes or effects are
 * made: it registers names before classes and creates the event only once. TerminateRenderClasses
 * drops the event before it ends the class registries.
 */
#include "render/RenderClasses.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "platform/base/Event.h"
#include "platform/base/Text.h"
#include "render/CBlurEffect.h"
#include "render/CAudioSubgraph.h"
#include "render/CCameraEffect.h"
#include "render/CEffect.h"
#include "render/CFadeEffect.h"
#include "render/CFilterEffect.h"
#include "render/CFrameEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CMotionEffect.h"
#include "render/CRenderEngine.h"
#include "render/CRenderEffect.h"
#include "render/CRollEffect.h"
#include "render/CRotateEffect.h"
#include "render/CSceneSubgraph.h"
#include "render/CShadowEffect.h"
#include "render/CSizeEffect.h"
#include "render/CSubgraph.h"
#include "render/CTextSubgraph.h"
#include "render/CVideoSubgraph.h"
#include "render/CWipeEffect.h"
#include "render/CZoomEffect.h"
#include "render/RenderCache.h"

#include <mutex>

namespace zenolo {

namespace {

std::mutex g_folderLock;
// Empty until a non-empty path is set; readers get copies.
std::wstring g_mediaServerFolder;

std::mutex g_eventLock;
std::unique_ptr<Event> g_mp3Event;

} // namespace

Event *InitializeRenderClasses()
{
    CRenderEngine::ClassInitialize();
    CSubgraph::RegisterNames();
    // The node classes in the registry's order: audio, image, text, video, scene.
    CAudioSubgraph::RegisterClass();
    CImageSubgraph::RegisterClass();
    CTextSubgraph::RegisterClass();
    CVideoSubgraph::RegisterClass();
    CSceneSubgraph::RegisterClass();
    RegisterEffectClasses();
    // A second start (after a graphics download) keeps the event it made the first time: a
    // decoder may be holding it.
    std::scoped_lock lock(g_eventLock);
    // The event is created manual-reset and initially set; later calls return the same pointer.
    if (!g_mp3Event)
        g_mp3Event = std::make_unique<Event>(true, true);
    return g_mp3Event.get();
}

void RegisterEffectClasses()
{
    CEffect::RegisterNames();
    // In the registry's order.
    CRenderEffect::RegisterClass();
    CCameraEffect::RegisterClass();
    CFadeEffect::RegisterClass();
    CFilterEffect::RegisterClass();
    CFrameEffect::RegisterClass();
    CBlurEffect::RegisterClass();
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
        // Pointers returned earlier by InitializeRenderClasses or GetMp3DecodingEvent point at the
        // freed event after this.
        g_mp3Event.reset();
    }
    CFilterEffect::ClassTerminate();
    CEffect::ClassTerminate();
    CImageSubgraph::ClassTerminate();
    CSubgraph::ClassTerminate();
}

void FlushRenderCaches()
{
    // Each Clear frees its records outside its own lock.
    TheImageTextureCache().Clear();
    ThePixelShaderCache().Clear();
    TheShaderTextureCache().Clear();
}

std::unique_ptr<CSubgraph> CreateSubgraph(std::wstring_view elementName)
{
    return CSubgraph::Create(elementName);
}

Event *GetMp3DecodingEvent()
{
    std::scoped_lock lock(g_eventLock);
    // Null before InitializeRenderClasses and after TerminateRenderClasses.
    return g_mp3Event.get();
}

std::wstring MediaServerFolderOf(std::wstring_view path)
{
    if (path.empty())
        return {};
    std::wstring folder;
    // The search ignores case, and 11 is the length of "MediaServer":
    // "D:\Data\MediaServer\Style\a.xml" gives "D:\Data\MediaServer".
    const size_t at = FindNoCase(path, L"MediaServer");
    if (at != std::wstring_view::npos)
        folder = std::wstring(path.substr(0, at + 11));
    else
        folder = GetServerRoot() + L"\\BaseMediaServer";
    return Truncated(folder, 1024);
}

void SetMediaServerFolder(std::wstring_view path)
{
    if (path.empty())
        return;
    // The folder is worked out before locking, so only the assignment is under the lock.
    std::wstring folder = MediaServerFolderOf(path);
    std::scoped_lock lock(g_folderLock);
    g_mediaServerFolder = std::move(folder);
}

bool IsPlainResourceName(std::wstring_view name)
{
    // ".." anywhere is rejected, so a name such as "a..b" fails too.
    if (name.empty() || name.find(L"..") != std::wstring_view::npos)
        return false;
    // A backslash, slash or drive colon could reach another folder.
    return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

std::wstring GetMediaServerFolder()
{
    std::scoped_lock lock(g_folderLock);
    return g_mediaServerFolder;
}

} // namespace zenolo
