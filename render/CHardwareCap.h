#pragma once
// CHardwareCap: tells before any preview whether this machine can render one. On Linux the
// questions are: is there an EGL/OpenGL ES runtime, can a device be made for the preview window
// and does it offer the shader model the effects need, can the codec library read MP3 and MPEG
// audio, and can it read MP4 files with H.264 video. The answers are flags; the add-photos and
// cross-sell pages decide from them whether to start the render classes or show a warning.
//
// Flags: 0x1 no EGL/GL runtime; 0x2 no window, or a device without the effects' shader model;
// 0x4 the MP3/MPEG demuxer or the MP3 decoder is missing; 0x8 the MOV/MP4 demuxer or the H.264
// decoder is missing; 0x10 no context or surface could be made for the window.
//
// Nothing is ever downloaded or run: InstallDirectX returns -1, and the page offers the
// system-requirements document instead.

#include "platform/base/Result.h"
#include "platform/ui/Message.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class CRenderEngine;

class CHardwareCap
{
public:
    static constexpr uint32_t kNoRuntime = 0x1;
    static constexpr uint32_t kNoShaders = 0x2;
    static constexpr uint32_t kNoAudioCodecs = 0x4;
    static constexpr uint32_t kNoVideoCodecs = 0x8;
    static constexpr uint32_t kNoDevice = 0x10;

    // What the check asks of the machine; tests replace them.
    struct Probes
    {
        // The graphics runtime: its version and a non-empty name when there is one.
        std::function<bool(int *major, int *minor, std::wstring *name)> runtime;
        // A device for the window (the temporary engine's initialisation).
        std::function<HRESULT(CRenderEngine &engine, WindowHandle window)> initializeEngine;
        // The shader model the engine's device offers.
        std::function<void(CRenderEngine &engine, int *major, int *minor)> shaderModel;
        std::function<bool(const char *name)> demuxer;
        std::function<bool(const char *name)> decoder;
    };
    static Probes SystemProbes();

    CHardwareCap();
    explicit CHardwareCap(Probes probes);
    virtual ~CHardwareCap();
    CHardwareCap(const CHardwareCap &) = delete;
    CHardwareCap &operator=(const CHardwareCap &) = delete;

    virtual int GetTypeCode() const { return 0; }
    virtual const wchar_t *GetElementName() const { return L"HardwareCap"; }
    virtual bool IsElementName(std::wstring_view name) const;
    virtual bool IsType(int code) const { return code == GetTypeCode(); }

    // True when nothing is missing; the flags tell what is.
    bool Check(WindowHandle window);
    // 0 when the runtime is there (and the file, when one is named, exists), else 31 (also 31
    // when an out argument is null).
    int CheckDirectX(int *major, int *minor, std::wstring *letter, const wchar_t *file);
    // Whether the held device offers at least this shader model (no device: false).
    bool CheckPixelShader(int major, int minor);
    bool CheckAudioFilters();
    bool CheckVideoFilters();

    uint32_t GetFlags() const { return m_flags; }

private:
    Probes m_probes;
    std::unique_ptr<CRenderEngine> m_engine; // the temporary engine, only during Check
    uint32_t m_flags = 0;
};

// Always true here: the system's newer code paths (the MP3 decoder of the audio node) apply.
bool IsWindowsVistaOrLater();
// Downloads and runs nothing: the graphics runtime is the distribution's. Returns -1.
int InstallDirectX(std::wstring_view address, WindowHandle progressWindow);

} // namespace zenolo
