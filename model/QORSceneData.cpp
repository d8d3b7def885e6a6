/*
 * Scene data that can merge another document into itself. A `refSku` attribute is looked up as an
 * audio resource, and its linked document is loaded through the media server and read into this
 * element when its root belongs to the scene-data family. A thread-local stack of the skus being
 * merged stops a document from merging itself again, directly or through a ring, and caps nesting
 * at kMaxMergeDepth.
 */
#include "model/QORSceneData.h"

#include "framework/net/QORMediaServer.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <vector>

namespace zenolo {

namespace {

// The skus whose documents are being merged on this thread. A song document that names itself
// (or a ring of them) through `refSku` would otherwise recurse until the stack runs out.
thread_local std::vector<std::wstring> t_mergingSkus;
constexpr size_t kMaxMergeDepth = 16;

} // namespace

QORSceneData::QORSceneData() : QORData(dcode::SceneData, L"SceneData") {}

QORSceneData::QORSceneData(const XmlElement &element) : QORData(dcode::SceneData, element) {}

QORSceneData::QORSceneData(const QORSceneData &source, bool deep) : QORData(source, deep) {}

QORSceneData::QORSceneData(std::uint32_t code, const wchar_t *name) : QORData(code, name) {}

QORSceneData::QORSceneData(std::uint32_t code, const XmlElement &element)
    : QORData(code, element)
{}

std::unique_ptr<XmlElement> QORSceneData::Clone(bool deep) const
{
    return std::make_unique<QORSceneData>(*this, deep);
}

bool QORSceneData::IsSceneFamilyType(std::uint32_t code, std::uint32_t own,
                                     bool acceptBases) const
{
    // Subclasses pass their own code here; the base kinds count only when acceptBases is set.
    return MaskTest(code, own) || (acceptBases && IsSceneBase(code));
}

bool QORSceneData::IsSceneFamilyName(std::wstring_view name, const wchar_t *own,
                                     bool acceptBases) const
{
    return EqualsNoCase(name, own) || (acceptBases && IsSceneBaseName(name));
}

bool QORSceneData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return EqualsNoCase(name, L"SceneData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORSceneData::IsType(std::uint32_t code, bool acceptBases) const
{
    return MaskTest(code, dcode::SceneData) || (acceptBases && code == dcode::Data);
}

int QORSceneData::ReadAttribute(const XmlAttribute &attribute)
{
    // Every attribute other than refSku goes to the base reader.
    if (attribute.GetTokenId() != static_cast<int>(tok::refSku))
        return QORData::ReadAttribute(attribute);

    const std::wstring sku = attribute.GetValue();
    const bool seen = std::any_of(t_mergingSkus.begin(), t_mergingSkus.end(),
                                  [&](const std::wstring &s) { return EqualsNoCase(s, sku); });
    // Example: refSku A pushes A while A's document is read. If that document names B, B is
    // pushed; if B's document names A again, A is found in the stack, reported, and not read a
    // second time.
    if (seen || t_mergingSkus.size() >= kMaxMergeDepth) {
        ReportError("QORSceneData::ReadAttribute", 3,
                    L"The document of %s refers back to itself and is read only once.", sku);
        return 0;
    }

    XmlElement *resource = QORDatabase::FindAudioResource(sku, nullptr, true);
    if (!resource)
        return 0;
    const XmlAttribute *xlink = resource->GetAttribute(tok::xlink);
    if (!xlink || xlink->GetValue().empty())
        return 0;
    std::unique_ptr<XmlDocument> document = QORMediaServer::LoadDocument(xlink->GetValue());
    if (!document || !document->GetRoot())
        return 0;
    const XmlElement *root = document->GetRoot();
    // A document whose root is not scene data, or one of its bases, is loaded but not merged.
    if (IsType(TypeCodeOf(root), true)) {
        // The sku stays on the stack only while its document is being read.
        t_mergingSkus.push_back(sku);
        XmlRead(document.get(), *root);
        t_mergingSkus.pop_back();
    }
    // The refSku attribute gives 0 on every path, whether or not anything was merged.
    return 0;
}

void QORSceneData::Register()
{
    RegisterClass(dcode::SceneData, L"SceneData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORSceneData>();
    });
}

} // namespace zenolo
