#pragma once
// QORNavigator: links a disc menu to the presentation it plays (its target) and names its
// neighbours for remote-control navigation. Drops and fills go to the target; with an engine it
// presents only its target. Its end action lives in its flags ("menu" 0x10000, "continue"
// 0x20000, "loop" 0x40000); a new navigator is a chapter mark.
//
// Attributes: `src` (the target's document), `navigateLeft`, `navigateRight`, `navigateUp`,
// `navigateDown`, `endAction` (words of EndActionTokens), then the scene's.

#include "model/QORPresentation.h"

namespace zenolo {

class QORNavigator : public QORElementClass<QORNavigator, QORScene>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Navigator;
    static constexpr const wchar_t *kElementName = L"Navigator";

    explicit QORNavigator(std::wstring_view path = {});
    QORNavigator(const QORNavigator &source, bool deep);
    ~QORNavigator() override;
    static bool Probe(std::wstring_view path);

    bool ReadAttribute(const XmlAttribute &attribute) override;
    void SetFlags(std::uint32_t bits, std::uint32_t typeMask = 0) override;
    void ClearFlags(std::uint32_t bits, std::uint32_t typeMask = 0) override;
    QORElement *FindChildByName(std::wstring_view text) override;
    std::unique_ptr<QORElement> RemoveChild(QORElement *child) override;
    const Image *GetThumbnail() override;
    bool FillFromDropQueues(QORDropQueues &queues) override;
    bool Drop(QORData *data) override;
    bool DropElement(QORElement *element) override;
    QORElement *FindBySubgraph(const CSubgraph *node) override;
    bool BeginPresentation(CRenderEngine *engine) override;
    bool EndPresentation(CRenderEngine *engine) override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"NAVIGATOR_PALETTE"); }

    // A target the caller keeps owning (null clears); it is expanded and given this navigator as
    // its parent.
    void SetTarget(QORPresentation *presentation);
    // A target the navigator owns and deletes with itself.
    void SetOwnedTarget(std::unique_ptr<QORPresentation> presentation);
    QORPresentation *GetTarget() const { return m_target; }
    bool OwnsTarget() const { return m_owned != nullptr; }

    const std::wstring &GetNavigateLeft() const { return m_navigate[0]; }
    const std::wstring &GetNavigateRight() const { return m_navigate[1]; }
    const std::wstring &GetNavigateUp() const { return m_navigate[2]; }
    const std::wstring &GetNavigateDown() const { return m_navigate[3]; }

private:
    std::wstring m_navigate[4];
    QORPresentation *m_target = nullptr;
    std::unique_ptr<QORPresentation> m_owned;
};

} // namespace zenolo
