/*
 * Checks whether the machine can run the renderer. The checks cover a graphics runtime, a device
 * that initialises on a window with pixel shader model 2.0 or later, and the demuxers and decoders
 * for MP3, MPEG program streams, MOV and H.264. Each check runs through a probe function. The
 * constructor that takes probes fills any left empty with the system ones, so one check can be
 * overridden while the rest are kept. Check sets a bit in m_flags for each failure and runs every
 * check instead of stopping at the first.
 */
#include "render/CHardwareCap.h"

#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/media/MediaProbe.h"
#include "render/CRenderEngine.h"

namespace zenolo {

CHardwareCap::Probes CHardwareCap::SystemProbes()
{
    Probes probes;
    probes.runtime = [](int *major, int *minor, std::wstring *name) {
        // Without a device layer the runtime counts as absent.
        if (!GfxDevice::IsAvailable())
            return false;
        // The layer speaks OpenGL ES 3 through EGL.
        *major = 3;
        *minor = 0;
        *name = L"EGL/OpenGL ES";
        return true;
    };
    probes.initializeEngine = [](CRenderEngine &engine, WindowHandle window) {
        return engine.Initialize(window, 0, 0, RATE_NTSC, 0, false);
    };
    probes.shaderModel = [](CRenderEngine &engine, int *major, int *minor) {
        if (GfxDevice *device = engine.GetDevice())
            device->GetPixelShaderVersion(major, minor);
    };
    probes.demuxer = &HasMediaDemuxer;
    probes.decoder = &HasMediaDecoder;
    return probes;
}

CHardwareCap::CHardwareCap() : m_probes(SystemProbes()) {}

CHardwareCap::CHardwareCap(Probes probes) : m_probes(std::move(probes))
{
    // Only probes left empty are replaced.
    const Probes system = SystemProbes();
    if (!m_probes.runtime)
        m_probes.runtime = system.runtime;
    if (!m_probes.initializeEngine)
        m_probes.initializeEngine = system.initializeEngine;
    if (!m_probes.shaderModel)
        m_probes.shaderModel = system.shaderModel;
    if (!m_probes.demuxer)
        m_probes.demuxer = system.demuxer;
    if (!m_probes.decoder)
        m_probes.decoder = system.decoder;
}

CHardwareCap::~CHardwareCap() = default;

bool CHardwareCap::IsElementName(std::wstring_view name) const
{
    return EqualsNoCase(name, L"HardwareCap");
}

bool CHardwareCap::Check(WindowHandle window)
{
    bool ok = true;
    int major = 0, minor = 0;
    std::wstring letter;
    // A device is tried only once the runtime passes. Without a window no device can be made, so
    // shader support is reported missing.
    if (CheckDirectX(&major, &minor, &letter, nullptr) != 0) {
        m_flags |= kNoRuntime;
        ok = false;
    } else if (window) {
        // The temporary engine goes with this scope whatever its initialisation gave.
        m_engine = std::make_unique<CRenderEngine>();
        // CheckPixelShader needs m_engine, so it runs before the reset below.
        if (FAILED(m_probes.initializeEngine(*m_engine, window))) {
            m_flags |= kNoDevice;
            ok = false;
        } else if (!CheckPixelShader(2, 0)) {
            m_flags |= kNoShaders;
            ok = false;
        }
        m_engine.reset();
    } else {
        m_flags |= kNoShaders;
        ok = false;
    }
    if (!CheckAudioFilters()) {
        m_flags |= kNoAudioCodecs;
        ok = false;
    }
    if (!CheckVideoFilters()) {
        m_flags |= kNoVideoCodecs;
        ok = false;
    }
    return ok;
}

int CHardwareCap::CheckDirectX(int *major, int *minor, std::wstring *letter, const wchar_t *file)
{
    // Every failure returns the same code, 31, and success returns 0. A runtime with an empty name
    // counts as absent. A file, when one is given and is not empty, must exist.
    if (!major || !minor || !letter)
        return 31;
    std::wstring name;
    if (!m_probes.runtime(major, minor, &name) || name.empty())
        return 31;
    *letter = Truncated(name, 255);
    if (file && *file && !FileExists(file))
        return 31;
    return 0;
}

bool CHardwareCap::CheckPixelShader(int major, int minor)
{
    if (!m_engine)
        return false;
    int haveMajor = 0, haveMinor = 0;
    m_probes.shaderModel(*m_engine, &haveMajor, &haveMinor);
    // Versions compare as pairs: a 2.0 request passes for 3.0 and 2.0 but not for 1.4.
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

bool CHardwareCap::CheckAudioFilters()
{
    // The splitter of MPEG audio and program streams, and an MP3 decoder.
    return m_probes.demuxer("mp3") && m_probes.demuxer("mpeg") &&
           (m_probes.decoder("mp3float") || m_probes.decoder("mp3"));
}

bool CHardwareCap::CheckVideoFilters()
{
    return m_probes.demuxer("mov") && m_probes.decoder("h264");
}

bool IsWindowsVistaOrLater()
{
    return true;
}

int InstallDirectX(std::wstring_view, WindowHandle)
{
    return -1;
}

} // namespace zenolo
