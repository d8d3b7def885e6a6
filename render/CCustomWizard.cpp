/*
 * Media-renderer callbacks that tie a video node to the graphics device. InitializeDevice records
 * the allocation, creates the node's offscreen surfaces and its dynamic display texture, and
 * paints the texture black. GetSurface hands out a surface by index, PresentImage copies each
 * frame into the texture (nearest neighbour when sizes differ), and TerminateDevice frees both.
 * The opaque user pointer must be a CVideoSubgraph, SetDevice must have supplied a device before
 * InitializeDevice can succeed, and m_lock guards that device pointer.
 */
#include "render/CCustomWizard.h"

#include "framework/app/ReportError.h"
#include "platform/gfx/GfxDevice.h"
#include "render/CVideoSubgraph.h"

#include <algorithm>
#include <cstring>

namespace zenolo {

HRESULT CCustomWizard::SetDevice(GfxDevice *device)
{
    std::scoped_lock lock(m_lock);
    m_device = device;
    return S_OK;
}

GfxDevice *CCustomWizard::GetDevice() const
{
    std::scoped_lock lock(m_lock);
    return m_device;
}

namespace {
GfxFormat TextureFormat(uint32_t format)
{
    return format == kMediaFormatA8R8G8B8 ? GfxFormat::A8R8G8B8 : GfxFormat::X8R8G8B8;
}
} // namespace

HRESULT CCustomWizard::InitializeDevice(void *user, VideoAllocation &info, int *count)
{
    auto *node = static_cast<CVideoSubgraph *>(user);
    if (!node || !count)
        return E_POINTER;
    GfxDevice *device = GetDevice();
    std::scoped_lock nodeLock(node->m_nodeLock);
    // The allocation and count are recorded before the device check, so the node keeps them even
    // when this call fails.
    node->m_allocation = info;
    node->m_surfaceCount = *count;
    node->m_self = node;
    if (!device) {
        ReportError("CCustomWizard::InitializeDevice", 3, L"Could not obtain 3d device.");
        return E_FAIL;
    }
    // A second connection that asks for more surfaces gets a larger array.
    if (int(node->m_surfaces.size()) < *count)
        node->AllocateSurfaces(*count);
    // info is the caller's own, so this flag tells the caller the surfaces are offscreen plain
    // surfaces.
    info.flags = kOffscreenSurface;
    for (int i = 0; i < *count; ++i) {
        if (node->m_surfaces[size_t(i)])
            continue;
        std::shared_ptr<GfxSurface> surface;
        const HRESULT hr = device->CreateOffscreenPlainSurface(info.width, info.height,
                                                              TextureFormat(info.format), &surface);
        if (hr == GFXERR_OUTOFVIDEOMEMORY) {
            ReportError("CCustomWizard::InitializeDevice", 3,
                        L"Out of video memory. \nUnable to create surface for %s.",
                        node->GetSource());
            return E_FAIL;
        }
        if (FAILED(hr) || !surface)
            return E_FAIL;
        node->m_surfaces[size_t(i)] = std::move(surface);
    }
    // The texture is created once per node and reused across reconnections until TerminateDevice;
    // its size comes from the first allocation.
    if (!node->m_videoTexture) {
        // Packed YUV and other four-character codes are shown in the display's own format.
        const GfxFormat format = info.format > kMediaFourCcFloor ? GfxFormat::X8R8G8B8
                                                                 : TextureFormat(info.format);
        node->SetSourceSize(info.width, info.height);
        std::shared_ptr<GfxTexture> texture;
        const HRESULT hr = device->CreateTexture(info.width, info.height, 1, GfxUsage::Dynamic,
                                                 format, GfxPool::Default, &texture);
        if (hr == GFXERR_OUTOFVIDEOMEMORY) {
            ReportError("CCustomWizard::InitializeDevice", 3,
                        L"Out of video memory. \nUnable to create texture for %s.",
                        node->GetSource());
            return E_FAIL;
        }
        if (!texture) {
            ReportError("CCustomWizard::InitializeDevice", 3, L"Unable to create texture %s.",
                        node->GetSource());
            return E_FAIL;
        }
        node->m_videoTexture = std::move(texture);
    }
    // Opaque black until the first picture arrives.
    GfxLockedRect rect = node->m_videoTexture->LockRect();
    if (!rect)
        return E_FAIL;
    // This runs on every call, so a reused texture is cleared as well.
    for (int y = 0; y < rect.height; ++y)
        std::fill(rect.Row(y), rect.Row(y) + rect.width, 0xff000000u);
    return S_OK;
}

HRESULT CCustomWizard::TerminateDevice(void *user)
{
    auto *node = static_cast<CVideoSubgraph *>(user);
    if (!node)
        return S_OK;
    std::scoped_lock nodeLock(node->m_nodeLock);
    // Freeing both lets the next InitializeDevice build them again at the new size.
    if (!node->m_surfaces.empty())
        node->FreeSurfaces();
    node->m_videoTexture.reset();
    return S_OK;
}

HRESULT CCustomWizard::GetSurface(void *user, int index, uint32_t,
                                  std::shared_ptr<GfxSurface> *surface)
{
    auto *node = static_cast<CVideoSubgraph *>(user);
    if (!node || !surface)
        return E_POINTER;
    std::scoped_lock nodeLock(node->m_nodeLock);
    // Indexes outside the allocated array are rejected.
    if (index < 0 || size_t(index) >= node->m_surfaces.size())
        return E_INVALIDARG;
    *surface = node->m_surfaces[size_t(index)];
    return S_OK;
}

HRESULT CCustomWizard::PresentImage(void *user, const MediaVideoFrame &frame)
{
    auto *node = static_cast<CVideoSubgraph *>(user);
    if (!node)
        return E_FAIL;
    std::shared_ptr<GfxTexture> texture;
    {
        // Only the pointer copy happens under the lock. The held reference keeps the texture alive
        // while it is written, even if TerminateDevice resets the node's pointer in the meantime.
        std::scoped_lock nodeLock(node->m_nodeLock);
        texture = node->m_videoTexture;
    }
    // Frames that arrive while the node is not presenting are refused.
    if (!texture || !node->IsPresenting())
        return E_FAIL;
    // A frame must hold at least width × height 32-bit pixels.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < size_t(frame.width) * size_t(frame.height))
        return E_INVALIDARG;
    GfxLockedRect rect = texture->LockRect();
    if (!rect)
        return E_FAIL;
    // The whole picture into the whole texture, unfiltered.
    if (rect.width == frame.width && rect.height == frame.height) {
        for (int y = 0; y < rect.height; ++y)
            std::memcpy(rect.Row(y), frame.pixels.data() + size_t(y) * size_t(frame.width),
                        size_t(frame.width) * 4);
    } else {
        for (int y = 0; y < rect.height; ++y) {
            // Nearest neighbour: for a 640x480 frame into a 320x240 texture, texture row 10 reads
            // frame row 10*480/240 = 20 and column 5 reads column 10. When upscaling, source
            // pixels repeat.
            const size_t sy = size_t(y) * size_t(frame.height) / size_t(rect.height);
            const uint32_t *src = frame.pixels.data() + sy * size_t(frame.width);
            uint32_t *dst = rect.Row(y);
            for (int x = 0; x < rect.width; ++x)
                dst[x] = src[size_t(x) * size_t(frame.width) / size_t(rect.width)];
        }
    }
    return S_OK;
}

} // namespace zenolo
