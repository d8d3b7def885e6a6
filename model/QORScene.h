#pragma once
// QORScene: a timed container of media slots and nested scenes. It owns one scene render node
// (made through the render class registry as "SceneSubgraph") that a preview hands to the engine
// or hangs under its parent's node, and it runs the media fill: dropped photos, texts, music and
// clips are spread over its free slots, the ones before its first copy template first, the last
// ones over the slots after it, and the items in between make copies of the template's
// prototype.
//
// Attributes: `genre`, `style` (stored), then the element's. Children: elements, data patches,
// effects and a "Render" element for the render node.

#include "model/QORDropQueues.h"
#include "model/QORElementClass.h"

namespace zenolo {

class QORCopyTemplate;

class QORScene : public QORElementClass<QORScene, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Scene;
    static constexpr const wchar_t *kElementName = L"Scene";

    explicit QORScene(std::wstring_view path = {}) : QORElementClass(path) {}
    QORScene(const QORScene &source, bool deep);
    // A document whose root is of this class.
    static bool Probe(std::wstring_view path);

    bool ReadAttribute(const XmlAttribute &attribute) override;
    CSubgraph *GetSubgraph() override;
    bool BeginPresentation(CRenderEngine *engine) override;
    bool EndPresentation(CRenderEngine *engine) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"SCENE_PALETTE"); }

    // ---- the media fill
    bool Drop(QORData *data) override;
    bool DropElement(QORElement *element) override;
    bool FillFromDropQueues(QORDropQueues &queues) override;
    // The free slots of each kind in the subtree (copy templates' subtrees left out).
    MediaCounts CountMediaSlots() const;
    // Fills the slots before the first copy template; returns the node the backward fill stops
    // at (the template's last descendant), or null when the walk met no template.
    QORElement *FillForward(QORDropQueues &queues);
    void FillBackward(QORDropQueues &queues, QORElement *stop);
    // Makes as many copies of the template's prototypes as the queues need (earlier copies of
    // the same kinds in this scene removed first).
    void ExpandCopyTemplate(QORDropQueues &queues, QORCopyTemplate *tmpl);

    // The most copies one template makes in one fill, whatever the queues hold.
    static constexpr int kMaxCopiesPerFill = 4096;

protected:
    // A slot that can take an item now.
    static bool IsFreeSlot(const QORElement *node);
};

} // namespace zenolo
