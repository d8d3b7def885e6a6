#pragma once
// QORTextElement: a slot holding one text. Its `src` (else its name) names the attribute it
// shows; the text is its own value of that attribute, else that of the nodes its `refId` chain
// names, placed into `format` when it has one. A text file dropped on it gives its first line as
// title and caption. Its render node is a "TextSubgraph". Only text data is taken.
//
// Attributes: `src` (an attribute name, or a text file), `title`, `caption`, `format` (stored
// unescaped), then the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORTextElement : public QORElementClass<QORTextElement, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Text;
    static constexpr const wchar_t *kElementName = L"Text";

    explicit QORTextElement(std::wstring_view path = {}) : QORElementClass(path) {}
    QORTextElement(const QORTextElement &source, bool deep);
    // A path ending in txt.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *element) override;
    bool Drop(QORData *data) override;
    bool ReadAttribute(const XmlAttribute &attribute) override;
    // Reads the text file's lines into the bag; false without a name, a path or the file.
    int Load() override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"TEXT_PALETTE"); }
    const Image *GetThumbnail() override;
    bool BeginPresentation(CRenderEngine *engine) override;
    CSubgraph *GetSubgraph() override { return EnsureSubgraph(L"TextSubgraph"); }

    // The text a preview shows (empty: nothing is shown).
    std::wstring ResolveText();
    // The lines read from a text file, in order.
    std::vector<std::wstring> GetLines() const;
};

} // namespace zenolo
