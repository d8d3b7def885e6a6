#pragma once
// QORFile: a leaf for a file (or folder) of no media kind. Drops are refused; nothing is loaded.
// Attributes: the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORFile : public QORElementClass<QORFile, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::File;
    static constexpr const wchar_t *kElementName = L"File";

    explicit QORFile(std::wstring_view path = {}) : QORElementClass(path) {}
    QORFile(const QORFile &source, bool deep) : QORElementClass(source, deep) {}
    // Any existing file or folder.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *) override { return false; }
    bool Drop(QORData *) override { return false; }
};

} // namespace zenolo
