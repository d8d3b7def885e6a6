/*
 * Holds one product's requirement tree and its thread state. A recursive tree lock guards the tree
 * in Clone, ExpandRequirements and GroupRequirements. A plain state lock guards the listener list
 * and the work folder, and is held only to copy or set them. ExpandRequirements turns each counted
 * requirement into numbered slot copies in its place, and GroupRequirements expands first and then
 * moves each kind of requirement into one new labelled scene per kind.
 */
#include "model/QORBuildRequirements.h"

#include "framework/app/Messages.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"

namespace zenolo {

QORBuildRequirements::QORBuildRequirements()
    : QORSceneData(dcode::BuildRequirements, L"BuildRequirements")
{}

QORBuildRequirements::QORBuildRequirements(const XmlElement &element)
    : QORSceneData(dcode::BuildRequirements, element)
{}

// A copy starts with the stop flag clear, no listeners and no work folder.
QORBuildRequirements::QORBuildRequirements(const QORBuildRequirements &source, bool deep)
    : QORSceneData(source, deep)
{}

QORBuildRequirements::~QORBuildRequirements() = default;

std::unique_ptr<XmlElement> QORBuildRequirements::Clone(bool deep) const
{
    // The copy is taken under the tree lock so the preparation thread cannot change the tree
    // halfway through it.
    std::scoped_lock lock(m_treeMutex);
    return std::make_unique<QORBuildRequirements>(*this, deep);
}

void QORBuildRequirements::AddListener(WindowHandle window)
{
    std::scoped_lock lock(m_stateMutex);
    m_listeners.push_back(window);
}

void QORBuildRequirements::NotifyListeners(XmlElement *requirement) const
{
    std::vector<WindowHandle> listeners;
    {
        std::scoped_lock lock(m_stateMutex);
        // The list is copied under the state lock and the messages are sent from the copy.
        // SendMessage waits for each window, so the lock is not held for that time.
        listeners = m_listeners;
    }
    // Listeners are told in the order they were added; the same window added twice is told twice.
    for (WindowHandle window : listeners)
        SendMessage(window, WM_MEDIA_GATHERED, 0, reinterpret_cast<LPARAM>(requirement));
}

std::wstring QORBuildRequirements::GetWorkFolder() const
{
    std::scoped_lock lock(m_stateMutex);
    return m_workFolder;
}

void QORBuildRequirements::SetWorkFolder(std::wstring folder)
{
    std::scoped_lock lock(m_stateMutex);
    m_workFolder = std::move(folder);
}

namespace {

// A missing attribute gives the fallback; a present one gives its value as a long.
long NumberAttribute(XmlElement *element, int id, long fallback)
{
    const XmlAttribute *attribute = element->GetAttribute(id);
    return attribute ? attribute->GetLongValue() : fallback;
}

void RemoveAttributeById(XmlElement *element, int id)
{
    // The lookup does not create the attribute, so an absent one is simply left absent.
    if (XmlAttribute *attribute = element->GetAttribute(id, false))
        element->DeleteAttribute(attribute);
}

void SetAttribute(XmlElement *element, int id, std::wstring_view value)
{
    element->GetAttribute(id, true)->SetValue(value);
}

} // namespace

XmlElement *QORBuildRequirements::ExpandRequirements(XmlElement *element)
{
    // The mutex is recursive because GroupRequirements and the nested scene expansion call this
    // while already holding it.
    std::scoped_lock lock(m_treeMutex);
    XmlElement *parent = element ? element : this;

    // Pointers are gathered first because the loop inserts copies into the parent and removes
    // children from it while it walks.
    std::vector<XmlElement *> children;
    for (const auto &child : parent->GetChildren())
        children.push_back(child.get());

    for (XmlElement *child : children) {
        std::uint32_t code = TypeCodeOf(child);
        // Children without requirement bits, such as order data, are left as they are.
        if (!(code & dcode::RequirementBits))
            continue;
        // A requirement with no use becomes optional before it is copied, so its copies inherit
        // that value.
        if (!child->GetAttribute(tok::use))
            child->AddAttribute(tok::use, L"optional");
        // Both counts default to 1 and are removed, so the copies carry no counts and are not
        // expanded again.
        long minOccurs = NumberAttribute(child, tok::minOccurs, 1);
        long maxOccurs = NumberAttribute(child, tok::maxOccurs, 1);
        RemoveAttributeById(child, tok::minOccurs);
        RemoveAttributeById(child, tok::maxOccurs);
        if (maxOccurs > kMaxOccursLimit) {
            // A style asking for millions of slots would exhaust memory; no product has more
            // than a few dozen.
            const XmlAttribute *label = child->GetAttribute(tok::label);
            ReportError("QORBuildRequirements::ExpandRequirements", 3,
                        L"The requirement %s asks for %d slots; only %d are made.",
                        label ? label->GetValue() : child->GetName(), maxOccurs,
                        kMaxOccursLimit);
            maxOccurs = kMaxOccursLimit;
        }

        // Example: label "Photo", startIndex 1, minOccurs 2, maxOccurs 3 gives "Photo 1", "Photo
        // 2" and "Photo 3", and the third is set optional. The label is removed first so each copy
        // gets only its numbered one.
        if (maxOccurs > 1) {
            std::wstring label;
            if (XmlAttribute *a = child->GetAttribute(tok::label, false)) {
                label = a->GetValue();
                child->DeleteAttribute(a);
            }
            long startIndex = NumberAttribute(child, tok::startIndex, 1);

            XmlElement *previous = nullptr;
            const auto &list = parent->GetChildren();
            // The child's predecessor is found so the copies take its place in order; a first
            // child gives null, and the copies then start at the front.
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].get() == child) {
                    previous = i ? list[i - 1].get() : nullptr;
                    break;
                }
            }
            // Each copy is inserted after the one before it, so the numbering runs in document
            // order.
            for (long i = 0; i < maxOccurs; ++i) {
                std::unique_ptr<XmlElement> copy = child->Clone(true);
                SetAttribute(copy.get(), tok::label, Format(L"%s %d", label, i + startIndex));
                if (i >= minOccurs)
                    SetAttribute(copy.get(), tok::use, L"optional");
                previous = parent->InsertChildAfter(std::move(copy), previous);
            }
            // The original is removed only after all its copies are in place.
            parent->RemoveChild(child);
        } else if (code == dcode::SceneRequirements) {
            ExpandRequirements(child);
        }
    }
    return parent;
}

QORBuildRequirements *QORBuildRequirements::GroupRequirements()
{
    std::scoped_lock lock(m_treeMutex);
    // Expansion runs under the same lock, so no slot appears or vanishes between expanding and
    // grouping.
    ExpandRequirements(this);

    enum { Text, Audio, Image, Video, GroupCount };
    // Image and video steps share one label key, but each still gets a scene of its own.
    static const wchar_t *const labels[GroupCount] = {L"STEP_TEXT", L"STEP_AUDIO", L"STEP_IMAGE",
                                                       L"STEP_IMAGE"};
    XmlElement *groups[GroupCount] = {};

    std::vector<XmlElement *> children;
    for (const auto &child : GetChildren())
        children.push_back(child.get());

    for (XmlElement *child : children) {
        std::uint32_t code = TypeCodeOf(child);
        int group = -1;
        // A child with an outputRefId goes to the text step whatever its own type.
        if (child->GetAttribute(tok::outputRefId) || code == dcode::TextRequirements)
            group = Text;
        else if (code == dcode::AudioRequirements)
            group = Audio;
        else if (code == dcode::ImageRequirements)
            group = Image;
        else if (code == dcode::VideoRequirements)
            group = Video;
        if (group < 0)
            continue;
        // A step's scene is made only when its first member is met, so a kind with no requirement
        // makes no empty step. The label is set only when the string resource is found.
        if (!groups[group]) {
            auto element = std::make_unique<XmlElement>(L"SceneRequirements");
            if (const wchar_t *label = QORDatabase::FindStringResource(labels[group], nullptr,
                                                                       true))
                element->AddAttribute(tok::label, label);
            groups[group] = InsertChildById(std::move(element));
        }
        // Members are moved out of the root into their step. The new step scenes are not in the
        // gathered list, so they are never grouped again.
        groups[group]->InsertChildById(DetachChild(child));
    }
    return this;
}

} // namespace zenolo
