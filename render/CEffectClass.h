#pragma once
// CEffectClass: what every concrete effect class has in common, written once: its create
// function and registry record, its type code, element name and drawing-order key, and Clone.
// An effect derives from CEffectClass<itself> and names kTypeCode, kElementName and kOrderKey.

#include "render/CEffect.h"

namespace zenolo {

template<class Effect> class CEffectClass : public CEffect
{
public:
    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<Effect>(); }
    static void RegisterClass()
    {
        CEffect::RegisterClass({Effect::kTypeCode, Effect::kElementName, &CreateInstance});
    }

    uint32_t GetTypeCode() const override { return Effect::kTypeCode; }
    const wchar_t *GetElementName() const override { return Effect::kElementName; }
    float GetOrderKey() const override { return Effect::kOrderKey; }
    std::unique_ptr<CEffect> Clone() const override
    {
        return std::make_unique<Effect>(static_cast<const Effect &>(*this));
    }
};

} // namespace zenolo
