#pragma once
// Effect files (.fx): HLSL with parameters, samplers bound to texture parameters, annotations and
// techniques of passes, as the design's effect framework read them. Our own small parser takes
// the file apart; each pass's pixel shader is compiled from the remaining HLSL through the
// layer's HLSL path (GfxPixelShader), with every numeric parameter given its own constant
// registers (one register per array element, as shader model 2 lays them out). Passes draw with
// the device's own vertex stage; vertex shaders named in a pass are not used.
//
// What is understood:
//   texture Name;                                      a texture parameter
//   sampler2D Name = sampler_state { Texture = <T>; AddressU = Clamp; MinFilter = Linear; ... };
//   type Name[N] : SEMANTIC < string Key = "value"; ... > = { initial values };
//   technique Name { pass P0 { PixelShader = compile ps_2_0 Function(); ... } ... }
// Everything else (functions, structs, static constants, preprocessor lines) is passed on.
//
// Effect files come with downloaded styles, so the parser trusts nothing in them: it reads in
// passes over the text without recursion, refuses brackets nested deeper than any shader nests
// them, and refuses parameters that together need more constant registers than a pixel shader
// has (224, ps_3_0), all with the reason in the messages.

#include "platform/gfx/GfxPixelShader.h"
#include "platform/gfx/GfxTexture.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zenolo {

class GfxDevice;

class GfxEffect
{
public:
    // Parses the text and compiles the passes. nullptr when the text cannot be parsed; compile
    // messages of passes that failed go into messages (their techniques do not validate).
    static std::unique_ptr<GfxEffect> Create(const std::string &source, std::string *messages);
    // Reads the file (a system path; the case of its components may differ), then Create.
    // nullptr when the file cannot be read (messages says why).
    static std::unique_ptr<GfxEffect> CreateFromFile(const std::wstring &path,
                                                     std::string *messages);

    // Handles are small positive numbers; 0 means none.
    int GetTechniqueByName(const std::string &name) const;
    // True when every pass of the technique compiled.
    bool ValidateTechnique(int technique) const;
    int GetParameterByName(const std::string &name) const;
    // The string value of an annotation of a parameter ("" when absent).
    std::string GetAnnotationString(int parameter, const std::string &annotation) const;
    // A handle of one element of an array parameter.
    int GetParameterElement(int parameter, int index) const;
    // Size in bytes: elements x components x 4.
    int GetParameterBytes(int parameter) const;
    int GetParameterElementCount(int parameter) const;
    int GetParameterComponents(int parameter) const;
    // The values (elements x components floats).
    std::vector<float> GetFloats(int parameter) const;

    // Setting values. A handle of an element sets that element only.
    bool SetFloat(int handle, float value);
    bool SetFloats(int handle, const float *values, int count);
    // count four-component vectors; each element takes the components it has.
    bool SetVectorArray(int handle, const float *vectors, int count);
    bool SetTexture(int parameter, std::shared_ptr<GfxTexture> texture);

    bool SetTechnique(int technique);
    int GetCurrentTechnique() const { return m_current; }
    // Number of passes of the current technique.
    int Begin();
    // Sets the pass's pixel shader, its textures and sampler states and every constant.
    bool BeginPass(GfxDevice &device, int pass);
    void EndPass();
    // Leaves the device without the effect's shader and textures.
    void End(GfxDevice &device);

    const std::string &Source() const { return m_hlsl; }

private:
    friend class GfxEffectParser;
    GfxEffect() = default;

    struct Parameter
    {
        std::string type; // "float", "float2", ..., "float4x4", "texture"
        std::string name;
        int elements = 1;    // 1 for a non-array
        bool isArray = false;
        int components = 1;  // floats per element
        int registersPerElement = 1;
        int firstRegister = -1; // -1: no constant (textures)
        std::vector<float> values;
        std::map<std::string, std::string> annotations;
        std::shared_ptr<GfxTexture> texture;
    };
    struct Sampler
    {
        std::string name;
        int stage = 0;
        std::string textureParameter;
        std::map<std::string, std::string> states;
    };
    struct Pass
    {
        std::string name;
        std::map<std::string, std::string> states; // lower-case state names
        std::string function;
        std::shared_ptr<GfxPixelShader> shader;
    };
    struct Technique
    {
        std::string name;
        std::vector<Pass> passes;
        bool valid = true;
    };

    Parameter *ParameterOf(int handle, int *element) const;

    std::string m_hlsl;
    std::vector<Parameter> m_parameters;
    std::vector<Sampler> m_samplers;
    std::vector<Technique> m_techniques;
    int m_current = 0;
    int m_currentPass = -1;
    uint32_t m_savedBlend = 0;
    bool m_blendChanged = false;
};

} // namespace zenolo
