#pragma once
// The graphics device of the render engine: an OpenGL ES context (through EGL, without any
// window; Mesa's llvmpipe when the machine has no GPU) drawing into offscreen framebuffers. It
// offers the subset of a fixed-function device that the render tree uses: render targets,
// texture stages 0 and 1, sampler states, straight-alpha blending, a vertex stage of world x
// view x projection, pixel shaders, StretchRect, ColorFill and read-back. Present copies the back
// buffer into a frame that a window paints.
//
// Threads: the context is current only inside a ContextLock (the render engine takes one with
// its own lock). Methods that touch the context take one themselves, so a call outside the
// engine lock is still safe; creating textures, surfaces and vertex buffers needs none.

#include "platform/gfx/GfxMatrix.h"
#include "platform/gfx/GfxPixelShader.h"
#include "platform/gfx/GfxSurface.h"
#include "platform/gfx/GfxTexture.h"
#include "platform/gfx/GfxTypes.h"
#include "platform/gfx/GfxVertexBuffer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zenolo {

// One presented picture: BGRA rows from the top, alpha as drawn. Never changed once presented,
// so threads share it freely.
struct GfxFrame
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
    uint32_t Pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class GfxDevice
{
public:
    // A device whose back buffer is width x height. nullptr when no context can be had; the
    // reason (EGL's or GL's own words) goes into error.
    static std::unique_ptr<GfxDevice> Create(int width, int height, std::string *error = nullptr);
    // Whether a context can be made on this machine (cached after the first probe).
    static bool IsAvailable(std::string *error = nullptr);

    // The driver's own threads (a software driver's rasterizers, which draw every frame of
    // every device) at DeadlinePriority while one of these lives: a clock that keeps a
    // real-time period. Else they run at RaisedPriority, as made: drawing for other work (pages
    // captured as fast as they render) may take every core, and must not in the real-time
    // class.
    class DriverThreadsForDeadline
    {
    public:
        DriverThreadsForDeadline();
        ~DriverThreadsForDeadline();
        DriverThreadsForDeadline(const DriverThreadsForDeadline &) = delete;
        DriverThreadsForDeadline &operator=(const DriverThreadsForDeadline &) = delete;
    };
    // Their kernel thread ids (empty before the display is opened, or where the driver has
    // none).
    static std::vector<int> DriverThreads();

    ~GfxDevice();
    GfxDevice(const GfxDevice &) = delete;
    GfxDevice &operator=(const GfxDevice &) = delete;

    // Makes the context current on this thread for its lifetime (re-entrant on one thread).
    class ContextLock
    {
    public:
        explicit ContextLock(GfxDevice &device);
        ~ContextLock();
        ContextLock(const ContextLock &) = delete;
        ContextLock &operator=(const ContextLock &) = delete;

    private:
        GfxDevice &m_device;
    };

    // Device state: S_OK, or GFXERR_DEVICELOST after a Present failed (until Reset).
    HRESULT TestCooperativeLevel();
    HRESULT Reset();

    HRESULT BeginScene();
    HRESULT EndScene();
    // Clears the current render target's viewport area to the colour.
    HRESULT Clear(uint32_t argb);
    // Reads the back buffer back into a new frame, which LastPresentedFrame returns until the
    // next Present. The device hands frames to nobody: the render engine does that once it has
    // let go of its lock and the context.
    HRESULT Present();
    std::shared_ptr<const GfxFrame> LastPresentedFrame() const;
    // For tests: while the hook returns true every Present fails with GFXERR_DEVICELOST.
    static void SetPresentFailHook(std::function<bool()> hook);

    int BackBufferWidth() const { return m_width; }
    int BackBufferHeight() const { return m_height; }
    int MaxTextureWidth() const { return m_maxTexture; }
    int MaxTextureHeight() const { return m_maxTexture; }
    // Pixel shader model offered (major, minor): 3.0 on any GLES 3 context.
    void GetPixelShaderVersion(int *major, int *minor) const;

    std::shared_ptr<GfxSurface> GetBackBuffer();
    // Sets render target 0 (nullptr: the back buffer). The viewport becomes the whole target.
    HRESULT SetRenderTarget(std::shared_ptr<GfxSurface> target);
    std::shared_ptr<GfxSurface> GetRenderTarget() const;
    void SetViewport(const GfxViewport &viewport);
    GfxViewport GetViewport() const { return m_viewport; }

    // Creation (no context needed).
    HRESULT CreateTexture(int width, int height, int levels, GfxUsage usage, GfxFormat format,
                          GfxPool pool, std::shared_ptr<GfxTexture> *texture);
    HRESULT CreateRenderTarget(int width, int height, GfxFormat format,
                               std::shared_ptr<GfxSurface> *surface);
    HRESULT CreateOffscreenPlainSurface(int width, int height, GfxFormat format,
                                        std::shared_ptr<GfxSurface> *surface);
    HRESULT CreateVertexBuffer(int vertexCount, std::shared_ptr<GfxVertexBuffer> *buffer);

    // Render target -> system-memory surface of the same size.
    HRESULT GetRenderTargetData(const std::shared_ptr<GfxSurface> &renderTarget,
                                const std::shared_ptr<GfxSurface> &destination);
    // Copies (and scales) a rectangle; null rectangles mean whole surfaces. The source may be
    // any surface; the destination a render target or a texture level.
    HRESULT StretchRect(const std::shared_ptr<GfxSurface> &source, const GfxRect *sourceRect,
                        const std::shared_ptr<GfxSurface> &destination, const GfxRect *destRect,
                        GfxFilter filter);
    HRESULT ColorFill(const std::shared_ptr<GfxSurface> &surface, const GfxRect *rect,
                      uint32_t argb);

    void SetTransform(GfxTransformType type, const GfxMatrix &matrix);
    GfxMatrix GetTransform(GfxTransformType type) const;
    void SetRenderState(GfxRenderState state, uint32_t value);
    uint32_t GetRenderState(GfxRenderState state) const;
    void SetSamplerState(int stage, GfxSamplerStateType type, uint32_t value);
    uint32_t GetSamplerState(int stage, GfxSamplerStateType type) const;
    void SetTexture(int stage, std::shared_ptr<GfxTexture> texture);
    std::shared_ptr<GfxTexture> GetTexture(int stage) const;
    void SetStageOp(GfxStageOp op);
    void SetPixelShader(std::shared_ptr<GfxPixelShader> shader);
    std::shared_ptr<GfxPixelShader> GetPixelShader() const { return m_pixelShader; }
    // Float constants c[start] .. c[start + vec4Count - 1]; see GfxPixelShader::Constant for how
    // the shader's constants of every type read them.
    void SetPixelShaderConstantF(int start, const float *values, int vec4Count);
    void SetStreamSource(std::shared_ptr<GfxVertexBuffer> buffer);

    HRESULT DrawPrimitive(GfxPrimitive type, int startVertex, int primitiveCount);
    HRESULT DrawPrimitiveUP(GfxPrimitive type, int primitiveCount, const GfxVertex *vertices);

    // Uploads a texture's pixels and mip levels now, in a context of the calling thread's own
    // that shares its objects with every device, and waits until the upload has landed: the
    // first draw of the texture then only binds it. For threads that make textures ahead of
    // the thread that draws them (a photo made while the scene before it still plays). False
    // when no context can be had; the texture is then uploaded when first drawn, as always.
    static bool UploadAhead(GfxTexture &texture);

    // Draw calls since creation (tests and the benchmark use it).
    uint64_t DrawCount() const { return m_drawCount; }

    static constexpr int kStages = 2;

private:
    GfxDevice(int width, int height);
    bool Open(std::string *error);
    void Acquire();
    void Release();
    bool BindTarget(const std::shared_ptr<GfxSurface> &surface);
    bool EnsureUploaded(GfxTexture &texture);
    bool EnsureGlTexture(GfxTexture &texture);
    bool EnsureGlTextureLocked(GfxTexture &texture);
    unsigned ProgramFor(GfxPixelShader *shader);
    // Sets one constant on the program's uniform by its type, from the float registers.
    void SetShaderConstant(unsigned program, const GfxPixelShader::Constant &constant);
    HRESULT Draw(GfxPrimitive type, int vertexCount, const GfxVertex *vertices);

    struct Sampler
    {
        uint32_t addressU = uint32_t(GfxAddress::Wrap);
        uint32_t addressV = uint32_t(GfxAddress::Wrap);
        uint32_t mag = uint32_t(GfxFilter::Point);
        uint32_t min = uint32_t(GfxFilter::Point);
        uint32_t mip = uint32_t(GfxFilter::None);
        uint32_t border = 0;
    };

    const int m_width;
    const int m_height;
    int m_maxTexture = 2048;

    std::recursive_mutex m_contextMutex;
    int m_depth = 0;
    void *m_context = nullptr; // EGLContext
    // What the acquiring thread had bound before this device's context (another library's GL
    // context, or another device's), given back when the context is released.
    struct ThreadBinding
    {
        unsigned api = 0;
        void *eglDisplay = nullptr, *eglDraw = nullptr, *eglRead = nullptr, *eglContext = nullptr;
        void *glxDisplay = nullptr, *glxContext = nullptr;
        unsigned long glxDraw = 0, glxRead = 0;
    };
    ThreadBinding m_previous;

    HRESULT m_state = S_OK;
    uint64_t m_drawCount = 0;

    std::shared_ptr<GfxSurface> m_backBuffer;
    std::shared_ptr<GfxSurface> m_target;
    GfxViewport m_viewport;
    GfxMatrix m_transforms[3];
    uint32_t m_blendEnable = 0;
    uint32_t m_srcBlend = uint32_t(GfxBlend::One);
    uint32_t m_destBlend = uint32_t(GfxBlend::Zero);
    uint32_t m_otherStates[6] = {};
    Sampler m_samplers[kStages];
    std::shared_ptr<GfxTexture> m_textures[kStages];
    GfxStageOp m_stageOp = GfxStageOp::Modulate;
    std::shared_ptr<GfxPixelShader> m_pixelShader;
    std::vector<std::array<float, 4>> m_psConstants;
    std::shared_ptr<GfxVertexBuffer> m_stream;

    // Context objects, made on first use.
    unsigned m_fixedProgram = 0;
    unsigned m_vertexShader = 0;
    unsigned m_vao = 0;
    unsigned m_vbo = 0;
    unsigned m_fbo = 0;
    unsigned m_readFbo = 0;
    unsigned m_glSamplers[kStages] = {};
    unsigned m_whiteTexture = 0;

    // Read-back: straight into BGRA words when the context reads that order, else through an
    // RGBA buffer kept between frames. Frames are reused once nobody holds them any more (the
    // consumer let go, and a newer frame was presented), so no frame is zero-filled and
    // allocated anew each time.
    static constexpr size_t kFramePoolSize = 4;
    bool m_readsBgra = false;
    std::vector<uint8_t> m_rgba;
    std::vector<std::shared_ptr<GfxFrame>> m_framePool;

    mutable std::mutex m_frameLock;
    std::shared_ptr<const GfxFrame> m_lastFrame;
};

} // namespace zenolo
