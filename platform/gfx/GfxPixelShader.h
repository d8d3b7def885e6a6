#pragma once
// Pixel shaders written in HLSL for shader model 2 (entry "Main", profile "ps_2_0"), compiled
// in process to SPIR-V by an HLSL front end in its DX9-compatible mode and turned into GLSL ES.
// Compiling needs no context; the program is linked on the device the first time it is used.
//
// The shader sees what the fixed-function stage would hand it: COLOR0 (diffuse), TEXCOORD0 and
// TEXCOORD1; samplers bound by register s0, s1 ... take texture stages 0, 1 ...

#include "platform/gfx/GfxTypes.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zenolo {

class GfxPixelShader
{
public:
    // HLSL source text (UTF-8). On failure nullptr and the compiler's messages.
    static std::shared_ptr<GfxPixelShader> Compile(const std::string &hlsl, const char *entry,
                                                   const char *profile, std::string *messages);
    // Reads the file (a system path with "\\" or "/"), then Compile.
    static std::shared_ptr<GfxPixelShader> CompileFromFile(const std::wstring &path,
                                                           const char *entry, const char *profile,
                                                           std::string *messages);

    ~GfxPixelShader();

    const std::string &GlslSource() const { return m_glsl; }
    // Sampler uniforms of the generated source and the stage each one reads.
    const std::vector<std::pair<std::string, int>> &Samplers() const { return m_samplers; }
    // Float constants: uniform name -> first register (cN) and its size in vec4s.
    struct Constant
    {
        std::string name;
        int reg = 0;
        int vec4Count = 1;
    };
    const std::vector<Constant> &Constants() const { return m_constants; }

private:
    friend class GfxDevice;
    GfxPixelShader() = default;

    std::string m_glsl;
    std::vector<std::pair<std::string, int>> m_samplers;
    std::vector<Constant> m_constants;

    std::mutex m_lock;
    unsigned m_program = 0; // linked with the device's vertex stage on first use
    bool m_linkFailed = false;
};

} // namespace zenolo
