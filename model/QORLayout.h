#pragma once
// QORLayout: a scene that stands for a page or a set of pages. It adds no render node of its own
// to a preview: its child scenes become top-level render nodes. Drops are refused; a fill runs
// as for a scene.
//
// Attributes: `renderTag` (stored), then the scene's.

#include "model/QORScene.h"

namespace zenolo {

class QORLayout : public QORElementClass<QORLayout, QORScene>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Layout;
    static constexpr const wchar_t *kElementName = L"Layout";

    explicit QORLayout(std::wstring_view path = {}) : QORElementClass(path) {}
    QORLayout(const QORLayout &source, bool deep) : QORElementClass(source, deep) {}
    static bool Probe(std::wstring_view path);

    bool ReadAttribute(const XmlAttribute &attribute) override;
    bool Drop(QORData *) override { return false; }
    bool DropElement(QORElement *) override { return false; }
    bool BeginPresentation(CRenderEngine *engine) override;
    bool EndPresentation(CRenderEngine *engine) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"LAYOUT_PALETTE"); }
};

} // namespace zenolo
