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
    // Constants, as the shader compiler packed them into the float registers c0, c1 ...: a
    // scalar or a vector takes the components of one register (several may share a register
    // where they fit, as HLSL packs them; register(cN) is honoured), a float4x4 four whole
    // registers holding its columns, an array one register per element. Each is set on its
    // uniform by its own type from the registers SetPixelShaderConstantF filled; bool and int
    // constants read the float in their component (non-zero is true).
    enum class ConstantKind { Float, Int, UInt, Bool };
    struct Constant
    {
        std::string name;     // the generated uniform ("[0]" appended for arrays)
        std::string hlslName; // as the shader's source names it
        int reg = 0;          // first register
        int component = 0;    // first component in it (0 = x)
        int vec4Count = 1;    // registers it touches
        ConstantKind kind = ConstantKind::Float;
        int rows = 4;            // components of a vector, rows of a matrix column
        int columns = 1;         // 1 for scalars and vectors
        int arraySize = 0;       // 0: not an array
        int arrayStride = 16;    // bytes from one element to the next
        int matrixStride = 16;   // bytes from one stored row (or column) to the next
        bool rowMajor = false;   // a matrix stored row after row
        unsigned offset = 0;     // bytes from c0.x
    };
    const std::vector<Constant> &Constants() const { return m_constants; }
    // The constant the source names so (exactly), or nullptr.
    const Constant *FindConstant(const std::string &hlslName) const;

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
