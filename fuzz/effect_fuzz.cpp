// Effect files on any text: parsed, their passes compiled, and their techniques and parameters
// looked up and set as the render effects do.

#include "platform/gfx/GfxEffect.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace zenolo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string messages;
    auto effect = GfxEffect::Create(std::string(reinterpret_cast<const char *>(data), size),
                                    &messages);
    if (!effect)
        return 0;
    for (const char *name : {"HorizontalBlur", "VerticalBlur", "VerticalBlurLow", "Main"}) {
        if (int technique = effect->GetTechniqueByName(name)) {
            effect->ValidateTechnique(technique);
            if (effect->SetTechnique(technique))
                effect->Begin();
        }
    }
    for (const char *name : {"pixelKernelX", "texelKernelX", "blurWeights", "textureSrcColor"}) {
        if (int parameter = effect->GetParameterByName(name))
            effect->GetAnnotationString(parameter, "ConvertPixelsToTexels");
    }
    // Handles are small numbers: every one that answers is read and set.
    const std::vector<float> values(64, 0.5f);
    for (int handle = 1; handle <= 32; ++handle) {
        const int count = effect->GetParameterElementCount(handle);
        effect->GetParameterBytes(handle);
        effect->GetParameterComponents(handle);
        effect->GetFloats(handle);
        effect->GetParameterElement(handle, 0);
        effect->GetParameterElement(handle, count);
        effect->SetFloat(handle, 1.0f);
        effect->SetFloats(handle, values.data(), 16);
        effect->SetVectorArray(handle, values.data(), 16);
    }
    return 0;
}
