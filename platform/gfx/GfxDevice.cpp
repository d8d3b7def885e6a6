// The one source of the graphics layer that speaks EGL and OpenGL ES.
#include "platform/gfx/GfxDevice.h"

#include "platform/gfx/GfxContextShare_p.h"

#include "platform/base/Thread.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h> // GL_BGRA_EXT

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#ifndef GL_CLAMP_TO_BORDER
// Defined only when the GLES headers lack these enums; AddressMode and the border colour set in
// Draw use them.
#define GL_CLAMP_TO_BORDER 0x812D
#endif
#ifndef GL_TEXTURE_BORDER_COLOR
#define GL_TEXTURE_BORDER_COLOR 0x1004
#endif

namespace zenolo {

namespace {

// The process's display and the share group. Never destroyed: devices may outlive static
// destruction order (a texture cache freed at exit still queues its deletes here).
struct Share
{
    // Guards every field below; taken by OpenShare's callers, the delete queues, DriverThreads and
    // the deadline counters.
    std::mutex lock;
    // Set by the first OpenShare, so a failed open is never retried and later callers get the same
    // error text.
    bool tried = false;
    std::string error;
    EGLDisplay display = EGL_NO_DISPLAY;
    // The context every device context is created to share with; it founds the share group.
    EGLContext root = EGL_NO_CONTEXT;
    // The ES 3.x minor version the root got, asked for again by each device context so all of them
    // match.
    int minorVersion = 2;
    // Names queued by QueueTextureDelete and QueueProgramDelete, swapped out and deleted by
    // DrainDeletes on whichever context of the group is current.
    std::vector<GLuint> textures;
    std::vector<GLuint> programs;
    // Kept in ascending order, since it is filled from the sorted output of ProcessThreads.
    std::vector<int> driverThreads; // started by the driver as the display opened
    // The first DriverThreadsForDeadline (0 to 1) lifts the driver threads and the last one gone
    // (1 to 0) puts them back.
    int deadlines = 0;              // DriverThreadsForDeadline alive
};

Share &TheShare()
{
    static Share *share = new Share;
    return *share;
}

std::mutex &HookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<bool()> &PresentFailHook()
{
    // Empty means Present never fails; read and written only under HookLock.
    static std::function<bool()> hook;
    return hook;
}

// The hook is asked without any device lock held, so it never orders against them.
bool PresentShouldFail()
{
    // The hook is copied under HookLock and called after the lock is let go, so a hook may itself
    // call SetPresentFailHook without deadlocking.
    std::function<bool()> hook;
    {
        std::scoped_lock lock(HookLock());
        hook = PresentFailHook();
    }
    return hook && hook();
}

std::string EglErrorText(const char *what)
{
    char buffer[96];
    // eglGetError reports the thread's last EGL error, so this must run right after the failing
    // call; the code prints as four hex digits and the buffer cuts long texts at 95 characters.
    std::snprintf(buffer, sizeof buffer, "%s failed (EGL error 0x%04X)", what, eglGetError());
    return buffer;
}

// The kernel ids of this process's threads.
std::vector<int> ProcessThreads()
{
    std::vector<int> ids;
    std::error_code error;
    // Each entry of /proc/self/task is a thread id; an error opening or advancing the directory
    // ends the loop without throwing, keeping the ids found so far.
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            ids.push_back(std::stoi(name));
    }
    // Sorted so OpenShare can binary_search the list taken before the display opened.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Opens the display and the root context. Caller holds the share lock.
bool OpenDisplay(Share &s)
{
    // Looked up at run time: without the extension the pointer is null, the display stays
    // EGL_NO_DISPLAY and the error below is reported.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
        s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (s.display == EGL_NO_DISPLAY) {
        s.error = "no surfaceless EGL display (EGL_MESA_platform_surfaceless)";
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s.display, &major, &minor)) {
        s.error = EglErrorText("eglInitialize");
        // Cleared again so a half-opened display is not used; as tried stays set, the open is not
        // attempted again.
        s.display = EGL_NO_DISPLAY;
        return false;
    }
    const char *extensions = eglQueryString(s.display, EGL_EXTENSIONS);
    // No config or surface is ever chosen, so every context here is made with EGL_NO_CONFIG_KHR
    // and needs one of these extensions.
    if (!extensions || (!std::strstr(extensions, "EGL_KHR_no_config_context") &&
                        !std::strstr(extensions, "EGL_MESA_configless_context"))) {
        s.error = "EGL offers no context without a config (EGL_KHR_no_config_context)";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        s.error = EglErrorText("eglBindAPI");
        return false;
    }
    // Tries 3.2, then 3.1, then 3.0 and keeps the first that works: a driver offering at most 3.1
    // fails the first request and leaves minorVersion at 1.
    for (int minorWanted : {2, 1, 0}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION,
                                     minorWanted, EGL_NONE};
        s.root = eglCreateContext(s.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (s.root != EGL_NO_CONTEXT) {
            s.minorVersion = minorWanted;
            break;
        }
    }
    if (s.root == EGL_NO_CONTEXT) {
        s.error = EglErrorText("eglCreateContext (OpenGL ES 3)");
        return false;
    }
    return true;
}

// Opens the display and the root context once. Caller holds the share lock.
bool OpenShare(Share &s)
{
    // After the first call this only reports whether the root context exists; s.error keeps the
    // first failure's text.
    if (s.tried)
        return s.root != EGL_NO_CONTEXT;
    s.tried = true;
    // A software driver (llvmpipe) starts its rasterizer threads with the display or its first
    // context; they stand for the GPU and draw every frame, so they begin at the raised
    // priority (threads inherit their maker's) and are lifted while a clock plays.
    const std::vector<int> before = ProcessThreads();
    bool opened = false;
    {
        RaisedThreadPriority raised;
        opened = OpenDisplay(s);
    }
    // The driver's threads are the new ones that inherited the raise (one another thread of
    // the process started meanwhile has its maker's priority instead).
    for (int id : ProcessThreads()) {
        // A thread counts as the driver's only when it is new since before, runs at the raised
        // priority and is not the calling thread itself.
        if (!std::binary_search(before.begin(), before.end(), id) &&
            GetThreadPriority(id) == RaisedPriority() && id != CurrentThreadId())
            s.driverThreads.push_back(id);
    }
    return opened;
}

// Maps the engine's blend value to a GL factor; any value outside the enum becomes GL_ONE.
GLenum BlendFactor(uint32_t blend)
{
    switch (GfxBlend(blend)) {
    case GfxBlend::Zero:
        return GL_ZERO;
    case GfxBlend::One:
        return GL_ONE;
    case GfxBlend::SrcColor:
        return GL_SRC_COLOR;
    case GfxBlend::InvSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case GfxBlend::SrcAlpha:
        return GL_SRC_ALPHA;
    case GfxBlend::InvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case GfxBlend::DestAlpha:
        return GL_DST_ALPHA;
    case GfxBlend::InvDestAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case GfxBlend::DestColor:
        return GL_DST_COLOR;
    case GfxBlend::InvDestColor:
        return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

// Maps the engine's address mode to a GL wrap mode; any value outside the enum becomes GL_REPEAT.
GLint AddressMode(uint32_t address)
{
    switch (GfxAddress(address)) {
    case GfxAddress::Wrap:
        return GL_REPEAT;
    case GfxAddress::Mirror:
        return GL_MIRRORED_REPEAT;
    case GfxAddress::Clamp:
        return GL_CLAMP_TO_EDGE;
    case GfxAddress::Border:
        return GL_CLAMP_TO_BORDER;
    }
    return GL_REPEAT;
}

// BGRA words (0xAARRGGBB) -> RGBA bytes; formats without alpha read as opaque.
void ToRgba(const uint32_t *src, uint8_t *dst, size_t count, bool keepAlpha)
{
    for (size_t i = 0; i < count; ++i) {
        // For example p = 0x80FF4020 gives the bytes FF 40 20 80 as R, G, B, A, or FF 40 20 FF
        // when alpha is not kept.
        uint32_t p = src[i];
        dst[4 * i + 0] = uint8_t(p >> 16);
        dst[4 * i + 1] = uint8_t(p >> 8);
        dst[4 * i + 2] = uint8_t(p);
        dst[4 * i + 3] = keepAlpha ? uint8_t(p >> 24) : 0xff;
    }
}

// The next mip level of an RGBA level of w x h: each texel the mean of the (up to) four texels
// it covers, rounded, alpha included. Made here rather than by the GL, whose mip-map making
// draws with the rasterizer that every context shares (llvmpipe): a photo's levels made on a
// loading thread would hold up the frames drawn meanwhile.
void HalveRgba(const uint8_t *src, int w, int h, uint8_t *dst, int dw, int dh)
{
    for (int y = 0; y < dh; ++y) {
        // Edge texels are reused at odd or one-texel sides: with h = 1 both rows are row 0, and
        // with w = 5 (dw = 2) the fifth column is not read.
        const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
        const uint8_t *row0 = src + size_t(y0) * size_t(w) * 4;
        const uint8_t *row1 = src + size_t(y1) * size_t(w) * 4;
        uint8_t *out = dst + size_t(y) * size_t(dw) * 4;
        for (int x = 0; x < dw; ++x) {
            const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
            // The +2 rounds to nearest: texels 1, 2, 2, 2 sum to 7, and (7 + 2) / 4 gives 2 where
            // 7 / 4 alone gives 1.
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = uint8_t((row0[4 * x0 + c] + row0[4 * x1 + c] + row1[4 * x0 + c] +
                                          row1[4 * x1 + c] + 2) /
                                         4);
        }
    }
}

// The inverse of ToRgba: bytes R, G, B, A become the word 0xAARRGGBB, and without keepAlpha the
// top byte is always 0xff.
void FromRgba(const uint8_t *src, uint32_t *dst, size_t count, bool keepAlpha)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = src + 4 * i;
        uint32_t a = keepAlpha ? p[3] : 0xffu;
        dst[i] = (a << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
}

// zv_mode 0 draws the vertex colour alone, 1 the colour times the stage-0 texture and 2 the
// texture alone; Draw picks the mode from m_stageOp.
const char *kFixedFragment = R"(#version 300 es
precision highp float;
in vec4 zv_color0;
in vec2 zv_tex0;
uniform sampler2D zv_stage0;
uniform int zv_mode;
layout(location = 0) out vec4 zv_out;
void main()
{
    vec4 c = zv_color0;
    if (zv_mode == 1)
        c *= texture(zv_stage0, zv_tex0);
    else if (zv_mode == 2)
        c = texture(zv_stage0, zv_tex0);
    zv_out = c;
}
)";

// The vertex stage: world x view x projection on row vectors, the colour from BGRA bytes, and
// the picture's top row kept at the start of the target's memory (so targets read back and
// sampled as textures keep v = 0 at the top). Depth is mapped from [0, w] to [-w, w].
std::string VertexSource(int colorSize, int tex0Size, int tex1Size, int color1Size)
{
    // A size of 1 is declared float, any other n as vecN.
    auto decl = [](int n) { return n == 1 ? std::string("float") : "vec" + std::to_string(n); };
    // Cuts an expression to n components: cut("zv_bgra.zyxw", 3) gives "zv_bgra.zyxw.xyz", while n
    // = 4 appends nothing and keeps the vec4.
    auto cut = [](const char *full, int n) {
        static const char *swz[] = {"", ".x", ".xy", ".xyz", ""};
        return std::string(full) + swz[n];
    };
    // Attribute locations 0 to 3 match the glVertexAttribPointer calls in Open.
    std::string s = "#version 300 es\n"
                    "layout(location = 0) in vec3 zv_pos;\n"
                    "layout(location = 1) in vec4 zv_bgra;\n"
                    "layout(location = 2) in vec2 zv_uv0;\n"
                    "layout(location = 3) in vec2 zv_uv1;\n"
                    "uniform mat4 zv_wvp;\n";
    s += "out " + decl(colorSize) + " zv_color0;\n";
    s += "out " + decl(color1Size) + " zv_color1;\n";
    s += "out " + decl(tex0Size) + " zv_tex0;\n";
    s += "out " + decl(tex1Size) + " zv_tex1;\n";
    s += "void main()\n{\n"
         "    vec4 p = zv_wvp * vec4(zv_pos, 1.0);\n"
         "    gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);\n";
    // The colour attribute arrives as bytes B, G, R, A in memory order, so the zyxw swizzle hands
    // the fragment stage R, G, B, A.
    s += "    zv_color0 = " + cut("zv_bgra.zyxw", colorSize) + ";\n";
    // The vertex has no specular colour: a shader's COLOR1 reads black with alpha 0.
    s += "    zv_color1 = " + cut("vec4(0.0)", color1Size) + ";\n";
    // Texture coordinates are padded with 0 and 1, so a stage reading vec4 gets (u, v, 0, 1).
    s += "    zv_tex0 = " + cut("vec4(zv_uv0, 0.0, 1.0)", tex0Size) + ";\n";
    s += "    zv_tex1 = " + cut("vec4(zv_uv1, 0.0, 1.0)", tex1Size) + ";\n";
    s += "}\n";
    return s;
}

GLuint CompileStage(GLenum type, const std::string &source, std::string *log)
{
    // Returns 0 on a failed compile, with at most 2047 characters of the info log copied into log
    // and the shader object deleted.
    GLuint shader = glCreateShader(type);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        glGetShaderInfoLog(shader, sizeof buffer - 1, nullptr, buffer);
        if (log)
            *log = buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint LinkProgram(const std::string &vertex, const std::string &fragment, std::string *log)
{
    // Returns the linked program or 0; log holds the text of whichever stage failed, compile or
    // link.
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex, log);
    if (!vs)
        return 0;
    GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragment, log);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting attached shaders only marks them: GL frees them when the program is deleted, so the
    // link result is unaffected.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        glGetProgramInfoLog(program, sizeof buffer - 1, nullptr, buffer);
        if (log)
            *log = buffer;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace

// Callable from any thread without a current context; the name waits until a device's Acquire,
// UploadAhead or destructor drains the queue.
void GfxContextShare::QueueTextureDelete(unsigned name)
{
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    s.textures.push_back(name);
}

void GfxContextShare::QueueProgramDelete(unsigned name)
{
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    s.programs.push_back(name);
}

// Needs a context of the share group current, since the queued names are valid in every context of
// the group; the lists are swapped out under the lock and deleted after it is let go, so no GL
// call runs under it.
void GfxContextShare::DrainDeletes()
{
    Share &s = TheShare();
    std::vector<GLuint> textures, programs;
    {
        std::scoped_lock lock(s.lock);
        textures.swap(s.textures);
        programs.swap(s.programs);
    }
    if (!textures.empty())
        glDeleteTextures(GLsizei(textures.size()), textures.data());
    for (GLuint p : programs)
        glDeleteProgram(p);
}

// ---- device ------------------------------------------------------------------------------

bool GfxDevice::IsAvailable(std::string *error)
{
    // Opens the share on first use; a false result carries the first failure's text.
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    bool ok = OpenShare(s);
    if (!ok && error)
        *error = s.error;
    return ok;
}

std::unique_ptr<GfxDevice> GfxDevice::Create(int width, int height, std::string *error)
{
    // Size is checked against kMaxSide before any GL work; the driver's own limit only becomes
    // known in Open.
    if (width <= 0 || height <= 0 || width > GfxTexture::kMaxSide ||
        height > GfxTexture::kMaxSide) {
        if (error)
            *error = "invalid back buffer size";
        return nullptr;
    }
    // When Open fails the unique_ptr destroys the half-made device, and its destructor skips GL
    // work if no context was made.
    std::unique_ptr<GfxDevice> device(new GfxDevice(width, height));
    if (!device->Open(error))
        return nullptr;
    return device;
}

GfxDevice::GfxDevice(int width, int height)
    : m_width(width)
    , m_height(height)
{
    for (auto &t : m_transforms)
        t = GfxMatrix::Identity();
    // Starts with 32 zeroed constant registers; SetPixelShaderConstantF grows this on demand.
    m_psConstants.resize(32, {0, 0, 0, 0});
}

bool GfxDevice::Open(std::string *error)
{
    Share &s = TheShare();
    {
        std::scoped_lock lock(s.lock);
        // The share lock is held only while the context is made and is let go before ContextLock
        // makes it current.
        if (!OpenShare(s)) {
            if (error)
                *error = s.error;
            return false;
        }
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION,
                                     s.minorVersion, EGL_NONE};
        // Sharing with s.root puts this context in the group, so textures and programs made by any
        // device can be used by this one.
        m_context = eglCreateContext(s.display, EGL_NO_CONFIG_KHR, s.root, attributes);
        if (m_context == EGL_NO_CONTEXT) {
            if (error)
                *error = EglErrorText("eglCreateContext");
            return false;
        }
    }
    // The back buffer is a render-target texture whose GL object is only made when BindTarget
    // first needs it; its level 0 is both the back buffer and the first target.
    auto back = GfxTexture::Create(m_width, m_height, 1, GfxUsage::RenderTarget,
                                   GfxFormat::A8R8G8B8, GfxPool::Default);
    m_backBuffer = back->GetSurfaceLevel(0);
    m_target = m_backBuffer;
    m_viewport = {0, 0, m_width, m_height};

    // From here on the context stays current until Open returns, on the failure paths as well.
    ContextLock lock(*this);
    std::string log;
    m_fixedProgram = LinkProgram(VertexSource(4, 2, 2, 4), kFixedFragment, &log);
    if (!m_fixedProgram) {
        if (error)
            *error = "fixed-function program: " + log;
        return false;
    }
    // 2048 is kept only if the query leaves the value untouched.
    GLint maxSize = 2048;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        // GL_EXT_read_format_bgra lets Present read straight into 0xAARRGGBB words instead of
        // converting from RGBA.
        for (GLint i = 0; i < count; ++i) {
            const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            if (name && std::strcmp(name, "GL_EXT_read_format_bgra") == 0)
                m_readsBgra = true;
        }
    }
    // CreateTexture refuses sides above this, the smaller of the driver's limit and kMaxSide.
    m_maxTexture = std::min<int>(maxSize, GfxTexture::kMaxSide);
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_vbo);
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glEnableVertexAttribArray(0);
    // All four attributes read from interleaved GfxVertex records in m_vbo, which Draw refills for
    // each call.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(GfxVertex),
                          reinterpret_cast<void *>(offsetof(GfxVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GfxVertex),
                          reinterpret_cast<void *>(offsetof(GfxVertex, diffuse)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(GfxVertex),
                          reinterpret_cast<void *>(offsetof(GfxVertex, u)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, sizeof(GfxVertex),
                          reinterpret_cast<void *>(offsetof(GfxVertex, u2)));
    // m_fbo holds the current draw target; m_readFbo is the spare used for clearing new targets
    // and as a blit source.
    glGenFramebuffers(1, &m_fbo);
    glGenFramebuffers(1, &m_readFbo);
    glGenSamplers(kStages, m_glSamplers);
    // A 1x1 white texture stands in at each stage without a usable texture, so modulating by it
    // leaves the colour unchanged.
    glGenTextures(1, &m_whiteTexture);
    glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // Depth test, culling and dithering are never turned on again in this file.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    // RGBA8 rows are always a multiple of 4 bytes, so an alignment of 4 adds no row padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Binding the back buffer here makes its GL texture and clears it; an incomplete framebuffer
    // fails the whole Open.
    if (!BindTarget(m_backBuffer)) {
        if (error)
            *error = "the back buffer is not a complete framebuffer";
        return false;
    }
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

GfxDevice::~GfxDevice()
{
    // A device whose Open failed before its context was made has no GL objects to free.
    if (!m_context)
        return;
    {
        ContextLock lock(*this);
        // The references are dropped before DrainDeletes, so anything their release queued is
        // deleted while this context is still current.
        m_textures[0].reset();
        m_textures[1].reset();
        m_target.reset();
        m_backBuffer.reset();
        m_pixelShader.reset();
        GfxContextShare::DrainDeletes();
        if (m_fixedProgram)
            glDeleteProgram(m_fixedProgram);
        if (m_vao)
            glDeleteVertexArrays(1, &m_vao);
        if (m_vbo)
            glDeleteBuffers(1, &m_vbo);
        if (m_fbo)
            glDeleteFramebuffers(1, &m_fbo);
        if (m_readFbo)
            glDeleteFramebuffers(1, &m_readFbo);
        if (m_glSamplers[0])
            glDeleteSamplers(kStages, m_glSamplers);
        if (m_whiteTexture)
            glDeleteTextures(1, &m_whiteTexture);
        // Waits for all queued commands so none are pending when the context goes.
        glFinish();
    }
    // Runs after the ContextLock has let go, by which time Release has unbound this context from
    // the thread.
    eglDestroyContext(TheShare().display, EGLContext(m_context));
}

// Each ContextLock pairs one Acquire with one Release, so nesting locks on one thread is allowed.
GfxDevice::ContextLock::ContextLock(GfxDevice &device)
    : m_device(device)
{
    m_device.Acquire();
}

GfxDevice::ContextLock::~ContextLock()
{
    m_device.Release();
}

namespace {

// The GLX entry points of a GLX library the process has loaded (Qt's xcb platform draws its web
// views with GLX on the UI thread). Without one loaded no GLX context can be current, and
// nothing is looked up.
struct Glx
{
    using GetContext = void *(*)();
    using GetDisplay = void *(*)();
    using GetDrawable = unsigned long (*)();
    using MakeContextCurrent = int (*)(void *, unsigned long, unsigned long, void *);
    GetContext getContext = nullptr;
    GetDisplay getDisplay = nullptr;
    GetDrawable getDrawable = nullptr, getReadDrawable = nullptr;
    MakeContextCurrent makeContextCurrent = nullptr;

    // RTLD_NOLOAD only finds a library already in the process and never loads one; until one is
    // found, each call tries dlopen again.
    static const Glx *Loaded()
    {
        // Once loaded, the library stays: the entry points are looked up once.
        static std::atomic<const Glx *> found{nullptr};
        if (const Glx *glx = found.load(std::memory_order_acquire))
            return glx;
        void *library = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return nullptr;
        // The symbols are looked up once, from the first library found; a later call with another
        // handle still gets this one.
        static const Glx glx = [library] {
            Glx g;
            g.getContext = GetContext(dlsym(library, "glXGetCurrentContext"));
            g.getDisplay = GetDisplay(dlsym(library, "glXGetCurrentDisplay"));
            g.getDrawable = GetDrawable(dlsym(library, "glXGetCurrentDrawable"));
            g.getReadDrawable = GetDrawable(dlsym(library, "glXGetCurrentReadDrawable"));
            g.makeContextCurrent = MakeContextCurrent(dlsym(library, "glXMakeContextCurrent"));
            return g;
        }();
        // If any entry point is missing, found is never stored and every call returns null, so GLX
        // bindings are left alone.
        if (!glx.getContext || !glx.getDisplay || !glx.getDrawable || !glx.getReadDrawable ||
            !glx.makeContextCurrent)
            return nullptr;
        found.store(&glx, std::memory_order_release);
        return &glx;
    }
};

} // namespace

// A thread has one GL binding: libglvnd refuses an EGL context on a thread that has a GLX
// context current (EGL_BAD_ACCESS), and EGL silently unbinds another EGL context of the same
// API. Either way this device's commands would go to the other context, or the other library
// would find its context gone. So the thread's binding is set aside while the device works and
// given back afterwards, and the thread's EGL API is OpenGL ES for that time.
void GfxDevice::Acquire()
{
    // Each nested Acquire locks again and each Release unlocks once, so the mutex must allow one
    // thread to lock it repeatedly; only the outermost Acquire, with m_depth going from 0 to 1,
    // switches the binding.
    m_contextMutex.lock();
    if (m_depth++ != 0)
        return;
    m_previous = {};
    m_previous.api = eglQueryAPI();
    if (m_previous.api != EGL_OPENGL_ES_API)
        eglBindAPI(EGL_OPENGL_ES_API);
    EGLContext current = eglGetCurrentContext();
    // A context other than this device's is recorded to be made current again by Release; if this
    // context is already current nothing is saved.
    if (current != EGL_NO_CONTEXT && current != EGLContext(m_context)) {
        m_previous.eglDisplay = eglGetCurrentDisplay();
        m_previous.eglDraw = eglGetCurrentSurface(EGL_DRAW);
        m_previous.eglRead = eglGetCurrentSurface(EGL_READ);
        m_previous.eglContext = current;
    }
    if (const Glx *glx = Glx::Loaded()) {
        if (void *context = glx->getContext()) {
            m_previous.glxDisplay = glx->getDisplay();
            m_previous.glxDraw = glx->getDrawable();
            m_previous.glxRead = glx->getReadDrawable();
            m_previous.glxContext = context;
            // Unbinds the GLX context with no drawables; the saved display and drawables let
            // Release bind it back.
            glx->makeContextCurrent(m_previous.glxDisplay, 0, 0, nullptr);
        }
    }
    // A failure is printed to stderr once per process and work goes on, with later GL calls of
    // this device taking no effect.
    if (!eglMakeCurrent(TheShare().display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                        EGLContext(m_context))) {
        static std::once_flag reported;
        std::call_once(reported, [] {
            std::fprintf(stderr, "zenolo: %s\n", EglErrorText("eglMakeCurrent").c_str());
        });
    }
    // A context of the group is current now, so names queued from other threads can be deleted.
    GfxContextShare::DrainDeletes();
}

void GfxDevice::Release()
{
    // Only the outermost Release restores: it unbinds this context first, then gives back the
    // saved EGL context, then the GLX one, then the EGL API.
    if (--m_depth == 0) {
        eglMakeCurrent(TheShare().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // Copied and cleared before any restoring, so the next outermost Acquire starts from an
        // empty record.
        const ThreadBinding previous = m_previous;
        m_previous = {};
        if (previous.eglContext)
            eglMakeCurrent(EGLDisplay(previous.eglDisplay), EGLSurface(previous.eglDraw),
                           EGLSurface(previous.eglRead), EGLContext(previous.eglContext));
        if (previous.glxContext) {
            if (const Glx *glx = Glx::Loaded())
                glx->makeContextCurrent(previous.glxDisplay, previous.glxDraw, previous.glxRead,
                                        previous.glxContext);
        }
        if (previous.api && previous.api != EGL_OPENGL_ES_API)
            eglBindAPI(previous.api);
    }
    m_contextMutex.unlock();
}

// S_OK while the device works; once lost it reports DEVICELOST while the hook still fails Present,
// and DEVICENOTRESET once Reset would succeed.
HRESULT GfxDevice::TestCooperativeLevel()
{
    {
        std::scoped_lock lock(m_contextMutex);
        if (m_state == S_OK)
            return S_OK;
    }
    // A lost device can be reset once Present works again.
    return PresentShouldFail() ? GFXERR_DEVICELOST : GFXERR_DEVICENOTRESET;
}

HRESULT GfxDevice::Reset()
{
    // Fails for as long as the hook fails Present; otherwise the device state goes back to its
    // defaults, though pixel shader constants and the other render states are kept.
    if (PresentShouldFail())
        return GFXERR_DEVICELOST;
    std::scoped_lock lock(m_contextMutex);
    m_state = S_OK;
    for (auto &s : m_samplers)
        s = Sampler{};
    for (auto &t : m_textures)
        t.reset();
    for (auto &t : m_transforms)
        t = GfxMatrix::Identity();
    m_blendEnable = 0;
    // The defaults, One for the source and Zero for the destination, make enabled blending copy
    // the source unchanged.
    m_srcBlend = uint32_t(GfxBlend::One);
    m_destBlend = uint32_t(GfxBlend::Zero);
    m_pixelShader.reset();
    m_stream.reset();
    m_stageOp = GfxStageOp::Modulate;
    m_target = m_backBuffer;
    m_viewport = {0, 0, m_width, m_height};
    return S_OK;
}

HRESULT GfxDevice::BeginScene()
{
    // No work is needed to begin a scene; EndScene flushes so other contexts of the group see this
    // device's commands.
    return S_OK;
}

HRESULT GfxDevice::EndScene()
{
    ContextLock lock(*this);
    glFlush();
    return S_OK;
}

bool GfxDevice::EnsureGlTexture(GfxTexture &texture)
{
    std::scoped_lock lock(texture.m_lock);
    return EnsureGlTextureLocked(texture);
}

// The caller holds the texture's lock: textures are shared between devices (the caches outlive
// a preview), and two devices binding one texture at once must agree on one context object.
bool GfxDevice::EnsureGlTextureLocked(GfxTexture &texture)
{
    // The GL name is made once under the texture's lock and never changes afterwards.
    if (texture.m_glName)
        return true;
    glGenTextures(1, &texture.m_glName);
    glBindTexture(GL_TEXTURE_2D, texture.m_glName);
    // Every level allocated at once, without drawing anything.
    glTexStorage2D(GL_TEXTURE_2D, std::max(texture.m_levels, 1), GL_RGBA8, texture.m_width,
                   texture.m_height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, texture.m_levels - 1);
    if (texture.IsRenderTarget()) {
        // New targets start transparent black rather than with whatever the memory held. The
        // clear goes through the spare framebuffer so the current target stays attached.
        glBindFramebuffer(GL_FRAMEBUFFER, m_readFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               texture.m_glName, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        // Another context may draw into it next: the clear must have landed by then.
        glFlush();
    }
    // False only when glGenTextures gave no name.
    return texture.m_glName != 0;
}

bool GfxDevice::EnsureUploaded(GfxTexture &texture)
{
    std::scoped_lock lock(texture.m_lock);
    if (!EnsureGlTextureLocked(texture))
        return false;
    if (texture.IsRenderTarget())
        return true;
    // A texture is uploaded only when m_uploaded lags m_generation; textures marked gpuOnly by
    // BindTarget keep the pixels drawn into them instead of their CPU copy.
    if (texture.m_gpuOnly || texture.m_uploaded == texture.m_generation)
        return true;
    // Kept between uploads: a photo's 4 MB are not allocated and zero-filled every time.
    thread_local std::vector<uint8_t> rgba, lower;
    // The buffers only ever grow, so a smaller texture reuses a larger earlier allocation.
    if (rgba.size() < texture.m_pixels.size() * 4)
        rgba.resize(texture.m_pixels.size() * 4);
    ToRgba(texture.m_pixels.data(), rgba.data(), texture.m_pixels.size(), texture.HasAlpha());
    glBindTexture(GL_TEXTURE_2D, texture.m_glName);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.m_width, texture.m_height, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.data());
    // The lower levels always follow level 0, each made from the one above it.
    int w = texture.m_width, h = texture.m_height;
    // Each level halves the one above: a 5x3 texture with 3 levels gets 2x1, then 1x1, and the
    // loop ends early once a level is 1x1.
    for (int level = 1; level < texture.m_levels && (w > 1 || h > 1); ++level) {
        const int dw = std::max(1, w / 2), dh = std::max(1, h / 2);
        if (lower.size() < size_t(dw) * size_t(dh) * 4)
            lower.resize(size_t(dw) * size_t(dh) * 4);
        HalveRgba(rgba.data(), w, h, lower.data(), dw, dh);
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE,
                        lower.data());
        // After the swap rgba holds the level just made, so the next pass halves that one.
        std::swap(rgba, lower);
        w = dw, h = dh;
    }
    // Other contexts of the share group may sample it next.
    glFlush();
    texture.m_uploaded = texture.m_generation;
    return true;
}

GfxDevice::DriverThreadsForDeadline::DriverThreadsForDeadline()
{
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    // Only the first holder lifts the driver threads; later ones just count.
    if (s.deadlines++ == 0)
        for (int id : s.driverThreads)
            SetThreadPriority(id, DeadlinePriority());
}

GfxDevice::DriverThreadsForDeadline::~DriverThreadsForDeadline()
{
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    // Only the last holder to go puts the driver threads back at the raised priority.
    if (--s.deadlines == 0)
        for (int id : s.driverThreads)
            SetThreadPriority(id, RaisedPriority());
}

std::vector<int> GfxDevice::DriverThreads()
{
    Share &s = TheShare();
    std::scoped_lock lock(s.lock);
    // Returns a copy, taken under the share lock.
    return s.driverThreads;
}

bool GfxDevice::UploadAhead(GfxTexture &texture)
{
    // Render targets have no CPU pixels to upload.
    if (texture.IsRenderTarget())
        return true;
    // One small device per thread that uploads, kept for the thread's life: making a context
    // for every picture would cost more than the upload.
    thread_local std::unique_ptr<GfxDevice> uploader;
    thread_local bool failed = false;
    if (!uploader && !failed) {
        // A 1x1 device suffices: only its context is used, never its back buffer; a failed Create
        // is remembered, so the thread does not try again.
        uploader = Create(1, 1);
        failed = !uploader;
    }
    if (!uploader)
        return false;
    // The upload holds locks of the driver's shared state that the drawing context's frames
    // take too: a thread below the clock, left without a core on a busy machine while it holds
    // them, would make a frame wait as long.
    WorkForDeadline forTheFrames;
    ContextLock lock(*uploader);
    GfxContextShare::DrainDeletes();
    if (!uploader->EnsureUploaded(texture))
        return false;
    // The drawing context may sample it on its next frame: the pixels must be there by then,
    // not only queued.
    glFinish();
    return true;
}

bool GfxDevice::BindTarget(const std::shared_ptr<GfxSurface> &surface)
{
    // Making the GL texture, and uploading a plain texture, must happen before it can be attached.
    GfxTexture &texture = *surface->Texture();
    if (!EnsureUploaded(texture))
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.m_glName,
                           surface->Level());
    if (!texture.IsRenderTarget()) {
        std::scoped_lock lock(texture.m_lock);
        // A plain texture once drawn into keeps its GL pixels: EnsureUploaded no longer overwrites
        // them with the CPU copy.
        texture.m_gpuOnly = true;
    }
    // The result is whether the attachment forms a complete framebuffer.
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

HRESULT GfxDevice::Clear(uint32_t argb)
{
    ContextLock lock(*this);
    if (!BindTarget(m_target))
        return GFXERR_INVALIDCALL;
    // The clear covers only the viewport, as the scissor test limits it.
    glEnable(GL_SCISSOR_TEST);
    glScissor(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    // 0xAARRGGBB to RGBA floats: 0x80FF0000 gives (1, 0, 0, 128/255).
    glClearColor(((argb >> 16) & 0xff) / 255.0f, ((argb >> 8) & 0xff) / 255.0f,
                 (argb & 0xff) / 255.0f, (argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return S_OK;
}

HRESULT GfxDevice::Present()
{
    // A failing hook marks the device lost; it stays lost until Reset, which sets m_state back to
    // S_OK.
    if (PresentShouldFail()) {
        std::scoped_lock lock(m_contextMutex);
        m_state = GFXERR_DEVICELOST;
        return GFXERR_DEVICELOST;
    }
    ContextLock lock(*this);
    if (m_state != S_OK)
        return GFXERR_DEVICELOST;
    if (!BindTarget(m_backBuffer))
        return GFXERR_INVALIDCALL;
    // A frame of the pool that only the pool holds: every consumer has let go of it, and it is
    // not the last presented one (m_lastFrame holds that).
    std::shared_ptr<GfxFrame> frame;
    for (const std::shared_ptr<GfxFrame> &pooled : m_framePool) {
        // A count of 1 means only the pool holds it: consumers have let go, and m_lastFrame still
        // holds the frame presented last.
        if (pooled.use_count() == 1) {
            // The consumer's last reads of it happen before this thread writes it again.
            std::atomic_thread_fence(std::memory_order_acquire);
            frame = pooled;
            break;
        }
    }
    if (!frame) {
        // When every pooled frame is busy a new one is made; past kFramePoolSize it is not pooled
        // and is freed once its consumers drop it.
        frame = std::make_shared<GfxFrame>();
        // A few frames in flight at most: the last presented, the consumer's, one being read.
        if (m_framePool.size() < kFramePoolSize)
            m_framePool.push_back(frame);
    }
    frame->width = m_width;
    frame->height = m_height;
    const size_t count = size_t(m_width) * size_t(m_height);
    // Pooled frames keep their buffers, so a frame is only resized when the device size differs.
    if (frame->pixels.size() != count)
        frame->pixels.resize(count);
    // The back buffer's rows lie top first already (the layer draws in Direct3D's orientation);
    // BGRA bytes are the 0xAARRGGBB words of the frame on this little-endian machine.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (m_readsBgra) {
        glReadPixels(0, 0, m_width, m_height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, frame->pixels.data());
    } else {
        // Without the BGRA read, the RGBA bytes go through m_rgba and are converted with alpha
        // kept.
        if (m_rgba.size() != count * 4)
            m_rgba.resize(count * 4);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_rgba.data());
        FromRgba(m_rgba.data(), frame->pixels.data(), count, true);
    }
    {
        std::scoped_lock frameLock(m_frameLock);
        // The frame replaced here returns to a count of 1 in the pool once its consumers drop it.
        m_lastFrame = std::move(frame);
    }
    return S_OK;
}

std::shared_ptr<const GfxFrame> GfxDevice::LastPresentedFrame() const
{
    std::scoped_lock lock(m_frameLock);
    return m_lastFrame;
}

// An empty function turns the failing off again.
void GfxDevice::SetPresentFailHook(std::function<bool()> hook)
{
    std::scoped_lock lock(HookLock());
    PresentFailHook() = std::move(hook);
}

void GfxDevice::GetPixelShaderVersion(int *major, int *minor) const
{
    // Always reports shader model 3.0.
    if (major)
        *major = 3;
    if (minor)
        *minor = 0;
}

std::shared_ptr<GfxSurface> GfxDevice::GetBackBuffer()
{
    return m_backBuffer;
}

HRESULT GfxDevice::SetRenderTarget(std::shared_ptr<GfxSurface> target)
{
    std::scoped_lock lock(m_contextMutex);
    // A null target means the back buffer.
    m_target = target ? std::move(target) : m_backBuffer;
    // Every change of target resets the viewport to the whole target.
    m_viewport = {0, 0, m_target->Width(), m_target->Height()};
    return S_OK;
}

std::shared_ptr<GfxSurface> GfxDevice::GetRenderTarget() const
{
    return m_target;
}

void GfxDevice::SetViewport(const GfxViewport &viewport)
{
    // Takes effect at the next Clear or Draw and is replaced by the next SetRenderTarget.
    m_viewport = viewport;
}

HRESULT GfxDevice::CreateTexture(int width, int height, int levels, GfxUsage usage,
                                 GfxFormat format, GfxPool pool,
                                 std::shared_ptr<GfxTexture> *texture)
{
    if (!texture)
        return E_POINTER;
    // The device's own size limit is checked here, before GfxTexture::Create; the output pointer
    // is cleared on refusal.
    if (width > m_maxTexture || height > m_maxTexture) {
        texture->reset();
        return GFXERR_INVALIDCALL;
    }
    *texture = GfxTexture::Create(width, height, levels, usage, format, pool);
    return *texture ? S_OK : GFXERR_INVALIDCALL;
}

HRESULT GfxDevice::CreateRenderTarget(int width, int height, GfxFormat format,
                                      std::shared_ptr<GfxSurface> *surface)
{
    if (!surface)
        return E_POINTER;
    auto texture =
        GfxTexture::Create(width, height, 1, GfxUsage::RenderTarget, format, GfxPool::Default);
    *surface = texture ? texture->GetSurfaceLevel(0) : nullptr;
    return *surface ? S_OK : GFXERR_INVALIDCALL;
}

HRESULT GfxDevice::CreateOffscreenPlainSurface(int width, int height, GfxFormat format,
                                               std::shared_ptr<GfxSurface> *surface)
{
    if (!surface)
        return E_POINTER;
    // A plain CPU surface, such as the destination GetRenderTargetData needs.
    auto texture = GfxTexture::Create(width, height, 1, GfxUsage::None, format, GfxPool::SystemMem);
    *surface = texture ? texture->GetSurfaceLevel(0) : nullptr;
    return *surface ? S_OK : GFXERR_INVALIDCALL;
}

HRESULT GfxDevice::CreateVertexBuffer(int vertexCount, std::shared_ptr<GfxVertexBuffer> *buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = GfxVertexBuffer::Create(vertexCount);
    return *buffer ? S_OK : GFXERR_INVALIDCALL;
}

HRESULT GfxDevice::GetRenderTargetData(const std::shared_ptr<GfxSurface> &renderTarget,
                                       const std::shared_ptr<GfxSurface> &destination)
{
    if (!renderTarget || !destination)
        return GFXERR_INVALIDCALL;
    // The destination must match the source's size, be level 0 and hold its pixels on the CPU.
    if (renderTarget->Width() != destination->Width() ||
        renderTarget->Height() != destination->Height() || destination->Level() != 0 ||
        destination->Texture()->IsRenderTarget())
        return GFXERR_INVALIDCALL;
    ContextLock lock(*this);
    if (!BindTarget(renderTarget))
        return GFXERR_INVALIDCALL;
    int w = renderTarget->Width(), h = renderTarget->Height();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    GfxLockedRect rect = destination->LockRect();
    if (!rect)
        return GFXERR_INVALIDCALL;
    bool alpha = destination->Texture()->HasAlpha();
    // Rows are converted one at a time, since the locked rect is reached row by row; alpha is kept
    // only if the destination has it.
    for (int y = 0; y < h; ++y)
        FromRgba(rgba.data() + size_t(y) * size_t(w) * 4, rect.Row(y), size_t(w), alpha);
    return S_OK;
}

HRESULT GfxDevice::StretchRect(const std::shared_ptr<GfxSurface> &source, const GfxRect *sourceRect,
                               const std::shared_ptr<GfxSurface> &destination,
                               const GfxRect *destRect, GfxFilter filter)
{
    if (!source || !destination)
        return GFXERR_INVALIDCALL;
    GfxRect s = sourceRect ? *sourceRect : GfxRect{0, 0, source->Width(), source->Height()};
    GfxRect d = destRect ? *destRect : GfxRect{0, 0, destination->Width(), destination->Height()};
    // Both rectangles must be non-empty and lie inside their surfaces.
    if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0 || s.left < 0 ||
        s.top < 0 || s.right > source->Width() || s.bottom > source->Height() || d.left < 0 ||
        d.top < 0 || d.right > destination->Width() || d.bottom > destination->Height())
        return GFXERR_INVALIDCALL;
    ContextLock lock(*this);
    GfxTexture &src = *source->Texture();
    GfxTexture &dst = *destination->Texture();
    // The CPU path scales by nearest neighbour and ignores filter.
    if (!dst.IsRenderTarget()) {
        // A texture with a CPU copy keeps that copy authoritative: read the source back and
        // scale on the CPU.
        if (destination->Level() != 0)
            return GFXERR_INVALIDCALL;
        std::vector<uint32_t> pixels(size_t(s.Width()) * size_t(s.Height()));
        if (src.IsRenderTarget()) {
            if (!BindTarget(source))
                return GFXERR_INVALIDCALL;
            std::vector<uint8_t> rgba(pixels.size() * 4);
            glReadPixels(s.left, s.top, s.Width(), s.Height(), GL_RGBA, GL_UNSIGNED_BYTE,
                         rgba.data());
            FromRgba(rgba.data(), pixels.data(), pixels.size(), true);
        } else {
            if (source->Level() != 0)
                return GFXERR_INVALIDCALL;
            GfxLockedRect in = src.LockRect(0, true);
            for (int y = 0; y < s.Height(); ++y)
                std::memcpy(&pixels[size_t(y) * s.Width()], in.Row(s.top + y) + s.left,
                            size_t(s.Width()) * 4);
        }
        if (&src == &dst)
            return GFXERR_INVALIDCALL; // overlapping copies are not offered
        GfxLockedRect out = dst.LockRect(0);
        for (int y = 0; y < d.Height(); ++y) {
            // sy = y * sourceHeight / destHeight in 64 bits: 4 source rows into 2 give rows 0 and
            // 2.
            int sy = int((int64_t(y) * s.Height()) / d.Height());
            uint32_t *row = out.Row(d.top + y) + d.left;
            for (int x = 0; x < d.Width(); ++x) {
                int sx = int((int64_t(x) * s.Width()) / d.Width());
                row[x] = pixels[size_t(sy) * s.Width() + sx];
            }
        }
        return S_OK;
    }
    // The GPU path blits between the two textures with the requested filter.
    if (!EnsureUploaded(src) || !EnsureGlTexture(dst))
        return GFXERR_INVALIDCALL;
    // The names are set once, under the textures' locks taken just now.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src.m_glName,
                           source->Level());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst.m_glName,
                           destination->Level());
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                      GL_COLOR_BUFFER_BIT, filter == GfxFilter::Linear ? GL_LINEAR : GL_NEAREST);
    // Both bindings end on m_fbo again, as Draw, Clear and the readbacks expect.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    return glGetError() == GL_NO_ERROR ? S_OK : GFXERR_INVALIDCALL;
}

HRESULT GfxDevice::ColorFill(const std::shared_ptr<GfxSurface> &surface, const GfxRect *rect,
                             uint32_t argb)
{
    if (!surface)
        return GFXERR_INVALIDCALL;
    GfxRect r = rect ? *rect : GfxRect{0, 0, surface->Width(), surface->Height()};
    // The rectangle is clipped to the surface: {-5, 0, 10, 10} on an 8x8 surface becomes {0, 0, 8,
    // 8}, and a rect left empty fills nothing.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, surface->Width());
    r.bottom = std::min(r.bottom, surface->Height());
    if (r.Width() <= 0 || r.Height() <= 0)
        return S_OK;
    GfxTexture &texture = *surface->Texture();
    // A CPU-backed surface is filled word by word and needs no context.
    if (!texture.IsRenderTarget()) {
        if (surface->Level() != 0)
            return GFXERR_INVALIDCALL;
        GfxLockedRect out = texture.LockRect(0);
        for (int y = r.top; y < r.bottom; ++y)
            std::fill(out.Row(y) + r.left, out.Row(y) + r.right, argb);
        return S_OK;
    }
    ContextLock lock(*this);
    if (!BindTarget(surface))
        return GFXERR_INVALIDCALL;
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.Width(), r.Height());
    glClearColor(((argb >> 16) & 0xff) / 255.0f, ((argb >> 8) & 0xff) / 255.0f,
                 (argb & 0xff) / 255.0f, (argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return S_OK;
}

void GfxDevice::SetTransform(GfxTransformType type, const GfxMatrix &matrix)
{
    // Draw multiplies entries 0, 1 and 2 in that order into one matrix.
    m_transforms[int(type)] = matrix;
}

GfxMatrix GfxDevice::GetTransform(GfxTransformType type) const
{
    return m_transforms[int(type)];
}

void GfxDevice::SetRenderState(GfxRenderState state, uint32_t value)
{
    switch (state) {
    case GfxRenderState::AlphaBlendEnable:
        m_blendEnable = value;
        break;
    case GfxRenderState::SrcBlend:
        m_srcBlend = value;
        break;
    case GfxRenderState::DestBlend:
        m_destBlend = value;
        break;
    default: {
        // Six further states are stored in slots counted from Lighting; any other state is
        // dropped, and GetRenderState returns 0 for it.
        int i = int(state) - int(GfxRenderState::Lighting);
        if (i >= 0 && i < 6)
            m_otherStates[i] = value;
    }
    }
}

uint32_t GfxDevice::GetRenderState(GfxRenderState state) const
{
    switch (state) {
    case GfxRenderState::AlphaBlendEnable:
        return m_blendEnable;
    case GfxRenderState::SrcBlend:
        return m_srcBlend;
    case GfxRenderState::DestBlend:
        return m_destBlend;
    default: {
        int i = int(state) - int(GfxRenderState::Lighting);
        return i >= 0 && i < 6 ? m_otherStates[i] : 0;
    }
    }
}

void GfxDevice::SetSamplerState(int stage, GfxSamplerStateType type, uint32_t value)
{
    // Stages out of range are ignored; the raw values are turned into GL parameters only in Draw.
    if (stage < 0 || stage >= kStages)
        return;
    Sampler &s = m_samplers[stage];
    switch (type) {
    case GfxSamplerStateType::AddressU:
        s.addressU = value;
        break;
    case GfxSamplerStateType::AddressV:
        s.addressV = value;
        break;
    case GfxSamplerStateType::MagFilter:
        s.mag = value;
        break;
    case GfxSamplerStateType::MinFilter:
        s.min = value;
        break;
    case GfxSamplerStateType::MipFilter:
        s.mip = value;
        break;
    case GfxSamplerStateType::BorderColor:
        s.border = value;
        break;
    }
}

uint32_t GfxDevice::GetSamplerState(int stage, GfxSamplerStateType type) const
{
    if (stage < 0 || stage >= kStages)
        return 0;
    const Sampler &s = m_samplers[stage];
    switch (type) {
    case GfxSamplerStateType::AddressU:
        return s.addressU;
    case GfxSamplerStateType::AddressV:
        return s.addressV;
    case GfxSamplerStateType::MagFilter:
        return s.mag;
    case GfxSamplerStateType::MinFilter:
        return s.min;
    case GfxSamplerStateType::MipFilter:
        return s.mip;
    case GfxSamplerStateType::BorderColor:
        return s.border;
    }
    return 0;
}

void GfxDevice::SetTexture(int stage, std::shared_ptr<GfxTexture> texture)
{
    if (stage >= 0 && stage < kStages)
        m_textures[stage] = std::move(texture);
}

std::shared_ptr<GfxTexture> GfxDevice::GetTexture(int stage) const
{
    return stage >= 0 && stage < kStages ? m_textures[stage] : nullptr;
}

void GfxDevice::SetStageOp(GfxStageOp op)
{
    m_stageOp = op;
}

void GfxDevice::SetPixelShader(std::shared_ptr<GfxPixelShader> shader)
{
    m_pixelShader = std::move(shader);
}

void GfxDevice::SetPixelShaderConstantF(int start, const float *values, int vec4Count)
{
    // At most 256 registers; the store grows to fit, so start 30 with 4 registers makes it 34
    // long.
    if (start < 0 || !values || vec4Count <= 0 || start + vec4Count > 256)
        return;
    if (size_t(start + vec4Count) > m_psConstants.size())
        m_psConstants.resize(size_t(start + vec4Count), {0, 0, 0, 0});
    for (int i = 0; i < vec4Count; ++i)
        for (int j = 0; j < 4; ++j)
            m_psConstants[size_t(start + i)][size_t(j)] = values[4 * i + j];
}

void GfxDevice::SetStreamSource(std::shared_ptr<GfxVertexBuffer> buffer)
{
    m_stream = std::move(buffer);
}

unsigned GfxDevice::ProgramFor(GfxPixelShader *shader)
{
    // No pixel shader means the fixed program.
    if (!shader)
        return m_fixedProgram;
    std::scoped_lock lock(shader->m_lock);
    // Linked once per shader and cached under its lock; a failed link is remembered, so it returns
    // 0 without linking again.
    if (shader->m_program || shader->m_linkFailed)
        return shader->m_program;
    // The generated fragment stage declares its inputs with their own sizes; the vertex stage
    // is written to match them.
    auto sizeOf = [&](const char *name) {
        std::string text = shader->m_glsl;
        size_t at = text.find(std::string(" ") + name + ";");
        if (at == std::string::npos)
            return 4;
        // With no newline before the name rfind gives npos, and npos + 1 wraps to 0, so the
        // declaration starts at the text's beginning.
        size_t line = text.rfind('\n', at);
        std::string decl = text.substr(line + 1, at - line - 1);
        if (decl.find("float") != std::string::npos)
            return 1;
        size_t v = decl.find("vec");
        return v != std::string::npos ? decl[v + 3] - '0' : 4;
    };
    std::string log;
    shader->m_program =
        LinkProgram(VertexSource(sizeOf("zv_color0"), sizeOf("zv_tex0"), sizeOf("zv_tex1"),
                                 sizeOf("zv_color1")),
                    shader->m_glsl, &log);
    if (!shader->m_program)
        shader->m_linkFailed = true;
    return shader->m_program;
}

HRESULT GfxDevice::DrawPrimitive(GfxPrimitive type, int startVertex, int primitiveCount)
{
    if (!m_stream)
        return GFXERR_INVALIDCALL;
    // A list needs 3 vertices a primitive, a strip or fan one more than that plus one: 2 triangles
    // as a strip take 4.
    int count = type == GfxPrimitive::TriangleList ? primitiveCount * 3 : primitiveCount + 2;
    if (primitiveCount <= 0 || startVertex < 0 || startVertex + count > m_stream->VertexCount())
        return GFXERR_INVALIDCALL;
    return Draw(type, count, m_stream->Data() + startVertex);
}

HRESULT GfxDevice::DrawPrimitiveUP(GfxPrimitive type, int primitiveCount, const GfxVertex *vertices)
{
    // The caller's array must hold count vertices; nothing here can check its length.
    if (!vertices || primitiveCount <= 0)
        return GFXERR_INVALIDCALL;
    int count = type == GfxPrimitive::TriangleList ? primitiveCount * 3 : primitiveCount + 2;
    return Draw(type, count, vertices);
}

void GfxDevice::SetShaderConstant(unsigned program, const GfxPixelShader::Constant &c)
{
    using Kind = GfxPixelShader::ConstantKind;
    const GLint location = glGetUniformLocation(program, c.name.c_str());
    if (location < 0)
        return; // compiled away
    // The float at a byte offset from c0.x; registers nobody set read 0.
    auto at = [&](size_t offset) -> float {
        // Each register holds 16 bytes: offset 20 is register 1, component 1.
        const size_t reg = offset / 16, component = (offset % 16) / 4;
        return reg < m_psConstants.size() ? m_psConstants[reg][component] : 0.0f;
    };
    // An arraySize of 0 counts as one element; rows and columns are clamped to 1 to 4.
    const int elements = std::max(1, c.arraySize);
    const int rows = std::clamp(c.rows, 1, 4), columns = std::clamp(c.columns, 1, 4);
    std::vector<float> values;
    values.reserve(size_t(elements * rows * columns));
    for (int e = 0; e < elements; ++e) {
        const size_t base = c.offset + size_t(e) * size_t(c.arrayStride);
        if (columns == 1) {
            for (int r = 0; r < rows; ++r)
                values.push_back(at(base + size_t(r) * 4));
            continue;
        }
        // Column after column, as the uniform call takes them.
        for (int col = 0; col < columns; ++col)
            for (int r = 0; r < rows; ++r)
                values.push_back(at(base + (c.rowMajor ? size_t(r) * size_t(c.matrixStride) +
                                                             size_t(col) * 4
                                                       : size_t(col) * size_t(c.matrixStride) +
                                                             size_t(r) * 4)));
    }
    const GLsizei count = GLsizei(elements);
    if (columns > 1 && c.kind == Kind::Float) {
        const float *v = values.data();
        // The key is columns * 10 + rows: 3 columns of 4 rows give 34, GL's mat3x4.
        switch (columns * 10 + rows) {
        case 22: glUniformMatrix2fv(location, count, GL_FALSE, v); break;
        case 23: glUniformMatrix2x3fv(location, count, GL_FALSE, v); break;
        case 24: glUniformMatrix2x4fv(location, count, GL_FALSE, v); break;
        case 32: glUniformMatrix3x2fv(location, count, GL_FALSE, v); break;
        case 33: glUniformMatrix3fv(location, count, GL_FALSE, v); break;
        case 34: glUniformMatrix3x4fv(location, count, GL_FALSE, v); break;
        case 42: glUniformMatrix4x2fv(location, count, GL_FALSE, v); break;
        case 43: glUniformMatrix4x3fv(location, count, GL_FALSE, v); break;
        case 44: glUniformMatrix4fv(location, count, GL_FALSE, v); break;
        }
        return;
    }
    if (columns > 1)
        return; // integer matrices do not exist in shader model 2
    if (c.kind == Kind::Float) {
        const float *v = values.data();
        switch (rows) {
        case 1: glUniform1fv(location, count, v); break;
        case 2: glUniform2fv(location, count, v); break;
        case 3: glUniform3fv(location, count, v); break;
        default: glUniform4fv(location, count, v); break;
        }
        return;
    }
    if (c.kind == Kind::Int) {
        std::vector<GLint> ints(values.size());
        // Float values become integers truncated toward zero.
        for (size_t i = 0; i < values.size(); ++i)
            ints[i] = GLint(values[i]);
        switch (rows) {
        case 1: glUniform1iv(location, count, ints.data()); break;
        case 2: glUniform2iv(location, count, ints.data()); break;
        case 3: glUniform3iv(location, count, ints.data()); break;
        default: glUniform4iv(location, count, ints.data()); break;
        }
        return;
    }
    // bool (kept as an unsigned integer where the block cannot hold a bool): non-zero is true.
    std::vector<GLuint> bits(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        bits[i] = values[i] == 0.0f ? 0u : (values[i] >= 1.0f ? GLuint(values[i]) : 1u);
    if (c.kind == Kind::Bool) {
        std::vector<GLint> flags(bits.begin(), bits.end());
        for (auto &f : flags)
            f = f ? 1 : 0;
        switch (rows) {
        case 1: glUniform1iv(location, count, flags.data()); break;
        case 2: glUniform2iv(location, count, flags.data()); break;
        case 3: glUniform3iv(location, count, flags.data()); break;
        default: glUniform4iv(location, count, flags.data()); break;
        }
        return;
    }
    // The last kind is stored as unsigned integers.
    switch (rows) {
    case 1: glUniform1uiv(location, count, bits.data()); break;
    case 2: glUniform2uiv(location, count, bits.data()); break;
    case 3: glUniform3uiv(location, count, bits.data()); break;
    default: glUniform4uiv(location, count, bits.data()); break;
    }
}

HRESULT GfxDevice::Draw(GfxPrimitive type, int vertexCount, const GfxVertex *vertices)
{
    ContextLock lock(*this);
    if (!BindTarget(m_target))
        return GFXERR_INVALIDCALL;
    glViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);

    GfxPixelShader *shader = m_pixelShader.get();
    // A shader whose link failed is drawn with the fixed program, with no shader uniforms set.
    GLuint program = ProgramFor(shader);
    if (!program) {
        shader = nullptr;
        program = m_fixedProgram;
    }
    glUseProgram(program);

    GfxMatrix wvp = m_transforms[0] * m_transforms[1] * m_transforms[2];
    // Sent untransposed: GL reads the rows of m as columns, so zv_wvp * v in the shader equals v
    // times the matrix on row vectors.
    glUniformMatrix4fv(glGetUniformLocation(program, "zv_wvp"), 1, GL_FALSE, &wvp.m[0][0]);

    for (int stage = 0; stage < kStages; ++stage) {
        glActiveTexture(GL_TEXTURE0 + stage);
        GfxTexture *texture = m_textures[stage].get();
        // Every stage gets a texture: a missing one, or one whose upload fails, is replaced by the
        // white texture.
        if (texture && EnsureUploaded(*texture))
            glBindTexture(GL_TEXTURE_2D, texture->m_glName);
        else
            glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
        const Sampler &s = m_samplers[stage];
        GLuint sampler = m_glSamplers[stage];
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, AddressMode(s.addressU));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, AddressMode(s.addressV));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                            s.mag == uint32_t(GfxFilter::Linear) ? GL_LINEAR : GL_NEAREST);
        bool linear = s.min == uint32_t(GfxFilter::Linear);
        GLint minFilter = linear ? GL_LINEAR : GL_NEAREST;
        // Mip filtering applies only to textures with more than one level; any mip value other
        // than Point or Linear keeps the plain filter.
        if (texture && texture->LevelCount() > 1) {
            if (s.mip == uint32_t(GfxFilter::Point))
                minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
            else if (s.mip == uint32_t(GfxFilter::Linear))
                minFilter = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        }
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
        // The border colour turns 0xAARRGGBB into RGBA floats, as Clear does.
        float border[4] = {((s.border >> 16) & 0xff) / 255.0f, ((s.border >> 8) & 0xff) / 255.0f,
                           (s.border & 0xff) / 255.0f, (s.border >> 24) / 255.0f};
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        glBindSampler(GLuint(stage), sampler);
    }

    if (shader) {
        // Each sampler uniform is pointed at its stage's texture unit.
        for (const auto &[name, stage] : shader->Samplers())
            glUniform1i(glGetUniformLocation(program, name.c_str()), stage);
        for (const auto &c : shader->Constants())
            SetShaderConstant(program, c);
    } else {
        // Without a stage-0 texture the vertex colour is drawn alone, whatever the stage op.
        int mode = 0;
        if (m_textures[0]) {
            if (m_stageOp == GfxStageOp::Modulate)
                mode = 1;
            else if (m_stageOp == GfxStageOp::SelectTexture)
                mode = 2;
        }
        glUniform1i(glGetUniformLocation(program, "zv_stage0"), 0);
        glUniform1i(glGetUniformLocation(program, "zv_mode"), mode);
    }

    if (m_blendEnable) {
        glEnable(GL_BLEND);
        // One pair of factors for colour and alpha alike, as the engine's blending expects.
        glBlendFunc(BlendFactor(m_srcBlend), BlendFactor(m_destBlend));
    } else {
        glDisable(GL_BLEND);
    }

    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    // The vertices are copied into m_vbo for each draw, replacing what it held.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexCount) * GLsizeiptr(sizeof(GfxVertex)), vertices,
                 GL_STREAM_DRAW);
    // Any type other than a list or a fan is drawn as a strip.
    GLenum mode = type == GfxPrimitive::TriangleList  ? GL_TRIANGLES
                  : type == GfxPrimitive::TriangleFan ? GL_TRIANGLE_FAN
                                                      : GL_TRIANGLE_STRIP;
    glDrawArrays(mode, 0, vertexCount);
    ++m_drawCount;
    // The sampler objects are unbound so their parameters do not apply to later work in this
    // context.
    for (int stage = 0; stage < kStages; ++stage)
        glBindSampler(GLuint(stage), 0);
    // The result reflects glGetError after the draw.
    return glGetError() == GL_NO_ERROR ? S_OK : GFXERR_INVALIDCALL;
}

} // namespace zenolo
