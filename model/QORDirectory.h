#pragma once
// QORDirectory: a folder of media on disk. Expanding it scans the folder into media elements
// (and sub-directories), sorted: folders first by name, then files by kind and name (sort mode
// 2, the default), or files oldest first (sort mode 1). A directory with the `id`
// "QORClientMedia" collects the presentations and productions below its folder instead.
// Drops are refused. Attributes: the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORDirectory : public QORElementClass<QORDirectory, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Directory;
    static constexpr const wchar_t *kElementName = L"Directory";
    enum SortMode { SortByCreation = 1, SortByName = 2 };

    explicit QORDirectory(std::wstring_view path = {});
    QORDirectory(const QORDirectory &source, bool deep);
    // An existing folder.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *) override { return false; }
    bool Drop(QORData *) override { return false; }
    // The folder scan; returns 1 (also when the folder cannot be entered).
    int Load() override;
    QORElement *InsertChild(std::unique_ptr<QORElement> child,
                            QORElement *before = nullptr) override;
    const Image *GetThumbnail() override;
    // Appends the child last, unsorted; null for null.
    virtual QORElement *AddChild(std::unique_ptr<QORElement> child);

    int GetSortMode() const { return m_sortMode; }
    // Stores the mode and puts every child in place again by the scan's rules.
    void SetSortMode(int mode);
    // Adds the presentations and productions found below the folder (recursively; links to
    // folders are not followed); returns how many were added.
    int ScanForProductions();

protected:
    // withChildren false: the copy without children (the copy template clones its own).
    QORDirectory(const QORDirectory &source, bool deep, bool withChildren);
    // Inserts a scanned child by the sort mode.
    void InsertScanned(std::unique_ptr<QORElement> child);

private:
    int ScanFolder(const std::wstring &folder, int depth);

    int m_sortMode = SortByName;
};

} // namespace zenolo
