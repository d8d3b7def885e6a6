// The second pass of QORElement::XmlRead: the data children of an element (patches of scenes
// and presentations, dropped folders, media items) applied to the tree that the first pass read.

#include "model/QORElement.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORCopyTemplate.h"
#include "model/QORDirectory.h"
#include "model/QORDropQueues.h"
#include "platform/base/Text.h"

namespace zenolo {

namespace {

// Returns the attribute's value, or an empty string when the element has no such attribute, so
// callers test for emptiness rather than null.
std::wstring ValueOf(const XmlElement &element, int id)
{
    const XmlAttribute *attribute = element.GetAttribute(id);
    return attribute ? attribute->GetValue() : std::wstring();
}

} // namespace

// Returns the count of what was read: each nested XmlRead's result, plus one for every data item
// created here. Items with no target are queued and applied together in one fill after the loop.
int QORElement::ReadDataChildren(XmlDocument *document, const XmlElement &element)
{
    int count = 0;
    QORDropQueues queues;
    std::vector<std::unique_ptr<QORData>> queued; // the items the queues point to
    for (const auto &child : element.GetChildren()) {
        const std::uint32_t code = TypeCodeOf(child.get());
        // Children whose type code has no Data bit are skipped.
        if (!(code & dcode::Data))
            continue;
        const std::wstring refId = ValueOf(*child, tok::refId);
        if (code == dcode::ChangeData && refId.empty())
            continue; // read in the first pass

        if (code == dcode::SceneData || code == dcode::PresentationData) {
            // Without refId the patch applies to this element. A refId that resolves to nothing
            // drops the child silently.
            QORElement *target = refId.empty() ? this : FindByPath(refId);
            if (!target)
                continue;
            QORElement *tmpl = target->GetParent();
            QORElement *owner = tmpl ? tmpl->GetParent() : nullptr;
            // ref-copy applies only when the target's parent is a copy template (exact type) that
            // itself has a parent, and the child's addSetting reads "ref-copy" in any case.
            if (owner && tmpl->IsType(ecode::CopyTemplate, false)
                && EqualsNoCase(ValueOf(*child, tok::addSetting), L"ref-copy")) {
                // A copy of the prototype made by the style itself, placed before the template.
                std::unique_ptr<QORElement> clone = target->Clone(true);
                // The clone gets an empty id, so it does not carry the prototype's id.
                clone->SetId(L"");
                QORElement *copy = owner->QORElement::InsertChild(std::move(clone), tmpl);
                // The patch is a clone, so addSetting can be deleted without changing the
                // document's own child.
                std::unique_ptr<XmlElement> patch = child->Clone(true);
                if (XmlAttribute *setting = patch->GetAttribute(tok::addSetting, false))
                    patch->DeleteAttribute(setting);
                count += copy->XmlRead(document, *patch);
                // Re-chains every sibling from the new copy to the end, because the insert placed
                // a node ahead of the template and everything after it.
                for (QORElement *s = copy; s; s = s->GetNextSibling())
                    s->ChainAfterPrevious();
                owner->FitToLastChild();
            } else {
                count += target->XmlRead(document, *child);
            }
            continue;
        }

        if (code == dcode::DropData) {
            // A local folder: it is read, expanded, dropped onto this element, and destroyed when
            // the branch ends.
            QORDirectory folder;
            count += folder.XmlRead(document, *child);
            folder.Expand(true);
            DropElement(&folder);
            continue;
        }

        // A data element with no attributes and no children carries nothing to apply.
        if (child->GetAttributes().empty() && child->GetChildren().empty())
            continue;
        std::unique_ptr<QORData> data = QORData::Create(child->GetName());
        if (!data)
            continue;
        count += data->XmlRead(document, *child) + 1;
        // With refId the item goes straight to its target and is freed at the end of this
        // iteration, so Drop must not keep the pointer.
        if (!refId.empty()) {
            if (QORElement *target = FindByPath(refId))
                target->Drop(data.get());
            continue;
        }
        // queues holds raw pointers only; queued owns the items until FillFromDropQueues has run.
        queues.Push(data.get());
        queued.push_back(std::move(data));
    }
    if (queues.GetCount() > 0)
        FillFromDropQueues(queues);
    return count;
}

} // namespace zenolo
