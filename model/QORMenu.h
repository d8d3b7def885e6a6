#pragma once
// QORMenu: a presentation that stands for a disc menu. It presents as a plain scene (no media
// folder of its own), keeps use counts after a drop, exports no presentation data, and shows
// its parent's thumbnail when it has none.
//
// Attributes: the storyboard's.

#include "model/QORPresentation.h"

namespace zenolo {

class QORMenu : public QORElementClass<QORMenu, QORPresentation>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Menu;
    static constexpr const wchar_t *kElementName = L"Menu";

    explicit QORMenu(std::wstring_view path = {}) : QORElementClass(path) {}
    QORMenu(const QORMenu &source, bool deep) : QORElementClass(source, deep) {}
    static bool Probe(std::wstring_view path);

    bool BeginPresentation(CRenderEngine *engine) override
    {
        return QORScene::BeginPresentation(engine);
    }
    bool EndPresentation(CRenderEngine *engine) override
    {
        return QORScene::EndPresentation(engine);
    }
    bool Drop(QORData *data) override { return QORScene::Drop(data); }
    bool DropElement(QORElement *element) override { return QORScene::DropElement(element); }
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override
    {
        return QORElement::ExportToBuildRequest(request, element);
    }
    const Image *GetThumbnail() override;
    const Image *LoadClassIcon() override { return ClassIcon(L"MENU_PALETTE"); }
};

} // namespace zenolo
